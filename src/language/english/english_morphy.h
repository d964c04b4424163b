#pragma once

#include "language/english/english_base_form.h"

#include <QList>
#include <QStringList>

// Candidate base forms of an English word by suffix rules alone: the word
// itself (lower-cased, trimmed) first, then each noun, verb and adjective
// rule's form of at least 2 characters, once. The rules apply to the word
// only, never to earlier candidates; forms need not be real words.
class EnglishMorphy
{
public:
    EnglishMorphy() = delete;
    static QStringList lemmatize(const QString &word);
    // The rules' forms without the word itself, in the same order, each
    // with the parts of speech whose rules gave it.
    static QList<EnglishBaseForm> baseForms(const QString &word);
};

#pragma once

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
};

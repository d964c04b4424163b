#pragma once

#include <QStringList>

// Candidate base forms of an English word, the word itself (lower-cased,
// trimmed) first. Only that first form is produced so far: the look-ups
// that use it try the word as typed.
class EnglishMorphy
{
public:
    EnglishMorphy() = delete;
    static QStringList lemmatize(const QString &word);
};

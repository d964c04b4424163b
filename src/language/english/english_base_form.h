#pragma once

#include <QString>

// A base form of an English word and the parts of speech it is the base of
// for that word, as WordNet's letters in the order n, v, a, r (noun, verb,
// adjective, adverb): "went" is a form of go the verb ("v"), "leaves" of
// leaf the noun ("n") and of leave the noun and the verb ("nv").
struct EnglishBaseForm
{
    QString form;
    QString parts;

    bool operator==(const EnglishBaseForm &) const = default;

    // Adds the letters of other (kept in n, v, a, r order).
    void addParts(const QString &other);
};

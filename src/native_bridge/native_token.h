#pragma once

#include <QHashFunctions>
#include <QString>

// One token of Japanese analysis (function 1 of quorvel_native).
struct NativeToken
{
    QString surface;      // exactly as in the input
    QString partOfSpeech; // label of the tokenizer dictionary
    QString baseForm;     // dictionary form
    QString reading;      // katakana; "" for unknown words
    QString subcategory = {}; // finer labels after partOfSpeech ("固有名詞,人名,名"); "" for none

    bool operator==(const NativeToken &) const = default;
};

inline size_t qHash(const NativeToken &token, size_t seed = 0)
{
    return qHashMulti(seed, token.surface, token.partOfSpeech, token.baseForm, token.reading, token.subcategory);
}

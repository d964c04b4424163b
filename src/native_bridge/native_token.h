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

    bool operator==(const NativeToken &) const = default;
};

inline size_t qHash(const NativeToken &token, size_t seed = 0)
{
    return qHashMulti(seed, token.surface, token.partOfSpeech, token.baseForm, token.reading);
}

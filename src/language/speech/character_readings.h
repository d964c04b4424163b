#pragma once

#include <QString>

// The reading of one character (a kanji, 〆, ヶ) on its own, from the IPA
// dictionary the analyser uses: the reading MeCab gives the character
// alone, else the one its words give it most often (the build generates
// the table from the dictionary's sources). Read-aloud speaks a kanji that
// no word of the analyser reads by it, rather than let the voice spell it
// out. The table is read once per process and never changes.
class CharacterReadings
{
public:
    // Katakana; empty when the dictionary cannot read the character.
    static QString of(char32_t character);
};

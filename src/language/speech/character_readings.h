#pragma once

#include <QString>

// The reading of one character (a kanji, 〆, ヶ) on its own, from the IPA
// dictionary the analyser uses: the reading MeCab gives the character
// alone, else the one its words give it most often; a character that
// dictionary cannot read at all (嚴, 掩) takes KANJIDIC's on reading (the
// build generates the table from both sources). Read-aloud speaks a kanji that
// no word of the analyser reads by it, rather than let the voice spell it
// out. The table is read once per process and never changes.
class CharacterReadings
{
public:
    // Katakana; empty when neither source can read the character.
    static QString of(char32_t character);
    // The reading where the character stands before kana: the stem of its
    // kun reading for a character read from KANJIDIC (掩う オオ), else of().
    static QString beforeKana(char32_t character);
    // The on reading the character takes in a compound of kanji the analyser
    // cannot read (迷 メイ of 迷亭); empty for a character whose compounds
    // mostly read it otherwise (此, 橋) or that has no on reading.
    static QString inCompound(char32_t character);
    // The adverb or conjunction the dictionary writes as the character and
    // one kana, which old texts leave out (及 オヨビ, 凡 オヨソ); empty for a
    // character with an entry of its own or no single such word.
    static QString asWord(char32_t character);
};

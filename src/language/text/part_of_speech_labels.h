#pragma once

#include <QString>

// Parts of speech reach the screen from several vocabularies: the Japanese
// tokenizer's labels (名詞, 助詞-係助詞), the Chinese segmenter's (名词,
// 人名), the other languages' word classes ("其他", "Word"), JMdict's
// codes (n, v5k, adj-i; several joined by commas) and WordNet's labels
// (noun, verb). A reader sees them in the interface's language.
class PartOfSpeechLabels
{
public:
    // False where the label says nothing about the word: empty, white
    // space, or the analyser's "other".
    static bool isShown(const QString &pos);
    // The label for an interface language (a catalogue's locale name: "en",
    // "fr", "ja", "zh", "zh_Hant"). A label already in that language stays
    // as the analyser wrote it; one of no known vocabulary ("AI",
    // "Wiktionary", a dictionary's own words) stays unchanged.
    static QString forInterface(const QString &pos, const QString &localeName);
};

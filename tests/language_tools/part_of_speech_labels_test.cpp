// Parts of speech as a reader sees them: the analysers' labels, JMdict's
// codes and WordNet's labels in the interface's language.
#include "language/text/part_of_speech_labels.h"

#include <gtest/gtest.h>

TEST(PartOfSpeechLabelsTest, LabelsAreShownInTheInterfacesLanguage)
{
    struct Case
    {
        const char *name;
        const char *pos;
        const char *locale;
        const char *shown;
    };
    const Case cases[] = {
        // The Japanese tokenizer: by its first level, as written for Japanese.
        {"tokenizer noun", "名詞", "en", "noun"},
        {"tokenizer sub-levels", "助詞-係助詞", "en", "particle"},
        {"tokenizer comma levels", "動詞,自立", "fr", "verbe"},
        {"tokenizer auxiliary in Chinese", "助動詞", "zh", "助动词"},
        {"tokenizer label kept for Japanese", "名詞-固有名詞", "ja", "名詞-固有名詞"},
        {"tokenizer symbol", "補助記号-読点", "en", "symbol"},
        // The Chinese segmenter: by its tag's family, as written for Chinese.
        {"segmenter noun", "名词", "en", "noun"},
        {"segmenter person name", "人名", "en", "proper noun"},
        {"segmenter particle", "助词“的”", "ja", "助詞"},
        {"segmenter label kept for Chinese", "人名", "zh", "人名"},
        {"segmenter in traditional script", "名词", "zh_Hant", "名詞"},
        {"segmenter measure word", "量词", "fr", "classificateur"},
        // JMdict's codes, alone and several in one field.
        {"godan verb", "v5k", "en", "godan verb"},
        {"godan verb, special class", "v5k-s", "en", "godan verb"},
        {"ichidan verb", "v1", "ja", "一段動詞"},
        {"suru verb", "vs-i", "en", "suru verb"},
        {"kuru verb", "vk", "en", "verb"},
        {"i-adjective", "adj-i", "fr", "adjectif"},
        {"na-adjective", "adj-na", "en", "na-adjective"},
        {"noun and suru verb", "n,vs", "en", "noun, suru verb"},
        {"codes with spaces and semicolons", "v5r; vi", "en", "godan verb, intransitive"},
        {"the same label once", "v5k,v5k-s,vt", "en", "godan verb, transitive"},
        {"codes in Japanese", "n,vs", "ja", "名詞、サ変動詞"},
        {"expression", "exp", "zh", "惯用语"},
        // WordNet's labels and the English word tokens.
        {"WordNet noun kept for English", "noun", "en", "noun"},
        {"WordNet verb in French", "verb", "fr", "verbe"},
        {"English word in Japanese", "Word", "ja", "単語"},
        // Labels of no vocabulary stay as they are.
        {"AI", "AI", "ja", "AI"},
        {"Wiktionary", "Wiktionary", "fr", "Wiktionary"},
        {"a word that only looks like codes", "n,cat", "en", "n,cat"},
        {"unknown code", "v9x", "en", "v9x"},
        {"unknown locale reads English", "v5k", "de", "godan verb"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PartOfSpeechLabels::forInterface(QString::fromUtf8(c.pos), QString::fromUtf8(c.locale)),
                  QString::fromUtf8(c.shown));
    }
}

TEST(PartOfSpeechLabelsTest, AnOtherLabelIsNotShown)
{
    for (const char *pos : {"", "  ", "其他", "空格", "その他", "空白"})
        EXPECT_FALSE(PartOfSpeechLabels::isShown(QString::fromUtf8(pos))) << pos;
    for (const char *pos : {"名詞", "其他专名", "v5k", "Word"})
        EXPECT_TRUE(PartOfSpeechLabels::isShown(QString::fromUtf8(pos))) << pos;
}

/*
 * Checks the formatter that turns wikitext into display text, comparing exact output: first
 * templates, then other markup and sense numbering in small tables, then one whole entry in which
 * all of these meet. A change in indentation or blank lines therefore fails here too. The last
 * test covers findRefWord, which takes a single line and gives the word it refers the reader to,
 * or nothing.
 */
#include "language/dictionary/wiktionary_formatter.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <optional>

namespace {

QString w16(const char16_t *text)
{
    return QString::fromUtf16(text);
}

struct FormatCase
{
    const char *name;
    const char16_t *wikitext;
    const char16_t *display;
};

TEST(WiktionaryFormatterTest, Templates)
{
    // The results follow from working backwards from the last opening. The inner ruby template
    // becomes text before the link around it is read. An unclosed opening at the end stops the
    // work, so the template before it stays raw; an unclosed one further left does not keep the
    // template after it from being resolved.
    const FormatCase cases[] = {
        {"ruby template", u"{{ふりがな|漢字|かんじ}}", u"漢字(かんじ)"},
        {"okurigana template", u"{{おくりがな|行|い}}く", u"行(い)く"},
        {"okurigana2 with three parts", u"{{おくりがな2|送|おく}}", u"送(おく)"},
        {"okurigana2 with four parts", u"{{おくりがな2|送|おく|る}}", u"送(おく)る"},
        {"ruby template short of parts", u"前{{ふりがな|漢字}}後", u"前後"},
        {"link with a language", u"{{l|ja|語}}", u"語"},
        {"link without a language", u"{{link|語}}", u"語"},
        {"wikipedia link", u"{{w|日本|にほん}}", u"にほん"},
        {"unicode", u"{{unicode|字}}", u"字"},
        {"color", u"{{color|red|赤}}と{{color|青}}", u"赤と青"},
        {"a name ending in of", u"{{plural of|cats}}", u"cats"},
        {"names compared trimmed and lower-cased", u"{{ Wikipedia |言葉}}x", u"x"},
        {"removed by name", u"前{{wikipedia}}{{デフォルトソート|ことば}}{{漢字|x}}後", u"前後"},
        {"removed by prefix", u"{{ja-noun|かな}}語{{kanjitab|言}}", u"語"},
        {"unknown template of one part", u"{{ほげ}}", u"ほげ"},
        {"unknown template keeps its case", u"{{ Hoge }}", u"Hoge"},
        {"unknown template of two parts", u"a{{foo|bar}}b", u"ab"},
        {"category in a one-part template", u"前{{Category:漢字}}{{カテゴリ:日本語}}後", u"前後"},
        {"page name", u"{{PAGENAME}}の意味", u"言葉の意味"},
        {"nested from the inside", u"{{l|ja|{{ふりがな|単語|たんご}}}}", u"単語(たんご)"},
        {"unclosed opening keeps the text", u"{{l|ja|語}} and {{broken", u"{{l|ja|語}} and {{broken"},
        {"unclosed opening before a template", u"{{broken {{l|ja|語}} tail", u"{{broken 語 tail"},
    };
    for (const FormatCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WiktionaryFormatter::format(w16(c.wikitext), w16(u"言葉")), w16(c.display));
    }
}

TEST(WiktionaryFormatterTest, AtMostFiftyTemplatesResolved)
{
    const QString entry = w16(u"{{ほげ}}").repeated(51);
    // The templates at the end are resolved first, so with 51 in a row the first one is left as
    // written. The next check sits on the limit itself: fifty leave nothing raw.
    EXPECT_EQ(WiktionaryFormatter::format(entry, QString()), w16(u"{{ほげ}}") + w16(u"ほげ").repeated(50));
    EXPECT_EQ(WiktionaryFormatter::format(w16(u"{{ほげ}}").repeated(50), QString()), w16(u"ほげ").repeated(50));
}

TEST(WiktionaryFormatterTest, Markup)
{
    // The result is trimmed as a whole, so a first line loses its indentation; the list and
    // example cases start with a plain "x" to keep it visible. List items without text vanish.
    // Headings of two and three signs have their own symbols, those of one and four share the
    // bullet.
    const FormatCase cases[] = {
        {"empty", u"", u""},
        {"blanks only", u" \n\t\n ", u""},
        {"comment over lines", u"a<!-- hidden\nline -->b", u"ab"},
        {"both kinds of reference", u"a<ref>note</ref>b<ref name=\"x\" />c<references/>", u"abc"},
        {"reference over lines", u"a<ref name=\"y\">one\ntwo</ref>b", u"ab"},
        // A self-closing reference is not the opening of the next one.
        {"self-closing before a reference", u"a<ref name=\"x\"/>b<ref>note</ref>c", u"abc"},
        {"ruby", u"<ruby>漢字<rt>かんじ</rt></ruby>", u"漢字(かんじ)"},
        {"piped and plain links", u"[[日本|にほん]]と[[語]]", u"にほんと語"},
        {"bold then italic", u"'''太字'''と''斜体''", u"太字と斜体"},
        {"bold within one line", u"'''a\nb'''", u"'''a\nb'''"},
        {"rule", u"----", u"────────────────────"},
        {"category lines dropped",
         u"text\n[[Category:日本語]]\nカテゴリ:x\nCATEGORY:y\n[[カテゴリ:名詞]]", u"text"},
        {"blank lines dropped", u"a\n\n\n\nb", u"a\nb"},
        {"bullets and indents", u"x\n* item\n: indented\n*\n:", u"x\n  • item\n    indented"},
        {"leading indentation of the whole text trimmed", u"* item", u"• item"},
        {"examples", u"x\n# sense\n#* example text\n#*", u"x\n  1. sense\n   💬 \"example text\""},
        {"headings by level", u"== 日本語 ==\n=== 名詞 ===\n==== 訳語 ====\n= 一 =",
         u"🎯 日本語\n\n📌 名詞\n\n• 訳語\n\n• 一"},
        {"unbalanced heading is text", u"== 日本語", u"== 日本語"},
    };
    for (const FormatCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WiktionaryFormatter::format(w16(c.wikitext), w16(u"言葉")), w16(c.display));
    }
}

TEST(WiktionaryFormatterTest, SensesNumberedAndRestarted)
{
    // Traced: "one" and "two" take 1 and 2, the empty sense is dropped without using a number, and
    // "three" takes 3. The sub-sense restarts the count, so "four" is 1; the example after it does
    // not, so "five" is 2. The heading restarts it for "six".
    const QString entry = w16(u"=== 名詞 ===\n# one\n# two\n#\n# three\n## sub\n# four\n#* ex\n# five\n"
                            u"==== 訳語 ====\n# six");
    EXPECT_EQ(WiktionaryFormatter::format(entry, QString()),
              w16(u"📌 名詞\n\n  1. one\n  2. two\n  3. three\n\n🔸 sub\n\n  1. four\n   💬 \"ex\"\n  2. five\n\n"
                u"• 訳語\n\n  1. six"));
}

// An entry with the usual parts, and what the dictionary shows for it.
const char16_t kEntry[] = uR"(== 日本語 ==
{{wikipedia|言葉}}
<!-- この項目は試験用です -->
{{ja-kanjitab|げん|ことば}}

=== 発音 ===
* {{ja-pron|ことば|acc=3}}
* [[アクセント]]：'''こ'''とば

=== 名詞 ===
'''{{PAGENAME}}'''（ことば）<ref>『試験辞典』より。</ref>

# [[言語]]で表現したもの。
#* {{ふりがな|言葉|ことば}}を選ぶ。
#* ''言葉''が足りない。<ref name="a" />
# [[単語|語]]。{{l|ja|{{ふりがな|単語|たんご}}}}。
## 文法上の単位
# 話し方。口ぶり。
#* 丁寧な<ruby>言<rt>い</rt></ruby>い方。
# {{おくりがな2|言|い|う}}こと。

==== 類義語 ====
* [[言語]]
* {{l|ja|語句}}
* {{w|ja|話}}

==== 派生語 ====
* [[言葉遣い|{{ふりがな|言葉遣|ことばづか}}い]]
* 言葉尻
:（参考）{{unicode|言}}の部首

----

=== 成句 ===
# {{ほげ}}
#* 例のない{{foo|bar}}行。
# 言葉を濁す
#*

==== 翻訳 ====
* 英語: {{color|blue|word}}
* 中国語: {{zh-l|词语}}

== 中国語 ==
{{zh-pron|ci2yu3}}

=== 名詞 ===
# {{plural of|言葉}}
#: 注記

{{stub}}
{{デフォルトソート|ことば}}
{{Category:名詞}}
{{DEFAULTSORT|ことば}}
{{半保護}}

[[Category:日本語]]
[[カテゴリ:{{ja}} 名詞]]
カテゴリ:日本語 名詞 古典
category:test
)";

// Spaces count in the comparison: two before a sense number, three before an example, four before
// an indented line. The first pronunciation bullet is gone because its removed template leaves a
// bare star, while the Chinese translation keeps its label.
const char16_t kDisplay[] = uR"(🎯 日本語

📌 発音

  • アクセント：ことば

📌 名詞

言葉（ことば）
  1. 言語で表現したもの。
   💬 "言葉(ことば)を選ぶ。"
   💬 "言葉が足りない。"
  2. 語。単語(たんご)。

🔸 文法上の単位

  1. 話し方。口ぶり。
   💬 "丁寧な言(い)い方。"
  2. 言(い)うこと。

• 類義語

  • 言語
  • 語句
  • 話

• 派生語

  • 言葉遣(ことばづか)い
  • 言葉尻
    （参考）言の部首
────────────────────

📌 成句

  1. ほげ
   💬 "例のない行。"
  2. 言葉を濁す

• 翻訳

  • 英語: word
  • 中国語:

🎯 中国語

📌 名詞

  1. 言葉
  2. : 注記)";

TEST(WiktionaryFormatterTest, GoldenEntry)
{
    const QString entry = w16(kEntry);
    // Pins the entry's size: an edit that adds or drops a line in it has to change this number as
    // well.
    ASSERT_EQ(entry.count(QLatin1Char('\n')), 60);
    const QString display = WiktionaryFormatter::format(entry, w16(u"言葉"));
    EXPECT_EQ(display, w16(kDisplay));

    // Formatting the display text again only drops indentation and blank lines.
    QStringList kept;
    for (const QString &line : display.split(QLatin1Char('\n'))) {
        if (!line.trimmed().isEmpty())
            kept << line.trimmed();
    }
    // The heading symbols are plain text to the formatter, so the second pass does not put back
    // the blank lines round them.
    EXPECT_EQ(WiktionaryFormatter::format(display, w16(u"言葉")), kept.join(QLatin1Char('\n')));
}

struct RefWordCase
{
    const char *name;
    const char16_t *line;
    // Empty when the line must give no word: no reference, nothing usable before it, or a
    // namespace or category prefix, even if a word follows that prefix.
    std::optional<const char16_t *> word;
};

TEST(WiktionaryFormatterTest, FindRefWord)
{
    const RefWordCase cases[] = {
        {"see", u"漢字を参照", u"漢字"},
        {"bullet and blank", u"• 漢字 参照", u"漢字"},
        {"asterisk list", u"* 言葉を参照。", u"言葉"},
        {"numbered list marker removed first", u"1.2漢字を参照", u"漢字"},
        {"katakana and iteration mark", u"→ 人々・ニュースを参照", u"人々・ニュース"},
        {"latin word", u"  see-also 参照", u"see-also"},
        {"Wiktionary namespace", u"Wiktionary:漢字を参照", std::nullopt},
        {"category", u"カテゴリ:漢字 参照", std::nullopt},
        {"nothing before", u"参照", std::nullopt},
        {"no word character before", u"→「参照」", std::nullopt},
        {"no reference", u"漢字の意味", std::nullopt},
    };
    for (const RefWordCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QString> word = WiktionaryFormatter::findRefWord(w16(c.line));
        if (c.word) {
            EXPECT_EQ(word, w16(*c.word));
        } else {
            // The message is built only when the check fails, and then word holds a value to read.
            EXPECT_EQ(word, std::nullopt) << word->toStdString();
        }
    }
}

} // namespace

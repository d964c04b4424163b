/*
 * Checks how the sentence around an offset is found and how a selection becomes a context with one
 * pair of target marks round the selected text. Cases stand in tables run by one loop, and
 * SCOPED_TRACE names the failing row. getContextFromWidgets widens the text by whole paragraphs,
 * getSmartPdfContext by sentences that may cross line breaks; both go on while the selection fills
 * more than 65 % of the text. The last test passes contexts on to the code that reads the marks
 * back.
 */
#include "language/text/sentence_extractor.h"
#include "services/selected_context_message.h"
#include "services/target_tags.h"
#include "shared/widgets/bubble_quote_context.h"

#include <gtest/gtest.h>

#include <array>

namespace {

QString s16(const char16_t *text)
{
    return QString::fromUtf16(text);
}

// Each output holds the selection between one pair of markers.
void expectOneMarkerPair(const QString &context)
{
    // The counts are needed beside the order check: indexOf gives -1 for a missing mark, so a
    // missing opening mark alone would still pass as standing first.
    EXPECT_EQ(context.count(QStringLiteral("<target>")), 1) << context.toStdString();
    EXPECT_EQ(context.count(QStringLiteral("</target>")), 1) << context.toStdString();
    EXPECT_LT(context.indexOf(QStringLiteral("<target>")), context.indexOf(QStringLiteral("</target>")));
}

// --- the sentence around an offset ---------------------------------------------------------

struct SentenceCase
{
    const char *name;
    const char16_t *text;
    // May lie outside the text: below zero it counts as the first character, at or past the length
    // as the last one.
    int offset;
    const char16_t *sentence;
    // Index in the full text after leading blanks are skipped. In "One. \t Two." the point is at
    // 3, blanks follow at 4 to 6, and start is 7.
    int start;
};

TEST(SentenceExtractorTest, SentenceAroundAnOffset)
{
    // A terminator belongs to the sentence it closes, and the next sentence begins after it. So
    // "3.14" splits at its point: in "Pi is 3.14 today." the point is at 7, offset 2 gives "Pi is
    // 3." and offset 8 gives "14 today." Text of blanks alone gives an empty sentence whose start
    // is the length, 3.
    const SentenceCase cases[] = {
        {"middle sentence", u"Hi. Hello world! Bye", 10, u"Hello world!", 4},
        {"offset at the length is the last character", u"Hi. Hello world! Bye", 20, u"Bye", 17},
        {"offset past the length", u"Hi. Hello world! Bye", 99, u"Bye", 17},
        {"negative offset", u"Hi. There.", -5, u"Hi.", 0},
        {"offset on the terminator", u"Hi. There.", 2, u"Hi.", 0},
        {"no terminator: the whole text trimmed", u"  just some words  ", 5, u"just some words", 2},
        {"a number ends a sentence after its point", u"Pi is 3.14 today.", 8, u"14 today.", 8},
        {"the head before the number's point", u"Pi is 3.14 today.", 2, u"Pi is 3.", 0},
        {"spaces and a tab after a terminator", u"One. \t Two.", 8, u"Two.", 7},
        {"a tab right after a terminator", u"One.\t  Two.", 8, u"Two.", 7},
        {"an ideographic space after a terminator", u"A.\u3000B", 3, u"B", 3},
        {"only the first of two terminators", u"Really?! Yes", 2, u"Really?", 0},
        {"ellipsis", u"Well… maybe", 7, u"maybe", 6},
        {"Japanese with 。", u"今日は晴れ。明日は雨！散歩する", 7, u"明日は雨！", 6},
        {"Japanese after ！", u"今日は晴れ。明日は雨！散歩する", 12, u"散歩する", 11},
        {"full-width question mark", u"本当？はい。", 1, u"本当？", 0},
        {"empty text", u"", 0, u"", 0},
        {"blanks only", u"   ", 1, u"", 3},
    };
    for (const SentenceCase &c : cases) {
        SCOPED_TRACE(c.name);
        const ExtractedSentence found = SentenceExtractor::extractWithRange(s16(c.text), c.offset);
        EXPECT_EQ(found.text, s16(c.sentence));
        EXPECT_EQ(found.start, c.start);
        EXPECT_EQ(SentenceExtractor::extract(s16(c.text), c.offset), s16(c.sentence));
    }
}

// --- context from paragraphs ---------------------------------------------------------------

struct ParagraphCase
{
    const char *name;
    QStringList paragraphs;
    // The ends may come in either order and out of range. With two paragraphs, indices -3 and 9
    // are clamped to 0 and 1.
    int startParagraph, startOffset, endParagraph, endOffset;
    const char16_t *context;
};

TEST(TextContextFetcherTest, ParagraphContext)
{
    const QStringList middle{"p", "q", "0123456789", "r", "s"};
    // Breaks inside the selection count towards its share. From "two" to "four" it has 3 + 1 + 5 +
    // 1 + 4 = 14 of 23 characters, about 61 %, so no neighbour is added. When one side has run
    // out, growth goes on at the other; when both have, the text is returned although the share is
    // still too large.
    const ParagraphCase cases[] = {
        // 10 of 12, 10 of 14: still too large; 10 of 16 is below 65 %.
        {"whole paragraph: before, after, before", middle, 2, 0, 2, 10, u"p\nq\n<target>0123456789</target>\nr"},
        {"reversed ends", middle, 2, 10, 2, 0, u"p\nq\n<target>0123456789</target>\nr"},
        {"first paragraph grows only forward", {"0123456789", "a", "b", "c", "d"}, 0, 0, 0, 10,
         u"<target>0123456789</target>\na\nb\nc"},
        {"last paragraph grows only backward", {"a", "b", "c", "d", "0123456789"}, 4, 0, 4, 10,
         u"b\nc\nd\n<target>0123456789</target>"},
        {"small selection needs no growth", {"zero", "alpha beta", "gamma"}, 1, 6, 1, 10,
         u"alpha <target>beta</target>"},
        {"three paragraphs", {"zero", "one two", "three", "four five", "six"}, 1, 4, 3, 4,
         u"one <target>two\nthree\nfour</target> five"},
        {"three paragraphs, reversed", {"zero", "one two", "three", "four five", "six"}, 3, 4, 1, 4,
         u"one <target>two\nthree\nfour</target> five"},
        // 4 + 1 + 4 of 9 is too large; adding "zero" gives 9 of 14.
        {"paragraph break counts one", {"zero", "abcd", "efgh", "ij"}, 1, 0, 2, 4,
         u"zero\n<target>abcd\nefgh</target>"},
        {"indices clamped", {"ab", "cd"}, -3, 0, 9, 99, u"<target>ab\ncd</target>"},
        {"offsets clamped", {"ab", "cd"}, 0, -5, 0, 99, u"<target>ab</target>\ncd"},
        {"every paragraph used up", {"abc"}, 0, 0, 0, 3, u"<target>abc</target>"},
        {"empty selection", {"one", "two"}, 1, 1, 1, 1, u"t<target></target>wo"},
    };
    for (const ParagraphCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QString context = TextContextFetcher::getContextFromWidgets(c.paragraphs, c.startParagraph,
                                                                          c.startOffset, c.endParagraph, c.endOffset);
        EXPECT_EQ(context, s16(c.context));
        expectOneMarkerPair(context);
    }
}

TEST(TextContextFetcherTest, NoParagraphsGiveNothing)
{
    // A null and an empty QString compare equal, so this accepts either.
    EXPECT_EQ(TextContextFetcher::getContextFromWidgets({}, 0, 0, 0, 3), QString());
}

TEST(TextContextFetcherTest, ParagraphWindowIsWholeConsecutiveParagraphs)
{
    // The number makes each paragraph unique, so indexOf below can find it in one place only.
    // Repeating it one to three times varies the lengths, and with them the growth a selection
    // needs.
    QStringList chapter;
    for (int i = 0; i < 40; ++i)
        chapter << QStringLiteral("Paragraph %1 says something.").arg(i).repeated(1 + i % 3);
    for (const auto &[sp, so, ep, eo] : {std::array{5, 3, 5, 20}, std::array{12, 0, 14, 9}, std::array{39, 0, 39, 99},
                                         std::array{0, 0, 2, 1}, std::array{20, 50, 18, 2}}) {
        SCOPED_TRACE(testing::Message() << sp << "," << so << " - " << ep << "," << eo);
        QString context = TextContextFetcher::getContextFromWidgets(chapter, sp, so, ep, eo);
        expectOneMarkerPair(context);
        // A selection in one paragraph has both markers on one line.
        if (sp == ep) {
            EXPECT_FALSE(context.section(QStringLiteral("<target>"), 1).section(QStringLiteral("</target>"), 0, 0)
                             .contains(QLatin1Char('\n')));
        }
        // The marks are removed only now because the check above needs them. What is left must be
        // paragraphs of the chapter, uncut and in a row.
        context.remove(QStringLiteral("<target>")).remove(QStringLiteral("</target>"));
        const QStringList lines = context.split(QLatin1Char('\n'));
        const qsizetype first = chapter.indexOf(lines.first());
        ASSERT_GE(first, 0);
        EXPECT_EQ(chapter.mid(first, lines.size()), lines);
    }
}

// --- context from the lines of a page ------------------------------------------------------

struct PageCase
{
    const char *name;
    QStringList lines;
    int startLine, startOffset, endLine, endOffset;
    const char16_t *context;
};

TEST(TextContextFetcherTest, PageContext)
{
    const QStringList overBreak{"First part. The cat sat", "on the mat. Then more", "text follows here."};
    const QStringList five{"Aaaa. Bbbb. Selected words. Cccc. Dddd."};
    // Growth takes the previous sentence first, then the next, in turn. For "Selected words" in
    // five, 14 of 15 characters is too large, 14 of 21 with "Bbbb." is 66.7 % and still too large,
    // and 14 of 27 with "Cccc." is about 52 % and stops. The Japanese case starts at 5 of 6 with
    // its break counted and stops at 5 of 12 once the sentence before is added.
    const PageCase cases[] = {
        {"a sentence over a line break is taken whole", overBreak, 0, 16, 0, 19,
         u"The <target>cat</target> sat\non the mat."},
        {"reversed ends", overBreak, 0, 19, 0, 16, u"The <target>cat</target> sat\non the mat."},
        {"selection over the line break", overBreak, 0, 20, 1, 6, u"The cat <target>sat\non the</target> mat."},
        // 13 of 20 with the break counted is not above 65 %; without it, it would be.
        {"a line break counts one", {"Abcdefghi", "jklmnopqr. Zz."}, 0, 0, 1, 3,
         u"<target>Abcdefghi\njkl</target>mnopqr."},
        {"previous start first", {"One. Two. Three. Four. Five."}, 0, 10, 0, 15,
         u"Two. <target>Three</target>."},
        {"growth alternates", five, 0, 12, 0, 26, u"Bbbb. <target>Selected words</target>. Cccc."},
        {"no previous sentence: the next ones", {"Selected words. Cccc. Dddd."}, 0, 0, 0, 14,
         u"<target>Selected words</target>. Cccc. Dddd."},
        {"one long sentence stops growing", {"a long sentence without any end", "running on"}, 0, 2, 1, 7,
         u"a <target>long sentence without any end\nrunning</target> on"},
        {"ends clamped", {"One. Two."}, 5, 0, -1, 99, u"<target>One. Two.</target>"},
        // The blank after a sentence: the context keeps the line the selection starts on.
        {"selection from a line break", {"Hi there.", "Next line goes on."}, 0, 9, 1, 4,
         u"<target>\nNext</target> line goes on."},
        {"selection from a blank", {"Hi. Next line goes on and on."}, 0, 3, 0, 8, u"<target> Next</target> line goes on and on."},
        {"Japanese lines", {s16(u"今日は晴れ。明日"), s16(u"は雨！散歩する。")}, 0, 6, 1, 2,
         u"今日は晴れ。<target>明日\nは雨</target>！"},
    };
    for (const PageCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QString context = TextContextFetcher::getSmartPdfContext(c.lines, c.startLine, c.startOffset,
                                                                       c.endLine, c.endOffset);
        EXPECT_EQ(context, s16(c.context));
        expectOneMarkerPair(context);
    }
}

TEST(TextContextFetcherTest, EmptyPageSelectionGivesNothing)
{
    EXPECT_EQ(TextContextFetcher::getSmartPdfContext({}, 0, 0, 0, 3), QString());
    // An empty selection gives no context here, while getContextFromWidgets returns the paragraph
    // with an empty pair of marks in it.
    EXPECT_EQ(TextContextFetcher::getSmartPdfContext({"Some text."}, 0, 4, 0, 4), QString());
    // "Some text." has 10 characters, so 10 and the clamped 99 both mean its end; the selection is
    // empty and does not run on into the next line.
    EXPECT_EQ(TextContextFetcher::getSmartPdfContext({"Some text.", "More."}, 0, 10, 0, 99), QString());
}

// A book that itself writes "<target>" or "</target>" (a page about markup, a
// quoted prompt): only the app's own marks open and close the selection, what
// is taken out of it is the book's text as written, and the quote shows it.
TEST(TextContextFetcherTest, ABooksOwnTargetMarksNeitherOpenNorCloseTheSelection)
{
    // The text has 42 characters, with its own closing mark at 13 to 21. A selection up to 41
    // leaves just the full stop outside, so the book's mark falls within it.
    const QString tagged = QStringLiteral("Keep the tag </target> exactly as written.");
    const QString opening = QStringLiteral("Say <target> then stop.");
    struct Case
    {
        const char *name;
        QString context;
        QString selection;
        QString shown; // the quote's runs joined
    };
    const Case cases[] = {
        {"a closing mark inside the selection", TextContextFetcher::getContextFromWidgets({tagged}, 0, 0, 0, 41),
         tagged.left(41), tagged},
        {"an opening mark before the selection", TextContextFetcher::getContextFromWidgets({opening}, 0, 13, 0, 22),
         QStringLiteral("then stop"), opening},
        {"a mark in the paragraph before it",
         TextContextFetcher::getContextFromWidgets({opening, QStringLiteral("Middle.")}, 1, 0, 1, 6),
         QStringLiteral("Middle"), opening + QStringLiteral("\nMiddle.")},
        {"a page line", TextContextFetcher::getSmartPdfContext({tagged}, 0, 5, 0, 41), tagged.mid(5, 36), tagged},
        {"a context marked after the fact", SelectedContextMessage::markTarget(QStringLiteral("exactly"), tagged),
         QStringLiteral("exactly"), tagged},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        expectOneMarkerPair(c.context);
        // The pair check shows that the book's own mark no longer counts as a mark in the context;
        // reading the selection must still give it back as the book has it.
        EXPECT_EQ(TargetTags::first(c.context), c.selection);
        EXPECT_EQ(BubbleQuoteContext::firstTarget(c.context), c.selection.trimmed());
        QString shown;
        for (const QuoteContextRun &run : BubbleQuoteContext::parseBubbleQuoteContext(c.context))
            shown += run.text;
        // The joined runs must give the whole text, with the book's marks in it and the app's own
        // two left out.
        EXPECT_EQ(shown, c.shown);
    }
}

} // namespace

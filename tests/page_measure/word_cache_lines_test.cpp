/*
 * Checks that line breaks and widths computed from cached word advances equal, without tolerance,
 * what a paragraph's own text document gives. Two tests load fixture EPUBs, measure their chapters
 * through the paged layout and walk the box trees down to the paragraphs; the others build
 * paragraphs by hand. A paragraph the cache declines is no failure by itself, so counters record
 * how many it answered, and minimum shares keep a run from passing with nothing compared. A
 * paragraph has to be laid out before it is asked whether the cache served it, and asked again
 * after each new width.
 */
#include "core/theme/app_theme.h"
#include "core/theme/linux_fallback_fonts.h"
#include "epub/epub_v2_resolver.h"
#include "layout/paragraph_box.h"
#include "layout/word_advance_cache.h"
#include "layout/views/paged_book_layout.h"
#include "support/fixture_books.h"
#include "support/temp_documents.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <iostream>

namespace {

EpubBuildContext wordCacheContext()
{
    LinuxFallbackFonts::ensureBundledFontRegistered();
    const AppThemeData theme = AppTheme::forThemeId(QStringLiteral("light"));
    EpubBuildContext context;
    context.palette = ReaderThemePalette::resolve(theme.colorScheme, QStringLiteral("light"));
    context.fallbackFamilies = LinuxFallbackFonts::families();
    return context;
}

// Used in failure messages: gtest evaluates what is streamed into an expectation when that
// expectation fails, so a passing run never builds these strings. A line starting at character 12
// with 8 characters begins "[12+8".
std::string describeLines(const std::vector<ParagraphBox::LineExtent> &lines)
{
    std::string out;
    for (const auto &line : lines)
        out += "[" + std::to_string(line.start) + "+" + std::to_string(line.length) + " y" +
               std::to_string(line.y) + " h" + std::to_string(line.height) + "]";
    return out;
}

// Tally passed by reference through a whole tree walk, so one instance can cover a chapter, a book
// or the collection.
struct WordCacheCount
{
    int paragraphs = 0;
    int cached = 0;
    // Counts widths, not paragraphs: up to three per cached paragraph in compareWordCacheLines.
    // The unwrapped width check leaves it at zero.
    int compared = 0;
};

// Lines broken from the word cache are the document's lines, at the width
// the layout gave and at two more.
void compareWordCacheLines(ParagraphBox &paragraph, const std::string &where, WordCacheCount &count)
{
    // Counted before the early return, so that declined paragraphs stay in the total the cached
    // share is measured against.
    ++count.paragraphs;
    if (!paragraph.laidOutFromWordCache())
        return;
    ++count.cached;
    // Read before the loop, because each layout(w) below gives the paragraph a new width.
    const qreal width = paragraph.size().width();
    for (const qreal w : {width, 301.0, 455.5}) {
        paragraph.layout(w);
        // Being served by the cache at one width does not promise it at the next, so the answer is
        // asked again after each layout.
        if (!paragraph.laidOutFromWordCache())
            continue;
        ++count.compared;
        const auto cached = paragraph.lineExtents();
        const auto document = paragraph.documentLineExtents();
        EXPECT_EQ(cached, document) << where << " width " << w << " \""
                                    << paragraph.displayText().left(120).toStdString() << "\"\n cached "
                                    << describeLines(cached) << "\n document " << describeLines(document);
        EXPECT_EQ(paragraph.contentRect().height(), paragraph.documentHeight()) << where << " width " << w;
    }
}

// Depth first: the box itself, then its children. The cast removes const because the comparison
// lays the paragraph out again and leaves it at the last width tried, so the chapter's measured
// geometry must not be relied on after this walk.
void walkWordCacheBoxes(const LayoutBox &box, const std::string &where, WordCacheCount &count)
{
    if (box.kind() == LayoutBox::Kind::paragraph)
        compareWordCacheLines(const_cast<ParagraphBox &>(static_cast<const ParagraphBox &>(box)), where, count);
    for (const auto &child : box.children())
        walkWordCacheBoxes(*child, where, count);
}

// A paragraph measured from cached word advances (a table cell, inline
// code) is as wide as its document measures it unwrapped.
void compareUnwrappedWidth(const ParagraphBox &paragraph, const std::string &where, WordCacheCount &count)
{
    // Paragraphs with mixed formats count here and then return early, which lowers the cached
    // share instead of failing the test.
    ++count.paragraphs;
    const QTextCharFormat format = paragraph.formatAt(0);
    const QString text = paragraph.displayText();
    // Character 0 supplies the reference format, so the comparison starts at 1. An empty or
    // one-character text skips the loop and goes straight to the cache.
    for (int i = 1; i < text.size(); ++i) {
        if (!(paragraph.formatAt(i) == format))
            return;
    }
    const auto width = WordAdvanceCache::forCurrentThread().unwrappedWidth(
        text, format, paragraph.baseFont(), paragraph.textAlignment(), paragraph.lineHeight());
    // An empty result means the cache cannot answer for this text, which is allowed here; the
    // share checked at the end of the test limits how often it may happen.
    if (!width)
        return;
    ++count.cached;
    EXPECT_EQ(*width, paragraph.documentIdealWidth()) << where << " [" << text.left(120).toStdString() << "] align " << int(paragraph.textAlignment()) << " lh " << paragraph.lineHeight();
}

void walkUnwrappedWidths(const LayoutBox &box, const std::string &where, WordCacheCount &count)
{
    if (box.kind() == LayoutBox::Kind::paragraph)
        compareUnwrappedWidth(static_cast<const ParagraphBox &>(box), where, count);
    for (const auto &child : box.children())
        walkUnwrappedWidths(*child, where, count);
}

TEST(WordCacheLines, FixtureBooksParagraphsMeasureAsTheirDocuments)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    const QDir dir(fixturePath(QStringLiteral("books/epub")));
    WordCacheCount total;
    for (const QString &name : dir.entryList({QStringLiteral("*.epub")}, QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        // A file that cannot be opened ends the whole test, whereas one that fails to load below
        // is skipped.
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EpubV2Resolver resolver;
        try {
            // The worker function is called directly and its result applied at once, so the spine
            // is ready for the layout below without an event loop. Both calls sit in the try block
            // because a broken book may throw in either.
            resolver._applyLoadResult(EpubV2Resolver::_runLoadWorker(file.readAll()));
        } catch (...) {
            continue; // the broken books of the collection
        }
        const PagedBookLayout layout(resolver, QSizeF(800, 1000), wordCacheContext());
        for (const QString &path : resolver.spine()) {
            const auto chapter = layout.measureChapter(path);
            if (chapter && chapter->view && chapter->view->column())
                walkUnwrappedWidths(*chapter->view->column(), (name + QLatin1Char(' ') + path).toStdString(), total);
        }
    }
    // The strict comparison also rejects an empty run: with no paragraphs it would ask for 0 > 0.
    // With 1003 paragraphs the integer division gives 250, so at least 251 must come from the
    // cache.
    EXPECT_GT(total.cached, total.paragraphs / 4);
}

// Every paragraph of every fixture book the paginated view breaks from the
// word cache gets the lines its document would give.
TEST(WordCacheLines, FixtureBooksParagraphsBreakAsTheirDocuments)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    const QDir dir(fixturePath(QStringLiteral("books/epub")));
    WordCacheCount total;
    for (const QString &name : dir.entryList({QStringLiteral("*.epub")}, QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EpubV2Resolver resolver;
        try {
            resolver._applyLoadResult(EpubV2Resolver::_runLoadWorker(file.readAll()));
        } catch (...) {
            continue; // the broken books of the collection
        }
        const PagedBookLayout layout(resolver, QSizeF(800, 1000), wordCacheContext());
        // Kept per book for the printed line below, then added to the total.
        WordCacheCount book;
        for (const QString &path : resolver.spine()) {
            const auto chapter = layout.measureChapter(path);
            if (chapter && chapter->view && chapter->view->column())
                walkWordCacheBoxes(*chapter->view->column(), (name + QLatin1Char(' ') + path).toStdString(), book);
        }
        std::cout << name.toStdString() << ": " << book.cached << " of " << book.paragraphs
                  << " paragraphs from the word cache\n";
        total.paragraphs += book.paragraphs;
        total.cached += book.cached;
        total.compared += book.compared;
    }
    // The English novels are mostly plain paragraphs.
    EXPECT_GT(total.cached, total.paragraphs / 4);
    // If cached paragraphs were compared at their own width alone, the two counts would at best be
    // equal. Exceeding it proves that the extra widths were served from the cache too.
    EXPECT_GT(total.compared, total.cached);
}

// The holder owns the paragraph and the caller gets a reference into it. Calling again with the
// same holder destroys the previous paragraph, so an earlier reference must not be used after
// that.
ParagraphBox &wordCacheParagraph(std::unique_ptr<ParagraphBox> &holder, const QString &text, const QFont &font,
                                 Qt::Alignment alignment = Qt::AlignJustify)
{
    holder = std::make_unique<ParagraphBox>(font, Qt::black, alignment, 1.4);
    QTextCharFormat format;
    format.setFont(font);
    holder->appendText(text, format, 0);
    return *holder;
}

// Hand-made paragraphs at many widths: kerning pairs, spaces before, after
// and between words, dashes, italic ink past the line's end, a word wider
// than the line, and paragraphs the cache must leave to the document.
TEST(WordCacheLines, ParagraphsAtManyWidthsBreakAsTheirDocuments)
{
    LinuxFallbackFonts::ensureBundledFontRegistered();
    QFont serif(QStringLiteral("Noto Serif"));
    serif.setPixelSize(18);
    QFont italic = serif;
    italic.setItalic(true);
    QFont sans(QStringLiteral("Noto Sans"));
    sans.setPixelSize(15);

    struct Case
    {
        const char *text;
        QFont font;
        // Whether the cache must serve the text at one or more of the widths tried. False is
        // stricter: no width may be served from the cache.
        bool cacheable;
    };
    // The last four entries are the ones left to the document: Japanese text, a tab, a soft hyphen
    // and right-to-left Arabic. No-break spaces and accented Latin letters still have to be
    // cacheable.
    const std::vector<Case> cases = {
        {"AVATAR Tomorrow, Yes. \"To\" WAVY LYNX Ty Vo Wa fi fl ffi office stuff.", serif, true},
        {"  Leading spaces, double  spaces and   more, and trailing ones   ", serif, true},
        {"well-known self-evident sea\u2014and more\u2014dashes \u2026 \u201cquoted\u201d (brackets) [1] 1,234.56",
         serif, true},
        {"fff fjord gulf leaf staff jiffy of if elf off f f f fffff ffff", italic, true},
        {"Sesquipedalianisms antidisestablishmentarianism floccinaucinihilipilification", sans, true},
        {"plain words and nothing more, said the whale unto the harpooneer", sans, true},
        {"caf\u00e9 na\u00efve \u00e6on \u0153uvre Stra\u00dfe \u00a0non\u00a0breaking\u00a0spaces", serif, true},
        {"\u65e5\u672c\u8a9e\u306e\u6587\u7ae0", serif, false},
        {"tab\there", serif, false},
        {"soft\u00adhyphen", serif, false},
        {"\u0627\u0644\u0639\u0631\u0628\u064a\u0629 Arabic", serif, false},
    };
    std::unique_ptr<ParagraphBox> holder;
    for (const Case &c : cases) {
        const QString text = QString::fromUtf8(c.text);
        for (const Qt::Alignment alignment : {Qt::AlignJustify, Qt::AlignHCenter}) {
            ParagraphBox &paragraph = wordCacheParagraph(holder, text, c.font, alignment);
            WordCacheCount measured;
            // The tally is thrown away; the call is made for the width expectation inside it.
            compareUnwrappedWidth(paragraph, c.text, measured);
            bool anyCached = false;
            // Gives 52 widths, from 24 to 699.75. Quarter pixels are exact in binary, so the steps
            // add no rounding error, while the fractions still exercise widths that are not whole
            // pixels.
            for (qreal width = 24; width < 700; width += 13.25) {
                paragraph.layout(width);
                anyCached = anyCached || paragraph.laidOutFromWordCache();
                if (!paragraph.laidOutFromWordCache())
                    continue;
                const auto cached = paragraph.lineExtents();
                EXPECT_EQ(cached, paragraph.documentLineExtents())
                    << c.text << " width " << width << "\n cached " << describeLines(cached) << "\n document "
                    << describeLines(paragraph.documentLineExtents());
                EXPECT_EQ(paragraph.contentRect().height(), paragraph.documentHeight()) << c.text << " " << width;
            }
            EXPECT_EQ(anyCached, c.cacheable) << c.text;
        }
    }

    // Two formats in one paragraph: the document lays it out.
    ParagraphBox mixed(serif, Qt::black, Qt::AlignLeft, 1.4);
    QTextCharFormat plain;
    plain.setFont(serif);
    QTextCharFormat bold = plain;
    bold.setFontWeight(QFont::Bold);
    mixed.appendText(QStringLiteral("plain words "), plain, 0);
    // The offset continues the first run: "plain words " is 12 characters long, trailing space
    // included.
    mixed.appendText(QStringLiteral("bold words"), bold, 12);
    mixed.layout(100);
    EXPECT_FALSE(mixed.laidOutFromWordCache());

    // The cache answers repeated words without shaping them again.
    const WordAdvanceCache::Stats stats = WordAdvanceCache::forCurrentThread().stats();
    EXPECT_GT(stats.wordHits, 0);
    EXPECT_GT(stats.words, 0);
    EXPECT_GT(stats.bytes, 0);
}

// A painted or hit-tested paragraph broken from the cache builds its
// document then, and answers as one laid out through it.
TEST(WordCacheLines, QueriesAfterACachedLayoutUseTheSameLines)
{
    LinuxFallbackFonts::ensureBundledFontRegistered();
    QFont serif(QStringLiteral("Noto Serif"));
    serif.setPixelSize(18);
    std::unique_ptr<ParagraphBox> holder;
    ParagraphBox &paragraph =
        wordCacheParagraph(holder, QStringLiteral("Call me Ishmael. Some years ago, never mind how long precisely"),
                           serif, Qt::AlignLeft);
    paragraph.layout(200);
    // Fatal, because the queries below would prove nothing about cached lines if the document had
    // done the layout.
    ASSERT_TRUE(paragraph.laidOutFromWordCache());
    const auto lines = paragraph.lineExtents();
    // The hit test below reads lines[1], so the text has to wrap at least once at this width.
    ASSERT_GT(lines.size(), size_t(1));
    const QList<QRectF> rects = paragraph.lineRects();
    ASSERT_EQ(size_t(rects.size()), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(rects[qsizetype(i)].top(), lines[i].y);
        EXPECT_GT(rects[qsizetype(i)].width(), 0);
    }
    // Aims 5 px from the left edge at half the height of the second line. The text is left
    // aligned, so the hit must resolve to the first character of that line.
    const auto hit = paragraph.hitTest(QPointF(5, lines[1].y + lines[1].height / 2));
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->offset, lines[1].start);
    // The queries must not turn the paragraph into one laid out by its document: the flag still
    // tells how the lines were broken.
    EXPECT_TRUE(paragraph.laidOutFromWordCache());
}

} // namespace

/*
 * Runs the vertical layout engine over whole Japanese books and checks that the output obeys
 * general rules instead of comparing it with stored results. checkBook loads one book, lays out
 * each chapter of the spine and walks the resulting units, testing their order, page bounds, text
 * addresses and column breaks. Paragraphs whose own tree offsets disagree with their plain text
 * are found first by a recursive walk and left out of the address check.
 */
#include "vertical_layout_fixture.h"

#include "layout/vertical/vertical_layout_dump.h"
#include "support/temp_documents.h"
#include "support/fixture_books.h"

#include <gtest/gtest.h>

#include <QHash>
#include <QSet>

namespace {

bool isNoStartMark(const QString &text)
{
    static const QString marks = QString::fromUtf16(u"。、．，.,っゃゅょゎぁぃぅぇぉッャュョヮァィゥェォ」』）】｝〉》)]}ー々ヽヾゝゞ");
    // The length test matters because QString::contains is true for an empty string, and image
    // units carry empty text. It also keeps merged units such as AB out.
    return text.size() == 1 && marks.contains(text);
}

bool isOpeningMark(const QString &text)
{
    static const QString marks = QString::fromUtf16(u"「『（【｛〈《([{");
    return text.size() == 1 && marks.contains(text);
}

void collectInconsistent(const EpubNode &node, const QString &chapter, std::optional<int> inherited,
                         const QHash<QString, QString> &paragraphs, QSet<QString> &out)
{
    // Offsets skip the readings, so their runs have no place in the paragraph text to compare
    // with. Returning here drops the whole subtree.
    if (node.tag == "rt" || node.tag == "rp")
        return;
    // The nearest index on the way down wins: a run without its own belongs to the paragraph of
    // its closest ancestor that has one.
    const std::optional<int> index = node.logicalIndex ? node.logicalIndex : inherited;
    if (node.isText() && node.text && node.textStartOffset) {
        const QString id = chapter + "_" + QString::number(index.value_or(0));
        // An unknown id yields an empty string from value(), so a non-empty run with no matching
        // paragraph is reported as well.
        if (paragraphs.value(id).mid(*node.textStartOffset, node.text->size()) != *node.text)
            out.insert(id);
    }
    for (const EpubNode &child : node.children)
        collectInconsistent(child, chapter, index, paragraphs, out);
}

QSet<QString> inconsistentParagraphs(const EpubNode &root, const QString &chapter,
                                     const QHash<QString, QString> &paragraphs)
{
    QSet<QString> out;
    collectInconsistent(root, chapter, std::nullopt, paragraphs, out);
    return out;
}

// Lays out every chapter of a real book on an 800 x 1000 page and checks the
// invariants the painter and the view rely on.
void checkBook(const QString &fixture)
{
    EpubV2Resolver resolver;
    // A failed ASSERT returns from this function only, so the caller still goes on to the next
    // book.
    ASSERT_EQ(loadBookFile(resolver, fixturePath(fixture)), std::nullopt);
    const double W = 800, H = 1000, f = 16, lh = 1.5, a = 0.4 * f;
    VerticalLayoutEngine engine;
    int totalUnits = 0;
    int skippedParagraphs = 0;
    for (const QString &chapter : resolver.spine()) {
        SCOPED_TRACE(chapter.toStdString());
        VerticalLayoutEngine::UnitList units;
        const int pages = engine.layoutChapter(chapter, units, resolver.archive, *resolver.getChapter(chapter), lh, f,
                                               H, W, a);
        totalUnits += int(units.size());
        ASSERT_GE(pages, 1);
        if (units.empty())
            continue;
        EXPECT_EQ(pages, units.back().pageIndex + 1);

        // Offsets address the paragraph text that positions are stored in.
        QHash<QString, QString> paragraphs;
        // The keys have the form chapter_index, the same as unit.nodeId and the ids built in
        // collectInconsistent, or the lookups would find nothing.
        for (const auto &[index, text] : resolver.getChapterParagraphPlainTexts(chapter))
            paragraphs.insert(chapter + "_" + QString::number(index), text);

        // Paragraphs where the tree's own run offsets disagree with the
        // paragraph text are left out: the engine can only pass them on.
        const QSet<QString> inconsistent = inconsistentParagraphs(*resolver.getChapter(chapter), chapter, paragraphs);
        skippedParagraphs += int(inconsistent.size());

        const std::vector<int> columns = VerticalLayoutDump::columnsOf(units, a + f + 2);
        int offsetMismatches = 0;
        int kinsokuViolations = 0;
        for (size_t i = 0; i < units.size(); ++i) {
            const VerticalTextUnit &unit = units[i];
            ASSERT_EQ(unit.index, int(i));
            if (i > 0) {
                ASSERT_GE(unit.pageIndex, units[i - 1].pageIndex);
            }
            EXPECT_GE(unit.rect.left(), -1e-6);
            EXPECT_LE(unit.rect.right(), W + 1e-6);
            if (!unit.isImage() && !unit.isRotatedRun) {
                EXPECT_LE(unit.rect.bottom(), H) << unit.text.toStdString();
            }

            if (!unit.isImage() && !unit.isPlaceholder() && !unit.isLineBreak() && !inconsistent.contains(unit.nodeId)) {
                const QString paragraph = paragraphs.value(unit.nodeId);
                if (paragraph.mid(unit.offset, unit.text.size()) != unit.text) {
                    if (offsetMismatches < 3)
                        ADD_FAILURE() << unit.nodeId.toStdString() << " @" << unit.offset << " "
                                      << unit.text.toStdString() << " vs "
                                      << paragraph.mid(unit.offset - 5, 12).toStdString();
                    ++offsetMismatches;
                }
            }
            const bool startsColumn = i > 0
                && (units[i - 1].pageIndex != unit.pageIndex || columns[i - 1] != columns[i]);
            // A column change after a line break or before a new paragraph is forced, so the rules
            // do not apply there. Elsewhere 一二三四 | 。 breaks them through the new column's first
            // unit, and 一二三「 | 四 through the old column's last.
            if (startsColumn && !unit.isParagraphStart && !units[i - 1].isLineBreak()
                && (isNoStartMark(unit.text) || isOpeningMark(units[i - 1].text)))
                ++kinsokuViolations;
        }
        EXPECT_EQ(offsetMismatches, 0);
        EXPECT_EQ(kinsokuViolations, 0);

        for (int p = 0; p < pages; ++p) {
            // Starting with the bounds inverted leaves right below left on a page without units,
            // which skips the centring check.
            double left = 1e9, right = -1e9;
            for (const VerticalTextUnit &unit : units) {
                if (unit.pageIndex == p) {
                    left = std::min(left, unit.rect.left());
                    right = std::max(right, unit.rect.right());
                }
            }
            if (right > left) {
                EXPECT_NEAR((left + right) / 2.0, W / 2.0, 1e-6) << "page " << p;
            }
        }
    }
    // These bounds keep the test from passing on almost nothing: too little extracted text or too
    // many excluded paragraphs fails the book.
    EXPECT_GT(totalUnits, 1000);
    EXPECT_LT(skippedParagraphs, 20);
}

} // namespace

TEST(VerticalLayoutFixtureBooks, JapaneseBooksKeepTheLayoutInvariants)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    for (const char *fixture : {"books/epub/idpf-kusamakura-japanese-vertical-writing.epub",
                                "books/aozora/koten-reader-127_15260-rashomon-utf8.html",
                                "books/aozora/aozora2html-chukiichiran_kinyurei.html"}) {
        SCOPED_TRACE(fixture);
        checkBook(fixture);
    }
}

// The reflow mode of the PDF reader: the styling of marks in reflowed text,
// the leading page report, the selection controller's gestures (long press,
// drag, double click, taps on highlights) and the screen around the view.
#include "app/window_context.h"
#include "core/database/app_database.h"
#include "reader_stores/highlight_manager.h"
#include "pdf/pdf_document.h"
#include "pdf/pdf_reflow_cache.h"
#include "pdf/pdf_text_cache.h"
#include "reader_stores/reader_settings_manager.h"
#include "reader_stores/selection_notifier.h"
#include "features/pdf_reader/pdf_reflow_selection_controller.h"
#include "features/pdf_reader/pdf_selection_coordinator.h"
#include "features/pdf_reader/pdf_reader_screen.h"
#include "features/reader_chrome/reader_magnifier_overlay.h"
#include "features/pdf_reader/pdf_viewer.h"
#include "features/pdf_reader/pdf_viewer_controller.h"
#include "features/lookup/text_selection_ctx_menu.h"
#include "features/pdf_reader/pdf_reflow_page.h"
#include "features/pdf_reader/pdf_reflow_view.h"
#include "features/pdf_reader/pdf_text_searcher.h"
#include "layout/builder/epub_widget_builder.h"
#include "pdf_reader_screen_test_access.h"
#include "pdf_reflow_reading.h"
#include "pdf_text/scripted_pdf.h"
#include "platform/preferences_store.h"
#include "services/theme_manager.h"
#include "shared/widgets/item_positions_listener.h"
#include "shared/widgets/item_scroll_controller.h"
#include "shared/widgets/positioned_item_list.h"
#include "support/fake_clock.h"
#include "support/fake_timer_source.h"
#include "support/fixture_books.h"
#include "support/temp_documents.h"
#include "support/widget_snapshot.h"
#include "support/test_pdfs.h"
#include "support/wait_until.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QLineEdit>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLineF>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleHints>
#include <QTest>
#include <QThreadPool>
#include <QUuid>

#include <gtest/gtest.h>

#include <memory>

namespace {

// --- styling -------------------------------------------------------------------------------

PdfReflowBlock reflowBlock(int page, const QString &text, int start)
{
    // Text and page offsets run in step here: unit i of the text sits at page offset start + i,
    // and endOffset is one past the last. "Second one." placed at 22 has 11 units, so it covers 22
    // up to 33. A test that needs a gap in the mapping overwrites charOffsets afterwards.
    PdfReflowBlock block;
    block.pageNumber = page;
    block.text = text;
    block.startOffset = start;
    block.endOffset = start + int(text.size());
    // One entry per UTF-16 unit, so charOffsets stays as long as the text. The search mark test
    // keeps to the same length when it puts in its own list.
    for (int i = 0; i < text.size(); ++i)
        block.charOffsets.append(start + i);
    return block;
}

// Builds a highlight from page numbers and offsets into the page text, the end being exclusive.
// The page numbers become node ids such as "page_2". The id matters too: the tests give look-up
// marks an id starting with "dict_", and those are expected to be underlined instead of getting a
// background.
Highlight mark(const QString &id, int startPage, int startOffset, int endPage, int endOffset, quint32 color)
{
    Highlight h;
    h.id = id;
    h.startNodeId = QStringLiteral("page_%1").arg(startPage);
    h.startOffset = startOffset;
    h.endNodeId = QStringLiteral("page_%1").arg(endPage);
    h.endOffset = endOffset;
    h.color = color;
    return h;
}

// The dark argument sets both the palette's isDark and the separate darkAppTheme flag, so the two
// agree unless a test changes one of them afterwards. The accent is the same in each look; the
// look-up mark test derives its expected underline colour from it.
PdfReflowLook look(const QString &id, QColor background, QColor text, bool dark, bool trueDark = false)
{
    PdfReflowLook l;
    l.fontSize = 17;
    l.palette.id = id;
    l.palette.background = background;
    l.palette.text = text;
    l.palette.accent = QColor(0x67, 0x50, 0xA4);
    l.palette.isDark = dark;
    l.palette.isTrueDark = trueDark;
    l.darkAppTheme = dark;
    return l;
}

// The pieces of a block's text that carry a background, as (start, end).
QList<std::pair<int, int>> marked(const QList<PdfReflowSpan> &spans)
{
    // Offsets are local to the block, in the order the spans came. Neighbouring pieces are not
    // joined, so one highlight cut by a selection would come out as several pairs.
    QList<std::pair<int, int>> out;
    for (const PdfReflowSpan &span : spans)
        if (span.background)
            out.append({span.start, span.end});
    return out;
}

// The highlight runs from offset 6 on page 2 to offset 22 on page 3. Blocks know only their own
// page, so the range has to be cut for each: 6 to 21 in the first block, all 11 units of the
// second, all 18 of the first on page 3, and 22 - 19 = 3 units of the last.
TEST(PdfReflowStyling, AHighlightOverTwoPagesRunsToTheLastBlockOfTheFirstAndFromTheFirstOfTheNext)
{
    const PdfReflowLook light = look("light", Qt::white, QColor(0x1C, 0x1B, 0x1F), false);
    const PdfReflowBlock p2a = reflowBlock(2, QStringLiteral("First paragraph here."), 0);
    const PdfReflowBlock p2b = reflowBlock(2, QStringLiteral("Second one."), 22);
    const PdfReflowBlock p3a = reflowBlock(3, QStringLiteral("Top of page three."), 0);
    const PdfReflowBlock p3b = reflowBlock(3, QStringLiteral("Its end."), 19);
    // The end offset 22 counts from the start of page 3, not from the start of the highlight, so
    // it may not be compared with offsets on page 2.
    const QList<Highlight> highlights{mark("h1", 2, 6, 3, 22, 0xFFFFEB3Bu)};
    struct Case
    {
        const char *name;
        PdfReflowBlock block;
        QList<std::pair<int, int>> expected;
    };
    for (const Case &c : {Case{"start block", p2a, {{6, 21}}}, Case{"last block of page 2", p2b, {{0, 11}}},
                          Case{"first block of page 3", p3a, {{0, 18}}}, Case{"its end", p3b, {{0, 3}}}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(marked(PdfReflowView::_buildBlockSpan(c.block, highlights, {}, light)), c.expected);
    }
    // A page outside the highlight has none of it.
    EXPECT_TRUE(marked(PdfReflowView::_buildBlockSpan(reflowBlock(4, "x", 0), highlights, {}, light)).isEmpty());
}

// The block starts at page offset 10, so a selection from 16 to 20 is expected at 6 to 10 in the
// block. Unlike a highlight, a selection that leaves the page on either side is not drawn at all,
// and neither is one with a missing end. Ends given in reverse are put in order first.
TEST(PdfReflowStyling, ASelectionIsDrawnOnlyWhenBothEndsLieOnThePage)
{
    const PdfReflowLook light = look("light", Qt::white, Qt::black, false);
    const PdfReflowBlock block = reflowBlock(2, QStringLiteral("alpha beta gamma"), 10);
    const auto position = [](int page, int offset) {
        return SelectionPosition{QStringLiteral("page_%1").arg(page), offset, std::nullopt, std::nullopt};
    };
    struct Case
    {
        const char *name;
        SelectionState selection;
        QList<std::pair<int, int>> expected;
    };
    for (const Case &c : {Case{"on the page", {position(2, 16), position(2, 20)}, {{6, 10}}},
                          Case{"ends given backwards", {position(2, 20), position(2, 16)}, {{6, 10}}},
                          Case{"onto the next page", {position(2, 16), position(3, 4)}, {}},
                          Case{"from the page before", {position(1, 16), position(2, 20)}, {}},
                          Case{"one end only", {position(2, 16), std::nullopt}, {}}}) {
        SCOPED_TRACE(c.name);
        const QList<PdfReflowSpan> spans = PdfReflowView::_buildBlockSpan(block, {}, c.selection, light);
        EXPECT_EQ(marked(spans), c.expected);
        // The look has darkAppTheme off, so a drawn selection must have the light selection
        // colour. Pieces without a background are passed over, because the text around the
        // selection comes back as spans too.
        for (const PdfReflowSpan &span : spans) {
            if (span.background) {
                EXPECT_EQ(span.background->rgba(), PdfReflowView::kSelectionColor);
            }
        }
    }
}

// The stored grey of the mark must not show up: colour and thickness come from the script and the
// theme. Text with Japanese in it gets a 2.2 line in blue, or orange on the red theme, while other
// text gets a 1.5 line in the accent. "a語" is there because one Japanese character after a Latin
// one is enough for the Japanese style.
TEST(PdfReflowStyling, LookUpMarksAreDashedByScriptAndTheme)
{
    const PdfReflowLook light = look("light", Qt::white, Qt::black, false);
    const PdfReflowLook dark = look("dark", QColor(0x12, 0x12, 0x12), Qt::white, true);
    const PdfReflowLook red = look("true_dark_red", Qt::black, Qt::red, true, true);
    struct Case
    {
        const char *name;
        PdfReflowLook look;
        QString text;
        quint32 color;
        double thickness;
    };
    // The expected colour for text without Japanese is the palette's accent at 55 % opacity,
    // worked out from the look so that it follows the accent set there.
    QColor accent = light.palette.accent;
    accent.setAlphaF(0.55f);
    for (const Case &c : {Case{"Japanese, light", light, QStringLiteral("日本語"), 0xFF1E88E5u, 2.2},
                          Case{"Japanese, dark", dark, QStringLiteral("日本語"), 0xFF64B5F6u, 2.2},
                          Case{"Japanese, red on black", red, QStringLiteral("かな"), 0xFFFF6600u, 2.2},
                          Case{"English, light", light, QStringLiteral("word"), accent.rgba(), 1.5},
                          Case{"English after a Latin start", light, QStringLiteral("a語"), 0xFF1E88E5u, 2.2}}) {
        SCOPED_TRACE(c.name);
        const PdfReflowBlock block = reflowBlock(1, c.text, 0);
        const QList<PdfReflowSpan> spans = PdfReflowView::_buildBlockSpan(
            block, {mark("dict_1", 1, 0, 1, int(c.text.size()), 0xFF9E9E9Eu)}, {}, c.look);
        // The mark covers the whole text, so the block must stay in one piece; the checks below
        // read spans[0] and would stop the test run on an empty list.
        ASSERT_EQ(spans.size(), 1);
        ASSERT_TRUE(spans[0].underlineColor.has_value());
        EXPECT_EQ(spans[0].underlineColor->rgba(), c.color);
        EXPECT_DOUBLE_EQ(spans[0].underlineThickness, c.thickness);
        EXPECT_FALSE(spans[0].background.has_value());
    }
}

// Each case gives the text colour and background expected for a highlight on a theme. The text
// colour changes only where it would be hard to read on the tinted background. On the true dark
// theme the stored highlight colour is dropped: green and yellow both end as opaque red with black
// text.
TEST(PdfReflowStyling, HighlightsKeepTheirTextReadable)
{
    const PdfReflowLook redOnBlack = look("true_dark_red", Qt::black, QColor(0xFF, 0x44, 0x44), true, true);
    struct Case
    {
        const char *name;
        PdfReflowLook look;
        quint32 highlight;
        quint32 text;
        quint32 background;
    };
    // In the ordinary themes the background keeps the highlight's own colour and takes alpha 0x5C,
    // which is 92 of 255 or about 0.36. The true dark cases expect 0xFF instead, so nothing of the
    // page shows through the red.
    for (const Case &c : {
             // Grey text on light yellow: below 3.5, turned near black.
             Case{"light, low contrast", look("light", Qt::white, QColor(0x99, 0x99, 0x99), false), 0xFFFFEB3Bu,
                  0xDD000000u, 0x5CFFEB3Bu},
             // Dark grey text on blue over black: white.
             Case{"dark, low contrast", look("dark", Qt::black, QColor(0x30, 0x30, 0x30), true), 0xFF2196F3u,
                  0xFFFFFFFFu, 0x5C2196F3u},
             Case{"yellow on white keeps the text", look("light", Qt::white, QColor(0x1C, 0x1B, 0x1F), false),
                  0xFFFFEB3Bu, 0xFF1C1B1Fu, 0x5CFFEB3Bu},
             Case{"red on black: solid red, black text", redOnBlack, 0xFF4CAF50u, 0xFF000000u, 0xFFFF0000u},
             Case{"red on black, another colour", redOnBlack, 0xFFFFEB3Bu, 0xFF000000u, 0xFFFF0000u}}) {
        SCOPED_TRACE(c.name);
        const PdfReflowBlock block = reflowBlock(1, QStringLiteral("marked"), 0);
        const QList<PdfReflowSpan> spans =
            PdfReflowView::_buildBlockSpan(block, {mark("h", 1, 0, 1, 6, c.highlight)}, {}, c.look);
        ASSERT_EQ(spans.size(), 1);
        EXPECT_EQ(spans[0].color.rgba(), c.text);
        ASSERT_TRUE(spans[0].background.has_value());
        EXPECT_EQ(spans[0].background->rgba(), c.background);
    }
}

// The highlight covers 0 to 6 and the selection 2 to 4, so the block splits into 0 to 2, 2 to 4
// and 4 to 6. The outer pieces keep the plain highlight tint, and the middle one has the selection
// colour laid over that tint instead of replacing it.
TEST(PdfReflowStyling, ASelectedHighlightBlendsTheSelectionOverIt)
{
    const PdfReflowLook light = look("light", Qt::white, Qt::black, false);
    const PdfReflowBlock block = reflowBlock(1, QStringLiteral("abcdef"), 0);
    const SelectionState selection{SelectionPosition{"page_1", 2, std::nullopt, std::nullopt},
                                   SelectionPosition{"page_1", 4, std::nullopt, std::nullopt}};
    const QList<PdfReflowSpan> spans =
        PdfReflowView::_buildBlockSpan(block, {mark("h", 1, 0, 1, 6, 0xFFFFEB3Bu)}, selection, light);
    ASSERT_EQ(spans.size(), 3);
    QColor yellow = QColor::fromRgba(0xFFFFEB3Bu);
    yellow.setAlphaF(0.36f);
    EXPECT_EQ(spans[0].background->rgba(), yellow.rgba());
    // The order of the arguments counts: the selection is the upper colour and the yellow tint the
    // one beneath. The check after it makes sure that the blend differs from the tint, or a
    // selection inside a highlight would not be visible.
    EXPECT_EQ(spans[1].background->rgba(),
              PdfReflowView::_blend(QColor::fromRgba(PdfReflowView::kSelectionColor), yellow).rgba());
    EXPECT_NE(spans[1].background->rgba(), yellow.rgba());
    // The dark app theme's selection colour.
    PdfReflowLook dark = light;
    // Only darkAppTheme changes while the palette stays light, which pins the selection colour to
    // the app theme and not to the page colours.
    dark.darkAppTheme = true;
    const QList<PdfReflowSpan> plain = PdfReflowView::_buildBlockSpan(block, {}, selection, dark);
    ASSERT_EQ(plain.size(), 3);
    EXPECT_EQ(plain[1].background->rgba(), PdfReflowView::kSelectionColorDark);
    // An empty block is one plain piece.
    const QList<PdfReflowSpan> empty = PdfReflowView::_buildBlockSpan(reflowBlock(1, QString(), 0), {}, {}, light);
    ASSERT_EQ(empty.size(), 1);
    EXPECT_FALSE(empty[0].background.has_value());
}

// Search matches take the page view's amber and orange (true dark: red),
// mapped from page offsets into the block, with readable text on them.
TEST(PdfReflowStyling, SearchMarksTakeThePageViewsColoursAndKeepTheirTextReadable)
{
    // "adip" + "iscing": the hyphen between them at page offset 14 has no unit.
    PdfReflowBlock block = reflowBlock(2, QStringLiteral("sit adipiscing elit"), 6);
    // Unit 7, the "p", maps to 13 and unit 8, the "i", to 15, so the list jumps over the hyphen at
    // 14. There are 19 entries for 19 units, and endOffset is 26, one past the last entry.
    // Subtracting startOffset from a page offset would be wrong by one for anything after the
    // jump.
    block.charOffsets = {6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25};
    block.endOffset = 26;
    // Page offsets 10 to 21 become 4 to 14 in the block, ten units for eleven offsets because the
    // hyphen has none. Offsets 22 to 26 become 15 to 19. The third mark lies on page 3 and must
    // leave this block alone, although it is flagged as current.
    const QList<PdfReflowSearchMark> marks = {{2, 10, 21, true}, {2, 22, 26, false}, {3, 0, 4, true}};
    struct Case
    {
        const char *name;
        PdfReflowLook look;
        quint32 current;
        quint32 other;
    };
    for (const Case &c : {Case{"light", look("light", Qt::white, QColor(0x1C, 0x1B, 0x1F), false),
                               PdfTextSearcher::kCurrentMatchColor, PdfTextSearcher::kMatchColor},
                          Case{"dark", look("dark", QColor(0x12, 0x12, 0x12), QColor(0xE6, 0xE1, 0xE5), true),
                               PdfTextSearcher::kCurrentMatchColor, PdfTextSearcher::kMatchColor},
                          Case{"true dark", look("true_dark_red", Qt::black, QColor(0xFF, 0x44, 0x44), true, true),
                               0xFFFF0000u, 0x59FF0000u}}) {
        SCOPED_TRACE(c.name);
        const QList<PdfReflowSpan> spans = PdfReflowView::_searchMarkSpans(block, marks, c.look);
        // The assertion comes before the two lookups below, so spans[0] and spans[1] are read only
        // once two marked pieces are known to exist.
        ASSERT_EQ(marked(spans), (QList<std::pair<int, int>>{{4, 14}, {15, 19}}));
        EXPECT_EQ(spans[0].background->rgba(), c.current);
        EXPECT_EQ(spans[1].background->rgba(), c.other);
        // The contrast is taken against the mark blended over the page background, because a mark
        // may be translucent: on the true dark theme the other matches have alpha 0x59, about
        // 0.35. The loop reads the background without a test, so it relies on _searchMarkSpans
        // returning marked pieces and not the plain text between them.
        for (const PdfReflowSpan &span : spans)
            EXPECT_GE(EpubWidgetBuilder::_contrastRatio(
                          span.color, PdfReflowView::_blend(*span.background, c.look.palette.background)),
                      PdfReflowView::kMinContrast);
    }
}

// Each position holds an item index with its leading and trailing edge as fractions of the
// viewport height. An item counts when its trailing edge is below the top, so one ending exactly
// at 0.0 is past. Of those left the smallest leading edge wins, and the lower index on a tie.
TEST(PdfReflowStyling, TheLeadingPageIsTheFirstItemReachingIntoTheViewport)
{
    struct Case
    {
        const char *name;
        ItemPositions positions;
        std::optional<int> index;
        // The index a jump asked for, when the list could not bring it to the top. It takes
        // precedence over the leading item while it is on screen: 7 wins over 6 although 6 reaches
        // in from above. If it is not among the positions, as with 9, the usual choice applies.
        std::optional<int> heldJump = std::nullopt;
    };
    for (const Case &c : {Case{"nothing laid out", {}, std::nullopt},
                          Case{"two with equal leading edges", {{4, -0.2, 0.5}, {5, -0.2, 0.9}}, 4},
                          Case{"the one partly above", {{7, 0.3, 1.2}, {6, -0.4, 0.3}}, 6},
                          Case{"an item ending at the top is past", {{2, -1.0, 0.0}, {3, 0.0, 0.8}}, 3},
                          Case{"a jump held below the top by the end", {{6, -0.2, 0.3}, {7, 0.3, 0.9}}, 7, 7},
                          Case{"a held jump not on screen", {{6, -0.2, 0.7}, {7, 0.7, 1.0}}, 6, 9}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PdfReflowView::_leadingPageIndex(c.positions, c.heldJump), c.index);
    }
}

// --- with the screen -------------------------------------------------------------------------

// Pages of 500 x 700 pt: a heading, then two paragraphs of three lines.
QByteArray reflowPdf(int count)
{
    // Lines within a paragraph are 16 pt apart, while 78 pt lie between the last line of the first
    // paragraph at 162 and the first of the second at 240. That gap, and the larger heading font,
    // give the blocks the tests count on: 0 is the heading, 1 starts with "alpha" and 2 with
    // "rho".
    return writePdf(QList<QSizeF>(count, QSizeF(500, 700)), [](QPainter &p, int index) {
        p.setPen(Qt::black);
        QFont heading = p.font();
        heading.setPointSize(26);
        p.setFont(heading);
        p.drawText(QPointF(40, 70), QStringLiteral("Chapter %1").arg(index + 1));
        QFont body = p.font();
        body.setPointSize(12);
        p.setFont(body);
        const QStringList first{"alpha beta gamma delta epsilon", "zeta eta theta iota kappa",
                                "lambda mu nu xi omicron"};
        const QStringList second{"rho sigma tau upsilon phi", "chi psi omega one two", "three four five six seven"};
        for (int i = 0; i < first.size(); ++i)
            p.drawText(QPointF(40, 130 + 16 * i), first[i]);
        for (int i = 0; i < second.size(); ++i)
            p.drawText(QPointF(40, 240 + 16 * i), second[i]);
    });
}

// Runs the reader screen on a PDF written for the test. Two kinds of time are in play: timers
// given to the screen fire only when a test advances the fake clock, while page loading and text
// extraction take real time and are waited for with the event loop running. A test has to use the
// right one for each step.
class PdfReflowScreenTest : public ::testing::Test
{
protected:
    // Declared first and so destroyed last: the folder with the book files is still there while
    // the other members are taken down.
    TempDocuments docs;
    std::unique_ptr<QWidget> window;
    QPointer<WindowContext> context;
    FakeClock clock;
    // Has to stay below clock, since members are initialised in the order they are declared and
    // this one is built on the clock.
    FakeTimerSource timers{clock};
    // Becomes null by itself when the screen is deleted. That lets a test delete and reopen the
    // screen, and lets TearDown delete whatever is left without keeping track.
    QPointer<PdfReaderScreen> screen;
    QString uuid;

    void SetUp() override
    {
        window = std::make_unique<QWidget>();
        context = new WindowContext({}, nullptr, window.get(), WindowChannels{}, window.get());
        context->main();
        // main() only starts the window; its root turns up while events are processed. A fatal
        // failure here also keeps the test body from running on a context that is not ready.
        ASSERT_TRUE(QTest::qWaitFor([&] { return context->root() != nullptr; }, 20000));
    }

    void TearDown() override
    {
        // The screen goes first because it was built on the context and uses the fixture's timers
        // and clock. The window follows, and then the thread pool is drained, so no job still
        // running outlives the fixture's members. Deleting null is harmless if the test already
        // removed the screen.
        delete screen.data();
        window.reset();
        QThreadPool::globalInstance()->waitForDone();
    }

    // Stores the mode, writes the book file, adds its database row and only then builds the
    // screen, which is given the path and id of that row. Progress is a fraction of the page
    // count: 17.0 / 30 opens a book of 30 pages at page 17. The pointer returned is the one kept
    // in screen.
    PdfReaderScreen *open(const QByteArray &bytes, bool reflow = true, double progress = 0.0)
    {
        // Written before the screen exists, so the mode is already in place when the screen looks
        // for it. Tests that begin in the page view pass false and may switch later.
        context->preferences().setBool(QStringLiteral("pdf_reflow_mode__owner__guest"), reflow);
        // A new id for each opened book keeps its highlights and its progress apart from those of
        // other tests, and it names the book's folder as well.
        uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString folder = QDir(docs.documentsFolder()).filePath(QStringLiteral("books/") + uuid);
        QDir().mkpath(folder);
        const QString path = QDir(folder).filePath(QStringLiteral("book.pdf"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        BooksCompanion others;
        others.progress = progress;
        context->database()->addBook(
            BooksCompanion::insert(uuid, QStringLiteral("Reflow"), path, QStringLiteral("pdf"), others));
        screen = new PdfReaderScreen(*context, path, uuid, true);
        // The fake timers and clock go in before the screen is shown, so gestures and delayed
        // saves run on fake time from the first event the user could cause.
        PdfReaderScreenTestAccess::useTimers(screen, &timers);
        PdfReaderScreenTestAccess::useClock(screen, &clock);
        screen->resize(900, 800);
        screen->show();
        // The loaded outline serves as the sign that the document is open. The few turns
        // afterwards let work queued by that last step run before the test begins.
        EXPECT_TRUE(QTest::qWaitFor([&] { return screen->isOutlineLoaded(); }, 20000));
        turns(3);
        return screen;
    }

    // Handles the events that are pending and does not wait for more. It suits queued updates, and
    // checks that nothing happens, where there is no condition to wait for. Work on another thread
    // may not be finished afterwards; use a wait with a condition for that.
    void turns(int count)
    {
        for (int i = 0; i < count; ++i)
            QCoreApplication::processEvents();
    }

    // Returns the item of a page once its text is in. The item is looked up again on each round,
    // because the view or the item may not exist yet at the first one. The page must have blocks,
    // so this cannot be used to wait for a page without text.
    PdfReflowPage *loadedPage(int pageNumber)
    {
        PdfReflowPage *page = nullptr;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                page = screen->reflowView() ? screen->reflowView()->pageItem(pageNumber) : nullptr;
                return page && !page->isLoading() && !page->blocks().isEmpty();
            },
            20000));
        // Laying out at once gives the blocks their final places; pointAt reads character boxes
        // from them, and these would otherwise belong to the layout from before the text arrived.
        screen->reflowView()->list()->layoutNow();
        return page;
    }

    // Waits until these pages' blocks are read and their shown items, if
    // any, have taken their height.
    void waitForBlocks(int first, int last)
    {
        // Asking the cache directly makes it read pages that are not on screen as well, which have
        // no item that would ask for them.
        for (int n = first; n <= last; ++n) {
            QFuture<QList<PdfReflowBlock>> blocks = screen->reflowCache()->blocksForPage(n);
            EXPECT_TRUE(waitFor([&] { return blocks.isFinished(); })) << "page " << n;
        }
        // Finished blocks are not enough: an item on screen takes them over a little later and
        // changes its height then. A page without an item counts as done, since it has no height
        // to settle.
        EXPECT_TRUE(waitFor([&] {
            for (int n = first; n <= last; ++n) {
                const PdfReflowPage *page = screen->reflowView() ? screen->reflowView()->pageItem(n) : nullptr;
                if (page && page->isLoading())
                    return false;
            }
            return true;
        }));
    }

    // The global point over a character of a block.
    QPointF pointAt(PdfReflowPage *page, int blockIndex, int offset)
    {
        // Takes the centre of the box around this one character, so the point is clear of both
        // neighbours. With no box, value(0) gives an empty rectangle and the failure is recorded
        // rather than reading past the list. The point is global and holds only until the page is
        // scrolled or laid out anew.
        const PdfReflowBlock &block = page->blocks().at(blockIndex);
        const QList<QRectF> boxes = page->selectionBoxes(block, offset, offset + 1);
        EXPECT_FALSE(boxes.isEmpty());
        return page->mapToGlobal(boxes.value(0).center());
    }

    void mouse(QEvent::Type type, QPointF global, Qt::MouseButtons buttons)
    {
        // Events go to the list's viewport and are delivered synchronously, so their direct
        // effects can be checked on return. As Qt defines it, a move has no button of its own, and
        // buttons is the state after the event: callers pass the left button while dragging and
        // none with the release.
        QWidget *target = screen->reflowView()->list()->viewport();
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, target->mapFromGlobal(global), global, button, buttons, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
    }

    // Returns the coordinator's live value and not a copy, so call it again after each step
    // instead of keeping the result.
    const std::optional<PdfSelectionSnapshot> &snapshot() { return screen->selectionCoordinator()->snapshot(); }

    QString waitForSelection(const QString &text)
    {
        // The outcome of the wait is ignored on purpose: returning the text that is really
        // selected lets the caller's EXPECT_EQ show it on failure. Do not pass an empty text to
        // wait for no selection; without a snapshot the condition stays false and the full ten
        // seconds go by.
        const bool settledOnIt = QTest::qWaitFor([&] { return snapshot() && snapshot()->text == text; }, 10000);
        Q_UNUSED(settledOnIt);
        return snapshot() ? snapshot()->text : QString();
    }
};

// The gesture has three stages: nothing until the long-press time is up, then a running drag with
// the magnifier and the pressed word selected, and on release the end of the drag with the
// selection kept and the menu shown.
TEST_F(PdfReflowScreenTest, ALongPressOnAHeadingSelectsItsWordAndTheReleaseKeepsIt)
{
    open(reflowPdf(3));
    PdfReflowPage *page = loadedPage(1);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(page->blocks().at(0).isHeading);
    EXPECT_EQ(page->blocks().at(0).text, "Chapter 1");
    const QPointF at = pointAt(page, 0, 3);
    mouse(QEvent::MouseButtonPress, at, Qt::LeftButton);
    // Stops one millisecond short, so the next step of 1 ms proves that the threshold lies exactly
    // at kLongPressMs.
    clock.advanceMs(PdfReflowView::kLongPressMs - 1);
    EXPECT_FALSE(screen->isDragSelecting());
    clock.advanceMs(1);
    EXPECT_TRUE(screen->isDragSelecting());
    ASSERT_TRUE(screen->reflowView()->magnifierPosition().has_value());
    EXPECT_LT(QLineF(*screen->reflowView()->magnifierPosition(), at).length(), 1.0);
    // The drag begins at once when the timer fires, but the selected text arrives later and has to
    // be waited for.
    EXPECT_EQ(waitForSelection("Chapter"), "Chapter");
    EXPECT_TRUE(screen->reflowSelectionController()->isDragging());
    // The menu waits for the release.
    EXPECT_EQ(screen->selectionMenu(), nullptr);

    mouse(QEvent::MouseButtonRelease, at, Qt::NoButton);
    EXPECT_FALSE(screen->isDragSelecting());
    EXPECT_FALSE(screen->reflowSelectionController()->isDragging());
    EXPECT_FALSE(screen->reflowView()->magnifierPosition().has_value());
    EXPECT_FALSE(screen->magnifierOverlay()->isShowing());
    ASSERT_TRUE(snapshot().has_value());
    EXPECT_EQ(snapshot()->text, "Chapter");
    EXPECT_EQ(snapshot()->start.nodeId, "page_1");
    EXPECT_TRUE(QTest::qWaitFor([&] { return screen->selectionMenu() != nullptr; }, 5000));
    // The selection is painted in the heading, from its first character.
    const QList<PdfReflowSpan> spans = page->spansOfBlock(0);
    ASSERT_FALSE(spans.isEmpty());
    EXPECT_EQ(spans[0].start, 0);
    // "Chapter" takes units 0 to 7 of "Chapter 1"; the space and the number stay outside the
    // marked piece.
    EXPECT_EQ(spans[0].end, 7);
    EXPECT_TRUE(spans[0].background.has_value());
}

// The long press fixes the block the selection belongs to. Moving on within it extends the
// selection, while moving over another block leaves the last good focus in place, so the release
// there still ends with the text reached before.
TEST_F(PdfReflowScreenTest, ADragStaysInsideItsParagraph)
{
    open(reflowPdf(2));
    PdfReflowPage *page = loadedPage(1);
    ASSERT_NE(page, nullptr);
    ASSERT_GE(page->blocks().size(), 3);
    const QString first = page->blocks().at(1).text;
    ASSERT_TRUE(first.startsWith("alpha")) << first.toStdString();
    const QPointF start = pointAt(page, 1, 1);
    mouse(QEvent::MouseButtonPress, start, Qt::LeftButton);
    clock.advanceMs(PdfReflowView::kLongPressMs);
    EXPECT_EQ(waitForSelection("alpha"), "alpha");
    // Within the paragraph the focus follows (to the end of the word under
    // the pointer: smart selection is on).
    const int gamma = int(first.indexOf("gamma"));
    // "gamma" starts at 11, so the pointer is over unit 13. Smart selection carries the end on to
    // 16, the end of the word, which is the focus checked further down.
    mouse(QEvent::MouseMove, pointAt(page, 1, gamma + 2), Qt::LeftButton);
    EXPECT_EQ(waitForSelection("alpha beta gamma"), "alpha beta gamma");
    // In the next paragraph it does not.
    mouse(QEvent::MouseMove, pointAt(page, 2, 3), Qt::LeftButton);
    // There is no condition to wait for when nothing should change, so some event turns give a
    // wrong update the chance to show itself.
    turns(20);
    EXPECT_EQ(snapshot()->text, "alpha beta gamma");
    EXPECT_EQ(screen->reflowSelectionController()->focus(), gamma + 5);
    mouse(QEvent::MouseButtonRelease, pointAt(page, 2, 3), Qt::NoButton);
    EXPECT_EQ(snapshot()->text, "alpha beta gamma");
}

// A plain mouse drag selects as in the page view, from the character under
// the press to the one under the pointer, either way, grown to whole words
// while smart selection is on; the menu waits for the release. A drag that
// starts beside the text selects nothing.
TEST_F(PdfReflowScreenTest, APlainMouseDragSelectsAndTheMenuShowsOnTheRelease)
{
    // Units are counted in "alpha beta gamma": beta is at 6 and gamma at 11. Dragging from 1 to 13
    // takes both end characters, units 1 up to 14, or "lpha beta gam". Dragging back from 13 to 7
    // takes 7 up to 14, "eta gam".
    open(reflowPdf(2));
    PdfReflowPage *page = loadedPage(1);
    ASSERT_NE(page, nullptr);
    const QString paragraph = page->blocks().at(1).text;
    const int beta = int(paragraph.indexOf("beta"));
    const int gamma = int(paragraph.indexOf("gamma"));
    ASSERT_EQ(beta, 6);
    // This point lies in the view's side padding, half its width to the left of the page item, at
    // the height of the paragraph's first line. So the drag starts level with text but on no
    // character.
    const QPointF besideText(page->mapToGlobal(QPointF(0, 0)).x() - PdfReflowView::kHorizontalPadding / 2,
                             pointAt(page, 1, 0).y());
    struct Case
    {
        const char *name;
        bool smart;
        QPointF from;
        QPointF to;
        QString selected; // empty: nothing
    };
    // The points are worked out once, before the first drag, and reused as global positions. The
    // cases therefore depend on the page neither scrolling nor changing its layout between them.
    const QList<Case> cases = {
        {"forwards, characters", false, pointAt(page, 1, 1), pointAt(page, 1, gamma + 2), "lpha beta gam"},
        {"backwards, characters", false, pointAt(page, 1, gamma + 2), pointAt(page, 1, beta + 1), "eta gam"},
        {"forwards, whole words", true, pointAt(page, 1, 1), pointAt(page, 1, gamma + 2), "alpha beta gamma"},
        {"backwards, whole words", true, pointAt(page, 1, gamma + 2), pointAt(page, 1, beta + 1), "beta gamma"},
        {"over a heading", true, pointAt(page, 0, 0), pointAt(page, 0, 6), "Chapter"},
        {"from beside the text", true, besideText, pointAt(page, 1, gamma), ""},
    };
    const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        context->readerSettingsManager().setSmartSelection(c.smart);
        // A short first move towards the target starts the drag close to the press. The expected
        // texts still begin at the character under the press, so those 9 pixels must not shift the
        // anchor.
        const QPointF step = c.from + QPointF(c.to.x() > c.from.x() ? 9 : -9, 0);
        mouse(QEvent::MouseButtonPress, c.from, Qt::LeftButton);
        mouse(QEvent::MouseMove, step, Qt::LeftButton);
        mouse(QEvent::MouseMove, c.to, Qt::LeftButton);
        if (c.selected.isEmpty()) {
            // waitForSelection cannot wait for no selection, so this case gives the events some
            // turns and then checks that neither a drag nor a snapshot came of them.
            turns(20);
            EXPECT_FALSE(screen->isDragSelecting());
            EXPECT_FALSE(snapshot().has_value());
        } else {
            EXPECT_TRUE(screen->isDragSelecting());
            EXPECT_EQ(waitForSelection(c.selected), c.selected);
            // During the drag the menu stays away, and the magnifier does too: it belongs to the
            // long press and not to a plain mouse drag.
            EXPECT_EQ(screen->selectionMenu(), nullptr);
            EXPECT_FALSE(screen->magnifierOverlay()->isShowing());
        }
        mouse(QEvent::MouseButtonRelease, c.to, Qt::NoButton);
        EXPECT_FALSE(screen->isDragSelecting());
        EXPECT_FALSE(screen->reflowSelectionController()->isDragging());
        if (!c.selected.isEmpty()) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return screen->selectionMenu() != nullptr; }, 5000));
            EXPECT_EQ(snapshot()->text, c.selected);
        }
        // Clearing is a coroutine and is run to its end here. Moving the clock past the
        // double-click interval then lets anything still waiting on it run out, so the next press
        // is not taken together with this case's.
        QCoro::waitFor(screen->reflowSelectionController()->clear());
        clock.advanceMs(interval + 1);
        turns(3);
    }
}

// One paragraph over three lines of the PDF, "Foundation" ending the first.
QByteArray foundationPdf()
{
    // The three lines are 16 pt apart like those of reflowPdf, so reflow joins them into one block
    // with a space where each line break was. The test checks the joined text before it uses any
    // offset in it.
    return writePdf({QSizeF(500, 700)}, [](QPainter &p, int) {
        p.setPen(Qt::black);
        QFont heading = p.font();
        heading.setPointSize(26);
        p.setFont(heading);
        p.drawText(QPointF(40, 70), QStringLiteral("Notes"));
        QFont body = p.font();
        body.setPointSize(12);
        p.setFont(body);
        const QStringList lines{"Support the Foundation", "with a gift today and", "help the archive grow"};
        for (int i = 0; i < lines.size(); ++i)
            p.drawText(QPointF(40, 130 + 16 * i), lines[i]);
    });
}

// The character under the pointer is in the selection, at either end and
// wherever in the character the pointer is, for a mouse drag and for the
// drag after a long press; what Copy takes is the paragraph as reflow shows
// it, without the PDF's line breaks.
TEST_F(PdfReflowScreenTest, ADragTakesTheCharactersUnderItsEndsAndCopiesAsShown)
{
    open(foundationPdf());
    PdfReflowPage *page = loadedPage(1);
    ASSERT_NE(page, nullptr);
    ASSERT_GE(page->blocks().size(), 2);
    const QString text = page->blocks().at(1).text;
    ASSERT_EQ(text, "Support the Foundation with a gift today and help the archive grow");
    // Gives the point over a character counted from the first occurrence of a word, which matters
    // for "the", as it occurs twice. The last argument is how far across the character's box the
    // point lies: 0.9 is in its far half, where rounding to the nearest gap between letters would
    // pick a different end.
    const auto at = [&](const char *word, int offset, double across = 0.5) {
        const int index = int(text.indexOf(QLatin1String(word))) + offset;
        const PdfReflowBlock &block = page->blocks().at(1);
        const QRectF box = page->selectionBoxes(block, index, index + 1).value(0);
        return page->mapToGlobal(QPointF(box.left() + across * box.width(), box.center().y()));
    };
    struct Case
    {
        const char *name;
        bool longPress;
        bool smart;
        QPointF from;
        QPointF to;
        QString selected;
    };
    // In the joined text "the" is at 8, "Foundation" at 12, "with" at 23 and "gift" at 30. "starts
    // mid-word" goes from unit 16 to unit 24 and gives "dation wi". After a long press the pressed
    // word stays whole even without smart selection: back from "gift" to unit 16 gives "dation
    // with a gift", with only the moving end cut inside a word.
    const QList<Case> cases = {
        {"ends on the last letter", false, false, at("Foundation", 0), at("Foundation", 9), "Foundation"},
        {"ends in the last letter's far half", false, false, at("Foundation", 0), at("Foundation", 9, 0.9),
         "Foundation"},
        {"ends mid-word", false, false, at("the", 0), at("Foundation", 3), "the Foun"},
        {"ends mid-word, whole words", false, true, at("the", 0), at("Foundation", 3), "the Foundation"},
        {"starts mid-word", false, false, at("Foundation", 4, 0.9), at("with", 1), "dation wi"},
        {"starts mid-word, whole words", false, true, at("Foundation", 4), at("gift", 1), "Foundation with a gift"},
        {"across a line break of the PDF", false, false, at("Support", 0), at("with", 3), "Support the Foundation with"},
        {"backwards across a line break", false, false, at("gift", 3, 0.9), at("Foundation", 6, 0.1),
         "tion with a gift"},
        {"long press, on to the last letter", true, false, at("the", 1), at("Foundation", 9, 0.9), "the Foundation"},
        {"long press, back into a word", true, false, at("gift", 1), at("Foundation", 4), "dation with a gift"},
        {"long press, on mid-word, whole words", true, true, at("with", 1), at("today", 2),
         "with a gift today"},
    };
    const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        context->readerSettingsManager().setSmartSelection(c.smart);
        mouse(QEvent::MouseButtonPress, c.from, Qt::LeftButton);
        if (c.longPress) {
            clock.advanceMs(PdfReflowView::kLongPressMs);
            // The pressed word has to be selected before the pointer moves on, since the drag
            // extends from that word. The selection comes after the timer and not with it, hence
            // the wait.
            ASSERT_TRUE(QTest::qWaitFor([&] { return snapshot().has_value(); }, 10000));
        } else {
            mouse(QEvent::MouseMove, c.from + QPointF(c.to.x() > c.from.x() ? 9 : -9, 0), Qt::LeftButton);
        }
        mouse(QEvent::MouseMove, c.to, Qt::LeftButton);
        EXPECT_EQ(waitForSelection(c.selected), c.selected);
        mouse(QEvent::MouseButtonRelease, c.to, Qt::NoButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return screen->selectionMenu() != nullptr; }, 5000));
        // Neighbouring cases can expect the same text, as the first two do, so a copy that does
        // nothing would pass on what the previous case left in the clipboard.
        QGuiApplication::clipboard()->clear();
        EXPECT_TRUE(screen->selectionMenu()->triggerAction(QStringLiteral("copy")));
        // The comparison is exact, so a line break taken over from the PDF would fail the cases
        // that go from "Foundation" on to "with".
        EXPECT_EQ(QGuiApplication::clipboard()->text(), c.selected);
        QCoro::waitFor(screen->reflowSelectionController()->clear());
        clock.advanceMs(interval + 1);
        turns(3);
    }
}

// Follows one word from the gesture to the stored highlight and back to the screen. The offsets
// change on the way: the gesture works in units of the block, the highlight is stored in page text
// offsets, and painting turns these into block units again.
TEST_F(PdfReflowScreenTest, ADoubleClickedWordBecomesAHighlightOverTheSameCharacters)
{
    open(reflowPdf(2));
    PdfReflowPage *page = loadedPage(1);
    ASSERT_NE(page, nullptr);
    const QString first = page->blocks().at(1).text;
    const int gamma = int(first.indexOf("gamma"));
    const QPointF at = pointAt(page, 1, gamma + 1);
    // This is the order in which Qt reports a double click: the second press comes as a
    // double-click event in place of a press, and it has its own release.
    mouse(QEvent::MouseButtonPress, at, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, at, Qt::NoButton);
    mouse(QEvent::MouseButtonDblClick, at, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, at, Qt::NoButton);
    EXPECT_EQ(waitForSelection("gamma"), "gamma");
    // The first click's tap never fires.
    const bool toolbar = screen->showFloatingToolbar();
    // A single tap acts only after the double-click interval. Going past it shows that the second
    // click cancelled the waiting tap, which would have toggled the toolbar.
    clock.advanceMs(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 10);
    EXPECT_EQ(screen->showFloatingToolbar(), toolbar);
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->selectionMenu() != nullptr; }, 5000));

    // Calls the handler behind the menu's colour choice directly. It works on the current
    // selection, so the selected word must have been confirmed before this point.
    screen->_handleMenuHighlight(0xFFFFEB3Bu);
    const QList<Highlight> stored = context->highlightManager().getHighlights(QStringLiteral("pdf"), uuid);
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].startNodeId, "page_1");
    EXPECT_EQ(stored[0].endNodeId, "page_1");
    // The offsets are the page text's: the page view marks the same word.
    QFuture<std::optional<PdfPageText>> text = screen->textCache()->pageText(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return text.isFinished(); }, 10000));
    const QString pageText = text.result()->text;
    EXPECT_EQ(pageText.mid(stored[0].startOffset, stored[0].endOffset - stored[0].startOffset), "gamma");
    // And the reflowed paragraph paints it over the same characters.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !snapshot().has_value(); }, 5000));
    // The selection covered the same units and has a background as well. Only once it is gone, as
    // waited for above, does a marked "gamma" prove that the stored highlight is painted.
    EXPECT_EQ(marked(page->spansOfBlock(1)), (QList<std::pair<int, int>>{{gamma, gamma + 5}}));
}

// One gesture has three meanings, tried in order: a tap on a highlight selects it and makes it
// active, a tap elsewhere with a selection only dismisses that, and a tap elsewhere with none
// toggles the bars.
TEST_F(PdfReflowScreenTest, TapsSelectHighlightsDismissSelectionsAndToggleTheToolbar)
{
    open(reflowPdf(2));
    PdfReflowPage *page = loadedPage(1);
    ASSERT_NE(page, nullptr);
    const PdfReflowBlock block = page->blocks().at(1);
    const int beta = int(block.text.indexOf("beta"));
    // Highlights are stored in page text offsets, while indexOf gives a place in the block, so the
    // start has to be converted. The check on marked() then compares in block units again.
    const int start = block.globalOffsetForLocal(beta);
    context->highlightManager().addHighlight(QStringLiteral("pdf"), "page_1", start, "page_1", start + 4,
                                             0xFF4CAF50u, uuid, QStringLiteral("beta"), QString(), std::nullopt, 1);
    turns(3);
    EXPECT_EQ(marked(page->spansOfBlock(1)), (QList<std::pair<int, int>>{{beta, beta + 4}}));
    const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    // The clock moves past the double-click interval after the release, because the tap takes
    // effect only then. It also keeps two taps in a row from counting as a double click.
    const auto tap = [&](QPointF at) {
        mouse(QEvent::MouseButtonPress, at, Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, at, Qt::NoButton);
        clock.advanceMs(interval + 1);
    };

    tap(pointAt(page, 1, beta + 1));
    EXPECT_EQ(waitForSelection("beta"), "beta");
    ASSERT_TRUE(screen->activeHighlight().has_value());
    EXPECT_EQ(screen->activeHighlight()->text, "beta");
    EXPECT_TRUE(QTest::qWaitFor([&] { return screen->selectionMenu() != nullptr; }, 5000));

    // Off the highlight with a selection: the selection goes, the bars stay.
    const bool toolbar = screen->showFloatingToolbar();
    tap(pointAt(page, 2, 1));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !snapshot().has_value(); }, 5000));
    EXPECT_FALSE(screen->activeHighlight().has_value());
    EXPECT_EQ(screen->showFloatingToolbar(), toolbar);
    // Without one: the bars toggle.
    tap(pointAt(page, 2, 1));
    EXPECT_EQ(screen->showFloatingToolbar(), !toolbar);
}

// A highlight may reach beyond the block it was tapped in, but the selection made from it is cut
// to that block. Anchor and focus are then units of the block, with the whole block selected when
// the highlight covers all of it.
TEST_F(PdfReflowScreenTest, SelectingAHighlightKeepsToTheBlock)
{
    open(reflowPdf(2));
    PdfReflowPage *page = loadedPage(1);
    ASSERT_NE(page, nullptr);
    const PdfReflowBlock block = page->blocks().at(2);
    struct Case
    {
        const char *name;
        Highlight highlight;
        int localStart;
        int localEnd;
    };
    const int three = int(block.text.indexOf("three"));
    // The ends are given as page offsets made from block units, so the expected numbers can be
    // read off: a highlight from the top of the page to unit 3 gives 0 to 3, and one from "three"
    // on to page 2 gives the rest of the block.
    for (const Case &c : {Case{"over the whole document", mark("a", 1, 0, 2, 5, 0xFFFFEB3Bu), 0, int(block.text.size())},
                          Case{"from before the block to inside it", mark("b", 1, 0, 1, block.globalOffsetForLocal(3), 0xFFFFEB3Bu), 0, 3},
                          Case{"from inside it to the next page", mark("c", 1, block.globalOffsetForLocal(three), 2, 4, 0xFFFFEB3Bu), three, int(block.text.size())}}) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QCoro::waitFor(screen->reflowSelectionController()->selectHighlight(c.highlight, block)));
        EXPECT_EQ(screen->reflowSelectionController()->anchor(), c.localStart);
        EXPECT_EQ(screen->reflowSelectionController()->focus(), c.localEnd);
        ASSERT_TRUE(snapshot().has_value());
        // One block gives one range, and its start is converted back to a page offset, the form in
        // which the snapshot keeps its ranges.
        EXPECT_EQ(snapshot()->ranges.size(), 1);
        EXPECT_EQ(snapshot()->ranges[0].start, block.globalOffsetForLocal(c.localStart));
    }
    // A highlight outside PDF pages selects nothing.
    EXPECT_FALSE(QCoro::waitFor(screen->reflowSelectionController()->selectHighlight(
        Highlight{"e", "c.xhtml_1", 0, "c.xhtml_2", 3, 0, std::nullopt, std::nullopt}, block)));
}

// Follows the reading position through a switch to reflow, a jump, the way back and the switch to
// the page view. Page numbers count from 1 and list indexes from 0, so page 17 is index 16.
TEST_F(PdfReflowScreenTest, ReflowOnShowsTheReadingPageAndTheReturnChipBringsTheListBack)
{
    open(reflowPdf(30), false, 17.0 / 30);
    EXPECT_EQ(screen->viewer()->controller().currentPageNumber(), 17);
    screen->_toggleReflowMode(true);
    ASSERT_NE(screen->reflowView(), nullptr);
    turns(11);
    ASSERT_TRUE(screen->reflowScrollController()->isAttached());
    EXPECT_EQ(screen->reflowView()->list()->anchorIndex(), 16);
    EXPECT_EQ(screen->currentPage(), 17);
    EXPECT_TRUE(loadedPage(17) != nullptr);

    // A slider jump to page 25 is recorded; the chip brings page 17 back.
    // The pages up to the end are read first, so the jump lands at once
    // (a jump made while they load is held until they are in).
    waitForBlocks(20, 30);
    // The jump takes a fraction like the slider's: 25.0 / 30 is page 25, index 24.
    screen->_debouncedProgressJump(25.0 / 30);
    turns(3);
    EXPECT_EQ(screen->reflowView()->list()->anchorIndex(), 24);
    EXPECT_EQ(screen->returnPage(), 17);
    // The new position is written only after the list has rested for kReflowPageMs, so the clock
    // must move on before the database is read. The stored value is the page divided by the page
    // count.
    clock.advanceMs(PdfReaderScreen::kReflowPageMs);
    EXPECT_DOUBLE_EQ(context->database()->getBookByUuid(uuid, "guest")->progress, 25.0 / 30);
    screen->_returnToReadingProgress();
    turns(3);
    EXPECT_EQ(screen->reflowView()->list()->anchorIndex(), 16);
    clock.advanceMs(PdfReaderScreen::kReflowPageMs);
    EXPECT_DOUBLE_EQ(context->database()->getBookByUuid(uuid, "guest")->progress, 17.0 / 30);

    // Leaving reflow has to hand its page back to the page view, which may take a while to get
    // there, hence the wait.
    screen->_toggleReflowMode(false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return screen->viewer()->controller().currentPageNumber() == 17; }, 5000));
}

// English and Japanese paragraphs under a heading, in three themes: a
// highlight, a look-up mark over each script and a selection with its menu
// (saved as "pdf-reflow-marks-<theme>.png" to look at).
TEST_F(PdfReflowScreenTest, MarksAndTheMenuInEachTheme)
{
    // The blocks must come out as heading, English and Japanese, in that order. Between the last
    // English line at 162 and the first Japanese one at 260 there is a gap far wider than the 16
    // pt between lines.
    const QByteArray bytes = writePdf({QSizeF(500, 700)}, [](QPainter &p, int) {
        p.setPen(Qt::black);
        QFont heading = p.font();
        heading.setPointSize(26);
        p.setFont(heading);
        p.drawText(QPointF(40, 70), QStringLiteral("Chapter 1"));
        QFont body = p.font();
        body.setPointSize(12);
        p.setFont(body);
        p.drawText(QPointF(40, 130), QStringLiteral("alpha beta gamma delta epsilon"));
        p.drawText(QPointF(40, 146), QStringLiteral("zeta eta theta iota kappa"));
        p.drawText(QPointF(40, 162), QStringLiteral("lambda mu nu xi omicron"));
        // The text is drawn in a font with Japanese glyphs so that it can be read back from the
        // PDF; the check on the block's first characters fails early if that did not work.
        QFont japanese(QStringLiteral("Noto Sans CJK JP"));
        japanese.setPointSize(12);
        p.setFont(japanese);
        p.drawText(QPointF(40, 260), QStringLiteral("吾輩は猫である。名前はまだ無い。"));
        p.drawText(QPointF(40, 276), QStringLiteral("どこで生れたかとんと見当がつかぬ。"));
        p.drawText(QPointF(40, 292), QStringLiteral("何でも薄暗いじめじめした所で泣いていた。"));
    });
    open(bytes);
    PdfReflowPage *page = loadedPage(1);
    ASSERT_NE(page, nullptr);
    ASSERT_GE(page->blocks().size(), 3);
    // Copies of both blocks are taken once, since their text and offsets serve all three themes
    // and only the styling changes.
    const PdfReflowBlock english = page->blocks().at(1);
    const PdfReflowBlock japanese = page->blocks().at(2);
    ASSERT_TRUE(japanese.text.startsWith(QStringLiteral("吾輩"))) << japanese.text.toStdString();
    const int beta = int(english.text.indexOf("beta"));
    const int theta = int(english.text.indexOf("theta"));
    const int cat = int(japanese.text.indexOf(QStringLiteral("猫")));
    context->highlightManager().addHighlight(QStringLiteral("pdf"), "page_1", english.globalOffsetForLocal(beta),
                                             "page_1", english.globalOffsetForLocal(beta + 10), 0xFFFFEB3Bu, uuid,
                                             QStringLiteral("beta gamma"), QString(), std::nullopt, 1);
    for (const char *theme : {"light", "dark", "true_dark_red"}) {
        SCOPED_TRACE(theme);
        QCoro::waitFor(context->themeManager().setThemeId(QString::fromLatin1(theme)));
        turns(3);
        // setHighlights gets the complete list, so the stored highlight is fetched and the two
        // look-up marks are added to it. The marks are handed to the view alone and are not stored
        // in the database.
        QList<Highlight> marks = context->highlightManager().getHighlights(QStringLiteral("pdf"), uuid);
        marks << mark("dict_en", 1, english.globalOffsetForLocal(theta), 1, english.globalOffsetForLocal(theta + 5),
                      0xFF9E9E9Eu)
              << mark("dict_ja", 1, japanese.globalOffsetForLocal(cat), 1, japanese.globalOffsetForLocal(cat + 1),
                      0xFF9E9E9Eu);
        screen->reflowView()->setHighlights(marks);
        const bool trueDark = QLatin1String(theme) == QLatin1String("true_dark_red");
        const PdfReflowLook &look = screen->reflowView()->look();
        EXPECT_EQ(look.palette.isTrueDark, trueDark);
        for (const PdfReflowSpan &span : page->spansOfBlock(1)) {
            if (span.start == beta) {
                ASSERT_TRUE(span.background.has_value());
                // Compares two truth values: the background is opaque red on the true dark theme
                // and must not be on the other two.
                EXPECT_EQ(span.background->rgba() == 0xFFFF0000u, trueDark);
                if (trueDark) {
                    EXPECT_EQ(span.color.rgba(), 0xFF000000u);
                }
            }
            if (span.start == theta) {
                ASSERT_TRUE(span.underlineColor.has_value());
                EXPECT_DOUBLE_EQ(span.underlineThickness, 1.5);
            }
        }
        // Set when a span begins at the Japanese mark. Without it the loop would pass unnoticed if
        // no such span existed.
        bool japaneseMark = false;
        for (const PdfReflowSpan &span : page->spansOfBlock(2)) {
            if (span.start == cat) {
                japaneseMark = true;
                ASSERT_TRUE(span.underlineColor.has_value());
                EXPECT_EQ(span.underlineColor->rgba(), trueDark          ? 0xFFFF6600u
                                                       : look.palette.isDark ? 0xFF64B5F6u
                                                                             : 0xFF1E88E5u);
                EXPECT_DOUBLE_EQ(span.underlineThickness, 2.2);
            }
        }
        EXPECT_TRUE(japaneseMark);
        // A selection with its menu.
        const QPointF at = pointAt(page, 1, int(english.text.indexOf("kappa")) + 1);
        // "kappa" lies outside the marks, so selecting it leaves them visible in the picture. Its
        // point is worked out anew in each round, because a theme change may lay the page out
        // again.
        mouse(QEvent::MouseButtonPress, at, Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, at, Qt::NoButton);
        mouse(QEvent::MouseButtonDblClick, at, Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, at, Qt::NoButton);
        EXPECT_EQ(waitForSelection("kappa"), "kappa");
        ASSERT_TRUE(QTest::qWaitFor([&] { return screen->selectionMenu() != nullptr; }, 5000));
        turns(5);
        // The menu sits at the selection's box, below or above it.
        const std::optional<QRectF> box = screen->reflowSelectionController()->selectionRectRelativeTo(
            screen->reflowView(), screen->readingArea());
        // The box is asked for relative to the reading area, so that it can be compared with the
        // menu's geometry. The one pixel allowed below makes up for comparing a box in fractions
        // with whole pixels.
        ASSERT_TRUE(box.has_value());
        EXPECT_GT(box->width(), 10);
        const QRect menu = screen->selectionMenu()->geometry();
        EXPECT_TRUE(menu.top() >= box->bottom() - 1 || menu.bottom() <= box->top() + 1);
        saveWidgetSnapshot(screen, QStringLiteral("pdf-reflow-marks-%1").arg(QLatin1String(theme)));
        // The same word is selected in each round. If the old selection stayed, the next wait for
        // "kappa" would be met before the new double click had done anything.
        QCoro::waitFor(screen->_dismissSelection());
        EXPECT_FALSE(snapshot().has_value());
    }
}

// A page whose text cannot be loaded (its page never comes) shows nothing;
// a later restyle asks for it again.
// A page dialog jump near the end of a long PDF, made while the pages from
// there on are still being read: the page asked for comes to the top once
// they are in, and that page is what the book keeps, also when it is opened
// again (which jumps there while the same pages load).
TEST_F(PdfReflowScreenTest, AJumpNearTheEndLandsOnItsPageWhileTheLaterPagesLoad)
{
    using namespace pdf_reflow_reading;
    // Page 114 of 117 has only three pages after it, so whether it can reach the top depends on
    // their heights, and these are known only after loading.
    const PdfBook book = addPdfBook(*context, docs.documentsFolder(), longReflowPdf(117));
    screen = openInReflow(*context, book, &timers, &clock);
    ASSERT_NE(screen->reflowView(), nullptr);
    ASSERT_TRUE(waitForLoadedPages(*screen));
    // Checks the starting point, the first character of page 1, so that a later match on page 114
    // must come from the jump.
    EXPECT_EQ(firstCharacterOnScreen(*screen), (ReflowCharacter{1, 0, QLatin1Char('P')}));

    QDialog *dialog = screen->_promptJumpToPage();
    ASSERT_NE(dialog, nullptr);
    auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("pdfGoToPageField"));
    QTest::keyClicks(field, QStringLiteral("114"));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(waitForLoadedPages(*screen));
    EXPECT_EQ(firstCharacterOnScreen(*screen), (ReflowCharacter{114, 0, QLatin1Char('P')}));
    // Lets the delayed save run. What it stores must be the page asked for, not one that led the
    // list for a moment while heights were changing.
    clock.advanceMs(PdfReaderScreen::kReflowPageMs);
    EXPECT_EQ(storedPage(*context, *screen), 114);

    // The first screen is gone before the second opens the same book, so the position can only
    // come from what was stored.
    delete screen.data();
    screen = openInReflow(*context, book, &timers, &clock);
    ASSERT_NE(screen->reflowView(), nullptr);
    ASSERT_TRUE(waitForLoadedPages(*screen));
    EXPECT_EQ(firstCharacterOnScreen(*screen), (ReflowCharacter{114, 0, QLatin1Char('P')}));
    // Opening must not spoil the stored page either: after this second save it still has to be
    // 114.
    clock.advanceMs(PdfReaderScreen::kReflowPageMs);
    EXPECT_EQ(storedPage(*context, *screen), 114);
}

TEST_F(PdfReflowScreenTest, APageWithoutTextIsAskedForAgainWhenRebuilt)
{
    // The screen is opened only to supply a document, a palette and the context's services. The
    // view under test is a separate one, built on a scripted source whose page 2 does not load.
    open(reflowPdf(3), false);
    ScriptedSource source(3);
    source.pages[2].loaded = false;
    source.neverLoads.insert(2);
    // The text cache runs on the fake timers, so its wait for a page can be ended by moving the
    // clock. The objects are declared from the source up to the view, and so the view is destroyed
    // before the caches and the controller it points to.
    PdfTextCache textCache(
        source, [](int, std::function<bool()>) -> QCoro::Task<std::optional<PdfPageText>> { co_return std::nullopt; },
        TextAnalysisHooks{}, timers);
    PdfReflowCache reflowCache(textCache);
    ItemScrollController scroll;
    PdfReflowViewInputs inputs;
    inputs.document = screen->document();
    inputs.reflowCache = &reflowCache;
    inputs.itemScrollController = &scroll;
    inputs.selection = &context->selectionNotifier();
    inputs.timers = &timers;
    inputs.palette = ReaderThemePalette::resolve(screen, "light");
    PdfReflowView view(inputs);
    // Tall enough for pages 1 and 2 to have items at once, so page 2 is asked for without
    // scrolling.
    view.resize(500, 2000);
    view.show();
    view.list()->layoutNow();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return view.pageItem(1) && !view.pageItem(1)->blocks().isEmpty() && view.pageItem(2); }, 20000));
    PdfReflowPage *page = view.pageItem(2);
    // While it waits, the page keeps a placeholder height. That differs from the height of 0 it
    // takes later, when it is known to have nothing to show.
    EXPECT_TRUE(page->isLoading());
    EXPECT_EQ(page->heightForWidth(460), qRound(PdfReflowPage::kLoadingHeight * 17));
    // The page wait gives up: nothing to show.
    clock.advanceMs(std::chrono::milliseconds(PdfTextCache::pageLoadTimeout).count());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->isLoading(); }, 20000));
    EXPECT_TRUE(page->blocks().isEmpty());
    EXPECT_EQ(page->heightForWidth(460), 0);
    // The failed read must not stay in the cache. An entry for page 2 would answer the next
    // request with nothing, and the page would remain empty.
    EXPECT_FALSE(reflowCache.contains(2));

    source.neverLoads.remove(2);
    source.pages[2].loaded = true;
    // An empty list is enough, as the call is made only for the restyle it brings about. The same
    // page item then has to ask again and fill itself.
    view.setHighlights({});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->blocks().isEmpty(); }, 20000));
    EXPECT_GT(page->heightForWidth(460), 0);
}

} // namespace

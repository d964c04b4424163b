// The PDF reader's contents (the user's entries merged into the outline,
// their writes), jumps to text positions and highlights, the in-book search,
// the AI actions of the selection menu and the side panel, and immersive
// reading with the book language samples.
#include "app/window_context.h"
#include "core/database/app_database.h"
#include "reader_stores/highlight_manager.h"
#include "pdf/pdf_document.h"
#include "pdf/pdf_text_cache.h"
#include "epub/toc_item.h"
#include "features/pdf_reader/pdf_selection_coordinator.h"
#include "features/pdf_reader/pdf_reader_screen.h"
#include "features/reader_ai/reader_ai_question.h"
#include "features/reader_chrome/reader_screen_common.h"
#include "features/reader_chrome/book_language_dialog.h"
#include "features/reader_ai/mobile_bottom_drawer.h"
#include "features/reader_ai/mobile_view_text_selection_chat.h"
#include "features/reader_chrome/chrome_icon_button.h"
#include "features/reader_chrome/reader_search_panel.h"
#include "features/reader_ai/reader_side_panel.h"
#include "features/pdf_reader/pdf_highlight_painter.h"
#include "features/pdf_reader/pdf_reflow_page.h"
#include "features/pdf_reader/pdf_reflow_selection_controller.h"
#include "features/pdf_reader/pdf_reflow_view.h"
#include "features/pdf_reader/pdf_text_searcher.h"
#include "features/pdf_reader/pdf_viewer.h"
#include "features/pdf_reader/pdf_viewer_controller.h"
#include "pdf_reader_screen_test_access.h"
#include "l10n/app_localizations.h"
#include "platform/method_channel.h"
#include "services/ai_conversation_manager.h"
#include "services/ai_conversation_session.h"
#include "shared/widgets/copyable_snack_bar.h"
#include "shared/widgets/copyable_snack_bar_content.h"
#include "shared/widgets/item_scroll_controller.h"
#include "shared/widgets/positioned_item_list.h"
#include "support/fake_clock.h"
#include "support/fake_timer_source.h"
#include "support/temp_documents.h"
#include "support/test_pdfs.h"
#include "support/widget_snapshot.h"
#include "support/wait_until.h"
#include "features/reader_ai/reader_desktop_side_panel.h"
#include "features/reader_chrome/reader_desktop_navigation_panel.h"
#include "services/theme_manager.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QFile>
#include <QPainter>
#include <QClipboard>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <QUuid>

#include <gtest/gtest.h>

#include <cmath>

#include <memory>

namespace {

// Pages of 400 x 300 pt, each with the line `lines(index)` in large letters.
QByteArray linesPdf(int count, const std::function<QString(int)> &lines)
{
    // The index passed to `lines` is zero-based, while the reader's page numbers and "page_N" ids
    // start at one: index 11 is page 12.
    return writePdf(QList<QSizeF>(count, QSizeF(400, 300)), [&lines](QPainter &p, int index) {
        QFont font = p.font();
        font.setPointSize(14);
        p.setFont(font);
        p.setPen(Qt::black);
        p.drawText(QRectF(10, 10, 380, 280), Qt::TextWordWrap, lines(index));
    });
}

// Runs a task and leaves its result where the waiting code can see it. The done flag is set last,
// so whoever sees it set can read the result. Both pointers must stay valid until then.
template <typename T>
QCoro::Task<> pdfContentsRun(QCoro::Task<T> task, std::optional<T> *out, bool *done)
{
    *out = co_await task;
    *done = true;
}

QCoro::Task<> pdfContentsRunVoid(QCoro::Task<> task, bool *done)
{
    co_await task;
    *done = true;
}

class PdfReaderContentsSearchTest : public ::testing::Test
{
protected:
    TempDocuments docs;
    std::unique_ptr<QWidget> window;
    QPointer<WindowContext> context;
    FakeClock clock;
    // Built on the clock above, so it must be declared after it. Timers the screen takes from here
    // run only when a test advances the clock.
    FakeTimerSource timers{clock};
    QPointer<PdfReaderScreen> screen;
    QString uuid;
    // The recognition channel's two ends (a scanned book asks it).
    MethodChannel ocrHost{QStringLiteral("quorvel/vision_ocr")};
    MethodChannel ocrApp{QStringLiteral("quorvel/vision_ocr")};
    // Counts how often the recognition channel was asked, which is the only trace a scanned page
    // leaves in these tests.
    int recognitions = 0;

    void SetUp() override
    {
        MethodChannel::link(ocrHost, ocrApp);
        // Answers each request with success and an empty list, so a scanned page yields no text
        // and whoever asked carries on instead of handling an error.
        ocrHost.setMethodCallHandler([this](MethodCall) -> QCoro::Task<MethodResult> {
            ++recognitions;
            co_return MethodResult::success(QVariantList{});
        });
        window = std::make_unique<QWidget>();
        WindowChannels channels;
        channels.visionOcr = &ocrApp;
        context = new WindowContext({}, nullptr, window.get(), channels, window.get());
        context->main();
        // The window builds its root some time after main() returns. open() takes the texts from
        // that root, so no test may start without it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return context->root() != nullptr; }, 20000));
    }

    void TearDown() override
    {
        // The order matters. The screen refers to the window's context, so it goes first; the
        // window follows. Waiting for the pool last keeps background work of one test from running
        // on into the next or past the fixture's members. The pointer is null when a test opened
        // no screen, and deleting null does nothing.
        delete screen.data();
        window.reset();
        QThreadPool::globalInstance()->waitForDone();
    }

    // Writes the book to its own folder under a new uuid, adds its row and shows the screen on it.
    // The row must exist before the screen, which looks the book up by uuid. It returns only when
    // the outline, the viewer and the book row have all arrived, so tests can use them without
    // waiting.
    PdfReaderScreen *open(const QByteArray &bytes, const QString &language = QString(), QSize size = QSize(1400, 900))
    {
        uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString folder = QDir(docs.documentsFolder()).filePath(QStringLiteral("books/") + uuid);
        QDir().mkpath(folder);
        const QString path = QDir(folder).filePath(QStringLiteral("book.pdf"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        // Closed before the screen reads the file, so that the buffered bytes are on disk.
        file.close();
        BooksCompanion others;
        if (!language.isEmpty())
            others.language = language;
        context->database()->addBook(
            BooksCompanion::insert(uuid, QStringLiteral("Book"), path, QStringLiteral("pdf"), others));
        screen = new PdfReaderScreen(*context, path, uuid, true);
        // The window's texts, as a screen inside it finds them.
        AppLocalizations::attach(screen, AppLocalizations::of(context->root()));
        // Clock and timers are swapped before the screen is shown, so that what it starts from
        // then on runs on the fake time.
        PdfReaderScreenTestAccess::useTimers(screen, &timers);
        PdfReaderScreenTestAccess::useClock(screen, &clock);
        screen->resize(size);
        screen->show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return screen->isOutlineLoaded(); }, 20000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return screen->viewer()->controller().isReady(); }, 20000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return screen->book().has_value(); }, 20000));
        turns(3);
        return screen;
    }

    void turns(int count)
    {
        // Handles what is already waiting in the event queue but does not wait for anything to
        // arrive. It suits updates put off to the next turn; work on other threads or animations
        // need a wait with a condition.
        for (int i = 0; i < count; ++i)
            QCoreApplication::processEvents();
    }

    void showPage(int number)
    {
        const auto fit = screen->viewer()->controller().calcMatrixForFitWidth(number);
        ASSERT_TRUE(fit.has_value());
        // With a duration of 0 the view moves at once, so the page number can be checked on the
        // next line. A failed ASSERT here leaves only this helper, not the test that called it.
        screen->viewer()->controller().goToMatrix(*fit, 0);
        ASSERT_EQ(screen->viewer()->controller().currentPageNumber(), number);
    }

    void search(const QString &query)
    {
        // Calls the screen's handler directly, without the search panel, so a test can search
        // before the panel is opened. Returns once the searcher has gone through the pages.
        screen->_onSearchQueryChanged(query);
        ASSERT_TRUE(QTest::qWaitFor([&] { return screen->textSearcher() && !screen->textSearcher()->isSearching(); },
                                    20000));
        turns(2);
    }

    std::optional<PdfPageText> pageText(int page)
    {
        QFuture<std::optional<PdfPageText>> loading = screen->textCache()->pageText(page);
        // Waits with the event loop running. Calling result() straight away would block this
        // thread until the text had loaded.
        EXPECT_TRUE(QTest::qWaitFor([&] { return loading.isFinished(); }, 10000));
        return loading.result();
    }

    // Publishes a selection of the first `length` characters of page 1.
    PdfSelectionSnapshot selectStart(int length)
    {
        const std::optional<PdfPageText> text = pageText(1);
        EXPECT_TRUE(text.has_value());
        // The range counts characters of the page's text, from 0 up to but not including `length`.
        // The coordinator publishes its snapshot later, so the wait is needed before reading it.
        screen->selectionCoordinator()->applySelectionNow({{*text, 0, length}});
        EXPECT_TRUE(QTest::qWaitFor([&] { return screen->selectionCoordinator()->snapshot().has_value(); }, 5000));
        turns(3);
        return *screen->selectionCoordinator()->snapshot();
    }

    ReaderPanelStates storedPanels()
    {
        // Reads the saved preferences rather than the screen, so a test can tell a panel that is
        // merely shown from one whose state was stored.
        return loadReaderPanelStates(context->preferences(), readerPreferenceOwner(*context), false, -1, -1);
    }

    // Runs the event loop until the coroutine has finished and returns what it produced. For a
    // task that itself yields an optional the result is nested, which is why callers unwrap it
    // with value_or(std::nullopt).
    template <typename T>
    std::optional<T> await(QCoro::Task<T> task)
    {
        std::optional<T> out;
        bool done = false;
        pdfContentsRun(std::move(task), &out, &done);
        EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 30000));
        return out;
    }

    void awaitDone(QCoro::Task<> task)
    {
        bool done = false;
        pdfContentsRunVoid(std::move(task), &done);
        EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 30000));
    }

    // Reads the row anew on each call, so tests compare with what was really written and not with
    // the copy the screen holds.
    std::optional<Book> storedRow() { return context->database()->getBookByUuid(uuid, QStringLiteral("guest")); }
};

QList<TestOutlineEntry> chaptersOn1_10_50()
{
    return {{QStringLiteral("One"), 1, {}}, {QStringLiteral("Two"), 10, {}}, {QStringLiteral("Three"), 50, {}}};
}

} // namespace

// --- the result lines ----------------------------------------------------------------------------

TEST(PdfSearchResultTest, ExcerptsKeepTwentyCharactersAroundTheMatchOnOneLine)
{
    // One unbroken run of letters, so there is no word edge for the context to reach out to and it
    // stays at twenty characters. The line break at 10 falls inside the first case's excerpt,
    // where it must turn into a space.
    QString page(300, QLatin1Char('x'));
    page[10] = QLatin1Char('\n');
    struct Case
    {
        const char *name;
        int start;
        int end;
        int excerptFrom;
        int excerptTo;
    };
    // Twenty characters on each side, held within the page: 100 to 104 becomes 80 to 124, 5 to 9
    // becomes 0 to 29, and 290 to 295 ends at 300 instead of 315.
    const QList<Case> cases = {
        {"near the start", 5, 9, 0, 29},
        {"in the middle", 100, 104, 80, 124},
        {"near the end", 290, 295, 270, 300},
    };
    for (const Case &c : cases) {
        const SearchResult result = PdfReaderScreen::_searchResultFor(12, page, c.start, c.end, 3);
        EXPECT_EQ(result.excerpt, page.mid(c.excerptFrom, c.excerptTo - c.excerptFrom).replace('\n', ' ')) << c.name;
        EXPECT_FALSE(result.excerpt.contains(QLatin1Char('\n'))) << c.name;
        EXPECT_EQ(result.nodeId, QStringLiteral("page_12")) << c.name;
        EXPECT_EQ(result.id, QStringLiteral("page_12#3")) << c.name;
        EXPECT_EQ(result.offset, 3) << c.name;
        EXPECT_EQ(result.chapterTitle, QStringLiteral("p. 12")) << c.name;
    }
    // A word broken at a line end reads whole, as the search found it.
    const QString broken = QStringLiteral("Lorem ipsum dolor sit amet, consectetuer adip-\niscing elit.");
    // Characters 41 to 53 are the word with its hyphen and line break, both of which vanish from
    // the excerpt. Twenty back from 41 is 21, the space before "amet", so the excerpt starts with
    // that space.
    EXPECT_EQ(PdfReaderScreen::_searchResultFor(1, broken, 41, 53, 0).excerpt,
              QStringLiteral(" amet, consectetuer adipiscing elit."));
}

// Twenty characters round the match would cut words: the context reaches
// to the edges of the words it touches; a word running on for as long
// again (an address) stays cut.
TEST(PdfSearchResultTest, ExcerptsEndAndBeginAtWordEdges)
{
    struct Case
    {
        const char *name;
        const char *page;
        const char *match;
        const char *excerpt;
    };
    // In the first case "will be" starts at 29. Twenty back is 9, inside "agreed", so the context
    // goes back to 7, where the word begins. Twenty past the end at 36 is 56, inside "marrying",
    // so it runs on to the end of that word. In the third case no edge is near enough and the cut
    // stays at exactly twenty characters.
    const QList<Case> cases = {
        {"words cut at both ends", "It was agreed that the money will be still sent to his marrying daughter.",
         "will be", "agreed that the money will be still sent to his marrying"},
        {"a word broken at a line end", "for the sake of his sister he was wise enough to be pru-\ndent to him.",
         "was wise", "sake of his sister he was wise enough to be prudent"},
        {"an address runs on", "see ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOP here today", "here",
         "XYZABCDEFGHIJKLMNOP here today"},
        {"a hyphen inside a word", "all the Project Gutenberg-tm electronic works here and there", "works",
         "Gutenberg-tm electronic works here and there"},
    };
    for (const Case &c : cases) {
        const QString page = QString::fromUtf8(c.page);
        const int start = int(page.indexOf(QString::fromUtf8(c.match)));
        ASSERT_GE(start, 0) << c.name;
        // qstrlen counts bytes, which equals the number of characters only because the matches are
        // plain ASCII.
        const int end = start + int(qstrlen(c.match));
        // Trimmed because the context may begin or end on the space next to a word.
        EXPECT_EQ(PdfReaderScreen::_searchResultFor(1, page, start, end, 0).excerpt.trimmed(),
                  QString::fromUtf8(c.excerpt))
            << c.name;
    }
}

// A match across lines the page text holds apart shows its words together:
// the context before the first piece, the pieces as search read them, the
// context after the last, not the rest of the first piece's line.
TEST(PdfSearchResultTest, AnExcerptOfPiecesShowsTheMatchedWordsTogether)
{
    const QString page = QStringLiteral("Lorem ipsum first part rest of it\nzzz\nsecond part goes on here");
    // The first piece, 12 to 22, is "first part" and the second is "second part". What lies
    // between them, the rest of the line and "zzz", must not show up in the excerpt.
    const QList<std::pair<int, int>> pieces{{12, 22}, {int(page.indexOf(QStringLiteral("second"))),
                                                      int(page.indexOf(QStringLiteral(" goes")))}};
    EXPECT_EQ(PdfReaderScreen::_searchResultFor(1, page, 12, pieces.constLast().second, 0, nullptr, pieces).excerpt,
              QStringLiteral("Lorem ipsum first part second part goes on here"));
}

TEST(PdfCustomQuestionTest, ThreePromptFormsAndTheTarget)
{
    const QString context = QStringLiteral("before <target>word\nsplit</target> after <target>two</target>");
    // The first tagged stretch wins over the selected text passed beside it, and a line break
    // inside it is kept. Only without tags is the selection used, trimmed.
    EXPECT_EQ(readerAIQuestionTarget(context, QStringLiteral("ignored")), QStringLiteral("word\nsplit"));
    EXPECT_EQ(readerAIQuestionTarget(QStringLiteral("no tags"), QStringLiteral("  sel  ")), QStringLiteral("sel"));
    EXPECT_EQ(readerCustomQuestionMessage(QStringLiteral("Why?"), QStringLiteral("t"), QStringLiteral("ctx"), true),
              QStringLiteral("Target content selected by user: <target>t</target>\nSurrounding context:\nctx\n\n"
                             "User question / instruction:\nWhy?"));
    EXPECT_EQ(readerCustomQuestionMessage(QStringLiteral("Why?"), QStringLiteral("t"), QStringLiteral("ctx"), false),
              QStringLiteral("Target content selected by user: <target>t</target>\n\nUser question / instruction:\nWhy?"));
    // Without a target the question goes out as it is, even though the context was asked for.
    EXPECT_EQ(readerCustomQuestionMessage(QStringLiteral("Why?"), QString(), QStringLiteral("ctx"), true),
              QStringLiteral("Why?"));
}

// --- search ------------------------------------------------------------------------------------------

TEST_F(PdfReaderContentsSearchTest, SearchFillsResultsAndASpacesQueryResetsWithoutSearching)
{
    open(linesPdf(3, [](int i) { return QStringLiteral("alpha beta %1").arg(i + 1); }));
    // The pages have the word in small letters, so finding all three shows that case is ignored.
    search(QStringLiteral("BETA"));
    ASSERT_EQ(screen->searchResults().size(), 3);
    EXPECT_EQ(screen->searchResults()[1].chapterTitle, QStringLiteral("p. 2"));
    // The number after # is the match's index in the whole book, not on its page: page 2 holds the
    // second match, index 1.
    EXPECT_EQ(screen->searchResults()[1].id, QStringLiteral("page_2#1"));
    // A newer query replaces the lines, numbering from 0 again.
    screen->_onSearchQueryChanged(QStringLiteral("alpha"));
    // Starts while the search for "alpha" may still be running. Only page 2 contains "beta 2", so
    // a line left over from the older query would show up in the count.
    search(QStringLiteral("beta 2"));
    ASSERT_EQ(screen->searchResults().size(), 1);
    EXPECT_EQ(screen->searchResults()[0].id, QStringLiteral("page_2#0"));
    // Remembered so that the blank query can be shown to load no further page.
    const int loaded = screen->textSearcher()->pagesLoaded();

    screen->_onSearchQueryChanged(QStringLiteral("   "));
    turns(3);
    EXPECT_TRUE(screen->searchResults().isEmpty());
    EXPECT_TRUE(screen->textSearcher()->matches().isEmpty());
    EXPECT_FALSE(screen->textSearcher()->isSearching());
    EXPECT_EQ(screen->textSearcher()->pagesLoaded(), loaded);
}

TEST_F(PdfReaderContentsSearchTest, ResultIdsPickTheirMatchOnThePageAndInReflowTheListItem)
{
    // Only page 12 has the word, four times, so the ids differ in nothing but the index, page_12#0
    // to page_12#3.
    open(linesPdf(12, [](int i) { return i == 11 ? QStringLiteral("zeta zeta zeta zeta") : QStringLiteral("plain"); }));
    search(QStringLiteral("zeta"));
    ASSERT_EQ(screen->searchResults().size(), 4);
    EXPECT_EQ(screen->searchResults()[3].id, QStringLiteral("page_12#3"));

    // Two matches of one page are told apart by their rows.
    screen->_toggleSearch();
    turns(3);
    ReaderSearchPanel *panel = screen->searchPanel();
    ASSERT_NE(panel, nullptr);
    ASSERT_EQ(panel->resultRows().size(), 4);
    // Numbered from one where they are shown; the ids stay the matches'
    // indices.
    QStringList numbers;
    for (QWidget *row : panel->resultRows())
        for (const QLabel *label : row->findChildren<QLabel *>())
            if (label->text().startsWith(QLatin1Char('#')))
                numbers.append(label->text());
    EXPECT_EQ(numbers, (QStringList{QStringLiteral("#1"), QStringLiteral("#2"), QStringLiteral("#3"),
                                    QStringLiteral("#4")}));
    // Rows are clicked rather than ids passed, because all four lead to the same page and only the
    // searcher's current index tells them apart.
    QTest::mouseClick(panel->resultRows()[1], Qt::LeftButton, {}, panel->resultRows()[1]->rect().center());
    turns(3);
    EXPECT_EQ(screen->textSearcher()->currentIndex(), 1);
    QTest::mouseClick(panel->resultRows()[2], Qt::LeftButton, {}, panel->resultRows()[2]->rect().center());
    turns(3);
    EXPECT_EQ(screen->textSearcher()->currentIndex(), 2);

    screen->_onSearchResultTap(QStringLiteral("page_12#3"));
    EXPECT_EQ(screen->textSearcher()->currentIndex(), 3);
    // A result jump records no return point.
    EXPECT_FALSE(screen->isReturnChipVisible());
    // An index that is no number, one past the last match (valid are 0 to 3) and an id without an
    // index. Each must leave the current match at 3.
    for (const char *stale : {"page_12#x", "page_12#4", "page_12"}) {
        screen->_onSearchResultTap(QString::fromLatin1(stale));
        EXPECT_EQ(screen->textSearcher()->currentIndex(), 3) << stale;
    }
    // The searcher scrolled to page 12.
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->viewer()->controller().currentPageNumber() == 12; }, 5000));

    screen->_toggleReflowMode(true);
    // A list of the test's own, hooked to the screen's scroll controller, shows which item a jump
    // asks for without any reflow text being laid out. Page 12 has to come out as item 11.
    PositionedItemList list;
    list.setItemBuilder([](int) {
        auto *item = new QWidget;
        item->setFixedHeight(500);
        return item;
    });
    list.setItemCount(12);
    list.resize(400, 600);
    list.setItemScrollController(screen->reflowScrollController());
    screen->_onSearchResultTap(QStringLiteral("page_12#3"));
    turns(3);
    EXPECT_EQ(list.anchorIndex(), 11);
    // The list lives in this function and ends with it, while the controller belongs to the
    // screen, so the two are parted first.
    list.setItemScrollController(nullptr);
}

// Enter in the search field goes to the next match and Shift+Enter to the
// previous one, in page view and in reflow mode alike: there the page
// viewer the searcher scrolls is hidden, and the reflow list shows the page.
TEST_F(PdfReaderContentsSearchTest, EnterInTheSearchFieldGoesFromMatchToMatchInPageViewAndInReflowMode)
{
    // Pages full of small text: each reflowed page is taller than the view.
    const QByteArray pdf = writePdf(QList<QSizeF>(12, QSizeF(400, 300)), [](QPainter &p, int index) {
        QFont font = p.font();
        font.setPointSize(6);
        p.setFont(font);
        p.setPen(Qt::black);
        const QString filler = QStringLiteral("plain words of a long page ").repeated(60);
        // Indices 2, 6 and 10 are pages 3, 7 and 11, far enough apart that moving to another match
        // means another page.
        const bool match = index == 2 || index == 6 || index == 10;
        p.drawText(QRectF(10, 10, 380, 280), Qt::TextWordWrap, (match ? QStringLiteral("zeta ") : QString()) + filler);
    });
    open(pdf, QString(), QSize(1000, 500));
    search(QStringLiteral("zeta"));
    ASSERT_EQ(screen->searchResults().size(), 3);
    screen->_toggleSearch();
    turns(3);
    ReaderSearchPanel *panel = screen->searchPanel();
    ASSERT_NE(panel, nullptr);
    struct Case
    {
        const char *name;
        bool reflow;
    };
    for (const Case &c : {Case{"page view", false}, Case{"reflow", true}}) {
        SCOPED_TRACE(c.name);
        if (c.reflow) {
            screen->_toggleReflowMode(true);
            // The reflow view is made and hooked to its scroll controller some time after the
            // switch. A step taken earlier would have no list to scroll.
            ASSERT_TRUE(waitFor([&] {
                return screen->reflowView() && screen->reflowScrollController()->isAttached();
            }));
        }
        const auto pageShown = [&] {
            // The list counts items from 0 and the viewer counts pages from 1, so one is added to
            // compare both with the same numbers.
            return c.reflow ? screen->reflowView()->list()->anchorIndex() + 1
                            : screen->viewer()->controller().currentPageNumber();
        };
        // Match 0 on page 3, 1 on page 7, 2 on page 11, round and round.
        screen->textSearcher()->goToMatchOfIndex(2);
        // From match 2, Enter wraps to match 0 on page 3 and then goes to match 1 on page 7.
        // Shift+Enter goes back to match 0 and then wraps to match 2 on page 11. Both ends are
        // crossed in each mode.
        const std::pair<Qt::KeyboardModifier, int> steps[] = {
            {Qt::NoModifier, 3}, {Qt::NoModifier, 7}, {Qt::ShiftModifier, 3}, {Qt::ShiftModifier, 11}};
        for (const auto &[modifier, page] : steps) {
            QTest::keyClick(panel->field(), Qt::Key_Return, modifier);
            EXPECT_TRUE(waitFor([&] { return pageShown() == page; })) << "page " << page << ", shown " << pageShown();
        }
    }
}

namespace {

// The share of the box's pixels that show `mark` laid over the page.
double reflowMarkShare(const QImage &image, const QRectF &box, const QColor &mark, const QColor &background)
{
    // The page shows the mark laid over its background, so the colour to look for is the blend of
    // the two and not the mark itself.
    const QColor expected = PdfReflowView::_blend(mark, background);
    int hits = 0;
    int all = 0;
    // Rounded up at the start and down at the end, so that only pixels lying wholly inside the box
    // count and the blurred rim is left out.
    for (int y = int(std::ceil(box.top())); y < int(box.bottom()); ++y) {
        for (int x = int(std::ceil(box.left())); x < int(box.right()); ++x) {
            if (!image.rect().contains(x, y))
                continue;
            const QColor c = image.pixelColor(x, y);
            ++all;
            // A small tolerance for rounding in painting. Letters drawn over the mark do not
            // match, so even a fully marked word stays below 1; the tests ask for more than 0.3.
            if (std::abs(c.red() - expected.red()) <= 8 && std::abs(c.green() - expected.green()) <= 8
                && std::abs(c.blue() - expected.blue()) <= 8)
                ++hits;
        }
    }
    // A box without a single pixel in the image counts as unmarked, which also avoids dividing by
    // zero.
    return all == 0 ? 0.0 : double(hits) / all;
}

} // namespace

// In reflow mode the matches are marked as in page view, the current one
// orange and the others amber, and Enter brings the current one on screen,
// also where it lies low on a page taller than the view.
// Escape in the search field, or on a button of the panel, closes the panel
// and gives the keys back to the page shown (the pages or the reflow list).
TEST_F(PdfReaderContentsSearchTest, EscapeClosesTheSearchPanelAndThePageTakesTheKeys)
{
    open(outlinedPdf(3, chaptersOn1_10_50()), QString(), QSize(1000, 500));
    for (const bool reflow : {false, true}) {
        for (const bool inField : {true, false}) {
            SCOPED_TRACE(std::string(reflow ? "reflow, " : "pages, ") + (inField ? "in the field" : "on a button"));
            screen->_toggleReflowMode(reflow);
            // In page mode there is nothing to wait for. In reflow mode the view has to be
            // visible, as a hidden widget cannot take the focus back later.
            ASSERT_TRUE(waitFor([&] { return !reflow || (screen->reflowView() && screen->reflowView()->isVisible()); }));
            screen->_toggleSearch();
            ReaderSearchPanel *panel = screen->searchPanel();
            ASSERT_NE(panel, nullptr);
            // The field takes the focus some time after the panel opens. Escape sent earlier would
            // not test the way back from the field.
            ASSERT_TRUE(waitFor([&] { return panel->field()->hasFocus(); }));
            QWidget *target = panel->field();
            if (!inField) {
                // Moves the focus off the field, to show that Escape is handled for the panel as a
                // whole.
                target = panel->closeButton();
                target->setFocus();
            }
            QTest::keyClick(target, Qt::Key_Escape);
            EXPECT_FALSE(screen->isSearchPanelShown());
            EXPECT_FALSE(panel->isVisible());
            // The cast gives both branches a common type; the two views are otherwise unrelated
            // pointer types.
            QWidget *page = reflow ? static_cast<QWidget *>(screen->reflowView()) : screen->viewer();
            EXPECT_TRUE(waitFor([&] { return page->hasFocus(); }));
        }
    }
}

TEST_F(PdfReaderContentsSearchTest, TheFindKeyOpensTheSearchAndTheCopyKeyCopiesTheSelection)
{
    open(linesPdf(2, [](int) { return QStringLiteral("alpha beta gamma"); }));
    for (const bool reflow : {false, true}) {
        SCOPED_TRACE(reflow ? "reflow" : "pages");
        screen->_toggleReflowMode(reflow);
        ASSERT_TRUE(waitFor([&] { return !reflow || (screen->reflowView() && screen->reflowView()->isVisible()); }));
        QWidget *page = reflow ? static_cast<QWidget *>(screen->reflowView()) : screen->viewer();
        page->setFocus();
        ASSERT_TRUE(waitFor([&] { return page->hasFocus(); }));
        // In reflow the view's own controller selects, within a block.
        PdfSelectionSnapshot snapshot;
        if (reflow) {
            PdfReflowPage *item = nullptr;
            ASSERT_TRUE(waitFor([&] {
                // Looked up again on every try, since the page item may not be there yet. Its
                // blocks come only after loading, and the selection below needs the first one.
                item = screen->reflowView()->pageItem(1);
                return item && !item->isLoading() && !item->blocks().isEmpty();
            }));
            ASSERT_TRUE(QCoro::waitFor(screen->reflowSelectionController()->selectRange(item->blocks().at(0), 0, 10)));
            ASSERT_TRUE(waitFor([&] { return screen->selectionCoordinator()->snapshot().has_value(); }));
            snapshot = *screen->selectionCoordinator()->snapshot();
        } else {
            snapshot = selectStart(5);
        }
        ASSERT_FALSE(snapshot.text.isEmpty());
        // Emptied first, so that text left from an earlier copy cannot make the check pass.
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(page, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), snapshot.text);
        // The selection stays for the menu's other actions.
        EXPECT_TRUE(screen->selectionCoordinator()->snapshot().has_value());

        QTest::keyClick(page, Qt::Key_F, Qt::ControlModifier);
        EXPECT_TRUE(screen->isSearchPanelShown());
        ReaderSearchPanel *panel = screen->searchPanel();
        ASSERT_NE(panel, nullptr);
        ASSERT_TRUE(waitFor([&] { return panel->field()->hasFocus(); }));
        // In the field without text of its own selected, the copy key still
        // copies the page's selection; with some selected, the field's.
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(panel->field(), Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), snapshot.text);
        QTest::keyClicks(panel->field(), QStringLiteral("gamma"));
        panel->field()->selectAll();
        QTest::keyClick(panel->field(), Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("gamma"));
        // Pressed again from the page, it takes the field back with its
        // query selected, to type over.
        page->setFocus();
        QTest::keyClick(page, Qt::Key_F, Qt::ControlModifier);
        EXPECT_TRUE(screen->isSearchPanelShown());
        ASSERT_TRUE(waitFor([&] { return panel->field()->hasFocus() && panel->field()->selectedText() == "gamma"; }));
        // Leaves the field empty, as the second pass expects: there the copy key is pressed in the
        // field before anything is typed.
        panel->field()->clear();
        QTest::keyClick(panel->field(), Qt::Key_Escape);
        ASSERT_FALSE(screen->isSearchPanelShown());
        // Ends the selection and waits for it. Otherwise the second pass would find the old
        // snapshot still there and go on before its own was published.
        QCoro::waitFor(screen->_dismissSelection());
    }
}

TEST_F(PdfReaderContentsSearchTest, ReflowModeMarksTheMatchesAndShowsTheCurrentOne)
{
    const QByteArray pdf = writePdf(QList<QSizeF>(8, QSizeF(400, 300)), [](QPainter &p, int index) {
        QFont font = p.font();
        font.setPointSize(6);
        p.setFont(font);
        p.setPen(Qt::black);
        const QString filler = QStringLiteral("plain words of a long page ").repeated(150);
        QString text = filler;
        // Page 3 starts and ends with the word, matches 0 and 1, and page 6 ends with it, match 2.
        // The filler makes a reflowed page taller than the view, so the two matches of page 3 do
        // not show together at first.
        if (index == 2)
            text = QStringLiteral("zeta ") + filler + QStringLiteral(" zeta");
        else if (index == 5)
            text = filler + QStringLiteral(" zeta");
        p.drawText(QRectF(10, 10, 380, 280), Qt::TextWordWrap, text);
    });
    open(pdf, QString(), QSize(1000, 500));
    search(QStringLiteral("zeta"));
    ASSERT_EQ(screen->textSearcher()->matches().size(), 3);
    screen->_toggleSearch();
    turns(3);
    screen->_toggleReflowMode(true);
    ASSERT_TRUE(waitFor([&] { return screen->reflowView() && screen->reflowScrollController()->isAttached(); }));
    PdfReflowView *view = screen->reflowView();
    const QColor background = view->look().palette.background;
    // The panel opened before reflow mode stays over the reflow view.
    ReaderSearchPanel *panel = screen->searchPanel();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(panel->isVisible());
    // Asks for the topmost child at the panel's centre, which reveals the stacking order. Being
    // visible alone would not show that the reflow view had not covered the panel.
    QWidget *onTop = panel->parentWidget()->childAt(panel->geometry().center());
    EXPECT_TRUE(onTop == panel || panel->isAncestorOf(onTop));

    // The match's box in the view, once its page is laid out.
    const auto matchBox = [&](int index) -> std::optional<QRectF> {
        const PdfTextSearcher::Match &match = screen->textSearcher()->matches()[index];
        PdfReflowPage *page = view->pageItem(match.pageNumber);
        // No box until the page item exists and has loaded, so callers poll and treat an empty
        // result as "not yet".
        if (!page || page->isLoading())
            return std::nullopt;
        for (const PdfReflowBlock &block : page->blocks())
            if (const auto local = PdfReflowView::_blockLocalRange(block, match.start, match.end)) {
                QRectF box;
                // A match can wrap over several lines and so have several boxes, which are joined
                // into one. The match is given in offsets of the page's text and has been turned
                // into offsets of the block just above.
                for (const QRectF &part : view->_selectionBoxes(block, local->first, local->second))
                    box = box.united(part);
                return box;
            }
        return std::nullopt;
    };
    const auto shownAndMarked = [&](int index, const QColor &mark) {
        const std::optional<QRectF> box = matchBox(index);
        // The whole box must lie within the viewport before any pixel is looked at, so a match
        // that is marked but off screen does not pass.
        if (!box || box->top() < 0 || box->bottom() > view->list()->viewport()->height())
            return false;
        return reflowMarkShare(view->grab().toImage(), *box, mark, background) > 0.3;
    };
    const QColor current = QColor::fromRgba(PdfTextSearcher::kCurrentMatchColor);
    const QColor other = QColor::fromRgba(PdfTextSearcher::kMatchColor);

    // Match 0 opens page 3; the one at that page's end is marked too.
    QTest::keyClick(panel->field(), Qt::Key_Return);
    EXPECT_TRUE(waitFor([&] { return shownAndMarked(0, current); }));
    // Match 1 lies at the end of page 3, below the view until it is shown.
    const std::optional<QRectF> below = matchBox(1);
    ASSERT_TRUE(below.has_value());
    // Makes sure the next step really has to scroll: both matches are on the same page, so going
    // to that page alone would not bring this one into view.
    EXPECT_GT(below->top(), view->list()->viewport()->height());
    QTest::keyClick(panel->field(), Qt::Key_Return);
    EXPECT_TRUE(waitFor([&] { return shownAndMarked(1, current); }));
    const std::optional<QRectF> first = matchBox(0);
    // Scrolling to match 1 may have pushed match 0 out of the view. Its amber mark is only checked
    // while part of it still shows.
    if (first && first->bottom() > 0) {
        EXPECT_GT(reflowMarkShare(view->grab().toImage(), *first, other, background), 0.3);
    }
    // Match 2, at the end of page 6.
    QTest::keyClick(panel->field(), Qt::Key_Return);
    EXPECT_TRUE(waitFor([&] { return shownAndMarked(2, current); }));
    EXPECT_EQ(view->list()->anchorIndex() + 1, 6);

    // A cleared search leaves no marks.
    screen->_clearSearch();
    turns(3);
    // Goes through the items the list has built, as the others have no page to ask. Items count
    // from 0 and pages from 1.
    for (const int index : view->list()->builtItems()) {
        if (auto *page = view->pageItem(index + 1)) {
            for (int b = 0; b < page->blocks().size(); ++b)
                EXPECT_TRUE(page->searchSpansOfBlock(b).isEmpty());
        }
    }
}

// A match at the top of its page, where the panel floats over the list, is
// brought out from under the panel.
TEST_F(PdfReaderContentsSearchTest, ReflowShowsTheCurrentMatchClearOfTheSearchPanel)
{
    const QByteArray pdf = writePdf(QList<QSizeF>(6, QSizeF(400, 300)), [](QPainter &p, int) {
        QFont font = p.font();
        font.setPointSize(6);
        p.setFont(font);
        p.setPen(Qt::black);
        // Every page is full of the searched word, so whatever spot the panel covers there is very
        // likely a match beneath it.
        p.drawText(QRectF(10, 10, 380, 280), Qt::TextWordWrap, QStringLiteral("plain words of a long page ").repeated(150));
    });
    open(pdf, QString(), QSize(1000, 700));
    search(QStringLiteral("plain"));
    screen->_toggleSearch();
    turns(3);
    screen->_toggleReflowMode(true);
    ASSERT_TRUE(waitFor([&] { return screen->reflowView() && screen->reflowScrollController()->isAttached(); }));
    PdfReflowView *view = screen->reflowView();
    ReaderSearchPanel *panel = screen->searchPanel();
    ASSERT_TRUE(panel && panel->isVisible());
    QWidget *viewport = view->list()->viewport();
    const auto covered = [&] {
        // The panel and the list's viewport need not share a parent, so the panel's corner goes
        // through global coordinates. Worked out on each call, because the panel may move.
        return QRectF(viewport->mapFromGlobal(panel->mapToGlobal(QPoint(0, 0))), panel->size());
    };
    const auto matchBox = [&](int index) -> std::optional<QRectF> {
        const PdfTextSearcher::Match &match = screen->textSearcher()->matches()[index];
        PdfReflowPage *page = view->pageItem(match.pageNumber);
        if (!page || page->isLoading())
            return std::nullopt;
        for (const PdfReflowBlock &block : page->blocks())
            if (const auto local = PdfReflowView::_blockLocalRange(block, match.start, match.end)) {
                QRectF box;
                for (const QRectF &part : view->_selectionBoxes(block, local->first, local->second))
                    box = box.united(part);
                return box;
            }
        return std::nullopt;
    };
    // Page 3 at the top of the list, as a result tap puts it: one of its
    // first lines' matches lies under the panel.
    screen->reflowScrollController()->jumpTo(2);
    const QList<PdfTextSearcher::Match> &matches = screen->textSearcher()->matches();
    const int first = int(std::find_if(matches.cbegin(), matches.cend(),
                                       [](const PdfTextSearcher::Match &m) { return m.pageNumber == 3; })
                          - matches.cbegin());
    // find_if gives the end when page 3 has no match, which makes the index equal to the size;
    // reading it would run past the list.
    ASSERT_LT(first, matches.size());
    ASSERT_TRUE(waitFor([&] { return matchBox(first).has_value(); }));
    int hidden = -1;
    // Looks through page 3 only and stops at the first match that touches the panel.
    for (int i = first; i < matches.size() && matches[i].pageNumber == 3 && hidden < 0; ++i)
        if (const std::optional<QRectF> box = matchBox(i); box && box->intersects(covered()))
            hidden = i;
    ASSERT_GE(hidden, 0) << "no match of page 3 under the panel";

    // The id's prefix is not a page here: the number after # alone picks the match.
    screen->_onSearchResultTap(QStringLiteral("match#%1").arg(hidden));
    EXPECT_TRUE(waitFor([&] {
        const std::optional<QRectF> box = matchBox(hidden);
        // Being inside the viewport is not enough, since the panel floats over part of it. The box
        // must also be clear of the panel.
        return box && box->top() >= 0 && box->bottom() <= viewport->height() && !box->intersects(covered());
    }));
    EXPECT_EQ(screen->textSearcher()->currentIndex(), hidden);
}

// --- contents --------------------------------------------------------------------------------------

TEST_F(PdfReaderContentsSearchTest, UserEntriesSortByPageAndAreStoredAndDeleted)
{
    open(outlinedPdf(60, chaptersOn1_10_50()));
    // A new entry takes the page being shown, so the page is set before each one: 3 for the first
    // and 40 for the second.
    showPage(3);
    screen->_addCustomTocItem(QStringLiteral("   "));
    EXPECT_TRUE(screen->customTocItems().isEmpty());
    screen->_addCustomTocItem(QStringLiteral("  Early note  "));
    showPage(40);
    screen->_addCustomTocItem(QStringLiteral("Late note"));
    ASSERT_EQ(screen->customTocItems().size(), 2);
    const TocItem early = screen->customTocItems()[0];
    EXPECT_EQ(early.title, QStringLiteral("Early note"));
    EXPECT_TRUE(early.path.startsWith(QStringLiteral("custom_page_3_"))) << early.path.toStdString();
    // The path holds the page and the entry's own uuid, so two entries on one page still have
    // different paths.
    EXPECT_EQ(early.path, QStringLiteral("custom_page_3_") + *early.uuid);
    EXPECT_TRUE(early.isUserCreated);
    EXPECT_EQ(early.level, 0);

    QStringList titles;
    for (const TocItem &item : screen->_displayToc())
        titles << item.title;
    // Sorted by page across both kinds: 1, 3, 10, 40, 50.
    EXPECT_EQ(titles, QStringList({"One", "Early note", "Two", "Late note", "Three"}));
    TocItem unknown;
    unknown.path = QStringLiteral("outline_99");
    // A path without a destination gets a key above any real page number, so such an entry sorts
    // to the end instead of being dropped.
    EXPECT_EQ(screen->_pdfTocOrderKey(unknown), 1 << 30);
    EXPECT_EQ(storedRow()->customTocJson, encodeCustomTocItems(screen->customTocItems()));
    turns(3);
    for (const char *theme : {"light", "dark"}) {
        QCoro::waitFor(context->themeManager().setThemeId(QString::fromLatin1(theme)));
        QTest::qWait(50);
        saveWidgetSnapshot(screen, QStringLiteral("pdf_contents_user_entries_") + QString::fromLatin1(theme));
    }
    QCoro::waitFor(context->themeManager().setThemeId(QStringLiteral("light")));

    // The entry's jump resolves through the adapter.
    screen->_jumpToTocPath(early.path);
    // The opacity drops to 0 as soon as the jump starts, so seeing 1 again means that the jump is
    // over.
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->viewerOpacity() == 1.0; }, 5000));
    EXPECT_EQ(screen->viewer()->controller().currentPageNumber(), 3);

    screen->_deleteCustomTocItem(early);
    ASSERT_EQ(screen->customTocItems().size(), 1);
    // Decoded from the database, so the deletion is shown to have reached the row and not just the
    // list in memory.
    EXPECT_EQ(decodeCustomTocItems(storedRow()->customTocJson), screen->customTocItems());
}

TEST_F(PdfReaderContentsSearchTest, ContentsJumpFadesOutAndBackIn)
{
    open(outlinedPdf(60, chaptersOn1_10_50()));
    QElapsedTimer elapsed;
    elapsed.start();
    screen->_jumpToTocPath(QStringLiteral("outline_1"));
    EXPECT_EQ(screen->viewerOpacity(), 0.0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->viewer()->controller().currentPageNumber() == 10; }, 5000));
    // Measured in real time, unlike the flash test with its fake clock. Only lower bounds are
    // checked, since a busy machine can take longer but not less.
    EXPECT_GE(elapsed.elapsed(), 140);
    // The pages are still invisible when the position changes, so the reader does not see the move
    // itself.
    EXPECT_EQ(screen->viewerOpacity(), 0.0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->viewerOpacity() == 1.0; }, 5000));
    EXPECT_GE(elapsed.elapsed(), 290);
}

// At width fit an entry whose destination names a place on the page puts that
// place at the top of the view, not the page's top.
TEST_F(PdfReaderContentsSearchTest, ContentsJumpAtWidthFitGoesToTheDestinationsPlaceOnThePage)
{
    // The second entry names a height on its page, 150 points; the first names none and is
    // expected at 400. In PDF coordinates y runs upwards, so 150 lies lower on the page.
    open(outlinedPdf(20, {{QStringLiteral("Top"), 3, {}}, {QStringLiteral("Low"), 10, {}, 150}}));
    ASSERT_TRUE(screen->isLockMode());
    PdfViewerController &controller = screen->viewer()->controller();
    struct Case
    {
        const char *path;
        int page;
        double top; // points, y up
    };
    for (const Case c : {Case{"outline_0", 3, 400}, Case{"outline_1", 10, 150}}) {
        SCOPED_TRACE(c.path);
        // Both cases start from page 1, so that neither inherits the position the other one left.
        showPage(1);
        screen->_jumpToTocPath(QString::fromLatin1(c.path));
        ASSERT_TRUE(QTest::qWaitFor([&] { return screen->viewerOpacity() == 1.0; }, 5000));
        const QTransform matrix = controller.matrix();
        EXPECT_NEAR(matrix.m11(), controller.calcMatrixForFitWidth(c.page)->m11(), 1e-6);
        // Turned from page to document coordinates, then through the view's matrix: y * scale + dy
        // is the height in the view, and 0 is its top edge. The scale is checked separately to
        // still be the one for width fit.
        const QPointF place = *controller.pagePointToDocument(c.page, QPointF(0, c.top));
        EXPECT_NEAR(place.y() * matrix.m11() + matrix.dy(), 0.0, 0.5);
    }
}

TEST_F(PdfReaderContentsSearchTest, AFailedContentsWriteRestoresTheListAndShowsTheError)
{
    open(outlinedPdf(12, chaptersOn1_10_50()));
    screen->_addCustomTocItem(QStringLiteral("Kept"));
    ASSERT_EQ(screen->customTocItems().size(), 1);
    // Replaces the writer with one that reports failure. It stays in place, so the deletion
    // further down fails as well and must put "Kept" back.
    screen->customTocWriter = [](const QString &) { return false; };
    screen->_addCustomTocItem(QStringLiteral("Lost"));
    EXPECT_EQ(screen->customTocItems().size(), 1);
    ASSERT_NE(CopyableSnackBar::current(screen), nullptr);
    // Why in plain words; the technical text behind Details.
    const AppLocalizations &l10n = AppLocalizations::english();
    EXPECT_EQ(CopyableSnackBar::current(screen)->message(), l10n.customTocSaveFailed(l10n.writeFailureOther()));
    EXPECT_EQ(CopyableSnackBar::current(screen)->content()->details(), QStringLiteral("write failed"));
    screen->_deleteCustomTocItem(screen->customTocItems()[0]);
    EXPECT_EQ(screen->customTocItems().size(), 1);
    // The row still holds what the last successful write put there.
    EXPECT_EQ(decodeCustomTocItems(storedRow()->customTocJson).size(), 1);
}

TEST_F(PdfReaderContentsSearchTest, AnotherWindowsTitleSurvivesTheContentsAndLanguageWrites)
{
    open(outlinedPdf(12, chaptersOn1_10_50()));
    BooksCompanion title;
    title.title = QStringLiteral("Renamed elsewhere");
    // Changes the row behind the screen's back, after it loaded the book under its old title. If
    // the two writes below stored the whole loaded book, the title would go back to "Book".
    ASSERT_TRUE(context->database()->updateBookFields(uuid, QStringLiteral("guest"), title));
    screen->_addCustomTocItem(QStringLiteral("Entry"));
    awaitDone(screen->_saveBookLanguage(QStringLiteral("fr")));
    const std::optional<Book> row = storedRow();
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->title, QStringLiteral("Renamed elsewhere"));
    EXPECT_EQ(row->language, QStringLiteral("fr"));
    EXPECT_EQ(decodeCustomTocItems(row->customTocJson).size(), 1);
}

// --- jumps ----------------------------------------------------------------------------------------------

TEST_F(PdfReaderContentsSearchTest, NodeJumpsCentreACharacterOrGoToThePage)
{
    open(linesPdf(6, [](int) { return QStringLiteral("one two three four five six seven eight nine ten"); }));
    PdfViewerController &controller = screen->viewer()->controller();
    const std::optional<PdfPageText> text = pageText(4);
    // Offset 10 is used below as an index into the character boxes, so there must be more than
    // ten.
    ASSERT_TRUE(text && text->charRects.size() > 10);
    struct Case
    {
        const char *name;
        int offset;
        bool centres;
    };
    // An offset of 0 means the page itself, and so does one beyond the last box. Only an offset
    // that has a box centres its character.
    for (const Case c : {Case{"offset 0", 0, false}, Case{"past the boxes", int(text->charRects.size()) + 5, false},
                         Case{"inside", 10, true}}) {
        showPage(1);
        awaitDone(screen->_jumpToNode(QStringLiteral("page_4"), c.offset));
        QTransform expected = *controller.calcMatrixForFitWidth(4);
        // Goes from the text's box to the document's coordinates and then to the matrix that puts
        // the box's middle in the centre of the view. The other two cases keep the plain width-fit
        // matrix.
        if (c.centres)
            expected = controller.calcMatrixCentringPoint(
                controller.documentRectForTextRect(4, text->charRects[10])->center());
        // The page animation runs on real time: wait for it to arrive.
        waitFor([&] { return std::abs(controller.matrix().dy() - expected.dy()) <= 0.5; });
        EXPECT_NEAR(controller.matrix().dy(), expected.dy(), 0.5) << c.name;
    }
    // Unknown node ids and pages out of range move nothing.
    showPage(2);
    // The book has six pages, so page_0 and page_7 lie just outside on either side, and chapter_1
    // is not a page id at all.
    for (const char *node : {"page_0", "page_7", "chapter_1"}) {
        awaitDone(screen->_jumpToNode(QString::fromLatin1(node), 0));
        EXPECT_EQ(controller.currentPageNumber(), 2) << node;
    }
}

TEST_F(PdfReaderContentsSearchTest, AHighlightFlashesForTwoSecondsUnlessMadeActive)
{
    open(linesPdf(4, [](int) { return QStringLiteral("flash me please"); }));
    Highlight highlight;
    highlight.id = QStringLiteral("h1");
    highlight.startNodeId = QStringLiteral("page_3");
    highlight.startOffset = 2;
    highlight.endNodeId = QStringLiteral("page_3");
    highlight.endOffset = 6;
    // The jump lights the highlight up for 2000 ms. When it is made active in the meantime, the
    // timer running out must not put it out.
    for (const bool activated : {false, true}) {
        SCOPED_TRACE(activated);
        awaitDone(screen->_jumpToHighlight(highlight));
        EXPECT_EQ(screen->highlightPainter()->activeHighlightId, QStringLiteral("h1"));
        if (activated)
            PdfReaderScreenTestAccess::activate(screen, highlight);
        // One millisecond short of the end the highlight is still lit; the next one completes the
        // two seconds. The fake clock makes this exact.
        clock.advanceMs(1999);
        EXPECT_EQ(screen->highlightPainter()->activeHighlightId, QStringLiteral("h1"));
        clock.advanceMs(1);
        EXPECT_EQ(screen->highlightPainter()->activeHighlightId,
                  activated ? std::optional<QString>(QStringLiteral("h1")) : std::nullopt);
    }
}

// --- AI -----------------------------------------------------------------------------------------------------

TEST_F(PdfReaderContentsSearchTest, OwnQuestionsStartTargetedOrGeneralSessions)
{
    open(linesPdf(2, [](int) { return QStringLiteral("alpha beta gamma"); }));
    PdfSelectionSnapshot snapshot;
    snapshot.text = QStringLiteral("beta");
    snapshot.aiContext = QStringLiteral("alpha <target>beta</target> gamma");
    // Offsets 6 to 10 are "beta" in "alpha beta gamma".
    snapshot.start = SelectionPosition{QStringLiteral("page_1"), 6, QString(), std::nullopt};
    snapshot.end = SelectionPosition{QStringLiteral("page_1"), 10, QString(), std::nullopt};
    screen->setLastAISnapshot(snapshot);
    AIConversationManager &manager = context->aiConversationManager();
    screen->_handleMenuCustomAI(QStringLiteral("  Why?  "), true);
    QList<AIConversationSession *> sessions = manager.getSessionsForBook(uuid);
    ASSERT_EQ(sessions.size(), 1);
    EXPECT_EQ(sessions[0]->promptTemplateName(), QStringLiteral("Custom Select Prompt"));
    EXPECT_TRUE(sessions[0]->promptText().startsWith(QStringLiteral("Target content selected by user: <target>beta")));
    EXPECT_EQ(sessions[0]->chapterPath(), QStringLiteral("pdf"));
    EXPECT_EQ(sessions[0]->contextText(), snapshot.aiContext);
    EXPECT_TRUE(screen->showRightPanel());

    // A selection of spaces counts as none, so the next question starts a general chat whose
    // prompt is the bare question.
    snapshot.text = QStringLiteral("   ");
    snapshot.aiContext.clear();
    screen->setLastAISnapshot(snapshot);
    screen->_handleMenuCustomAI(QStringLiteral("Hello"), true);
    screen->_handleMenuCustomAI(QStringLiteral("   "), true); // blank: nothing
    sessions = manager.getSessionsForBook(uuid);
    ASSERT_EQ(sessions.size(), 2);
    // Picked by template name, so the test does not depend on the order in which the manager lists
    // its sessions.
    AIConversationSession *general = sessions[0]->promptTemplateName() == QStringLiteral("General Chat")
                                         ? sessions[0]
                                         : sessions[1];
    EXPECT_EQ(general->promptTemplateName(), QStringLiteral("General Chat"));
    EXPECT_EQ(general->promptText(), QStringLiteral("Hello"));
}

TEST_F(PdfReaderContentsSearchTest, MenuChatOnDesktopShowsThePanelAndKeepsTheSelection)
{
    open(linesPdf(2, [](int) { return QStringLiteral("alpha beta gamma"); }));
    // Closes the panel and saves that, which gives the checks below a stored "hidden" to compare
    // with.
    screen->_closeRightPanel(true);
    turns(3);
    ASSERT_FALSE(storedPanels().showRightPanel);
    const PdfSelectionSnapshot snapshot = selectStart(5);
    screen->_handleMenuChat();
    turns(3);
    EXPECT_TRUE(screen->showRightPanel());
    // The menu shows the panel for the moment only: what was saved stays hidden, so the next start
    // is not changed by one question.
    EXPECT_FALSE(storedPanels().showRightPanel);
    EXPECT_TRUE(screen->selectionCoordinator()->snapshot().has_value());
    ASSERT_NE(screen->aiSnapshot(), nullptr);
    EXPECT_EQ(screen->aiSnapshot()->text, snapshot.text);
    ASSERT_FALSE(screen->sidePanels().isEmpty());
    EXPECT_EQ(screen->sidePanels().last()->inputs().selectedText, snapshot.text);
    EXPECT_TRUE(screen->sidePanels().last()->inputs().hasSelection);

    // The panel's own close hides it and saves nothing.
    screen->_openRightPanel();
    turns(3);
    // Opening the panel this way does save it. The close below hides it again but leaves the saved
    // state as it is, the mirror image of the menu.
    ASSERT_TRUE(storedPanels().showRightPanel);
    screen->sidePanels().last()->inputs().onClose();
    turns(3);
    EXPECT_FALSE(screen->showRightPanel());
    EXPECT_TRUE(storedPanels().showRightPanel);
}

TEST_F(PdfReaderContentsSearchTest, ThePanelsPromptBarRunsATemplateOnThePagesSelection)
{
    open(linesPdf(2, [](int) { return QStringLiteral("alpha beta gamma"); }));
    screen->_openRightPanel();
    turns(3);
    ASSERT_FALSE(screen->sidePanels().isEmpty());
    ReaderSidePanel *panel = screen->sidePanels().last();
    // The window's reading templates, as the selection menu offers them.
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->promptChipIds().contains(QStringLiteral("explain")); }, 5000));
    EXPECT_FALSE(panel->promptChipIds().contains(QStringLiteral("book_recommendation")));
    EXPECT_TRUE(panel->managePromptsButton()->isVisible());

    const PdfSelectionSnapshot snapshot = selectStart(5);
    ASSERT_TRUE(panel->inputs().hasSelection);
    // (The screen stands alone here, outside the themed window: light only.)
    saveWidgetSnapshot(screen, QStringLiteral("pdf-reader-side-panel-prompt-bar-light"));
    panel->promptChip(QStringLiteral("explain"))->click();
    AIConversationManager &manager = context->aiConversationManager();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !manager.getSessionsForBook(uuid).isEmpty(); }, 5000));
    AIConversationSession *session = manager.getSessionsForBook(uuid).last();
    EXPECT_EQ(session->promptTemplateName(), QStringLiteral("Explanation"));
    EXPECT_EQ(session->selectedText(), snapshot.text);
    // The session keeps both ends of the selection as well as its text. They are compared with the
    // copy taken earlier, since the page's own selection is about to go.
    EXPECT_EQ(session->start(), snapshot.start);
    EXPECT_EQ(session->end(), snapshot.end);
    // The page's selection is cleared once the template runs.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !screen->selectionCoordinator()->snapshot().has_value(); }, 5000));
    turns(3);
    EXPECT_FALSE(panel->inputs().hasSelection);
}

TEST_F(PdfReaderContentsSearchTest, MenuChatInTheCompactLayoutOpensTheDrawerWithTheSelection)
{
    open(linesPdf(2, [](int) { return QStringLiteral("alpha beta gamma"); }), QString(), QSize(500, 900));
    // The layout decides between docked panel and drawer. If the narrow screen did not count as
    // compact, the rest would test the wrong one.
    ASSERT_TRUE(screen->isCompactLayout());
    const PdfSelectionSnapshot snapshot = selectStart(10);
    screen->_handleMenuChat();
    turns(3);
    EXPECT_TRUE(screen->isMobileChatOpen());
    ASSERT_NE(screen->mobileChatDrawer(), nullptr);
    auto *chat = screen->mobileChatDrawer()->findChild<MobileViewTextSelectionChat *>();
    ASSERT_NE(chat, nullptr);
    // The page asks about the selection, attached to the first question.
    EXPECT_EQ(chat->selectionText(), snapshot.text);
    EXPECT_TRUE(chat->_attachSelection());
    // Closing is animated, so the chat counts as open until the drawer has gone.
    screen->_animateCloseMobileChatPanel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !screen->isMobileChatOpen(); }, 5000));
}

TEST_F(PdfReaderContentsSearchTest, APromptClearsTheSelectionAndIsTakenOverOnce)
{
    open(linesPdf(2, [](int) { return QStringLiteral("alpha beta gamma"); }));
    const PdfSelectionSnapshot snapshot = selectStart(5);
    AIPromptTemplate prompt;
    prompt.id = QStringLiteral("explain");
    prompt.name = QStringLiteral("Explain");
    prompt.templates.insert(QStringLiteral("en"), QStringLiteral("Explain {text}"));
    screen->_handleMenuPrompt(prompt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !screen->selectionCoordinator()->snapshot().has_value(); }, 5000));
    // The selection on the page is gone, but the screen keeps its own snapshot of it, which the
    // panel needs to start the session.
    ASSERT_NE(screen->aiSnapshot(), nullptr);
    EXPECT_EQ(screen->aiSnapshot()->text, snapshot.text);
    turns(3);
    saveWidgetSnapshot(screen->rightPanel(), QStringLiteral("pdf_side_panel_prompt"));
    // The docked panel started the session and reported it taken over.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !screen->pendingPrompt().has_value(); }, 5000));
    turns(5);
    EXPECT_EQ(context->aiConversationManager().getSessionsForBook(uuid).size(), 1);
    // Hands the panels their inputs again. Had the prompt stayed pending, this would start a
    // second session for the same question.
    screen->_refreshSidePanels();
    turns(3);
    EXPECT_EQ(context->aiConversationManager().getSessionsForBook(uuid).size(), 1);
}

// The docked AI panel keeps its title, the sign-in notice and its buttons
// inside its width: nothing is cut at the right edge.
TEST_F(PdfReaderContentsSearchTest, TheDockedAIPanelKeepsItsTextsInsideItsWidth)
{
    open(linesPdf(2, [](int) { return QStringLiteral("alpha beta gamma"); }));
    selectStart(5);
    AIPromptTemplate prompt;
    prompt.id = QStringLiteral("explain");
    prompt.name = QStringLiteral("Explain");
    prompt.templates.insert(QStringLiteral("en"), QStringLiteral("Explain {text}"));
    screen->_handleMenuPrompt(prompt);
    AIConversationManager &manager = context->aiConversationManager();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QList<AIConversationSession *> sessions = manager.getSessionsForBook(uuid);
            // Waits until the session has also stopped generating, so the widths are measured on
            // the card's final state and not on a passing one.
            return !sessions.isEmpty() && !sessions.last()->isGenerating();
        },
        10000));
    turns(5);
    // Widgets cut by the edge of one of their parents (up to the panel),
    // apart from the sideways-scrolling prompt bar.
    const auto cutOff = [](QWidget *panel) {
        QStringList cut;
        for (QWidget *widget : panel->findChildren<QWidget *>()) {
            // Only labels and buttons are looked at, as they carry the texts; containers are
            // covered as their ancestors.
            if (!widget->isVisible() || !(qobject_cast<QLabel *>(widget) || qobject_cast<QAbstractButton *>(widget)))
                continue;
            bool scrollsSideways = false;
            for (QWidget *up = widget->parentWidget(); up && up != panel; up = up->parentWidget())
                if (up->objectName() == QLatin1String("sidePanelPromptBar"))
                    scrollsSideways = true;
            if (scrollsSideways)
                continue;
            const QRect box(widget->mapTo(panel, QPoint(0, 0)), widget->size());
            // Checks every ancestor up to the panel, because a child is clipped by each of them
            // and not only by the panel. Both boxes are mapped to the panel, so their right edges
            // compare directly.
            for (QWidget *up = widget->parentWidget(); up; up = up->parentWidget()) {
                const QRect bounds(up->mapTo(panel, QPoint(0, 0)), up->size());
                if (box.right() > bounds.right()) {
                    cut << (widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                                          : widget->objectName())
                               + QStringLiteral(" past ") + QString::fromLatin1(up->metaObject()->className())
                               + QLatin1Char(' ') + up->objectName()
                               + QStringLiteral(" by %1").arg(box.right() - bounds.right());
                    // One report for each widget is enough: the nearest ancestor that cuts it.
                    break;
                }
                // Stops at the panel, since mapTo only works for a widget's own ancestors and the
                // panel is not an ancestor of its parents.
                if (up == panel)
                    break;
            }
        }
        return cut;
    };
    ReaderDesktopSidePanel *panel = screen->rightPanel();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(panel->findChild<QWidget *>(QStringLiteral("aiSessionSignInNotice"))->isVisible())
        << "nobody signed in: the card asks to sign in";
    // (The screen stands alone here, outside the themed window: light only.)
    EXPECT_EQ(cutOff(panel).join(QStringLiteral("; ")).toStdString(), "");
    saveWidgetSnapshot(panel, QStringLiteral("pdf_side_panel_sign_in"));
    screen->_resizeRightPanel(20); // the EPUB reader's width
    turns(3);
    EXPECT_EQ(panel->width(), 300);
    EXPECT_EQ(cutOff(panel).join(QStringLiteral("; ")).toStdString(), "") << "narrower";
    saveWidgetSnapshot(panel, QStringLiteral("pdf_side_panel_sign_in_narrower"));
}

// --- immersive reading and language samples ---------------------------------------------------------------

TEST_F(PdfReaderContentsSearchTest, ImmersiveWithAKnownLanguageAsksNothingAndShowsThePanel)
{
    open(linesPdf(2, [](int) { return QStringLiteral("alpha beta gamma"); }), QStringLiteral("en"));
    // The panel is hidden first, so that finding it shown later is the work of the immersive mode.
    screen->_closeRightPanel(true);
    turns(3);
    // Finishes without any input, which already shows that no dialog was waiting for an answer.
    awaitDone(screen->_toggleImmersiveMode());
    EXPECT_TRUE(screen->isImmersiveMode());
    EXPECT_EQ(screen->immersiveLanguage(), QStringLiteral("en"));
    EXPECT_TRUE(screen->showRightPanel());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    ASSERT_NE(CopyableSnackBar::current(screen), nullptr);
    EXPECT_TRUE(CopyableSnackBar::current(screen)->message().contains(QStringLiteral("English")));
    awaitDone(screen->_toggleImmersiveMode());
    EXPECT_FALSE(screen->isImmersiveMode());
}

TEST_F(PdfReaderContentsSearchTest, ADismissedLanguageDialogLeavesImmersiveOffWithoutAMessage)
{
    open(linesPdf(2, [](int) { return QStringLiteral("alpha beta gamma"); }));
    bool done = false;
    // Started without waiting for it: the coroutine is held up until the dialog is closed, and the
    // test has to close it further down.
    pdfContentsRunVoid(screen->_toggleImmersiveMode(), &done);
    BookLanguageDialog *dialog = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The dialog is created inside the coroutine, so the test has no pointer to it and
            // searches the application's top-level widgets.
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *d = qobject_cast<BookLanguageDialog *>(w); d && d->isVisible())
                    dialog = d;
            return dialog != nullptr;
        },
        10000));
    saveWidgetSnapshot(dialog, QStringLiteral("pdf_language_dialog"));
    dialog->reject();
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
    EXPECT_FALSE(screen->isImmersiveMode());
    EXPECT_EQ(CopyableSnackBar::current(screen), nullptr);
    // Dismissing the dialog must not be stored as a choice; an absent and an empty language both
    // count as none.
    EXPECT_FALSE(storedRow()->language.has_value() && !storedRow()->language->isEmpty());
}

TEST_F(PdfReaderContentsSearchTest, TheReadingSampleStopsAtThePageReaching160Characters)
{
    // 115 visible characters a page: the second page passes 160.
    const QString line = QStringLiteral("the quick brown fox jumps over the lazy dog and ").repeated(3);
    open(linesPdf(5, [&line](int i) { return line + QString::number(i + 1); }));
    // The task itself yields an optional, so "did not finish" and "no sample" are folded into one
    // empty value here.
    const std::optional<QString> sample = await(screen->_getCurrentReadingLanguageSample()).value_or(std::nullopt);
    ASSERT_TRUE(sample.has_value());
    // 115 characters after page 1 are too few and 230 after page 2 are enough, so page 3 must not
    // appear. The pages' texts are trimmed and joined with one space.
    const QString expected = pageText(1)->text.trimmed() + QLatin1Char(' ') + pageText(2)->text.trimmed();
    EXPECT_EQ(*sample, expected);
}

TEST_F(PdfReaderContentsSearchTest, OnAScannedBookEachLanguageWalkRecognisesAtMostTwentyPages)
{
    // Pages without any text, so each one has to go to the recogniser. There are thirty, more than
    // the limit, so that the limit and not the end of the book stops the walk.
    open(writePdf(QList<QSizeF>(30, QSizeF(300, 300)), [](QPainter &, int) {}));
    // Reset because opening the book may already have asked for some pages.
    recognitions = 0;
    EXPECT_FALSE(await(screen->_getCurrentReadingLanguageSample()).value_or(std::nullopt).has_value());
    EXPECT_LE(recognitions, PdfReaderScreen::kLanguageSamplePages);
    // Without this the upper limit would also hold if the recogniser had not been asked at all.
    EXPECT_GT(recognitions, 0);
    const int first = recognitions;
    EXPECT_FALSE(await(screen->_detectBookLanguageCode()).value_or(std::nullopt).has_value());
    // The second walk is counted from where the first one ended, as each has the limit to itself.
    EXPECT_LE(recognitions - first, PdfReaderScreen::kLanguageSamplePages);
}

// The PDF reader's selection side: pointer input, the selection menu and its
// actions on the highlight store, the location JSON, AI answers saved as
// notes or look-ups, and the magnet switch.
#include "app/window_context.h"
#include "core/database/app_database.h"
#include "language/dictionary/dictionary_lookup_manager.h"
#include "language/dictionary/dictionary_manager.h"
#include "reader_stores/highlight_manager.h"
#include "pdf/pdf_document.h"
#include "pdf/pdf_text_cache.h"
#include "reader_stores/reader_settings_manager.h"
#include "features/pdf_reader/pdf_selection_coordinator.h"
#include "features/pdf_reader/pdf_reader_screen.h"
#include "features/pdf_reader/pdf_floating_toolbar.h"
#include "features/reader_chrome/reader_progress_overlay.h"
#include "features/pdf_reader/pdf_highlight_painter.h"
#include "features/pdf_reader/pdf_viewer.h"
#include "features/pdf_reader/pdf_viewer_controller.h"
#include "features/lookup/text_selection_ctx_menu.h"
#include "features/reader_ai/reader_side_panel.h"
#include "pdf_reader_screen_test_access.h"
#include "services/ai_conversation_session.h"
#include "support/fake_clock.h"
#include "support/fake_timer_source.h"
#include "support/fixture_books.h"
#include "support/widget_snapshot.h"
#include "services/theme_manager.h"
#include "support/temp_documents.h"
#include "support/test_pdfs.h"
#include "support/task_outcome.h"
#include "support/wait_until.h"

#include <QApplication>
#include <QDir>
#include <QFuture>
#include <QMouseEvent>
#include <QFile>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QThreadPool>
#include <QUuid>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>

namespace {

// Pages of 400 x 300 pt with one line of large words.
QByteArray wordsPdf(int count)
{
    // Page 1 reads "alpha beta gamma 1", page 2 ends in 2, and so on. Many tests count on the
    // offsets this gives: characters 0 to 4 are "alpha" and 6 to 9 are "beta". Changing the words
    // moves every point that charPoint works out from them.
    return writePdf(QList<QSizeF>(count, QSizeF(400, 300)), [](QPainter &p, int index) {
        QFont font = p.font();
        font.setPointSize(28);
        p.setFont(font);
        p.setPen(Qt::black);
        p.drawText(QRectF(20, 40, 380, 60), QStringLiteral("alpha beta gamma %1").arg(index + 1));
    });
}

// A page of 400 x 300 pt with a 36 pt title at the top, and a coloured
// picture over the lower half with a title of the same size on it.
QByteArray titlesPdf()
{
    return writePdf({QSizeF(400, 300)}, [](QPainter &p, int) {
        QImage picture(64, 32, QImage::Format_RGB32);
        // A colour gradient instead of one flat colour. The largest values, at x = 63 and y = 31,
        // are 229 and 152, so the channels stay within 0 to 255.
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                picture.setPixel(x, y, qRgb(40 + 3 * x, 90 + 2 * y, 160));
        // The picture covers painter rows 130 to 280 and is drawn before the text. The second
        // title, with its baseline at 225, therefore lies on top of it, while the first, at 70,
        // stays on bare paper.
        p.drawImage(QRectF(20, 130, 360, 150), picture);
        QFont font = p.font();
        font.setPointSize(36);
        p.setFont(font);
        p.setPen(Qt::black);
        // A point gives drawText the left end of the baseline, not the top of the text, so the
        // letters rise above row 70.
        p.drawText(QPointF(60, 70), QStringLiteral("Theorem 42"));
        p.drawText(QPointF(60, 225), QStringLiteral("Harbour view"));
    });
}

// A page text whose character i has the box [10 i, 700, 10 i + 8, 688].
PdfPageText fakePageText(int page, const QString &text)
{
    PdfPageText pageText;
    pageText.pageNumber = page;
    pageText.text = text;
    // One box for each character, with a gap of 2 between neighbours: character 2 spans 20 to 28
    // and character 3 spans 30 to 38. The top (700) is larger than the bottom (688) because y
    // grows upwards in page coordinates.
    for (int i = 0; i < text.size(); ++i)
        pageText.charRects.append(PdfTextRect{10.0 * i, 700.0, 10.0 * i + 8, 688.0});
    return pageText;
}

// Runs a real reader screen on a temporary PDF inside a real window context. Tests call open() or
// openBytes() first, then either publish a selection with select() or send mouse events to the
// viewer. Results are read back from the coordinator, the menu and the stores. Page text and token
// snapping finish asynchronously, so most checks wait in the event loop before they look.
class PdfReaderSelectionTest : public ::testing::Test
{
protected:
    TempDocuments docs;
    std::unique_ptr<QWidget> window;
    QPointer<WindowContext> context;
    FakeClock clock;
    // Built from clock, so clock has to stay declared above it: members are constructed in the
    // order of their declaration.
    FakeTimerSource timers{clock};
    // The pointer clears itself when the screen is deleted. Tests that delete a screen halfway
    // therefore leave null for TearDown, and deleting null does nothing.
    QPointer<PdfReaderScreen> screen;
    QString uuid;

    void SetUp() override
    {
        window = std::make_unique<QWidget>();
        context = new WindowContext({}, nullptr, window.get(), WindowChannels{}, window.get());
        context->main();
        // The context becomes ready through the event loop, so SetUp has to let it run. A fatal
        // failure here keeps the test body from starting, which matters because the tests use the
        // context without checking it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return context->root() != nullptr; }, 20000));
    }

    void TearDown() override
    {
        // The screen was built on the context and goes first, while that and the window still
        // exist.
        delete screen.data();
        window.reset();
        // Waits for work left in the global pool, so that no task of this test is still running
        // when the next one starts.
        QThreadPool::globalInstance()->waitForDone();
    }

    PdfReaderScreen *open(int pages, const QString &language = QString())
    {
        return openBytes(wordsPdf(pages), language);
    }

    PdfReaderScreen *openBytes(const QByteArray &bytes, const QString &language = QString())
    {
        // A new id for each book opened. stored() and the look-up queries filter by it, so a test
        // that opens several books sees the marks of the latest one alone.
        uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString folder = QDir(docs.documentsFolder()).filePath(QStringLiteral("books/") + uuid);
        QDir().mkpath(folder);
        const QString path = QDir(folder).filePath(QStringLiteral("book.pdf"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        // Closing flushes the buffered bytes to disk before the screen is given the path.
        file.close();
        // Without a language the field stays unset, which is not the same as storing an empty
        // string.
        BooksCompanion others;
        if (!language.isEmpty())
            others.language = language;
        // The row goes in before the screen is built with the same id; the wait for book() further
        // down depends on finding it.
        context->database()->addBook(BooksCompanion::insert(uuid, QStringLiteral("Words"), path,
                                                            QStringLiteral("pdf"), others));
        screen = new PdfReaderScreen(*context, path, uuid, true);
        // Both are swapped before the screen is shown and before events run again. From then on
        // the screen's own time moves when a test advances the clock. The viewer's tap delay still
        // passes in real time, which is why some tests both advance the clock and call qWait.
        PdfReaderScreenTestAccess::useTimers(screen, &timers);
        PdfReaderScreenTestAccess::useClock(screen, &clock);
        screen->resize(1000, 800);
        screen->show();
        // Outline, page layout and book record arrive separately, so each has its own wait. These
        // are EXPECT checks because gtest's fatal ASSERT macros cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(QTest::qWaitFor([&] { return screen->isOutlineLoaded(); }, 20000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return screen->viewer()->controller().isReady(); }, 20000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return screen->book().has_value(); }, 20000));
        turns(3);
        return screen;
    }

    void turns(int count)
    {
        // Handles what is queued now without waiting for more. Several rounds are needed when one
        // event queues the next; work on another thread needs qWaitFor instead.
        for (int i = 0; i < count; ++i)
            QCoreApplication::processEvents();
    }

    // Dereferences the screen, so it may be called only after open() or openBytes() and before the
    // screen is deleted.
    PdfSelectionCoordinator &coordinator() { return *screen->selectionCoordinator(); }

    // Publishes a selection of pages first..last, as a finished drag does.
    void select(const QList<PdfPageTextRange> &ranges)
    {
        // Skips the mouse and the hit test, so the ranges may carry invented text. "abcd" on page
        // 4 works although that page really reads "alpha beta gamma 4".
        coordinator().applySelectionNow(ranges);
        turns(2);
    }

    HighlightSyncRecord record(const QString &id)
    {
        // The location JSON is checked through the sync record of the highlight, looked up by id
        // among the records still waiting for upload. An unknown id marks the test as failed and
        // gives back an empty record.
        for (const HighlightSyncRecord &r : context->database()->getDirtyHighlightSyncRecords(QStringLiteral("guest")))
            if (r.uuid == id)
                return r;
        ADD_FAILURE() << "no record " << id.toStdString();
        return {};
    }

    // Where character `index` of a page's text lies in the viewer.
    QPoint charPoint(int page, int index)
    {
        QFuture<std::optional<PdfPageText>> loading = screen->textCache()->pageText(page);
        // Waiting in the event loop keeps the application running while the text loads. Calling
        // result() straight away would block this thread until the future is finished.
        EXPECT_TRUE(QTest::qWaitFor([&] { return loading.isFinished(); }, 10000));
        const std::optional<PdfPageText> text = loading.result();
        EXPECT_TRUE(text && text->charRects.size() > index);
        // EXPECT does not stop the function, so the bounds are tested again before the box is
        // read. The caller then gets the point (0, 0) and a test already marked as failed.
        if (!text || text->charRects.size() <= index)
            return {};
        const PdfTextRect r = text->charRects.at(index);
        // Takes the middle of the box through two conversions, page to document and document to
        // viewer. A box from 20 to 28 gives x = 24 on the page. The result holds only for the
        // current scroll and zoom, so points must be worked out again after either changes.
        const auto doc = screen->viewer()->controller().pagePointToDocument(
            page, QPointF((r.left + r.right) / 2, (r.top + r.bottom) / 2));
        return screen->viewer()->controller().documentToLocal(*doc).toPoint();
    }

    void mouse(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        QWidget *target = screen->viewer()->viewport();
        // Follows Qt's convention for the two button arguments: button is the one that caused the
        // event and buttons are those still down afterwards. A move has no causing button but
        // holds the left one, and a release leaves none held.
        QMouseEvent event(type, QPointF(at), target->mapToGlobal(QPointF(at)), button, buttons, Qt::NoModifier);
        // sendEvent delivers at once, so the widget's handler has run by the time this returns.
        // Whatever the handler queues still needs turns().
        QApplication::sendEvent(target, &event);
    }

    void press(QPoint at, Qt::MouseButton button = Qt::LeftButton)
    {
        mouse(QEvent::MouseButtonPress, at, button, button);
        // Gives the work queued by the press a chance to run before the next move or release
        // arrives.
        turns(5);
        QTest::qWait(20);
    }
    void moveTo(QPoint at) { mouse(QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton); }
    void release(QPoint at, Qt::MouseButton button = Qt::LeftButton)
    {
        mouse(QEvent::MouseButtonRelease, at, button, Qt::NoButton);
    }
    void click(QPoint at, Qt::MouseButton button = Qt::LeftButton)
    {
        press(at, button);
        release(at, button);
    }

    // A drag over the first word of page 1, released; waits for the selection.
    void dragOverFirstWord()
    {
        const QPoint from = charPoint(1, 0);
        const QPoint to = charPoint(1, 3);
        press(from);
        // The first step of 9 pixels goes beyond the eight that separate a click from a drag; the
        // second carries the selection to the fourth letter.
        moveTo(from + QPoint(9, 0));
        moveTo(to);
        QTest::qWait(50);
        release(to);
        // The snapshot may appear while selection steps are still running, so the second wait lets
        // those finish. A failing ASSERT leaves this helper only, not the test that called it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return coordinator().snapshot().has_value(); }, kLoadedMachineWaitMs));
        ASSERT_TRUE(QTest::qWaitFor([&] { return coordinator().runningSteps() == 0; }, kLoadedMachineWaitMs));
    }

    // The view point at fractions (fx across, fy down) of a character's box.
    QPointF charBoxPoint(int page, int index, double fx, double fy)
    {
        QFuture<std::optional<PdfPageText>> loading = screen->textCache()->pageText(page);
        EXPECT_TRUE(QTest::qWaitFor([&] { return loading.isFinished(); }, 10000));
        const std::optional<PdfPageText> text = loading.result();
        if (!text || text->charRects.size() <= index) {
            ADD_FAILURE() << "no character " << index;
            return {};
        }
        const PdfTextRect r = text->charRects.at(index);
        // Page y grows upwards, so going down the box means subtracting from the top. With a box
        // from 700 to 688, fy = 0.05 gives 699.4, just under the upper edge, and fx = 0 gives the
        // left edge. The point is returned unrounded so that callers can shift it first.
        const auto doc = screen->viewer()->controller().pagePointToDocument(
            page, QPointF(r.left + fx * (r.right - r.left), r.top - fy * (r.top - r.bottom)));
        return screen->viewer()->controller().documentToLocal(*doc);
    }

    // A point in the page margin, far from any text.
    QPoint emptyPoint()
    {
        // Page y counts from the bottom, so 20 lies near the lower edge of a page 300 high. The
        // words of wordsPdf are drawn between 40 and 100 from the top, which is 200 to 260 here.
        const auto doc = screen->viewer()->controller().pagePointToDocument(1, QPointF(200, 20));
        return screen->viewer()->controller().documentToLocal(*doc).toPoint();
    }

    QList<Highlight> stored() { return context->highlightManager().getHighlights(QStringLiteral("pdf"), uuid); }
};

// --- location JSON ------------------------------------------------------------------------------

TEST(PdfLocationDataTest, TwoPagesGiveBoxesInPageCoordinatesWithTheSnippet)
{
    PdfSelectionSnapshot snapshot;
    snapshot.text = QStringLiteral("cd\nab");
    // Ranges are half open: 2 to 4 on page 4 takes characters 2 and 3, whose boxes join into 20 to
    // 38. Page 5 takes characters 0 and 1, giving 0 to 18. One joined rectangle per page is
    // expected, led by its page number.
    snapshot.ranges = {{fakePageText(4, QStringLiteral("abcd")), 2, 4}, {fakePageText(5, QStringLiteral("ab")), 0, 2}};
    EXPECT_EQ(PdfReaderScreen::_buildLocationData(snapshot).toStdString(),
              R"({"v":1,"kind":"pdf","startPage":4,"endPage":5,"rects":[[4,20.0,700.0,38.0,688.0],[5,0.0,700.0,18.0,688.0]],"snippet":"cd\nab"})");

    // A range starting past the page's boxes has no rectangle.
    snapshot.ranges.last().start = 7;
    // Page 5 loses its rectangle but endPage still says 5, so the number of rectangles need not
    // match the number of pages.
    EXPECT_EQ(PdfReaderScreen::_buildLocationData(snapshot).toStdString(),
              R"({"v":1,"kind":"pdf","startPage":4,"endPage":5,"rects":[[4,20.0,700.0,38.0,688.0]],"snippet":"cd\nab"})");
}

TEST(PdfLocationDataTest, FallbackHasAnEmptyBoxOnTheStartPageOrNoneWithoutPages)
{
    // Without page text there are no boxes to measure. The start page still gets an entry of
    // zeros, so the location names a page in rects; without a start page even that goes and
    // startPage falls back to 1.
    EXPECT_EQ(PdfReaderScreen::_buildFallbackLocationData(3, 5, QStringLiteral("term")).toStdString(),
              R"({"v":1,"kind":"pdf","startPage":3,"endPage":5,"rects":[[3,0,0,0,0]],"snippet":"term"})");
    EXPECT_EQ(PdfReaderScreen::_buildFallbackLocationData(std::nullopt, 5, QStringLiteral("term")).toStdString(),
              R"({"v":1,"kind":"pdf","startPage":1,"endPage":5,"rects":[],"snippet":"term"})");
}

TEST(PdfLocationDataTest, SnippetIsCutToWholeCharacters)
{
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80"); // two code units
    struct Case
    {
        const char *name;
        QString text;
        int expectedUnits;
    };
    // The limit is 120 code units. With 119 letters the emoji takes units 120 and 121, so a cut at
    // 120 would split it and the whole emoji is dropped, leaving 119. With 118 letters it ends
    // exactly at 120 and stays.
    const QList<Case> cases = {
        {"short", QStringLiteral("short"), 5},
        {"300 characters", QString(300, QLatin1Char('x')), 120},
        {"emoji across the cut", QString(119, QLatin1Char('x')) + emoji + QStringLiteral("tail"), 119},
        {"emoji ending at the cut", QString(118, QLatin1Char('x')) + emoji + QStringLiteral("tail"), 120},
    };
    for (const Case &c : cases) {
        const QString snippet = PdfReaderScreen::_snippetOf(c.text);
        EXPECT_EQ(snippet.size(), c.expectedUnits) << c.name;
        // A high surrogate at the end would be the first half of a split character, which is not
        // valid text to store.
        EXPECT_FALSE(snippet.back().isHighSurrogate()) << c.name;
    }
}

// --- menu actions ------------------------------------------------------------------------------

TEST_F(PdfReaderSelectionTest, SelectionOverThreePagesMakesOneHighlightWithItsLocation)
{
    open(6);
    // The selection spans pages 4 to 6 but page 5 has no range of its own. The highlight takes its
    // start from the first range and its end from the last, and the location below gets two
    // rectangles.
    select({{fakePageText(4, QStringLiteral("abcd")), 1, 4}, {fakePageText(6, QStringLiteral("efgh")), 0, 2}});
    screen->_handleMenuHighlight(0xFF4CAF50u);
    turns(3);
    const QList<Highlight> highlights = stored();
    ASSERT_EQ(highlights.size(), 1);
    EXPECT_EQ(highlights[0].startNodeId, QStringLiteral("page_4"));
    EXPECT_EQ(highlights[0].startOffset, 1);
    EXPECT_EQ(highlights[0].endNodeId, QStringLiteral("page_6"));
    EXPECT_EQ(highlights[0].endOffset, 2);
    const auto location = nlohmann::json::parse(record(highlights[0].id).locationData->toStdString());
    EXPECT_EQ(location["startPage"], 4);
    EXPECT_EQ(location["endPage"], 6);
    ASSERT_EQ(location["rects"].size(), 2u);
    EXPECT_EQ(location["rects"][0][0], 4);
    EXPECT_EQ(location["rects"][1][0], 6);
    // The action ends the selection.
    EXPECT_FALSE(coordinator().snapshot().has_value());
    EXPECT_FALSE(screen->isSelectionMenuShown());
}

TEST_F(PdfReaderSelectionTest, LongSelectionStoresAShortSnippet)
{
    open(1);
    const QString text = QString(300, QLatin1Char('w'));
    // The text is 300 characters long and the stored snippet 120, so the menu action has to apply
    // the same cut as _snippetOf.
    select({{fakePageText(1, text), 0, 300}});
    screen->_handleMenuHighlight(HighlightManager::kDefaultColor);
    turns(2);
    ASSERT_EQ(stored().size(), 1);
    const auto location = nlohmann::json::parse(record(stored()[0].id).locationData->toStdString());
    EXPECT_EQ(QString::fromStdString(location["snippet"].get<std::string>()).size(), 120);
}

TEST_F(PdfReaderSelectionTest, RecolouringKeepsNoteAndTextOnceAndReplacesTheId)
{
    open(2);
    select({{fakePageText(1, QStringLiteral("alpha beta")), 0, 5}});
    // With no highlight active, saving a note creates a highlight from the current selection. Its
    // text is characters 0 to 4, "alpha".
    screen->_handleMenuNoteSaved(QStringLiteral("my note"), HighlightManager::kDefaultColor);
    turns(2);
    ASSERT_EQ(stored().size(), 1);
    const Highlight before = stored()[0];

    screen->_handleSingleTap(QPointF()); // nothing there: only clears the dismiss flag
    // With a highlight active, the menu actions work on that one instead of making a new one from
    // a selection. This is why the count below stays at one.
    PdfReaderScreenTestAccess::activate(screen, before);
    screen->_handleMenuHighlight(0xFF2196F3u);
    turns(2);
    ASSERT_EQ(stored().size(), 1);
    const Highlight after = stored()[0];
    // Recolouring stores a replacement under a new id. Code that keeps the old id has to take over
    // the new one, or it points at a highlight that is no longer listed.
    EXPECT_NE(after.id, before.id);
    EXPECT_EQ(after.color, 0xFF2196F3u);
    EXPECT_EQ(after.note, std::optional<QString>(QStringLiteral("my note")));
    EXPECT_EQ(after.text, std::optional<QString>(QStringLiteral("alpha")));
    // The record of the replaced highlight can still be found among those waiting for upload, so
    // the two locations can be compared.
    EXPECT_EQ(record(after.id).locationData, record(before.id).locationData);
}

TEST_F(PdfReaderSelectionTest, AnEmptyNoteRemovesTheNoteAndKeepsTheHighlight)
{
    open(1);
    select({{fakePageText(1, QStringLiteral("alpha beta")), 6, 10}});
    screen->_handleMenuNoteSaved(QStringLiteral("first"), HighlightManager::kDefaultColor);
    turns(2);
    ASSERT_EQ(stored().size(), 1);
    PdfReaderScreenTestAccess::activate(screen, stored()[0]);
    // An empty note removes the note because a highlight is active here. The same call with a mere
    // selection stores nothing, as the next test shows.
    screen->_handleMenuNoteSaved(QString(), HighlightManager::kDefaultColor);
    turns(2);
    ASSERT_EQ(stored().size(), 1);
    EXPECT_EQ(stored()[0].note, std::nullopt);

    // The highlight is read from the store again, because an edit can replace it under another id,
    // as recolouring does.
    PdfReaderScreenTestAccess::activate(screen, stored()[0]);
    screen->_handleMenuDelete();
    turns(2);
    EXPECT_TRUE(stored().isEmpty());
}

// Select, Note, type: the keys reach the note box at once. A blank note is
// not offered to save, and the screen stores nothing for one: a bare
// highlight would pass for a saved note.
TEST_F(PdfReaderSelectionTest, TypingRightAfterNoteReachesTheBoxAndABlankNoteStoresNothing)
{
    open(1);
    screen->activateWindow();
    // Keyboard focus exists only in an active window. Without this wait focusWidget() could be
    // null, and the check on the note box would say nothing about the menu.
    ASSERT_TRUE(QTest::qWaitForWindowActive(screen));
    select({{fakePageText(1, QStringLiteral("alpha beta")), 6, 10}});
    ASSERT_TRUE(waitFor([&] { return screen->selectionMenu() != nullptr; }));
    TextSelectionCtxMenu *menu = screen->selectionMenu();
    auto *note = menu->findChild<QWidget *>(QStringLiteral("action_note"));
    ASSERT_NE(note, nullptr);
    QTest::mouseClick(note, Qt::LeftButton);
    ASSERT_EQ(menu->menuState(), MenuState::note);
    ASSERT_NE(menu->noteSaveButton(), nullptr);

    EXPECT_FALSE(menu->noteSaveButton()->isEnabled());
    // A click on a disabled button has no effect, so this covers the menu's side. The direct call
    // after it covers the screen, which has to refuse a blank note on its own.
    QTest::mouseClick(menu->noteSaveButton(), Qt::LeftButton);
    screen->_handleMenuNoteSaved(QString(), HighlightManager::kDefaultColor);
    turns(2);
    EXPECT_TRUE(stored().isEmpty());
    // The same menu object is still there: refusing the blank note must not close the menu, or the
    // user would have to start again.
    EXPECT_EQ(screen->selectionMenu(), menu);

    QWidget *focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    EXPECT_EQ(focus, menu->noteField()) << focus->metaObject()->className();
    // The keys go to whatever holds the focus, and no click on the box comes first. Sending them
    // to noteField() directly would pass even if the focus had stayed elsewhere.
    QTest::keyClicks(focus, QStringLiteral("typed at once"));
    EXPECT_EQ(menu->noteText(), QStringLiteral("typed at once"));
    ASSERT_TRUE(menu->noteSaveButton()->isEnabled());
    QTest::mouseClick(menu->noteSaveButton(), Qt::LeftButton);
    turns(2);
    ASSERT_EQ(stored().size(), 1);
    EXPECT_EQ(stored()[0].note, std::optional<QString>(QStringLiteral("typed at once")));
}

// --- AI answers ---------------------------------------------------------------------------------

TEST_F(PdfReaderSelectionTest, AnAnswerAboutATermBecomesALookUpAndAGreyMarkAtOnce)
{
    open(3);
    AIConversationSession session(QStringLiteral("s1"), QStringLiteral("page"),
                                  SelectionPosition{QStringLiteral("page_2"), 4, QString(), std::nullopt},
                                  SelectionPosition{QStringLiteral("page_2"), 9, QString(), std::nullopt});
    session.setContextText(QStringLiteral("the <target>gamma</target> ray"));
    // Setting a look-up makes this answer a dictionary entry instead of a note. The spaces around
    // the term are deliberate: the stored term must be trimmed, while the second argument becomes
    // the entry's source.
    session.setDictionaryLookup(QStringLiteral("  gamma "), QStringLiteral("model-x"));
    QCoro::waitFor(screen->_saveAISessionAsNote(&session, QStringLiteral("a letter")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->activeHighlight().has_value(); }, kLoadedMachineWaitMs));

    const QList<DictionaryLookupSyncRecord> lookups = context->dictionaryLookupManager().getLookups(uuid);
    ASSERT_EQ(lookups.size(), 1);
    EXPECT_EQ(lookups[0].term, QStringLiteral("gamma"));
    EXPECT_EQ(lookups[0].source, std::optional<QString>(QStringLiteral("model-x")));
    const auto definition = nlohmann::json::parse(lookups[0].definitionJson->toStdString());
    EXPECT_EQ(definition["definitions"][0]["pos"], "AI");
    const auto contextJson = nlohmann::json::parse(lookups[0].contextJson->toStdString());
    // The marks around the looked-up word are taken out of the stored sentence, leaving plain
    // text.
    EXPECT_EQ(contextJson["sentence"], "the gamma ray");
    EXPECT_EQ(contextJson["startNodeId"], "page_2");

    // A look-up's mark has the id "dict_" followed by the look-up's own id. The prefix tells it
    // from a stored highlight, and a tap cuts off these five characters to find the record again.
    const QString markId = QStringLiteral("dict_") + lookups[0].uuid;
    EXPECT_EQ(screen->activeHighlight()->id, markId);
    EXPECT_EQ(screen->highlightPainter()->activeHighlightId, std::optional<QString>(markId));
    // The mark must reach the painter's list for page 2 without a reload. value() gives an empty
    // list for a page without marks, so the size check covers that case too.
    const QList<Highlight> onPage = screen->highlightPainter()->highlightsByPage().value(2);
    ASSERT_EQ(onPage.size(), 1);
    EXPECT_EQ(onPage[0].color, PdfReaderScreen::kLookupMarkColor);
    // No highlight was written.
    EXPECT_TRUE(stored().isEmpty());
}

TEST_F(PdfReaderSelectionTest, AnAnswerIsSavedAsANoteInDocumentOrderWithTheFallbackLocation)
{
    open(12);
    // Given end first, and page 10 after page 9 (not as text).
    AIConversationSession session(QStringLiteral("s2"), QStringLiteral("page"),
                                  SelectionPosition{QStringLiteral("page_10"), 3, QString(), std::nullopt},
                                  SelectionPosition{QStringLiteral("page_9"), 1, QString(), std::nullopt});
    session.setSelectedText(QStringLiteral("words"));
    QCoro::waitFor(screen->_saveAISessionAsNote(&session, QStringLiteral("the answer")));
    turns(2);
    ASSERT_EQ(stored().size(), 1);
    const Highlight h = stored()[0];
    // Compared as text, "page_10" comes before "page_9" because 1 sorts before 9. That would leave
    // the ends as given, so the order has to come from the page numbers.
    EXPECT_EQ(h.startNodeId, QStringLiteral("page_9"));
    EXPECT_EQ(h.endNodeId, QStringLiteral("page_10"));
    EXPECT_EQ(h.note, std::optional<QString>(QStringLiteral("the answer")));
    EXPECT_EQ(h.color, PdfReaderScreen::kAINoteColor);
    // The session holds positions and text but no character boxes, so the location is the fallback
    // one with a rectangle of zeros on the start page.
    EXPECT_EQ(record(h.id).locationData->toStdString(),
              R"({"v":1,"kind":"pdf","startPage":9,"endPage":10,"rects":[[9,0,0,0,0]],"snippet":"words"})");
    ASSERT_TRUE(screen->activeHighlight().has_value());
    EXPECT_EQ(screen->activeHighlight()->id, h.id);
}

// The side panel deletes a conversation once the screen has kept it: an
// answer the screen cannot keep (no passage; a word explanation without one)
// must fail the save, or the answer is lost with its conversation.
TEST_F(PdfReaderSelectionTest, TheSidePanelsSaveFailsForAnAnswerThatCannotBeKept)
{
    open(3);
    PdfReaderScreenTestAccess::showAIPanel(screen);
    ReaderSidePanel *panel = nullptr;
    // The panel is found as a child of the screen, and the condition also stores it in panel for
    // use after the wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (panel = screen->findChild<ReaderSidePanel *>()) != nullptr; },
                                kLoadedMachineWaitMs));
    ASSERT_TRUE(panel->inputs().onSaveAsNote);
    // Both ways of keeping an answer are tried without a passage, since each has its own path to a
    // store and each must report the failure.
    for (const bool lookUp : {false, true}) {
        SCOPED_TRACE(lookUp ? "look-up" : "note");
        AIConversationSession session(QStringLiteral("s3"), QStringLiteral("page"), std::nullopt, std::nullopt);
        if (lookUp)
            session.setDictionaryLookup(QStringLiteral("gamma"), QStringLiteral("model-x"));
        // awaitOutcome hands a failure back as saved.error, so the test can check it instead of
        // being ended by it.
        const TaskOutcome<void> saved = awaitOutcome(panel->inputs().onSaveAsNote(&session, QStringLiteral("kept?")));
        EXPECT_TRUE(saved.error);
    }
    turns(2);
    EXPECT_TRUE(stored().isEmpty());
    EXPECT_TRUE(context->dictionaryLookupManager().getLookups(uuid).isEmpty());
}

// --- the magnet switch ---------------------------------------------------------------------------

// The switch, shown or not, goes with its screen.
TEST_F(PdfReaderSelectionTest, TraditionalChineseBooksHaveNoMagnetSwitch)
{
    struct Case
    {
        QString language;
        bool shown;
    };
    const auto switches = [] {
        QSet<QWidget *> found;
        // allWidgets() includes hidden widgets, which is needed because the switch exists even for
        // books that do not show it.
        for (QWidget *w : QApplication::allWidgets())
            if (w->objectName() == QLatin1String("pdfMagnetSwitch"))
                found.insert(w);
        return found;
    };
    // The language arrives in several spellings: a tag with a script, a tag with a region and an
    // underscore, or a plain English name. All three Traditional Chinese forms must be recognised,
    // while Simplified Chinese keeps the switch.
    for (const Case &c : QList<Case>{{QStringLiteral("zh-Hant"), false},
                                     {QStringLiteral("zh_TW"), false},
                                     {QStringLiteral("Traditional Chinese"), false},
                                     {QStringLiteral("zh-Hans"), true},
                                     {QStringLiteral("en"), true}}) {
        SCOPED_TRACE(c.language.toStdString());
        // Taken before the book opens, so that the difference afterwards holds just the switch
        // this screen made.
        const QSet<QWidget *> before = switches();
        open(1, c.language);
        EXPECT_EQ(screen->_supportsSmartSelection(), c.shown);
        EXPECT_EQ(screen->progressOverlay()->isExtraWidgetShown(), c.shown);
        QList<QPointer<QWidget>> made;
        for (QWidget *w : switches() - before)
            made << w;
        EXPECT_EQ(made.size(), 1);
        delete screen.data();
        // These pointers become null when their widgets are destroyed, which shows that no switch
        // outlives the screen, including one that was not shown.
        for (const QPointer<QWidget> &w : made)
            EXPECT_TRUE(w.isNull());
    }
}

TEST_F(PdfReaderSelectionTest, SwitchingOnForJapaneseChecksTheTokenizerFirst)
{
    ReaderSettingsManager &settings = context->readerSettingsManager();
    // A known starting value: the check after the toggle works only if the setting was off before
    // it.
    settings.setSmartSelection(false);
    open(1, QStringLiteral("ja"));
    EXPECT_TRUE(screen->_requiresJapaneseTokenizerForSmartSelection());
    // The tokenizer may or may not be installed on the machine running the test, so the expected
    // result is read instead of assumed. Starting from off, the toggle ends on if it is installed
    // and stays off if not.
    const bool installed = QCoro::waitFor(context->dictionaryManager().isJapaneseTokenizerInstalled());
    screen->_onMagnetToggled();
    turns(5);
    // For Japanese the setting changes only after an asynchronous check, so the test gives that
    // time to finish before reading it.
    QTest::qWait(50);
    // Without the tokenizer nothing changes.
    EXPECT_EQ(settings.smartSelectionEnabled(), installed);
    delete screen.data();

    open(1, QStringLiteral("en"));
    EXPECT_FALSE(screen->_requiresJapaneseTokenizerForSmartSelection());
    // The first half leaves the setting on or off depending on the machine, so the second half
    // checks that it flips, not which value it ends on.
    const bool before = settings.smartSelectionEnabled();
    screen->_onMagnetToggled();
    turns(3);
    EXPECT_NE(settings.smartSelectionEnabled(), before);
}

// --- pointer input -------------------------------------------------------------------------------

TEST_F(PdfReaderSelectionTest, AMoveBeyondEightPixelsOverTextStartsADragSelection)
{
    open(1);
    struct Case
    {
        int dx;
        bool selects;
    };
    // The two distances lie on either side of the limit: 9 pixels is a drag, 6 is still a click.
    for (const Case &c : QList<Case>{{9, true}, {6, false}}) {
        const QPoint from = charPoint(1, 1);
        press(from);
        moveTo(from + QPoint(c.dx, 0));
        QTest::qWait(50);
        // Read while the button is still down, since this state belongs to a drag in progress.
        EXPECT_EQ(screen->isDragSelecting(), c.selects) << c.dx;
        release(from + QPoint(c.dx, 0));
        // Token snapping runs on a worker: a selection may take a moment.
        const bool selected =
            QTest::qWaitFor([&] { return coordinator().snapshot().has_value(); }, c.selects ? kLoadedMachineWaitMs : 300);
        // In the case of 6 pixels the wait has to run out. It gives a late selection 300 ms to
        // appear, so that one coming in slowly is not missed.
        EXPECT_EQ(selected, c.selects) << c.dx;
        EXPECT_EQ(coordinator().snapshot().has_value(), c.selects) << c.dx;
        QCoro::waitFor(coordinator().clearSelection());
        // Moves the screen's clock well away from this release, so that the next round's press is
        // not taken as coming just after it.
        clock.advanceMs(1000);
    }
}

TEST_F(PdfReaderSelectionTest, AClickSoonAfterTheReleaseKeepsTheSelectionALaterOneDismissesIt)
{
    open(1);
    struct Case
    {
        int afterMs;
        bool kept;
    };
    // The time limit for keeping the selection lies between the two values: a click 300 ms after
    // the release leaves it alone and one after 400 ms dismisses it.
    for (const Case &c : QList<Case>{{300, true}, {400, false}}) {
        dragOverFirstWord();
        EXPECT_TRUE(QTest::qWaitFor([&] { return screen->isSelectionMenuShown(); }, kLoadedMachineWaitMs)) << c.afterMs;
        EXPECT_NE(screen->selectionMenu(), nullptr);
        clock.advanceMs(c.afterMs);
        click(emptyPoint());
        QTest::qWait(50);
        turns(5);
        EXPECT_EQ(coordinator().snapshot().has_value(), c.kept) << c.afterMs;
        QCoro::waitFor(coordinator().clearSelection());
        clock.advanceMs(1000);
        // The tap is held back in real time, so advancing the fake clock does not release it. Left
        // pending, it could land in the next round.
        QTest::qWait(500); // the viewer's pending single tap
        turns(5);
    }
}

TEST_F(PdfReaderSelectionTest, ARightClickShowsTheMenuAndKeepsTheSelection)
{
    open(1);
    dragOverFirstWord();
    // Puts the right click well past the time in which any click would keep the selection, so that
    // keeping it is due to the button.
    clock.advanceMs(1000);
    click(charPoint(1, 1), Qt::RightButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return screen->isSelectionMenuShown(); }, kLoadedMachineWaitMs));
    EXPECT_TRUE(coordinator().snapshot().has_value());
    EXPECT_NE(screen->selectionMenu(), nullptr);
}

TEST_F(PdfReaderSelectionTest, TheTapThatEndsASelectionDoesNotToggleTheToolbarTheNextDoes)
{
    open(1);
    // The starting state is remembered, so the test holds whether the toolbar begins shown or
    // hidden.
    const bool shown = screen->showFloatingToolbar();
    dragOverFirstWord();
    clock.advanceMs(1000);
    click(emptyPoint());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !coordinator().snapshot().has_value(); }, kLoadedMachineWaitMs));
    QTest::qWait(700); // the single tap arrives after the double-click time
    // The press has already dismissed the selection when the delayed tap arrives, and that same
    // tap must not count a second time as a toolbar toggle. With nothing left to dismiss, the next
    // click toggles it.
    EXPECT_EQ(screen->showFloatingToolbar(), shown);
    clock.advanceMs(1000);
    click(emptyPoint());
    EXPECT_TRUE(QTest::qWaitFor([&] { return screen->showFloatingToolbar() != shown; }, 3000));
}

// --- over real books -------------------------------------------------------------------------------

QByteArray pdfSelFixture(const QString &name)
{
    QFile file(QDir(fixturesRoot()).filePath(QStringLiteral("books/pdf/") + name));
    // A file that cannot be opened gives empty bytes, which callers check for before they open a
    // book with them.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST_F(PdfReaderSelectionTest, TheMenuHangsBesideTheSelectionInEveryTheme)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    const QByteArray bytes = pdfSelFixture(QStringLiteral("pypdf-sample-006-pdflatex-outline.pdf"));
    ASSERT_FALSE(bytes.isEmpty());
    openBytes(bytes);
    for (const QString &theme : {QStringLiteral("light"), QStringLiteral("dark"), QStringLiteral("true_dark_red")}) {
        QCoro::waitFor(context->themeManager().setThemeId(theme));
        turns(5);
        dragOverFirstWord();
        ASSERT_TRUE(QTest::qWaitFor([&] { return screen->selectionMenu() != nullptr; }, kLoadedMachineWaitMs)) << theme.toStdString();
        QTest::qWait(200);
        TextSelectionCtxMenu *menu = screen->selectionMenu();
        // Menu and word are both converted to coordinates of the reading area, as rectangles from
        // different widgets cannot be compared directly.
        const QRect menuRect(menu->mapTo(screen->readingArea(), menu->surfaceRect().topLeft()),
                             menu->surfaceRect().size());
        EXPECT_TRUE(screen->readingArea()->rect().contains(menuRect)) << theme.toStdString();
        // Not over the selected word.
        const QRect word(screen->viewer()->viewport()->mapTo(screen->readingArea(), charPoint(1, 0)),
                         screen->viewer()->viewport()->mapTo(screen->readingArea(), charPoint(1, 3)));
        // The word's rectangle runs between two character centres on one line and is hardly a
        // pixel high. Two pixels are added above and below, and normalized() puts the corners in
        // order if the second point lies higher.
        EXPECT_FALSE(menuRect.intersects(word.normalized().adjusted(0, -2, 0, 2))) << theme.toStdString();
        saveWidgetSnapshot(screen, QStringLiteral("pdf-selection-menu-") + theme);
        QCoro::waitFor(coordinator().clearSelection());
        clock.advanceMs(1000);
        QTest::qWait(500);
    }
}

TEST_F(PdfReaderSelectionTest, VerticalTextTurnsTheMagnifierAndMirrorsTheHandles)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    const QByteArray bytes = pdfSelFixture(QStringLiteral("pdfjs-vertical.pdf"));
    ASSERT_FALSE(bytes.isEmpty());
    openBytes(bytes, QStringLiteral("ja"));
    QFuture<std::optional<PdfPageText>> loading = screen->textCache()->pageText(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return loading.isFinished(); }, 10000));
    const std::optional<PdfPageText> text = loading.result();
    ASSERT_TRUE(text.has_value());
    int vertical = -1;
    // Looks for the first vertical fragment of at least three characters, so that the drag from
    // its first to its third character stays inside it.
    for (const PdfTextFragment &f : text->fragments)
        if (f.direction == QStringLiteral("vrtl") && f.length > 2) {
            vertical = f.start;
            break;
        }
    ASSERT_GE(vertical, 0);
    const QPoint from = charPoint(1, vertical);
    const QPoint to = charPoint(1, vertical + 2);
    press(from);
    // Vertical text runs downwards, so the step that starts the drag goes 9 pixels down instead of
    // across.
    moveTo(from + QPoint(0, 9));
    moveTo(to);
    // Checked before the release, as the magnifier belongs to the drag itself.
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->isMagnifierVertical(); }, kLoadedMachineWaitMs));
    saveWidgetSnapshot(screen, QStringLiteral("pdf-selection-vertical-dragging"));
    release(to);
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->selectionMenu() != nullptr; }, kLoadedMachineWaitMs));
    QTest::qWait(200);
    saveWidgetSnapshot(screen, QStringLiteral("pdf-selection-vertical"));

    // The start handle of a vertical column sits right of its character.
    const QRectF box(10, 10, 20, 20);
    const auto ltr = screen->_buildSelectionHandle({true, box, QStringLiteral("ltr")});
    const auto vrtl = screen->_buildSelectionHandle({true, box, QStringLiteral("vrtl")});
    ASSERT_TRUE(ltr && vrtl);
    // The box runs from 10 to 30. The horizontal start handle must end by 10.5, left of the
    // character, and the vertical one must begin at 29.5 or later, right of it. The half pixel
    // allows for rounding in the shape.
    EXPECT_LE(ltr->shape.boundingRect().right(), box.left() + 0.5);
    EXPECT_GE(vrtl->shape.boundingRect().left(), box.right() - 0.5);
}

// --- taps, drags over pages, placement ---------------------------------------------------------------

TEST_F(PdfReaderSelectionTest, ATappedHighlightIsPaintedActiveAndALookUpMarkOpensTheDictionary)
{
    open(2);
    const QPoint at = charPoint(1, 1);
    // _handleSingleTap takes a position in document coordinates, not in viewer pixels, so the
    // point is converted back first.
    const QPointF document = screen->viewer()->controller().localToDocument(QPointF(at));
    // Written straight to the store, without the screen's menu. The turns after it let the screen
    // take up the change before the tap looks for a highlight.
    context->highlightManager().addHighlight(QStringLiteral("pdf"), QStringLiteral("page_1"), 0,
                                             QStringLiteral("page_1"), 5, HighlightManager::kDefaultColor, uuid,
                                             QStringLiteral("alpha"), std::nullopt, QStringLiteral("a note"), 1);
    turns(2);
    screen->_handleSingleTap(document);
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->selectionMenu() != nullptr; }, kLoadedMachineWaitMs));
    ASSERT_TRUE(screen->activeHighlight().has_value());
    EXPECT_EQ(screen->highlightPainter()->activeHighlightId, std::optional<QString>(screen->activeHighlight()->id));
    EXPECT_NEAR(PdfHighlightPainter::fillColor(HighlightManager::kDefaultColor, true, QStringLiteral("light")).alphaF(),
                0.55, 0.01);
    EXPECT_EQ(screen->selectionMenu()->params().initialNote, std::optional<QString>(QStringLiteral("a note")));
    EXPECT_EQ(screen->selectionMenu()->menuState(), MenuState::main);
    QTest::qWait(200);
    saveWidgetSnapshot(screen, QStringLiteral("pdf-tapped-highlight-with-note"));
    QCoro::waitFor(screen->_dismissSelection());
    // Dismissing has to clear both the screen's active highlight and the painter's copy of its id,
    // or the mark would go on being painted as active.
    EXPECT_FALSE(screen->activeHighlight().has_value());
    EXPECT_EQ(screen->highlightPainter()->activeHighlightId, std::nullopt);

    // A saved look-up over page 2's first word.
    AIConversationSession session(QStringLiteral("s3"), QStringLiteral("page"),
                                  SelectionPosition{QStringLiteral("page_2"), 0, QString(), std::nullopt},
                                  SelectionPosition{QStringLiteral("page_2"), 5, QString(), std::nullopt});
    session.setDictionaryLookup(QStringLiteral("alpha"), QStringLiteral("model-x"));
    QCoro::waitFor(screen->_saveAISessionAsDictionaryLookup(&session, QStringLiteral("first letter")));
    // Saving makes the new mark the active one. Dismissing it first ensures that what is active
    // below comes from the tap.
    QCoro::waitFor(screen->_dismissSelection());
    const QPointF onMark = screen->viewer()->controller().localToDocument(QPointF(charPoint(2, 2)));
    screen->_handleSingleTap(onMark);
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->selectionMenu() != nullptr; }, kLoadedMachineWaitMs));
    EXPECT_TRUE(screen->activeHighlight()->id.startsWith(QStringLiteral("dict_")));
    EXPECT_EQ(screen->selectionMenu()->params().initialMenuState, MenuState::dictionary);
    // mid(5) drops "dict_" and leaves the id of the look-up, which the dictionary page needs to
    // load its record.
    EXPECT_EQ(screen->selectionMenu()->params().dictRecordId, screen->activeHighlight()->id.mid(5));
    // A look-up mark is not a stored highlight, so the menu gets no delete action for it.
    EXPECT_FALSE(screen->selectionMenu()->params().onDelete);
    QTest::qWait(300);
    saveWidgetSnapshot(screen, QStringLiteral("pdf-lookup-mark-dictionary"));
}

// Escape closes the menu on any page, wherever the key lands in the reader,
// as a press outside it does: the selection or the tapped mark goes with it.
TEST_F(PdfReaderSelectionTest, EscapeClosesTheMenuAndTheSelectionOnEveryPage)
{
    open(2);
    AIConversationSession session(QStringLiteral("s4"), QStringLiteral("page"),
                                  SelectionPosition{QStringLiteral("page_2"), 0, QString(), std::nullopt},
                                  SelectionPosition{QStringLiteral("page_2"), 5, QString(), std::nullopt});
    session.setDictionaryLookup(QStringLiteral("alpha"), QStringLiteral("model-x"));
    QCoro::waitFor(screen->_saveAISessionAsDictionaryLookup(&session, QStringLiteral("first letter")));
    // Clears the mark that saving made active, so that the first case starts with nothing selected
    // and nothing active.
    QCoro::waitFor(screen->_dismissSelection());
    struct Case
    {
        const char *name;
        // Run inside the loop, one case at a time. The points are worked out at that moment, from
        // where the page then lies in the viewer.
        std::function<void()> show;
        MenuState page;
        // Where the key goes: the page viewer (a drag leaves the focus
        // there) or the menu.
        bool toMenu;
    };
    const QList<Case> cases{
        {"a dragged word, main page", [&] { dragOverFirstWord(); }, MenuState::main, false},
        {"a tapped look-up, dictionary page",
         [&] { screen->_handleSingleTap(screen->viewer()->controller().localToDocument(QPointF(charPoint(2, 2)))); },
         MenuState::dictionary, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.show();
        // A failed check inside dragOverFirstWord() returns from that helper alone. This one stops
        // the test before a missing menu is used.
        ASSERT_TRUE(QTest::qWaitFor([&] { return screen->selectionMenu() != nullptr; }, kLoadedMachineWaitMs));
        TextSelectionCtxMenu *menu = screen->selectionMenu();
        EXPECT_EQ(menu->menuState(), c.page);
        QTest::keyClick(c.toMenu ? static_cast<QWidget *>(menu) : screen->viewer()->viewport(), Qt::Key_Escape);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !coordinator().snapshot().has_value(); }, kLoadedMachineWaitMs));
        EXPECT_FALSE(screen->isSelectionMenuShown());
        // The menu pointer must be null as well, so nothing may go on using the one fetched before
        // the key.
        EXPECT_EQ(screen->selectionMenu(), nullptr);
        EXPECT_FALSE(screen->activeHighlight().has_value());
        clock.advanceMs(1000);
        turns(5);
    }
}

TEST_F(PdfReaderSelectionTest, ABackwardDragOverAPageBreakSelectsBothEnds)
{
    open(2);
    const QPoint from = charPoint(2, 8);
    const QPoint to = charPoint(1, 6);
    press(from);
    // The drag runs up the page, so its first step goes 12 pixels upwards, past the limit for a
    // click.
    moveTo(from - QPoint(0, 12));
    moveTo(to);
    QTest::qWait(50);
    release(to);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return coordinator().snapshot() && coordinator().snapshot()->ranges.size() == 2 && coordinator().runningSteps() == 0;
    }, kLoadedMachineWaitMs));
    const PdfSelectionSnapshot snapshot = *coordinator().snapshot();
    // The drag began on page 2, yet the snapshot starts on page 1: its ends are in document order,
    // whatever the direction of the drag.
    EXPECT_EQ(snapshot.start.nodeId, QStringLiteral("page_1"));
    EXPECT_EQ(snapshot.end.nodeId, QStringLiteral("page_2"));
    // Whole tokens or single characters, the ends lie around the two points.
    EXPECT_LE(snapshot.start.offset, 6);
    EXPECT_GE(snapshot.end.offset, 8);
}

// A drag that starts a few pixels before a line's first letter, as users
// start one, selects from that letter: on a large title (whose letters'
// centres lie beyond the hit tolerance), on a title over a picture and on a
// typeset heading. A drag from empty space far from text selects nothing
// and leaves the page where it was.
TEST_F(PdfReaderSelectionTest, ADragFromJustBeforeALineSelectsFromItsFirstLetter)
{
    struct Case
    {
        const char *name;
        QByteArray pdf;
        QStringList lines;
    };
    QList<Case> cases = {
        {"titles, one over a picture", titlesPdf(), {QStringLiteral("Theorem 42"), QStringLiteral("Harbour view")}},
    };
    if (fixturesPresent())
        cases.append({"a typeset heading", pdfSelFixture(QStringLiteral("pypdf-sample-026-multicolumn.pdf")),
                      {QStringLiteral("Abstract")}});
    // Over the picture, far from any text: no selection, and the page stays
    // put.
    openBytes(titlesPdf());
    // The viewer's position is kept to show that a drag over empty space does not move the page
    // either.
    const QTransform shownBefore = screen->viewer()->matrix();
    // Page y = 30 is 270 from the top, inside the picture, which reaches from 130 to 280, and well
    // below the title on it.
    const auto farFrom = screen->viewer()->controller().pagePointToDocument(1, QPointF(200, 30));
    const QPoint farPress = screen->viewer()->controller().documentToLocal(*farFrom).toPoint();
    press(farPress);
    moveTo(farPress - QPoint(0, 40));
    moveTo(farPress - QPoint(60, 80));
    release(farPress - QPoint(60, 80));
    turns(10);
    QTest::qWait(50);
    EXPECT_FALSE(screen->isDragSelecting());
    EXPECT_FALSE(coordinator().snapshot().has_value());
    EXPECT_EQ(screen->viewer()->matrix(), shownBefore);

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The first case's PDF is already open from the check above, so only later cases close the
        // screen and open their own.
        if (&c != &cases.first()) {
            delete screen.data();
            openBytes(c.pdf);
        }
        QFuture<std::optional<PdfPageText>> loading = screen->textCache()->pageText(1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return loading.isFinished(); }, kLoadedMachineWaitMs));
        ASSERT_TRUE(loading.result());
        for (const QString &line : c.lines) {
            SCOPED_TRACE(line.toStdString());
            const int first = int(loading.result()->text.indexOf(line));
            ASSERT_GE(first, 0) << loading.result()->text.toStdString();
            // Index of the last character, not one past it: "Theorem 42" has ten characters, so
            // last is first + 9 and charPoint aims at the 2.
            const int last = first + int(line.size()) - 1;
            // One press almost touching the letter and one clearly before it. Both must count as
            // starting on that letter.
            for (const int before : {2, 7}) {
                SCOPED_TRACE(before);
                // Level with the top of the letter, a little to its left.
                const QPoint pressAt = (charBoxPoint(1, first, 0, 0.05) - QPointF(before, 0)).toPoint();
                const QPoint releaseAt = charPoint(1, last);
                press(pressAt);
                moveTo(pressAt + QPoint(9, 0));
                moveTo(releaseAt);
                release(releaseAt);
                ASSERT_TRUE(QTest::qWaitFor(
                    [&] { return coordinator().snapshot() && coordinator().runningSteps() == 0; },
                    kLoadedMachineWaitMs));
                // The whole line has to match exactly. Losing the first letter or gaining a
                // neighbouring word both fail.
                EXPECT_EQ(coordinator().snapshot()->text.toStdString(), line.toStdString());
                EXPECT_TRUE(QTest::qWaitFor([&] { return screen->selectionMenu() != nullptr; }, kLoadedMachineWaitMs));
                QCoro::waitFor(coordinator().clearSelection());
                clock.advanceMs(1000);
            }
        }
    }
}

// On a two-column page a drag from the left column into the right one
// selects in reading order: the rest of the left column, then the right
// column down to the release.
TEST_F(PdfReaderSelectionTest, ADragFromOneColumnIntoTheNextSelectsInReadingOrder)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    const QByteArray bytes = pdfSelFixture(QStringLiteral("pypdf-sample-026-multicolumn.pdf"));
    ASSERT_FALSE(bytes.isEmpty());
    openBytes(bytes);
    QFuture<std::optional<PdfPageText>> loading = screen->textCache()->pageText(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return loading.isFinished(); }, 10000));
    ASSERT_TRUE(loading.result());
    const QString text = loading.result()->text;
    const QString startWords = QStringLiteral("Lorem ipsum dolor");
    const QString endWords = QStringLiteral("ipsum. Morbi");
    const int from = int(text.indexOf(startWords));
    const int to = int(text.indexOf(endWords)) + int(endWords.size()) - 1;
    ASSERT_GE(from, 0);
    ASSERT_GT(to, 0);
    const QPoint pressAt = charPoint(1, from);
    // Aims at the last letter of "Morbi" in the right column, so the selection is expected to end
    // with that word.
    const QPoint releaseAt = charPoint(1, to);
    press(pressAt);
    moveTo(pressAt + QPoint(9, 0));
    moveTo(releaseAt);
    QTest::qWait(50);
    release(releaseAt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return coordinator().snapshot() && coordinator().runningSteps() == 0; }, kLoadedMachineWaitMs));
    const QString selected = coordinator().snapshot()->text;
    EXPECT_TRUE(selected.startsWith(startWords)) << selected.left(80).toStdString();
    EXPECT_TRUE(selected.endsWith(QStringLiteral("Morbi"))) << selected.right(80).toStdString();
    // The right ends alone would not prove reading order. These checks also keep out text from
    // elsewhere on the page and require a phrase from between the two ends.
    EXPECT_FALSE(selected.contains(QStringLiteral("Abstract"))) << selected.toStdString();
    EXPECT_FALSE(selected.contains(QStringLiteral("sample document"))) << selected.toStdString();
    EXPECT_TRUE(selected.contains(QStringLiteral("pellentesque ante"))) << selected.toStdString();
}

// A drag from a table row's first cell to its last selects that row, in the
// order the row reads across, whichever order the engine read the cells in.
// The drag's ends are the row's ends: no snapping needed.
TEST_F(PdfReaderSelectionTest, ADragAcrossOneRowOfATableSelectsThatRow)
{
    // Set before any book opens. With token snapping off, the selection ends exactly at the
    // pressed and released characters, so the row can be compared whole.
    context->readerSettingsManager().setSmartSelection(false);
    struct Case
    {
        const char *name;
        QByteArray pdf;
        int page;
        QStringList row;
    };
    const TestTable japanese = japaneseBudgetTable();
    QList<Case> cases = {
        {"a Japanese budget table", tablePdf(QStringLiteral("Noto Sans CJK JP"), japanese.title, japanese.rows, 14), 1,
         japanese.rows[1]},
    };
    if (fixturesPresent()) {
        cases.append({"a typeset table", pdfSelFixture(QStringLiteral("pypdf-sample-026-multicolumn.pdf")), 3,
                      {"Denmark", "5.8", "42,951", "Copenhagen", "Danish"}});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        delete screen.data();
        openBytes(c.pdf);
        // The jump takes a fraction of the book: page 3 of n is 3 / n, and the only page of a
        // single-page file is 1.0. The page has to be in view before charPoint can give usable
        // viewer positions on it.
        screen->_debouncedProgressJump(double(c.page) / screen->document()->pageCount());
        turns(3);
        QFuture<std::optional<PdfPageText>> loading = screen->textCache()->pageText(c.page);
        ASSERT_TRUE(QTest::qWaitFor([&] { return loading.isFinished(); }, kLoadedMachineWaitMs));
        ASSERT_TRUE(loading.result());
        const QString text = loading.result()->text;
        const int from = int(text.indexOf(c.row.first()));
        const int to = int(text.indexOf(c.row.last())) + int(c.row.last().size()) - 1;
        ASSERT_GE(from, 0);
        ASSERT_GT(to, 0);
        const QPoint pressAt = charPoint(c.page, from);
        const QPoint releaseAt = charPoint(c.page, to);
        press(pressAt);
        moveTo(pressAt + QPoint(9, 0));
        moveTo(releaseAt);
        release(releaseAt);
        ASSERT_TRUE(QTest::qWaitFor([&] { return coordinator().snapshot() && coordinator().runningSteps() == 0; },
                                    kLoadedMachineWaitMs));
        // The cells are expected one to a line, from left to right, with nothing from the rows
        // above or below.
        EXPECT_EQ(coordinator().snapshot()->text.toStdString(), c.row.join('\n').toStdString());
    }
}

TEST_F(PdfReaderSelectionTest, TheMenuGoesAboveOnlyWithoutRoomBelowAndTheHandlesFollowIt)
{
    open(1);
    const double height = screen->viewer()->viewport()->height();
    // A word whose boxes end at viewer row y.
    const auto selectEndingAt = [&](double y) {
        // Goes from a viewer row to the document and then to the page, the reverse of charPoint,
        // so the invented word ends at a chosen distance from the bottom of the view.
        const QPointF document = screen->viewer()->controller().localToDocument(QPointF(40, y));
        const auto pagePoint = screen->viewer()->controller().documentToPagePoint(1, document);
        ASSERT_TRUE(pagePoint.has_value());
        PdfPageText text = fakePageText(1, QStringLiteral("alpha"));
        for (PdfTextRect &r : text.charRects) {
            // Page y grows upwards, so the top of each box is its bottom plus 10. The horizontal
            // positions from fakePageText are kept.
            r.bottom = pagePoint->y();
            r.top = pagePoint->y() + 10;
        }
        select({{text, 0, 5}});
    };
    struct Case
    {
        double bottom;
        bool above;
    };
    // Room below: 8 gap + 60 menu + 12 margin.
    for (const Case &c : QList<Case>{{height - 80 - 2, false}, {height - 80 + 2, true}}) {
        // The menu needs 80 pixels below the word. The first case leaves 82 and it goes below; the
        // second leaves 78 and it goes above. Testing 2 pixels to either side avoids depending on
        // rounding at the limit itself.
        selectEndingAt(c.bottom);
        ASSERT_TRUE(QTest::qWaitFor([&] { return screen->isSelectionMenuShown(); }, kLoadedMachineWaitMs));
        EXPECT_EQ(screen->_isSelectionMenuAbove(), c.above) << c.bottom;
        const PdfSelectionHandleAnchor start{true, QRectF(10, 10, 8, 20), QStringLiteral("ltr")};
        const PdfSelectionHandleAnchor end{false, QRectF(50, 10, 8, 20), QStringLiteral("ltr")};
        // Only one handle moves at a time: with the menu below, the start handle shifts down by
        // 50, and with the menu above, the end handle shifts up by 50.
        EXPECT_EQ(screen->_calcSelectionHandleOffset(start), c.above ? QPointF() : QPointF(0, 50)) << c.bottom;
        EXPECT_EQ(screen->_calcSelectionHandleOffset(end), c.above ? QPointF(0, -50) : QPointF()) << c.bottom;
    }
    QCoro::waitFor(coordinator().clearSelection());
    turns(2);
    // Without a selection there is no menu to place, so the answer returns to false instead of
    // keeping the last case's value.
    EXPECT_FALSE(screen->_isSelectionMenuAbove());
}

} // namespace

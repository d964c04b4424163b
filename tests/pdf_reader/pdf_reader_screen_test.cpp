/*
 * Drives a PDF reader screen from opening to closing and checks what it shows and what it stores.
 * The fixture starts a window context, writes generated PDFs into a temporary documents folder and
 * adds library rows for them. A test then opens a screen on such a file, acts through the screen
 * or its viewer, and reads the row or the preferences back. The screen's delays run on a fake
 * clock that the tests advance by hand, while loading and rendering run in real time and are
 * waited for by polling. Deleting the screen is part of many tests, because closing saves the
 * reading position too.
 */
#include "app/app_shell.h"
#include "app/window_context.h"
#include "core/database/app_database.h"
#include "core/utils/bool_notifier.h"
#include "features/books/book_service.h"
#include "features/books/reading_tracker_service.h"
#include "pdf/pdf_document.h"
#include "pdf/pdf_document_ref.h"
#include "reader_stores/reader_settings_manager.h"
#include "epub/toc_item.h"
#include "features/pdf_reader/pdf_reader_screen.h"
#include "features/reader_chrome/reader_screen_common.h"
#include "features/pdf_reader/pdf_password_dialog.h"
#include "support/widget_snapshot.h"
#include "features/pdf_reader/pdf_viewer.h"
#include "features/pdf_reader/pdf_viewer_controller.h"
#include "features/pdf_reader/pdf_reflow_view.h"
#include "platform/method_channel.h"
#include "platform/preferences_store.h"
#include "services/reader_window_arguments.h"
#include "l10n/app_localizations.h"
#include "services/theme_manager.h"
#include "shared/widgets/copyable_snack_bar.h"
#include "shared/widgets/expandable_details_widget.h"
#include "shared/widgets/item_scroll_controller.h"
#include "shared/widgets/positioned_item_list.h"
#include "support/fake_clock.h"
#include "support/fake_timer_source.h"
#include "support/fixture_books.h"
#include "support/log_collector.h"
#include "support/temp_documents.h"
#include "support/test_pdfs.h"
#include "pdf_reader_screen_test_access.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QThreadPool>
#include <QUuid>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Pages of 300 x 400 pt: black "Page N" on white, and a black bar.
QByteArray pagesPdf(int count)
{
    // The index counts from 0, so the first page reads "Page 1". The bar covers x 20 to 280 and y
    // 200 to 260 in page points; the theme test samples pixels inside it and just above it, so
    // moving the bar means moving those sample points.
    return writePdf(QList<QSizeF>(count, QSizeF(300, 400)), [](QPainter &p, int index) {
        QFont font = p.font();
        font.setPointSize(24);
        p.setFont(font);
        p.setPen(Qt::black);
        p.drawText(QRectF(20, 20, 260, 60), QStringLiteral("Page %1").arg(index + 1));
        p.fillRect(QRectF(20, 200, 260, 60), Qt::black);
    });
}

// At 300 pixels each, two items fill the 600 pixel list of the reflow jump test. With 30 items
// there are 14 from index 16 on, enough content for that item to reach the top edge.
QWidget *tallItem(int index)
{
    auto *label = new QLabel(QString::number(index));
    label->setFixedHeight(300);
    return label;
}

// Members are destroyed in reverse order, so the temporary folder outlives the rest. The timer
// source takes the clock and therefore has to be declared after it.
class PdfReaderScreenTest : public ::testing::Test
{
protected:
    TempDocuments docs;
    std::unique_ptr<QWidget> window;
    // The window is the parent and owns the context. The guarded pointer turns null when the
    // window goes, so it must not be deleted a second time by hand.
    QPointer<WindowContext> context;
    FakeClock clock;
    FakeTimerSource timers{clock};
    QPointer<PdfReaderScreen> screen;

    // Startup finishes asynchronously, so the root widget is polled for up to 20 seconds. A fatal
    // failure here keeps the test body from running with a context that is not ready.
    void SetUp() override
    {
        window = std::make_unique<QWidget>();
        context = new WindowContext({}, nullptr, window.get(), WindowChannels{}, window.get());
        context->main();
        ASSERT_TRUE(QTest::qWaitFor([&] { return context->root() != nullptr; }, 20000));
    }

    // The screen goes first because it was built on the context, which dies with the window. The
    // wait for the thread pool comes last, while the temporary folder still exists, so background
    // work does not run on into the next test. Deleting a screen that a test has already deleted
    // is harmless, since the guarded pointer is then null.
    void TearDown() override
    {
        delete screen.data();
        window.reset();
        QThreadPool::globalInstance()->waitForDone();
    }

    QString writeFile(const QString &uuid, const QString &name, const QByteArray &bytes)
    {
        const QString folder = QDir(docs.documentsFolder()).filePath(QStringLiteral("books/") + uuid);
        QDir().mkpath(folder);
        const QString path = QDir(folder).filePath(name);
        // The file is a local object and closes on return, so the bytes are flushed before the
        // caller hands the path to a reader.
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // A library row for the bytes; answers (uuid, path).
    std::pair<QString, QString> addPdf(const QByteArray &bytes, BooksCompanion others = {},
                                       const QString &title = QStringLiteral("Nine Pages"))
    {
        // A fresh identifier for each call gives every book its own folder and row, so tests that
        // add several books in a loop do not overwrite an earlier one.
        const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString path = writeFile(uuid, QStringLiteral("book.pdf"), bytes);
        context->database()->addBook(BooksCompanion::insert(uuid, title, path, QStringLiteral("pdf"), others));
        return {uuid, path};
    }

    // Reads the database anew on each call, so it shows what was stored and not what the screen
    // holds in memory. The row must exist under the guest owner, as the result is dereferenced
    // unchecked.
    Book row(const QString &uuid) { return *context->database()->getBookByUuid(uuid, QStringLiteral("guest")); }

    // Replaces the fixture's screen pointer without deleting the old screen, so a test that opens
    // several must delete each one first. Pass false for waitForOutline where the contents are not
    // expected to arrive by themselves, as with a file that needs a password or cannot be read.
    PdfReaderScreen *open(const QString &uuid, const QString &path, bool waitForOutline = true)
    {
        screen = new PdfReaderScreen(*context, path, uuid, true);
        // The fake timers go in before the screen is shown, so that delays begun while it opens
        // already follow the test's clock.
        PdfReaderScreenTestAccess::useTimers(screen, &timers);
        screen->resize(600, 800);
        screen->show();
        if (waitForOutline) {
            // A non-fatal check, because the fatal kind returns without a value and cannot be used
            // in a function that returns a pointer.
            EXPECT_TRUE(QTest::qWaitFor([&] { return screen->tocAdapter().has_value(); }, 20000));
        }
        return screen;
    }

    // Work that posts further work may need another pass of the event loop, so callers state how
    // many passes they want instead of waiting for a condition.
    void turns(int count)
    {
        for (int i = 0; i < count; ++i)
            QCoreApplication::processEvents();
    }
};

// --- opening and the reading position --------------------------------------------

TEST_F(PdfReaderScreenTest, OpensAtThePageOfTheSavedProgress)
{
    struct Case
    {
        double progress;
        int pages;
        int page;
    };
    // Progress is a fraction of the page count. Half of 9 pages is 4.5 and must open page 5; 0.0
    // must still open page 1, as there is no page 0; a third of 9 gives page 3.
    for (const Case c : {Case{0.0, 9, 1}, Case{0.5, 9, 5}, Case{1.0, 9, 9}, Case{1.0 / 3, 9, 3}}) {
        SCOPED_TRACE(c.progress);
        BooksCompanion others;
        others.progress = c.progress;
        const auto [uuid, path] = addPdf(pagesPdf(c.pages), others);
        open(uuid, path);
        EXPECT_EQ(screen->currentPageKey(), "reader-content");
        EXPECT_EQ(screen->viewer()->controller().currentPageNumber(), c.page);
        EXPECT_EQ(screen->pageLabel(), QStringLiteral("Page %1 of %2").arg(c.page).arg(c.pages));
        // Opening writes no progress, only the last read time.
        EXPECT_DOUBLE_EQ(row(uuid).progress, c.progress);
        EXPECT_TRUE(row(uuid).lastReadAt.has_value());
        // Closing saves the page on screen, which opens the same page again.
        delete screen.data();
        // Closing replaces the stored fraction with page divided by count: 0.5 becomes 5/9 and 0.0
        // becomes 1/9. Multiplied by 9 again, these give pages 5 and 1.
        EXPECT_DOUBLE_EQ(row(uuid).progress, double(c.page) / c.pages);
    }
}

// A novel's reader window opened as the program opens it (a window of its
// own, the theme from the stored settings, at the saved page) draws the page
// on screen in the theme: full pages of a word processor's text, light on
// dark in the dark theme and dark on light in the light one.
TEST_F(PdfReaderScreenTest, AReopenedNovelPageIsDrawnInTheStoredTheme)
{
    const int pages = 234;
    const QByteArray novel = writePdf(QList<QSizeF>(pages, QSizeF(595, 842)), [](QPainter &p, int index) {
        QFont font(QStringLiteral("DejaVu Serif"));
        font.setPixelSize(12);
        p.setFont(font);
        p.setPen(Qt::black);
        p.drawText(QRectF(0, 30, 595, 20), Qt::AlignCenter, QString::number(index + 1));
        QString text;
        // The phrase has seven words, so word % 7 picks sections 0 to 6 in turn, and the empty
        // section after the trailing space is never taken. 700 words make 100 repeats of the
        // phrase.
        for (int word = 0; word < 700; ++word)
            text += QStringLiteral("she had been in the drawing room ").section(QLatin1Char(' '), word % 7, word % 7)
                    + QLatin1Char(' ');
        p.drawText(QRectF(56, 60, 483, 740), Qt::TextWordWrap, text);
    });
    BooksCompanion others;
    others.progress = 120.0 / pages;
    const auto [uuid, path] = addPdf(novel, others, QStringLiteral("A Novel"));
    for (const bool dark : {true, false}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        // Stored before the new context is started, because the reader window has to find its
        // theme in the database and not inherit it from the fixture's context.
        context->database()->saveSetting(QStringLiteral("appTheme"), dark ? QStringLiteral("dark") : QStringLiteral("light"));
        ReaderWindowArguments arguments;
        arguments.bookUuid = uuid;
        arguments.filePath = path;
        arguments.format = QStringLiteral("pdf");
        arguments.title = QStringLiteral("A Novel");
        QWidget readerWindow;
        readerWindow.resize(1040, 640);
        auto *reader = new WindowContext({QStringLiteral("multi_window"), QStringLiteral("7"), arguments.toJson()},
                                         nullptr, &readerWindow, WindowChannels{}, &readerWindow);
        readerWindow.show();
        reader->main();
        PdfReaderScreen *opened = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                // Until startup is done the root may be null or another widget. qobject_cast gives
                // null in both cases, so the poll can run from the first moment, and the last
                // successful poll leaves the found screen in opened.
                auto *shell = qobject_cast<AppShell *>(reader->root());
                opened = shell ? qobject_cast<PdfReaderScreen *>(shell->currentPage()) : nullptr;
                return opened && opened->viewer()->controller().currentPageNumber() == 120
                       && opened->viewer()->visiblePagesReady();
            },
            20000));
        PdfViewer *viewer = opened->viewer();
        const QImage shot = viewer->viewport()->grab().toImage();
        // Index 119 is page 120. The page's rectangle is mapped into viewport pixels and cut to
        // the grabbed image, so the loops below read no pixel outside it when the page is larger
        // than the window.
        const QRect page = viewer->matrix().mapRect(viewer->pageRects()[119]).toAlignedRect() & shot.rect();
        ASSERT_FALSE(page.isEmpty());
        double sum = 0;
        for (int y = page.top(); y <= page.bottom(); y += 2)
            for (int x = page.left(); x <= page.right(); x += 2)
                sum += qGray(shot.pixel(x, y));
        // Stepping by 2 visits (n + 1) / 2 rows or columns: a height of 5 visits offsets 0, 2 and
        // 4, which is 3, and a height of 4 visits 2.
        const double mean = sum / (((page.height() + 1) / 2) * ((page.width() + 1) / 2));
        // Gray runs from 0 to 255. Text pulls the mean away from pure black or white, so the
        // limits leave room for it and still keep a gap between the two themes.
        if (dark)
            EXPECT_LT(mean, 100) << "the page is light in the dark theme";
        else
            EXPECT_GT(mean, 160) << "the page is dark in the light theme";
        // The context is also a child of the local window. Deleting it here detaches it from that
        // parent, so the window's own destructor does not delete it again.
        delete reader;
    }
}

TEST_F(PdfReaderScreenTest, PageChangesSaveAfterTwoSecondsOfRestAndOnClose)
{
    BooksCompanion others;
    others.progress = 3.0 / 9;
    const auto [uuid, path] = addPdf(pagesPdf(9), others);
    open(uuid, path);
    // Counts saves through the signal, because a repeated write of the same value could not be
    // seen in the row.
    int writes = 0;
    QObject::connect(screen, &PdfReaderScreen::progressSaved, screen, [&] { ++writes; });
    // 3 → 4 → 3 within 2 s: page 3 is stored already.
    screen->viewer()->controller().goToPage(4, false);
    clock.advanceMs(1000);
    screen->viewer()->controller().goToPage(3, false);
    // Goes past two seconds counted from the second page change, so a pending save would have
    // fired by now. The count stays at 0 because the page at rest equals the stored one.
    clock.advanceMs(2500);
    EXPECT_EQ(writes, 0);
    EXPECT_DOUBLE_EQ(row(uuid).progress, 3.0 / 9);

    screen->viewer()->controller().goToPage(6, false);
    // One millisecond short of the delay, then exactly on it, which pins the wait at 2000 ms after
    // the last change.
    clock.advanceMs(1999);
    EXPECT_EQ(writes, 0);
    clock.advanceMs(1);
    EXPECT_EQ(writes, 1);
    EXPECT_DOUBLE_EQ(row(uuid).progress, 6.0 / 9);

    // Closed 1 s after a change: the page is saved all the same.
    screen->viewer()->controller().goToPage(8, false);
    clock.advanceMs(1000);
    // No timer is left to fire here: the clock stands still, so the write has to come from the
    // destructor.
    delete screen.data();
    EXPECT_DOUBLE_EQ(row(uuid).progress, 8.0 / 9);
}

TEST_F(PdfReaderScreenTest, AOnePageDocumentSavesOne)
{
    const auto [uuid, path] = addPdf(pagesPdf(1));
    open(uuid, path);
    EXPECT_EQ(screen->currentPage(), 1);
    // No page is ever turned here, so the save has to follow from the opening alone. Page 1 of 1
    // gives 1.0.
    clock.advanceMs(2000);
    EXPECT_DOUBLE_EQ(row(uuid).progress, 1.0);
}

// The screen's held row is older than what another window wrote: the save
// writes its column only.
TEST_F(PdfReaderScreenTest, AProgressSaveKeepsATitleChangedMeanwhile)
{
    const auto [uuid, path] = addPdf(pagesPdf(9));
    open(uuid, path);
    {
        // A second connection plays the other window. Its block ends before the screen saves, so
        // the rename is complete and the connection is closed by then.
        AppDatabase other(AppDatabase::openConnection());
        BooksCompanion fields;
        fields.title = QStringLiteral("Renamed in the library");
        ASSERT_TRUE(other.updateBookFields(uuid, QStringLiteral("guest"), fields));
    }
    screen->viewer()->controller().goToPage(7, false);
    clock.advanceMs(2000);
    // Both columns are checked after the save. Had the screen written back the whole row it
    // loaded, the title would have returned to "Nine Pages".
    EXPECT_DOUBLE_EQ(row(uuid).progress, 7.0 / 9);
    EXPECT_EQ(row(uuid).title, "Renamed in the library");
    // Closing saves by a path of its own, so the title is checked once more afterwards.
    delete screen.data();
    EXPECT_EQ(row(uuid).title, "Renamed in the library");
}

TEST_F(PdfReaderScreenTest, WithoutABookRowThePagesShowAndNothingIsSaved)
{
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The file is written without a library row, so the screen has no title to show and falls back
    // to the file name.
    const QString path = writeFile(uuid, QStringLiteral("loose.pdf"), pagesPdf(9));
    open(uuid, path, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->document() != nullptr; }, 20000));
    EXPECT_EQ(screen->currentPageKey(), "reader-content");
    EXPECT_EQ(screen->windowTitleText(), "loose.pdf");
    EXPECT_EQ(screen->window()->windowTitle(), "loose.pdf");
    screen->viewer()->controller().goToPage(4, false);
    // Longer than the two second delay, so both the timed save and the one on closing get their
    // chance. Neither may create a row for the unknown book.
    clock.advanceMs(3000);
    delete screen.data();
    EXPECT_FALSE(context->database()->getBookByUuid(uuid, QStringLiteral("guest")).has_value());
}

TEST_F(PdfReaderScreenTest, TheWindowIsTitledFromTheRowAndAFailureIsLogged)
{
    const auto [uuid, path] = addPdf(pagesPdf(2), {}, QStringLiteral("A Row Title"));
    open(uuid, path);
    EXPECT_EQ(screen->window()->windowTitle(), "A Row Title");

    // Two ends of the same channel name are linked in memory, so a call made on app arrives at the
    // handler set on host.
    MethodChannel host(QStringLiteral("quorvel/window_control"));
    MethodChannel app(QStringLiteral("quorvel/window_control"));
    MethodChannel::link(host, app);
    QVariant asked;
    // The call is taken by value because the handler is a coroutine, whose frame then owns its
    // argument. asked is captured by reference and lives until the end of the test.
    host.setMethodCallHandler([&](MethodCall call) -> QCoro::Task<MethodResult> {
        asked = call.arguments;
        co_return MethodResult::error(QStringLiteral("busy"), QStringLiteral("no window"));
    });
    // Collecting starts before the call, so the message cannot slip by. The answer comes back
    // asynchronously, hence the poll for it.
    LogCollector log;
    updateReaderWindowTitle(screen, &app, true, QStringLiteral("A Row Title"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.contains("Failed to set window title: no window"); }, 5000));
    EXPECT_EQ(asked.toMap().value(QStringLiteral("title")).toString(), "A Row Title");
}

// --- lifecycle ----------------------------------------------------------------------

TEST_F(PdfReaderScreenTest, StartAndDisposalRunInOrder)
{
    const auto [uuid, path] = addPdf(pagesPdf(3));
    open(uuid, path);
    // Lets start steps that were put off to a later turn finish before the list is compared.
    turns(2);
    // Compared as a whole list: adding, dropping or moving a start step in the screen needs the
    // same change here, and likewise for the disposal list below.
    EXPECT_EQ(screen->startSteps(), QStringList({"notifiers", "document", "toolbar+title", "listeners", "aiSessions",
                                                 "book", "preferences", "session"}));
    EXPECT_EQ(context->readingTracker().sessionBookUuid(), uuid);
    QStringList disposal;
    // The callback runs while the screen is being deleted. It writes to a local of the test, which
    // outlives that delete.
    screen->onDisposeStep = [&](const QString &step) { disposal << step; };
    delete screen.data();
    EXPECT_EQ(disposal, QStringList({"storeListeners", "viewerListener", "selectionCoordinator", "saveProgress",
                                     "endSession", "notifiers", "reflowTimer", "documentRef"}));
    EXPECT_FALSE(context->readingTracker().sessionBookUuid().has_value());
}

TEST_F(PdfReaderScreenTest, ServicesAreBuiltOnceAndDroppedWhenTheDocumentCloses)
{
    const auto [uuid, path] = addPdf(pagesPdf(3));
    open(uuid, path);
    EXPECT_EQ(screen->servicesBuildCount(), 1);
    // A repeated report of the document already open must keep the existing services, so the count
    // stays at 1.
    PdfReaderScreenTestAccess::reportDocumentAgain(screen);
    EXPECT_EQ(screen->servicesBuildCount(), 1);
    EXPECT_NE(screen->textCache(), nullptr);
    EXPECT_NE(screen->ocrService(), nullptr);
    EXPECT_NE(screen->reflowCache(), nullptr);
    EXPECT_NE(screen->selectionCoordinator(), nullptr);
    EXPECT_NE(screen->highlightPainter(), nullptr);

    PdfReaderScreenTestAccess::closeDocument(screen);
    EXPECT_EQ(screen->textCache(), nullptr);
    EXPECT_EQ(screen->ocrService(), nullptr);
    EXPECT_EQ(screen->reflowCache(), nullptr);
    EXPECT_EQ(screen->selectionCoordinator(), nullptr);
    EXPECT_EQ(screen->highlightPainter(), nullptr);
    EXPECT_FALSE(screen->tocAdapter().has_value());
    // Opened again: built anew.
    PdfReaderScreenTestAccess::reportDocumentAgain(screen);
    // The count runs over the life of the screen and is not reset by closing: one build before the
    // close and one after make 2.
    EXPECT_EQ(screen->servicesBuildCount(), 2);
}

TEST_F(PdfReaderScreenTest, CustomContentsEntriesGetTheirPage)
{
    TocItem good;
    good.title = QStringLiteral("Twelve");
    // The page number is read out of the path, here 12. The second entry has "x" in that place, so
    // no page can be read and the entry is to be left out, not listed without a target.
    good.path = QStringLiteral("custom_page_12_ab");
    good.isUserCreated = true;
    TocItem bad = good;
    bad.path = QStringLiteral("custom_page_x_1");
    BooksCompanion others;
    others.customTocJson = encodeCustomTocItems({good, bad});
    const auto [uuid, path] = addPdf(pagesPdf(20), others);
    open(uuid, path);
    std::optional<int> page12;
    bool badListed = false;
    for (const auto &[entry, destination] : screen->tocAdapter()->destinations()) {
        // A missing destination leaves page12 empty, so the comparison below fails cleanly instead
        // of dereferencing null.
        if (entry == "custom_page_12_ab" && destination)
            page12 = destination->pageNumber;
        badListed = badListed || entry == "custom_page_x_1";
    }
    EXPECT_EQ(page12, 12);
    EXPECT_FALSE(badListed);
}

// --- passwords and failures -----------------------------------------------------------

TEST_F(PdfReaderScreenTest, APasswordIsAskedUntilRightOrCancelled)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    QFile fixture(QDir(fixturesRoot()).filePath(QStringLiteral("books/pdf/pypdf-sample-005-libreoffice-writer-password.pdf")));
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    const QByteArray bytes = fixture.readAll();
    struct Case
    {
        const char *name;
        QStringList answers; // empty: Cancel
        bool opens;
        const char *theme = "light";
    };
    for (const Case &c : {Case{"right", {"openpassword"}, true}, Case{"wrong then right", {"nope", "openpassword"}, true},
                          Case{"wrong then right, dark", {"nope", "openpassword"}, true, "dark"},
                          Case{"cancelled", {""}, false}}) {
        SCOPED_TRACE(c.name);
        // Waited for before the screen is built, so that the dialog and its snapshot already have
        // the theme of the case.
        QCoro::waitFor(context->themeManager().setThemeId(QString::fromLatin1(c.theme)));
        const auto [uuid, path] = addPdf(bytes, {}, QStringLiteral("Writer Sample"));
        open(uuid, path, false);
        bool afterWrong = false;
        for (const QString &answer : c.answers) {
            PdfPasswordDialog *dialog = nullptr;
            // Looks for a visible dialog on each poll. One that was answered before may still be a
            // child of the screen, and taking it would send the next answer to the wrong dialog.
            ASSERT_TRUE(QTest::qWaitFor([&] {
                for (PdfPasswordDialog *d : screen->findChildren<PdfPasswordDialog *>())
                    if (d->isVisible())
                        dialog = d;
                return dialog != nullptr;
            }, 20000));
            // Named by the book, not by the stored file; a wrong answer is said to be wrong.
            EXPECT_EQ(dialog->windowTitle(), "Writer Sample");
            EXPECT_EQ(dialog->wrongPasswordLabel()->isVisibleTo(dialog), afterWrong);
            EXPECT_EQ(dialog->wrongPasswordLabel()->text(), "Wrong password");
            if (afterWrong)
                saveWidgetSnapshot(dialog, QStringLiteral("pdf-password-wrong-") + QString::fromLatin1(c.theme));
            EXPECT_EQ(dialog->field()->echoMode(), QLineEdit::Password);
            if (answer.isEmpty()) {
                dialog->cancelButton()->click();
            } else {
                dialog->field()->setText(answer);
                dialog->confirmButton()->click();
            }
            // Set for the next round: after "nope" the following dialog must show the wrong
            // password label, while the first one must not.
            afterWrong = answer != QStringLiteral("openpassword");
        }
        // The last answer is handled asynchronously. Leaving the loading page is the sign that the
        // screen has decided between content and error.
        ASSERT_TRUE(QTest::qWaitFor([&] { return screen->currentPageKey() != "loading"; }, 20000));
        if (c.opens) {
            EXPECT_EQ(screen->currentPageKey(), "reader-content");
            EXPECT_GT(screen->document()->pageCount(), 0);
        } else {
            // Cancelling ends on the error page with the password message and a way back, not on
            // an endless loading page.
            EXPECT_EQ(screen->currentPageKey(), "reader-error");
            EXPECT_EQ(screen->errorMessage(), PdfDocumentRef::passwordProtectedMessage());
            EXPECT_NE(screen->findChild<QPushButton *>(QStringLiteral("goBackButton")), nullptr);
        }
        delete screen.data();
    }
}

// A library PDF whose file no longer reads as one says that the library's
// copy is damaged, names the book and the file and the way on; the engine's
// text is behind "Show technical details".
TEST_F(PdfReaderScreenTest, ADamagedFileShowsTheErrorPage)
{
    // The first line looks like a PDF header, but nothing after it can be parsed as a document, so
    // loading must fail.
    const auto [uuid, path] = addPdf(QByteArray("%PDF-1.4\nthis is not a PDF\n"), {}, QStringLiteral("Outline sample"));
    LogCollector log;
    open(uuid, path, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->currentPageKey() == "reader-error"; }, 20000));
    EXPECT_TRUE(log.contains("PDF load error: Could not open this PDF: "));
    const AppLocalizations &l10n = AppLocalizations::english();
    EXPECT_EQ(screen->errorMessage(), l10n.fileDamagedCannotRead(QStringLiteral("Outline sample")) + QStringLiteral("\n")
                                          + l10n.fileDamagedWayOn(path));
    // The way on keeps the book's highlights and notes: opening its original
    // file mends the copy; removing the book would lose them.
    EXPECT_FALSE(screen->errorMessage().contains(l10n.deleteBookPermanentlyMenu())) << screen->errorMessage().toStdString();
    EXPECT_TRUE(screen->errorMessage().contains(QStringLiteral("original file"))) << screen->errorMessage().toStdString();
    auto *details = screen->findChild<_ExpandableDetailsWidget *>();
    ASSERT_NE(details, nullptr);
    EXPECT_TRUE(details->detailsLabel()->text().startsWith(QStringLiteral("Could not open this PDF: ")));
}

// --- messages -----------------------------------------------------------------------------

TEST_F(PdfReaderScreenTest, AMissingTokenizerTurnsSmartSelectionOffOnce)
{
    const auto [uuid, path] = addPdf(pagesPdf(2));
    open(uuid, path);
    // Switched on first, so that the check below shows the call turning it off and not merely a
    // default.
    context->readerSettingsManager().setSmartSelection(true);
    screen->_onMissingJapaneseTokenizer();
    EXPECT_FALSE(context->readerSettingsManager().smartSelectionEnabled());
    CopyableSnackBar *bar = CopyableSnackBar::current(screen);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->message(), "Japanese snap selection was turned off because tokenizer files are missing.");
    EXPECT_EQ(bar->displayDurationMs(), 2000);
    // The first bar has to be gone before the second call, or the null check at the end would find
    // the old message instead of proving that no new one came.
    bar->dismiss();
    turns(2);
    screen->_onMissingJapaneseTokenizer();
    EXPECT_EQ(CopyableSnackBar::current(screen), nullptr);
}

TEST_F(PdfReaderScreenTest, APageWithoutTextWarnsOncePerScreen)
{
    // The pages have something drawn on them but no text, which is what a scanned page looks like
    // to text selection.
    const QByteArray blank = writePdf({QSizeF(300, 400), QSizeF(300, 400)}, [](QPainter &p, int) {
        p.fillRect(QRectF(20, 20, 100, 100), Qt::gray);
    });
    const auto [uuid, path] = addPdf(blank);
    open(uuid, path);
    // The point is in the viewer's document coordinates, where the page rectangles lie, and not in
    // widget pixels.
    const QPointF onPage1 = screen->viewer()->controller().pageRects().first().center();
    QCoro::waitFor(screen->_maybeWarnNoTextLayer(onPage1));
    EXPECT_TRUE(screen->noTextWarningShown());
    CopyableSnackBar *bar = CopyableSnackBar::current(screen);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->message(), "This page has no selectable text.");
    bar->dismiss();
    turns(2);
    QCoro::waitFor(screen->_maybeWarnNoTextLayer(onPage1));
    EXPECT_EQ(CopyableSnackBar::current(screen), nullptr);
}

// --- view modes and preferences ------------------------------------------------------------

// Reflow stored on, the book at page 17: the reflow view shows page 17 at
// the top; a scroll to page 10 is saved after 400 ms of rest; switching off
// shows that page in the viewer.
TEST_F(PdfReaderScreenTest, ReflowStartsAtTheSavedPageAndCarriesThePageBack)
{
    // Stored before the screen is built, because the mode is checked right after construction,
    // before the screen is shown. The key ends in the owner's name.
    context->preferences().setBool(QStringLiteral("pdf_reflow_mode__owner__guest"), true);
    BooksCompanion others;
    others.progress = 17.0 / 30;
    const auto [uuid, path] = addPdf(pagesPdf(30), others);
    // Built by hand instead of through open(), so that the mode can be checked between
    // construction and showing.
    screen = new PdfReaderScreen(*context, path, uuid, true);
    PdfReaderScreenTestAccess::useTimers(screen, &timers);
    EXPECT_TRUE(screen->isReflowMode());
    screen->resize(600, 800);
    screen->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->isOutlineLoaded(); }, 20000));
    // Gives the jump to the saved page its full eleven turns, the span tested on its own below.
    turns(11);
    ASSERT_NE(screen->reflowView(), nullptr);
    EXPECT_FALSE(screen->viewer()->isVisible());
    PositionedItemList *list = screen->reflowView()->list();
    // List indexes count from 0, so page 17 is item 16, and the jump to 9 further down means page
    // 10.
    EXPECT_EQ(list->anchorIndex(), 16);
    EXPECT_EQ(screen->currentPage(), 17);

    // The reader scrolls to page 10; 400 ms of rest later it is saved.
    screen->reflowScrollController()->jumpTo(9);
    turns(3);
    EXPECT_EQ(screen->currentPage(), 10);
    // 399 ms must leave the old value and one more must write the new one, which pins the rest
    // time at 400 ms.
    clock.advanceMs(399);
    EXPECT_DOUBLE_EQ(row(uuid).progress, 17.0 / 30);
    clock.advanceMs(1);
    EXPECT_DOUBLE_EQ(row(uuid).progress, 10.0 / 30);
    EXPECT_EQ(screen->pageLabel(), "Page 10 of 30");
    // Leaving the mode removes the reflow view and stores the choice. The viewer's move to page 10
    // may take some turns, so it is polled for.
    screen->_toggleReflowMode(false);
    EXPECT_FALSE(screen->isReflowMode());
    EXPECT_EQ(screen->reflowView(), nullptr);
    EXPECT_TRUE(screen->viewer()->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return screen->viewer()->controller().currentPageNumber() == 10; }, 5000));
    EXPECT_EQ(context->preferences().getBool(QStringLiteral("pdf_reflow_mode__owner__guest")), false);
}

// The jump gives the reflow list eleven turns to appear.
TEST_F(PdfReaderScreenTest, TheReflowJumpWaitsElevenTurnsForTheList)
{
    const auto [uuid, path] = addPdf(pagesPdf(30));
    open(uuid, path);
    struct Case
    {
        int attachAtTurn;
        int anchor;
    };
    // A list that appears on turn 5 or 10 is still moved to item 16. On turn 11 the jump has given
    // up, and the list stays at item 0.
    for (const Case c : {Case{5, 16}, Case{10, 16}, Case{11, 0}}) {
        SCOPED_TRACE(c.attachAtTurn);
        PositionedItemList list;
        list.setItemBuilder(tallItem);
        list.setItemCount(30);
        list.resize(400, 600);
        bool attached = false;
        // The wait for the list and the chain below start in the same turn, so their counts run
        // side by side. Pumping events in between would shift the limit.
        PdfReaderScreenTestAccess::jumpReflowListWhenAttached(screen, 16);
        // A chain of turns started in the same turn; the list appears on
        // the given one.
        auto step = std::make_shared<std::function<void(int)>>();
        *step = [&, step](int turn) {
            if (turn == c.attachAtTurn) {
                list.setItemScrollController(screen->reflowScrollController());
                attached = true;
                return;
            }
            // A zero timer runs on a later pass of the event loop, so each link of the chain takes
            // one turn.
            QTimer::singleShot(0, screen, [step, turn] { (*step)(turn + 1); });
        };
        QTimer::singleShot(0, screen, [step] { (*step)(1); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return attached; }, 20000));
        // Longer than the eleven turns, so the jump has either happened or been dropped before the
        // anchor is read.
        turns(20);
        EXPECT_EQ(list.anchorIndex(), c.anchor);
        // The list is local to this pass, so it is detached from the screen's controller before it
        // is destroyed. Clearing the function afterwards breaks a cycle, as it holds a shared
        // pointer to itself and would otherwise never be freed.
        list.setItemScrollController(nullptr);
        *step = nullptr;
    }
}

TEST_F(PdfReaderScreenTest, InLockModeSmallPinchesSnapBackAndLargerOnesUnlock)
{
    const auto [uuid, path] = addPdf(pagesPdf(9));
    open(uuid, path);
    PdfViewer *viewer = screen->viewer();
    PdfViewerController &controller = viewer->controller();
    ASSERT_TRUE(screen->isLockMode());
    // Taken before any gesture, as the reference that later positions are compared with.
    const QTransform fit = *controller.calcMatrixForFitWidth(controller.currentPageNumber());
    viewer->onScaleStart();
    // A change of 3 percent counts as a slip of the fingers and is undone at the end of the
    // gesture, while 6 percent below unlocks. The limit lies somewhere between them and is not
    // pinned here.
    viewer->onScaleUpdate(1.03);
    viewer->onScaleEnd();
    EXPECT_TRUE(screen->isLockMode());
    EXPECT_EQ(controller.matrix(), fit);

    viewer->onScaleStart();
    viewer->onScaleUpdate(1.06);
    // The lock has to fall during the update, before the gesture ends, and in the viewer's own
    // flag as well as in the screen's.
    EXPECT_FALSE(screen->isLockMode());
    EXPECT_FALSE(viewer->lockMode());
    viewer->onScaleEnd();
    // The factor is relative to the scale at the start of the gesture, so the result is the fit
    // scale times 1.06.
    EXPECT_NEAR(controller.matrix().m11(), fit.m11() * 1.06, 1e-6);

    // A mouse held down selects text: the page stays where it was.
    PdfPointerEvent down;
    down.phase = PdfPointerPhase::down;
    // Qt reports a mouse as the Generic pointer type; a finger would be Finger.
    down.pointerType = QPointingDevice::PointerType::Generic;
    down.buttons = Qt::LeftButton;
    viewer->onPointer(down);
    EXPECT_FALSE(viewer->panEnabled);
    EXPECT_FALSE(viewer->scaleEnabled);
    const QTransform before = controller.matrix();
    viewer->onScaleStart();
    // Moves the page as a drag would. The matrix is copied first because translate() changes the
    // object it is called on, and before must stay as it was. The next update has to put the old
    // matrix back and ignore the factor 1.2.
    controller.goToMatrix(QTransform(before).translate(0, -40), 0);
    viewer->onScaleUpdate(1.2);
    EXPECT_EQ(controller.matrix(), before);
    viewer->onScaleEnd();
    // Copied from the press, so the two events differ in their phase alone.
    PdfPointerEvent up = down;
    up.phase = PdfPointerPhase::up;
    viewer->onPointer(up);
    EXPECT_TRUE(viewer->panEnabled);
    EXPECT_TRUE(viewer->scaleEnabled);

    // Locked again: back to the width fit at once.
    screen->_toggleLockMode();
    EXPECT_TRUE(screen->isLockMode());
    // Compares the scale and not the whole matrix, so where the page sits after locking is left
    // open.
    EXPECT_NEAR(controller.matrix().m11(), fit.m11(), 1e-6);
}

TEST_F(PdfReaderScreenTest, GuestAndSignedInUsersKeepTheirOwnPreferences)
{
    const auto [uuid, path] = addPdf(pagesPdf(3));
    open(uuid, path);
    // These are the defaults of an owner who has stored nothing, and the values below are chosen
    // to differ from them.
    EXPECT_DOUBLE_EQ(screen->reflowFontSize(), 17.0);
    EXPECT_DOUBLE_EQ(screen->leftPanelWidth(), 300.0);
    EXPECT_DOUBLE_EQ(screen->rightPanelWidth(), 320.0);
    screen->_updateReflowFontSize(20);
    screen->_toggleReflowMode(true);
    screen->_setFloatingToolbarShown(false);
    screen->_setPanelStates(false, true, 280, 340);
    // Deleted before the user changes, so that the closing work of this screen still runs for the
    // guest.
    delete screen.data();

    context->bookService()->setCurrentUserId(QStringLiteral("user-1"));
    // This screen is never shown and gets no fake timers. The values are checked straight after
    // construction, so the constructor has to load them for the current user.
    screen = new PdfReaderScreen(*context, path, uuid, true);
    EXPECT_DOUBLE_EQ(screen->reflowFontSize(), 17.0);
    EXPECT_FALSE(screen->isReflowMode());
    EXPECT_TRUE(screen->showFloatingToolbar());
    EXPECT_TRUE(screen->showLeftPanel());
    // The second owner stores 24 where the guest stored 20, so a key shared by both would show up
    // in the checks that follow.
    screen->_updateReflowFontSize(24);
    delete screen.data();

    context->bookService()->setCurrentUserId(QStringLiteral("guest"));
    screen = new PdfReaderScreen(*context, path, uuid, true);
    EXPECT_DOUBLE_EQ(screen->reflowFontSize(), 20.0);
    EXPECT_TRUE(screen->isReflowMode());
    EXPECT_FALSE(screen->showFloatingToolbar());
    EXPECT_FALSE(screen->showLeftPanel());
    EXPECT_DOUBLE_EQ(screen->leftPanelWidth(), 280.0);
    EXPECT_DOUBLE_EQ(screen->rightPanelWidth(), 340.0);
    PreferencesStore &prefs = context->preferences();
    // Reads the store directly, to pin the key format with its owner suffix. Changing it would cut
    // users off from their saved settings.
    EXPECT_EQ(prefs.getDouble(QStringLiteral("pdf_reflow_font_size__owner__user-1")), 24.0);
    EXPECT_EQ(prefs.getDouble(QStringLiteral("pdf_reflow_font_size__owner__guest")), 20.0);
    EXPECT_EQ(prefs.getBool(QStringLiteral("show_floating_toolbar__owner__guest")), false);
}

TEST_F(PdfReaderScreenTest, TheViewerFadesUnderACoverInThePageAreaColour)
{
    const auto [uuid, path] = addPdf(pagesPdf(3));
    open(uuid, path);
    screen->_setViewerOpacity(0.0);
    ASSERT_NE(screen->viewerCover(), nullptr);
    // The cover must match the viewer exactly: a smaller one would let the edges of the page show
    // through.
    EXPECT_EQ(screen->viewerCover()->geometry(), screen->viewer()->geometry());
    // The fade takes time, so the middle pixel is grabbed again until it has exactly the area's
    // colour, which means the cover hides the page there completely.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const QImage image = screen->grab().toImage();
        return QColor(image.pixel(screen->viewer()->geometry().center())) == screen->pageAreaColor();
    }, 5000));
    screen->_setViewerOpacity(1.0);
    // After fading back in the cover is hidden, not deleted, so the pointer can still be used
    // here.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !screen->viewerCover()->isVisible(); }, 5000));
}

// Pixels of the page area: the bar of the page is black ink, the paper white.
TEST_F(PdfReaderScreenTest, ThemesColourThePagesAndTheArea)
{
    struct Case
    {
        const char *theme;
        QColor ink;
        QColor paper;
        QColor area;
    };
    for (const Case &c : {Case{"light", Qt::black, Qt::white, QColor(0xEE, 0xEE, 0xEE)},
                          Case{"dark", Qt::white, Qt::black, Qt::black},
                          Case{"true_dark_red", Qt::red, Qt::black, Qt::black}}) {
        SCOPED_TRACE(c.theme);
        QCoro::waitFor(context->themeManager().setThemeId(QString::fromLatin1(c.theme)));
        const auto [uuid, path] = addPdf(pagesPdf(2));
        open(uuid, path);
        PdfViewerController &controller = screen->viewer()->controller();
        // Without rendered pages the grab would show whatever is painted before the page image
        // arrives.
        ASSERT_TRUE(QTest::qWaitFor([&] { return screen->viewer()->visiblePagesReady(); }, 20000));
        const QImage image = screen->grab().toImage();
        const QRectF page = controller.pageRects().first();
        // The pages are 300 points wide, so this factor turns page points into the viewer's
        // document units and lets the samples below use the numbers from pagesPdf().
        const double s = page.width() / 300.0;
        auto at = [&](double x, double y) {
            // A point passes from page points to the document, then to the viewport, and last to
            // the screen widget, whose grab is being read.
            const QPointF local = controller.documentToLocal(page.topLeft() + QPointF(x * s, y * s));
            return QColor(image.pixel(screen->viewer()->viewport()->mapTo(screen, local.toPoint())));
        };
        // Each channel may be off by up to 39, which allows for rendering differences but still
        // tells black, white, red and the light area gray apart from black.
        auto near = [](QColor a, QColor b) {
            return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 &&
                   std::abs(a.blue() - b.blue()) < 40;
        };
        // y 230 lies inside the bar, which runs from 200 to 260. y 150 lies between the text box,
        // which ends at 80, and the bar, so it shows bare paper.
        EXPECT_TRUE(near(at(150, 230), c.ink)) << at(150, 230).name().toStdString();
        EXPECT_TRUE(near(at(150, 150), c.paper)) << at(150, 150).name().toStdString();
        // The gap between the pages shows the page area.
        const QPointF gap = controller.documentToLocal(QPointF(page.center().x(), page.bottom() + 4));
        // Samples 4 units below the first page, so the space between the pages must be larger than
        // that. With narrower spacing the point would land on page 2 and give the paper colour.
        const QColor area(image.pixel(screen->viewer()->viewport()->mapTo(screen, gap.toPoint())));
        EXPECT_TRUE(near(area, c.area)) << area.name().toStdString();
        delete screen.data();
    }
}

} // namespace

/*
 * Drives the book menu, the open and download paths and their dialogs against a real main window,
 * a database holding books and a fake account backend. The fixture's SetUp starts the window and
 * makes the account service, and each fixture test then adds the rows it needs through addBook and
 * calls the function under test with home() as the parent widget. The handlers are coroutines, so
 * tests either run them to their end with awaitOutcome or keep the task and drive the dialog it
 * waits for. Results are read back from menus, snack bars, the window registry and the database.
 */
#include "app/app_shell.h"
#include "app/my_app.h"
#include "app/my_app_home.h"
#include "services/reader_window_arguments.h"
#include "app/test_windows.h"
#include "auth/auth_test_support.h"
#include "core/database/app_database.h"
#include "features/book_library/presentation/book_actions.h"
#include "features/book_mentions/book_extraction_result_dialog.h"
#include "features/book_mentions/book_resource_management_dialog.h"
#include "features/books/download_progress_dialog.h"
#include "features/books/book_service.h"
#include "features/pdf_reader/pdf_reader_screen.h"
#include "shared/widgets/copyable_snack_bar.h"
#include "shared/widgets/copyable_snack_bar_content.h"
#include "support/log_collector.h"
#include "support/task_outcome.h"
#include "support/temp_documents.h"
#include "support/widget_snapshot.h"

#include <QAction>
#include <QClipboard>
#include <QLabel>
#include <QUuid>
#include <QDialog>
#include <QDir>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>
#include "support/fixture_books.h"

namespace {

const QByteArray kPoolSettings = poolSettingsJson("eu-west-1_Abc", "client-1");

// The main window of a process of windows, a book in its library and an
// account service of the test's own (signed out unless asked).
struct BookActionsTest : ::testing::Test
{
    // Declaration order matters because members are destroyed in reverse: auth goes before the
    // account fixture that made it, and the windows go before the documents folder declared first.
    TempDocuments docs;
    TestWindows windows;
    // Borrowed from windows, never deleted here; null until SetUp has run.
    WindowContext *main = nullptr;
    ServiceFixture account;
    std::unique_ptr<AuthService> auth;

    // A failed ASSERT here keeps the test body from running, so the helpers below may dereference
    // main without a check. The pool settings are registered before account.make(), so the answer
    // is in place before a test can initialise the service.
    void SetUp() override
    {
        main = windows.startMain({}, false);
        ASSERT_NE(main, nullptr);
        windows.mainWindow->resize(900, 700);
        windows.mainWindow->show();
        account.s3.on("GET", "/config.json", FakeResponse::json(200, kPoolSettings));
        auth = account.make();
    }

    QWidget *home() const { return qobject_cast<MyApp *>(main->root())->home(); }
    BookService &books() const { return *main->bookService(); }
    AppDatabase &db() const { return *main->database(); }

    // Kept out of SetUp so that a test can also work with a service that was never initialised.
    // The ASSERT returns from this helper only, not from the calling test.
    void initAuth() { ASSERT_FALSE(awaitOutcome(auth->init()).error.has_value()); }

    // A book row of the current user; its file exists when asked.
    Book addBook(const QString &title, const QString &format, bool withFile, bool isSynced = false,
                 std::optional<QString> cloudId = std::nullopt)
    {
        // A fresh uuid gives each book its own row and folder, so two books with the same title
        // and format don't collide.
        const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString folder = QDir(docs.documentsFolder()).filePath("books/" + uuid);
        QDir().mkpath(folder);
        // The file name takes the lower-case format while the row keeps the caller's spelling:
        // "PDF" gives book.pdf and a stored format of "PDF".
        const QString filePath = folder + "/book." + format.toLower();
        // Without a file the folder still exists and the row still holds the path, which is the
        // state of a book whose local copy is missing. Any format other than PDF gets the EPUB
        // fixture.
        if (withFile) {
            QFile::copy(fixturePath(format.toLower() == "pdf" ? "books/pdf/pypdf-sample-006-pdflatex-outline.pdf"
                                                              : "books/epub/idpf-moby-dick.epub"),
                        filePath);
        }
        // The user id must be the one used for the lookup below, or the new row would not be
        // found.
        BooksCompanion others;
        others.userId = books().currentUserId();
        others.isSynced = isSynced;
        others.cloudId = cloudId;
        db().addBook(BooksCompanion::insert(uuid, title, filePath, format, others));
        // Read back rather than built by hand, so tests start from the values the database stored.
        // The result is dereferenced at once, which relies on the insert having worked.
        return *db().getBookByUuid(uuid, books().currentUserId());
    }

    QString snackText() const
    {
        // No bar gives an empty string, so a text comparison fails plainly instead of crashing.
        CopyableSnackBar *bar = CopyableSnackBar::current(home());
        return bar ? bar->message() : QString();
    }
};

TEST(BookSizeTextTest, DownloadSizesAndByteCounts)
{
    // A unit changes only above its limit: 1024 stays in bytes and 1025 becomes 1.0 KB, 1048576 is
    // still 1024.0 KB and 1048577 becomes 1.00 MB. Zero is a known size, unlike a missing value.
    const struct
    {
        std::optional<qint64> bytes;
        const char *text;
    } downloads[] = {
        {1024, "1024 Bytes"}, {1025, "1.0 KB"}, {1048576, "1024.0 KB"}, {1048577, "1.00 MB"},
        {0, "0 Bytes"},       {std::nullopt, "Unknown size"},
    };
    for (const auto &c : downloads)
        EXPECT_EQ(bookDownloadSizeText(c.bytes), c.text);
    // Here the limit itself already moves up, so 1024 is "1.0 KB" where the download text says
    // "1024 Bytes". 1536 / 1024 gives 1.5, while 12 MB has no decimals. 2^52 / 2^40 is 4096, and
    // the unit stays TB. Negative counts read as zero.
    const struct
    {
        qint64 bytes;
        const char *text;
    } counts[] = {{0, "0 B"}, {-5, "0 B"}, {512, "512 B"}, {1536, "1.5 KB"}, {12 * 1048576, "12 MB"},
                  {1024, "1.0 KB"}, {qint64(1) << 52, "4096 TB"}};
    for (const auto &c : counts)
        EXPECT_EQ(bookFileSizeText(c.bytes), c.text);
}

TEST(BookCloudCopyTest, AnEmptyCloudIdIsNoCloudCopy)
{
    // The steps change one book in turn: no id, then an id that is set but empty, then a real one.
    Book book;
    EXPECT_FALSE(bookHasCloudCopy(book));
    book.cloudId = QString();
    EXPECT_FALSE(bookHasCloudCopy(book));
    book.cloudId = QStringLiteral("c-1");
    EXPECT_TRUE(bookHasCloudCopy(book));
    // With the id removed again, isSynced alone has to be enough.
    book.cloudId = std::nullopt;
    book.isSynced = true;
    EXPECT_TRUE(bookHasCloudCopy(book));
}

struct MenuEntry
{
    QString id;
    QString text;
    bool enabled;
};

QList<MenuEntry> entriesOf(QMenu &menu)
{
    QList<MenuEntry> out;
    // Separators become "-" so that their position can be compared too. An action without data
    // yields an empty id, which is how the file size line shows up in the expected lists.
    for (QAction *action : menu.actions())
        out << MenuEntry{action->isSeparator() ? QStringLiteral("-") : action->data().toString(), action->text(),
                         action->isEnabled()};
    return out;
}

QStringList idsOf(QMenu &menu)
{
    QStringList ids;
    for (const MenuEntry &entry : entriesOf(menu))
        ids << entry.id;
    return ids;
}

TEST_F(BookActionsTest, MenuEntriesFollowTheStorageStateAndTheFormat)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    // The capitals are deliberate: the mention entries must appear for "EPUB" as well as for
    // "epub".
    const Book epub = addBook("Moby-Dick", "EPUB", true);
    const Book pdf = addBook("Outline", "pdf", true);
    // The state is handed to the builder, so one EPUB row serves five states without being
    // changed. Each list is compared whole, so order and separators count: "failed" starts with
    // the size line, which has no id, and "syncing" starts with the separator because no entry
    // belongs to that state.
    const struct
    {
        const char *name;
        Book book;
        QString state;
        QStringList ids;
    } cases[] = {
        {"local only", epub, "local_only",
         {"upload", "-", "quorvel_library", "book_resources", "-", "pin", "delete_everywhere"}},
        {"synced", epub, "synced",
         {"delete_cloud", "delete_local", "-", "quorvel_library", "book_resources", "-", "pin",
          "delete_everywhere"}},
        {"cloud only", epub, "cloud_only",
         {"download", "-", "quorvel_library", "book_resources", "-", "pin", "delete_everywhere"}},
        {"failed", epub, "failed",
         {"", "upload", "-", "quorvel_library", "book_resources", "-", "pin", "delete_everywhere"}},
        {"syncing: common entries only", epub, "syncing",
         {"-", "quorvel_library", "book_resources", "-", "pin", "delete_everywhere"}},
        {"a PDF has no mention entries", pdf, "local_only", {"upload", "-", "pin", "delete_everywhere"}},
    };
    for (const auto &c : cases) {
        QMenu menu(home());
        buildBookSyncMenuItems(&menu, c.book, books(), home(), c.state);
        EXPECT_EQ(idsOf(menu), c.ids) << c.name;
    }
    // Only this copy is pinned, not the stored row, so the entry must follow the book passed in.
    Book pinned = epub;
    pinned.isPinned = true;
    QMenu menu(home());
    buildBookSyncMenuItems(&menu, pinned, books(), home(), "idle");
    EXPECT_TRUE(idsOf(menu).contains("unpin"));
    EXPECT_FALSE(idsOf(menu).contains("pin"));
}

TEST_F(BookActionsTest, LabelsThatNeedAQueryFillInWhenItEnds)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    // Has a cloud copy but no file on disk, so its size can't be read locally.
    const Book missing = addBook("Lost", "epub", false, true, QStringLiteral("c-1"));
    const Book present = addBook("Here", "epub", true);
    {
        QMenu menu(home());
        buildBookSyncMenuItems(&menu, missing, books(), home(), "failed");
        // Checked before the event loop runs again, so this is the label before any query has
        // ended.
        EXPECT_EQ(entriesOf(menu).first().text, "File Size");
        EXPECT_FALSE(entriesOf(menu).first().enabled);
        // Index 3 below is the library entry of the "failed" menu: size, upload, separator,
        // library. Its label changing shows that queries have had a chance to finish before the
        // size line is checked again.
        QTest::qWait(0);
        // Neither a local file nor a known size: still "File Size".
        ASSERT_TRUE(QTest::qWaitFor([&] { return menu.actions().at(3)->text() == "Quorvel Library from This Book"; },
                                    5000));
        EXPECT_EQ(entriesOf(menu).first().text, "File Size");
    }
    {
        QMenu menu(home());
        // A size given by the caller needs no query, so the label is complete at once: 1536 bytes
        // are 1.5 KB.
        buildBookSyncMenuItems(&menu, missing, books(), home(), "failed", 1536);
        EXPECT_EQ(entriesOf(menu).first().text, "File Size: 1.5 KB");
    }
    {
        QMenu menu(home());
        buildBookSyncMenuItems(&menu, present, books(), home(), "failed");
        // The expected text is computed from the copied file, so replacing the fixture book
        // doesn't break the test.
        const qint64 length = QFileInfo(present.filePath).size();
        ASSERT_TRUE(QTest::qWaitFor([&] { return menu.actions().first()->text() != "File Size"; }, 5000));
        EXPECT_EQ(menu.actions().first()->text(), "File Size: " + bookFileSizeText(length));
    }
    {
        QMenu menu(home());
        buildBookSyncMenuItems(&menu, missing, books(), home(), "cloud_only");
        // The window's account has no token: the size stays unknown.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return menu.actions().first()->text() == "Download to local (unknown size)"; }, 5000));
    }
    {
        // Stored mention scans turn the library entry into "View Extracted Books".
        ChapterResourcesCompanion resource = ChapterResourcesCompanion::insert(
            present.uuid + "::ch1.xhtml::" + books().currentUserId() + "::book_mentions::default", present.uuid,
            "ch1.xhtml", "book_mentions");
        resource.userId = books().currentUserId();
        // An empty list is still a stored scan: what counts is that a result exists, not that it
        // holds mentions.
        resource.resourceValue = QStringLiteral("[]");
        db().upsertChapterResource(resource);
        // In the "local_only" menu the library entry is at index 2, after upload and a separator.
        QMenu menu(home());
        buildBookSyncMenuItems(&menu, present, books(), home(), "local_only");
        ASSERT_TRUE(QTest::qWaitFor([&] { return menu.actions().at(2)->text() == "View Extracted Books"; }, 5000));
    }
}

TEST_F(BookActionsTest, MenuScreenshots)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    const Book book = addBook("Moby-Dick", "epub", true);
    const char *states[] = {"local_only", "synced", "cloud_only", "failed"};
    for (const char *state : states) {
        QMenu menu(home());
        buildBookSyncMenuItems(&menu, book, books(), home(), state, 2 * 1048576);
        // popup() returns at once, whereas exec() would block here until the menu closed.
        menu.popup(home()->mapToGlobal(QPoint(20, 20)));
        ASSERT_TRUE(QTest::qWaitFor([&] { return menu.isVisible(); }, 5000));
        // Lets pending layout and paint events run before the picture is taken.
        QTest::qWait(0);
        QCoreApplication::processEvents();
        EXPECT_FALSE(saveWidgetSnapshot(&menu, QStringLiteral("book_menu_%1").arg(state)).isEmpty());
        menu.hide();
    }
}

TEST_F(BookActionsTest, AnExistingFileOpensWhileSignedOutWithoutAnyRequest)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    const Book book = addBook("Moby-Dick", "epub", true);
    EXPECT_FALSE(book.lastReadAt.has_value());
    // The row changed after the caller read it: the open writes only lastReadAt.
    BooksCompanion renamed;
    // Only the title is set in the companion, and the local book keeps the old one. If the open
    // wrote that whole book back, the title check at the end would find "Moby-Dick" again.
    renamed.title = QStringLiteral("Moby-Dick; or, The Whale");
    db().updateBookFields(book.uuid, book.userId, renamed);
    auto outcome = awaitOutcome(handleOpenBook(home(), book, *auth, books()));
    EXPECT_FALSE(outcome.error.has_value());
    // initAuth() is not called in this test, so a request counted here could only come from
    // opening the book.
    EXPECT_EQ(account.s3.requestCount(), 0);
    EXPECT_FALSE(auth->showLoginPopup());
    ASSERT_EQ(windows.readerIds().size(), 1);
    const QVariantMap arguments = ReaderWindowArguments::decode(windows.registry.windows().last().arguments);
    EXPECT_EQ(arguments.value("type").toString(), "reader");
    EXPECT_EQ(arguments.value("bookUuid").toString(), book.uuid);
    EXPECT_EQ(arguments.value("filePath").toString(), book.filePath);
    EXPECT_EQ(arguments.value("userId").toString(), "guest");
    // The handler has ended, yet the state remains "opening" while the reader window starts.
    EXPECT_EQ(books().getSyncState(book.uuid), "opening");
    const Book stored = *db().getBookByUuid(book.uuid, books().currentUserId());
    EXPECT_TRUE(stored.lastReadAt.has_value());
    EXPECT_EQ(stored.title, "Moby-Dick; or, The Whale");

    // The same book again: its window comes to the front, none is created.
    ASSERT_TRUE(windows.waitForContext(windows.readerIds().first()));
    // The wait above lets the first reader's context come up before the second open. The same
    // stale book is passed again, so the match can't depend on a fresh row.
    EXPECT_FALSE(awaitOutcome(handleOpenBook(home(), book, *auth, books())).error.has_value());
    EXPECT_EQ(windows.readerIds().size(), 1);
}

TEST_F(BookActionsTest, AMissingFileGoesToTheDownloadOnlyWithACloudCopy)
{
    initAuth();
    // No cloud copy (an empty cloudId counts as none): the message, no sign-in.
    const Book emptyCloudId = addBook("Nowhere", "epub", false, false, QString());
    // A missing file is an expected case: the task ends without an error and the user is told
    // through the snack bar.
    EXPECT_FALSE(awaitOutcome(handleOpenBook(home(), emptyCloudId, *auth, books())).error.has_value());
    // The message names the file and the way on, and stays until closed.
    EXPECT_EQ(snackText(), "Local file is missing and not synced to cloud. Cannot read.\nMissing file: "
                               + emptyCloudId.filePath
                               + "\nOpen the book's original file, or import it again, to restore the library's copy:"
                                 " the book keeps its highlights and notes.");
    CopyableSnackBar *bar = CopyableSnackBar::current(home());
    ASSERT_TRUE(bar);
    EXPECT_TRUE(bar->staysUntilDismissed());
    EXPECT_FALSE(bar->content()->isCopyable());
    EXPECT_FALSE(auth->showLoginPopup());
    EXPECT_TRUE(windows.readerIds().isEmpty());

    // isSynced false but a cloudId: the download flow, which asks for sign-in.
    const Book cloudOnly = addBook("Cloud", "epub", false, false, QStringLiteral("c-9"));
    EXPECT_FALSE(awaitOutcome(handleOpenBook(home(), cloudOnly, *auth, books())).error.has_value());
    // The popup was still off after the first book, so this one was raised by the second call.
    EXPECT_TRUE(auth->showLoginPopup());
    EXPECT_EQ(auth->loginPopupPrompt(), "Please sign in first for cloud operations");
    EXPECT_TRUE(windows.readerIds().isEmpty());
}

TEST_F(BookActionsTest, WithoutWindowsOneInWindowReaderAtATime)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    // A factory that returns null makes every later reader window fail, which forces the fallback
    // into the main window. The main window itself already exists and is not affected.
    windows.registry.setWindowFactory([](WindowId, const QString &) -> QWidget * { return nullptr; });
    AppShell *shell = AppShell::of(home());
    ASSERT_NE(shell, nullptr);
    const Book pdf = addBook("Outline", "PDF", true);
    const Book epub = addBook("Moby-Dick", "epub", true);
    LogCollector log;

    EXPECT_FALSE(awaitOutcome(handleOpenBook(home(), pdf, *auth, books())).error.has_value());
    // The home page plus the reader.
    ASSERT_EQ(shell->pageCount(), 2);
    // "PDF" in capitals is a PDF too.
    EXPECT_NE(qobject_cast<PdfReaderScreen *>(shell->currentPage()), nullptr);
    EXPECT_EQ(books().activeReaderBookUuid(), pdf.uuid);
    // The fallback ends in "idle", unlike the separate window, which leaves the book in "opening".
    EXPECT_EQ(books().getSyncState(pdf.uuid), "idle");
    EXPECT_TRUE(log.contains("Failed to open multi-window reader: "));

    // Refusing a second reader is not an error either: the task ends normally, the page count
    // stays at 2 and only the log tells of it.
    EXPECT_FALSE(awaitOutcome(handleOpenBook(home(), epub, *auth, books())).error.has_value());
    EXPECT_EQ(shell->pageCount(), 2);
    EXPECT_TRUE(log.contains("Reader is already open. Preventing opening of book: Moby-Dick"));

    shell->pop();
    // The active book is not necessarily cleared by the time pop() returns. Opening the next book
    // before that would be refused like the one above.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !books().activeReaderBookUuid().has_value(); }, 5000));
    EXPECT_FALSE(awaitOutcome(handleOpenBook(home(), epub, *auth, books())).error.has_value());
    EXPECT_EQ(shell->pageCount(), 2);
    EXPECT_EQ(books().activeReaderBookUuid(), epub.uuid);
}

TEST_F(BookActionsTest, TheDownloadProgressDialogFollowsTheBookService)
{
    // The dialog is tied to the id alone; no book row named "b-1" exists.
    DownloadProgressDialog dialog(books(), "b-1", home()->window());
    dialog.show();
    EXPECT_EQ(dialog.text(), "Downloading...");
    // -1 stands for a percentage that is not known.
    EXPECT_EQ(dialog.percent(), -1);
    // With a total of 0 no share can be computed, so the text stays without a number even though
    // 10 bytes have arrived.
    books().setDownloadProgress("b-1", 10, 0);
    EXPECT_EQ(dialog.text(), "Downloading...");
    // 1 / 3 is 33.3 percent, shown as 33.
    books().setDownloadProgress("b-1", 1, 3);
    EXPECT_EQ(dialog.text(), "Downloading... 33%");
    EXPECT_FALSE(saveWidgetSnapshot(&dialog, "download_progress_dialog").isEmpty());
    // More received than announced, 5 of 3, would be 166 percent; the value is capped at 100.
    books().setDownloadProgress("b-1", 5, 3);
    EXPECT_EQ(dialog.percent(), 100);
}

TEST_F(BookActionsTest, TheErrorDetailsDialogShowsAndCopiesTheError)
{
    const Book book = addBook("Broken Book", "epub", false);
    // A QPointer, because the dialog may be deleted once it closes; the last wait on it accepts
    // either a hidden dialog or one that is gone.
    QPointer<QDialog> dialog = showErrorDetailsDialog(home(), book, QStringLiteral("ZipError: bad central directory"));
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->isVisible(); }, 5000));
    EXPECT_EQ(dialog->windowTitle(), "Sync Failure Details");
    // The children are found by object name, so renaming one in the dialog makes findChild return
    // null here.
    EXPECT_EQ(dialog->findChild<QLabel *>("errorBookTitle")->text(), "Book Title: Broken Book");
    EXPECT_EQ(dialog->findChild<QPlainTextEdit *>("errorDetailsText")->toPlainText(), "ZipError: bad central directory");
    EXPECT_FALSE(saveWidgetSnapshot(dialog, "error_details_dialog").isEmpty());
    // Copying must leave the dialog open; only the close button ends it.
    QTest::mouseClick(dialog->findChild<QPushButton *>("errorCopyButton"), Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), "ZipError: bad central directory");
    EXPECT_TRUE(dialog->isVisible());
    QTest::mouseClick(dialog->findChild<QPushButton *>("errorCloseButton"), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog || !dialog->isVisible(); }, 5000));

    // Without an error text the dialog shows a fixed one, and the optional last argument replaces
    // the default title.
    QPointer<QDialog> unknown = showErrorDetailsDialog(home(), book, std::nullopt, QStringLiteral("Import failed"));
    EXPECT_EQ(unknown->windowTitle(), "Import failed");
    EXPECT_EQ(unknown->findChild<QPlainTextEdit *>("errorDetailsText")->toPlainText(), "Unknown exception");
    unknown->close();
}

} // namespace

TEST_F(BookActionsTest, QuorvelLibraryShowsTheStoredScanOrScansOrAsksToDownload)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    // Polls for up to five seconds while events run, and returns null if no dialog appears.
    auto openDialog = [&]() -> BookExtractionResultDialog * {
        BookExtractionResultDialog *found = nullptr;
        const bool shown = QTest::qWaitFor([&] {
            // Dialogs closed earlier in the test may still be children of the window, so only a
            // visible one counts.
            for (auto *d : windows.mainWindow->findChildren<BookExtractionResultDialog *>())
                if (d->isVisible())
                    found = d;
            return found != nullptr;
        }, 5000);
        return shown ? found : nullptr;
    };
    // A stored scan: shown as stored; the chapters without a stored result
    // are scanned too (they are not known to hold no titles).
    const Book stored = addBook("Stored", "epub", true);
    db().upsertChapterResource(ChapterResourcesCompanion::insert(
        QStringLiteral("r1"), stored.uuid, QStringLiteral("OEBPS/c1.xhtml"), QStringLiteral("book_mentions"),
        {.userId = books().currentUserId(),
         .resourceValue = std::optional<QString>(QStringLiteral(R"([{"p":"OEBPS/c1.xhtml_3","s":0,"e":6,"t":"《Dune》"}])"))}));
    // The task is kept and not awaited: it ends only after the dialog closes, and closing it is up
    // to this test. Waiting here would never reach the reject() below.
    QCoro::Task<> first = handleBookSyncMenuSelection(*auth, stored, books(), home(), std::nullopt,
                                                      BookMenuIds::quorvelLibrary, {});
    BookExtractionResultDialog *dialog = openDialog();
    ASSERT_TRUE(dialog);
    // False even though a scan follows: the flag tells whether the dialog was opened without a
    // stored result, not whether any chapter gets scanned.
    EXPECT_FALSE(dialog->runsScanOnOpen());
    // Both conditions are needed, since a dialog that has not loaded yet may not be scanning
    // either. The long limit leaves room for a whole book.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->isLoaded() && !dialog->isScanning(); }, 60000));
    EXPECT_TRUE(dialog->listStatusText().endsWith(QStringLiteral("book mention(s) found.")))
        << dialog->listStatusText().toStdString();
    // Searches the whole list, so the check depends neither on the order of the occurrences nor on
    // how many there are.
    bool storedListed = false;
    for (const BookMentionOccurrence &o : dialog->occurrences())
        storedListed = storedListed || (o.chapterPath == QStringLiteral("OEBPS/c1.xhtml") && o.record.title == QStringLiteral("《Dune》"));
    EXPECT_TRUE(storedListed);
    // One row was inserted by hand, so more than one means the scan saved its own results as well.
    EXPECT_GT(db().getChapterResources(stored.uuid, books().currentUserId()).size(), 1u);
    dialog->reject();
    EXPECT_TRUE(QTest::qWaitFor([&] { return first.isReady(); }, 5000));

    // No stored scan and a file: scanned at once.
    const Book fresh = addBook("Fresh", "epub", true);
    QCoro::Task<> second = handleBookSyncMenuSelection(*auth, fresh, books(), home(), std::nullopt,
                                                       BookMenuIds::quorvelLibrary, {});
    // The pointer is fetched anew; the first dialog was rejected and must not be used again.
    dialog = openDialog();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->runsScanOnOpen());
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->isLoaded() && !dialog->isScanning(); }, 60000));
    EXPECT_FALSE(db().getChapterResources(fresh.uuid, books().currentUserId()).empty());
    dialog->reject();
    EXPECT_TRUE(QTest::qWaitFor([&] { return second.isReady(); }, 5000));

    // No file: the download is offered first; signed out, it asks for
    // sign-in and no dialog opens.
    initAuth();
    // Synced with a cloud id but without a file, so the entry has to go through the download.
    const Book cloud = addBook("Cloud", "epub", false, true, QStringLiteral("c-1"));
    // Awaiting is fine in this case because no dialog opens that the test would have to close.
    EXPECT_FALSE(awaitOutcome(handleBookSyncMenuSelection(*auth, cloud, books(), home(), std::nullopt,
                                                          BookMenuIds::quorvelLibrary, {}))
                     .error.has_value());
    EXPECT_TRUE(auth->showLoginPopup());
    // Checks visibility and not absence, as the two earlier dialogs may not have been deleted yet.
    for (auto *d : windows.mainWindow->findChildren<BookExtractionResultDialog *>())
        EXPECT_FALSE(d->isVisible());

    // The resource entry opens the book's resource dialog.
    QCoro::Task<> third = handleBookSyncMenuSelection(*auth, stored, books(), home(), std::nullopt,
                                                      BookMenuIds::bookResources, {});
    BookResourceManagementDialog *resources = nullptr;
    // findChild gives null until the dialog is created, so the pointer is tested before its
    // visibility.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        resources = windows.mainWindow->findChild<BookResourceManagementDialog *>();
        return resources && resources->isVisible();
    }, 5000));
    // The stored mention counts the one chapter that holds it, not every
    // chapter the extraction dialog scanned.
    ASSERT_GT(db().getChapterResources(stored.uuid, books().currentUserId()).size(), 1u);
    // The row count checked above is what gives this text its meaning: with a single stored row,
    // counting rows and counting chapters with mentions would both give 1.
    EXPECT_EQ(resources->mentionStatusText(), QStringLiteral("1 mention(s) across 1 chapter(s)"));
    // Closing the dialog lets the third task finish before the fixture and the objects it refers
    // to are destroyed.
    resources->reject();
    EXPECT_TRUE(QTest::qWaitFor([&] { return third.isReady(); }, 5000));
}

/*
 * Checks how book files handed to the app from outside become library rows and reader windows.
 * Files come as the host's answer to getInitialFiles, as its openFile call or as a start argument,
 * and the home's queue imports them one after another. The tests wait on isDraining and the number
 * of reader windows, then compare the database, the import events or the snack bar. Others call
 * _openDirectFile themselves to check what the user is told when a file or its library copy cannot
 * be used. Tests built on makeBooks need the fixture books and are skipped without them.
 */
#include "app/my_app.h"
#include "app/my_app_home.h"
#include "app/window_context.h"
#include "core/database/app_database.h"
#include "core/utils/hash_utils.h"
#include "features/books/book_service.h"
#include "features/reader/presentation/screens/epub_reader.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/copyable_snack_bar.h"
#include "shared/widgets/copyable_snack_bar_content.h"
#include "l10n/app_localizations.h"
#include "support/task_outcome.h"
#include "support/temp_documents.h"
#include "support/fixture_books.h"
#include "support/wait_until.h"
#include "test_windows.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QTest>

#include <functional>
#include <vector>

#include <csignal>

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// Files the host "received": distinct contents so that each is a new book.
QStringList makeBooks(const TempDocuments &docs, int count)
{
    // Copies one fixture book several times, so callers first check that the fixtures are present.
    const QString source = fixturePath("books/epub/idpf-moby-dick.epub");
    QFile file(source);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        const QString path = QDir(docs.root()).filePath(QStringLiteral("incoming/book-%1.epub").arg(i));
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        // The number behind the archive's bytes gives each copy its own MD5 while the book inside
        // stays the same: book-0 ends in "0", book-1 in "1".
        out.write(bytes + QByteArray::number(i));
    }
    for (int i = 0; i < count; ++i)
        paths << QDir(docs.root()).filePath(QStringLiteral("incoming/book-%1.epub").arg(i));
    return paths;
}

// The received file each library row was imported from (by its source
// MD5), as "book-N"; the rows carry the book's own title.
QStringList libraryTitles(WindowContext *context, const TempDocuments &docs)
{
    // The copies share one title, so the row's source MD5 is matched with the files still lying in
    // the incoming folder. A row that matches none of them is listed by its own title.
    QHash<QString, QString> byMd5;
    const QDir incoming(QDir(docs.root()).filePath(QStringLiteral("incoming")));
    for (const QFileInfo &file : incoming.entryInfoList(QDir::Files))
        byMd5.insert(HashUtils::md5HexOfFile(file.filePath()), file.completeBaseName());
    AppDatabase *db = context->database();
    QStringList titles;
    // Sorted by id, which makes the list show the order of import.
    for (const Book &book : db->select(db->books(), {}, "id ASC"))
        titles << byMd5.value(book.sourceMd5.value_or(QString()), book.title);
    return titles;
}

// Records the import events of a home.
struct ImportLog
{
    QStringList events;
    // The connections capture this, so a log must not be copied or moved. Only file names are
    // recorded, which keeps the temporary folder out of the expected lists.
    explicit ImportLog(MyAppHome *home)
    {
        QObject::connect(home, &MyAppHome::importStarted, [this](const QString &p) { events << "start " + QFileInfo(p).fileName(); });
        QObject::connect(home, &MyAppHome::importFinished, [this](const QString &p) { events << "end " + QFileInfo(p).fileName(); });
    }
};

// Null when the context's root is not a MyApp.
MyAppHome *homeOf(WindowContext *context)
{
    auto *app = qobject_cast<MyApp *>(context->root());
    return app ? app->home() : nullptr;
}

TEST(OpenQueueTest, FilesArrivingDuringAnImportAreOpenedAfterItInArrivalOrder)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    TempDocuments docs;
    TestWindows windows;
    const QStringList books = makeBooks(docs, 4);
    // The host had the first file before the app side asked.
    windows.fileOpenHost.setMethodCallHandler([&](MethodCall call) -> QCoro::Task<MethodResult> {
        if (call.method == "getInitialFiles")
            co_return MethodResult::success(QVariantList{books[0]});
        co_return MethodResult::notImplemented();
    });
    // The handler above has to be in place by now, because the app asks for its initial files
    // while starting.
    WindowContext *main = windows.startMain();
    MyAppHome *home = homeOf(main);
    ASSERT_NE(home, nullptr);
    ImportLog log(home);
    // Waits until the first file is being worked on, so that the next three really arrive during
    // an import and have to queue.
    ASSERT_TRUE(waitFor([&] { return home->isDraining(); }));
    for (int i = 1; i < 4; ++i)
        windows.fileOpenHost.invokeMethod("openFile", books[i]);
    // Four windows alone would not do: the queue must be idle too, or the last end event could
    // still be due.
    ASSERT_TRUE(waitFor([&] { return windows.readerIds().size() == 4 && !home->isDraining(); }));

    // The first import may have started before the log was attached; the
    // others follow it one by one.
    if (log.events.value(0) == "start book-0.epub")
        log.events.removeFirst();
    // Seven entries remain: the end of book-0 and a start and end pair for each of the other
    // three. Two starts in a row would mean that imports overlap.
    EXPECT_EQ(log.events, (QStringList{"end book-0.epub", "start book-1.epub", "end book-1.epub", "start book-2.epub",
                                       "end book-2.epub", "start book-3.epub", "end book-3.epub"}));
    EXPECT_EQ(libraryTitles(main, docs), (QStringList{"book-0", "book-1", "book-2", "book-3"}));
}

TEST(OpenQueueTest, InitialFilesWinOverTheStartArgumentAndTheSameFileIsReused)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    TempDocuments docs;
    TestWindows windows;
    const QStringList books = makeBooks(docs, 3);
    // Answers with book-0, book-1 and book-0 again, while the start argument is book-2. That
    // covers both precedence and a repeated file in one run.
    windows.fileOpenHost.setMethodCallHandler([&](MethodCall) -> QCoro::Task<MethodResult> {
        co_return MethodResult::success(QVariantList{books[0], books[1], books[0]});
    });
    WindowContext *main = windows.startMain({books[2]});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !homeOf(main)->isDraining() && homeOf(main)->openQueue().isEmpty()
                                              && windows.readerIds().size() == 2; }, 20000));
    // Leaves time for a late third window to turn up, which the wait above would not have noticed.
    QTest::qWait(100);
    // book-2 is missing because the host's files took precedence, and book-0 has one row although
    // it was opened twice.
    EXPECT_EQ(libraryTitles(main, docs), (QStringList{"book-0", "book-1"}));
    // Opening book-0 again focused its window instead of making a third.
    EXPECT_EQ(windows.readerIds().size(), 2);
}

TEST(OpenQueueTest, WithoutInitialFilesTheStartArgumentIsOpened)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    // An empty answer and a failing channel must both fall back to the start argument.
    for (const bool channelFails : {false, true}) {
        SCOPED_TRACE(channelFails ? "getInitialFiles fails" : "no initial files");
        // New documents each round; otherwise the second round would find book-0 already in its
        // library.
        TempDocuments docs;
        TestWindows windows;
        const QStringList books = makeBooks(docs, 1);
        windows.fileOpenHost.setMethodCallHandler([&](MethodCall) -> QCoro::Task<MethodResult> {
            if (channelFails)
                co_return MethodResult::error("BROKEN", "no files today");
            co_return MethodResult::success(QVariant());
        });
        WindowContext *main = windows.startMain({books[0]});
        ASSERT_TRUE(QTest::qWaitFor([&] { return windows.readerIds().size() == 1; }, 20000));
        EXPECT_EQ(libraryTitles(main, docs), QStringList{"book-0"});
    }
}

TEST(OpenQueueTest, AFileThatCannotBeOpenedIsReportedByNameWithItsReason)
{
    struct Case
    {
        const char *name;
        // Makes what the path names inside root; answers the path.
        std::function<QString(const QString &root)> make;
        // Compared as the beginning of the bar's message, so the text may go on after it.
        QString message;
        // Set for an error whose own line goes behind Details.
        QString details = {};
    };
    const std::vector<Case> cases = {
        {"missing", [](const QString &root) { return QDir(root).filePath("missing/Lost Book.epub"); },
         "Could not open Lost Book.epub: the file does not exist."},
        {"folder",
         [](const QString &root) {
             // The folder carries a book's extension, so the name gives no reason to refuse it and
             // the check has to look at what the path is.
             const QString path = QDir(root).filePath("Shelf.epub");
             QDir().mkpath(path);
             return path;
         },
         "Could not open Shelf.epub: it is a folder, not a book file."},
        {"unreadable",
         [](const QString &root) {
             const QString path = QDir(root).filePath("Locked.epub");
             QFile file(path);
             EXPECT_TRUE(file.open(QIODevice::WriteOnly));
             file.write("PK");
             file.close();
             // Leaves the owner write permission only, so the file exists but opening it for
             // reading is denied. It is closed first so that its bytes are on disk.
             file.setPermissions(QFileDevice::WriteOwner);
             return path;
         },
         "Could not open Locked.epub: the file cannot be read (Permission denied)."},
        {"not a book",
         [](const QString &root) {
             const QString path = QDir(root).filePath("Notes.epub");
             QFile file(path);
             EXPECT_TRUE(file.open(QIODevice::WriteOnly));
             file.write("just some text, not an archive");
             return path;
         },
         "Notes.epub could not be opened. The file may be damaged, or it is not a book this app can read.",
         "ArchiveError: "},
        {"a PDF without a readable page",
         [](const QString &root) {
             const QString path = QDir(root).filePath("Hostile.pdf");
             QFile::copy(fixturesRoot() + QStringLiteral("/books/pdf/pdfjs-poppler-85140-0.pdf"), path);
             return path;
         },
         "Hostile.pdf could not be opened. The file may be damaged, or it is not a book this app can read.",
         "Exception: This PDF has no readable pages."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Root reads any file: no unreadable file to be had.
        if (QByteArray(c.name) == "unreadable" && ::geteuid() == 0)
            continue;
        // Skips just this case, so the others still run where the fixtures are absent.
        if (QByteArray(c.name).contains("PDF") && !fixturesPresent())
            continue;
        TempDocuments docs;
        TestWindows windows;
        WindowContext *main = windows.startMain({}, false);
        MyAppHome *home = homeOf(main);
        windows.mainWindow->show();
        // Goes past the queue and straight to the opening step. The path is made here because it
        // must lie in this round's own folder.
        home->_openDirectFile(c.make(docs.root()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return CopyableSnackBar::current(home) != nullptr; }, 5000));
        CopyableSnackBar *bar = CopyableSnackBar::current(home);
        EXPECT_TRUE(bar->message().startsWith(c.message)) << bar->message().toStdString();
        // Holds for every text when details is empty; in those cases the next check, that there is
        // no Details button, does the work.
        EXPECT_TRUE(bar->content()->details().startsWith(c.details)) << bar->content()->details().toStdString();
        EXPECT_EQ(bar->content()->detailsButton() != nullptr, !c.details.isEmpty());
        EXPECT_TRUE(windows.readerIds().isEmpty());
    }
}

// A library copy damaged or lost since its import is mended by opening the
// original file again; the word of it, saying which it was, shows in the
// reader window that opens on top, where the user looks, and not in the
// library window under it.
TEST(OpenQueueTest, ARestoredLibraryCopyIsToldInTheReaderThatOpens)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    enum class Copy { damaged, missing };
    for (const Copy copy : {Copy::damaged, Copy::missing}) {
        SCOPED_TRACE(copy == Copy::damaged ? "damaged" : "missing");
        TempDocuments docs;
        TestWindows windows;
        const QStringList books = makeBooks(docs, 1);
        WindowContext *main = windows.startMain({books[0]});
        MyAppHome *home = homeOf(main);
        ASSERT_TRUE(QTest::qWaitFor([&] { return windows.readerIds().size() == 1 && !home->isDraining(); }, 20000));
        ASSERT_TRUE(windows.waitForContext(windows.readerIds().first()));
        // A reader still open for this book would be focused instead of a new one being made. With
        // none left, a count of one further down means a new window.
        delete windows.registry.window(windows.readerIds().first()); // the reader closed
        ASSERT_TRUE(windows.readerIds().isEmpty());

        AppDatabase *db = main->database();
        const std::vector<Book> rows = db->select(db->books(), {}, "id ASC");
        ASSERT_EQ(rows.size(), 1u);
        if (copy == Copy::damaged) {
            // Keeps the path and replaces the content, so the row still points to a file that
            // exists but is no book.
            QFile file(rows[0].filePath);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("not a book any more");
        } else {
            ASSERT_TRUE(QFile::remove(rows[0].filePath));
        }
        windows.fileOpenHost.invokeMethod("openFile", books[0]);
        ASSERT_TRUE(QTest::qWaitFor([&] { return windows.readerIds().size() == 1 && !home->isDraining(); }, 20000));
        WindowContext *reader = windows.waitForContext(windows.readerIds().first());
        ASSERT_NE(reader, nullptr);
        const AppLocalizations &en = AppLocalizations::english();
        // The two cases have different texts, so a message that names the wrong cause fails.
        const QString told = copy == Copy::damaged ? en.libraryCopyRestored(rows[0].title)
                                                   : en.libraryCopyRestoredMissing(rows[0].title);
        // The bar may appear after the window does, so it is looked up at each poll, and it can be
        // null at first.
        EXPECT_TRUE(waitFor([&] {
            const CopyableSnackBar *bar = CopyableSnackBar::current(reader->root());
            return bar && bar->message() == told;
        })) << (CopyableSnackBar::current(reader->root()) ? CopyableSnackBar::current(reader->root())->message().toStdString()
                                                          : std::string("no word"));
        // Another message in the library window is allowed; just this one must not be there.
        const CopyableSnackBar *inLibrary = CopyableSnackBar::current(home);
        EXPECT_FALSE(inLibrary && inLibrary->message() == told) << "not under the reader";
        EXPECT_EQ(db->select(db->books(), {}, "id ASC").size(), 1u) << "mended, not imported a second time";
    }
}

// The original of a book whose library copy is damaged, opened on a disk
// that takes no more bytes (a zero file size limit stands in for a full
// disk: the write is refused the same way): the user reads in plain words
// what did not happen and that nothing was lost, the system's line behind
// Details; the book, its note and its damaged copy stay as they were.
TEST(OpenQueueTest, ADamagedCopyTheDiskCannotRestoreIsToldInPlainWordsAndKeepsEverything)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    TempDocuments docs;
    TestWindows windows;
    const QString original = makeBooks(docs, 1).front();
    WindowContext *main = windows.startMain({}, false);
    MyAppHome *home = homeOf(main);
    windows.mainWindow->show();
    // Imported through the service, which leaves no reader window open before the part under test.
    const auto imported = awaitOutcome(main->bookService()->importBook(original));
    ASSERT_TRUE(imported.value) << imported.error.value_or(QString()).toStdString();
    const Book book = *imported.value;
    AppDatabase *db = main->database();
    // Gives the book a note, so that replacing the row or clearing its data would show in the last
    // check.
    db->upsertHighlightSyncRecord(HighlightSyncRecord{.uuid = QStringLiteral("note-of-") + book.uuid,
                                                      .userId = book.userId,
                                                      .bookUuid = book.uuid,
                                                      .type = QStringLiteral("note"),
                                                      .highlightedText = QStringLiteral("words"),
                                                      .noteContent = QStringLiteral("my note"),
                                                      .createdAt = QDateTime::currentDateTime(),
                                                      .updateTime = QDateTime::currentDateTime(),
                                                      .isDeleted = false});
    QFile copy(book.filePath);
    ASSERT_TRUE(copy.open(QIODevice::ReadWrite));
    // Cuts the copy to a third, for example from 900 bytes to 300. ReadWrite is used above because
    // it does not empty the file on opening, as WriteOnly would.
    ASSERT_TRUE(copy.resize(copy.size() / 3));
    copy.close();
    // Read before the limit is set, to be compared byte for byte with the file after the failed
    // repair.
    const QByteArray damaged = [&] {
        QFile file(book.filePath);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }();
    // The list of files is kept so that a half-written temporary file left in the book's folder
    // would be noticed.
    const QStringList folderBefore = QFileInfo(book.filePath).dir().entryList(QDir::Files);

    struct rlimit was {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
    // Going over the file size limit raises SIGXFSZ, which by default ends the process. Ignored,
    // it lets the write fail with EFBIG instead, the "File too large" looked for below. This has
    // to come before the limit is lowered.
    const auto previousSignal = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit full = was;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again without privileges.
    full.rlim_cur = 0;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
    home->_openDirectFile(original);
    // The result is stored and asserted after the limit and the signal handler are back: a fatal
    // assertion here would return early and leave later tests unable to write files.
    const bool shown = QTest::qWaitFor([&] { return CopyableSnackBar::current(home) != nullptr; }, 10000);
    // The limit goes back before the handler, so that no write can meet the default signal action
    // in between.
    setrlimit(RLIMIT_FSIZE, &was);
    std::signal(SIGXFSZ, previousSignal);
    ASSERT_TRUE(shown);

    const AppLocalizations &l10n = AppLocalizations::english();
    CopyableSnackBar *bar = CopyableSnackBar::current(home);
    EXPECT_TRUE(bar->message().startsWith(l10n.libraryCopyRestoreFailed(book.title))) << bar->message().toStdString();
    EXPECT_TRUE(bar->message().endsWith(l10n.libraryCopyRestoreKeptAll())) << bar->message().toStdString();
    // The technical line belongs behind Details and must not leak into the message.
    EXPECT_FALSE(bar->message().contains(QStringLiteral("Cannot write"))) << bar->message().toStdString();
    EXPECT_NE(bar->content()->detailsButton(), nullptr);
    EXPECT_TRUE(bar->content()->details().contains(QStringLiteral("File too large")))
        << bar->content()->details().toStdString();
    EXPECT_TRUE(windows.readerIds().isEmpty());

    QFile after(book.filePath);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), damaged);
    // The same names as before: the failed write left nothing behind and removed nothing.
    EXPECT_EQ(QFileInfo(book.filePath).dir().entryList(QDir::Files), folderBefore);
    EXPECT_EQ(db->getAllBooks(book.userId).size(), 1u);
    EXPECT_EQ(db->getAnnotationsForBookFiltered(book.uuid, book.userId, {}, std::nullopt, std::nullopt).size(), 1u);
}

TEST(OpenQueueTest, WhenNoReaderWindowCanBeMadeTheBookOpensInTheMainWindow)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    TempDocuments docs;
    TestWindows windows;
    const QStringList books = makeBooks(docs, 1);
    // Makes each attempt to create a reader window fail. It is set before the start because the
    // start argument is opened from there.
    windows.registry.setWindowFactory([](WindowId, const QString &) -> QWidget * { return nullptr; });
    WindowContext *main = windows.startMain({books[0]}, false);
    auto *app = qobject_cast<MyApp *>(main->root());
    // Two pages mean that the reader was put on top of the main window's first page.
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->pageCount() == 2; }, 10000));
    auto *reader = qobject_cast<EPUBReader *>(app->currentPage());
    ASSERT_NE(reader, nullptr);
    // A uuid shows that the book is tied to a library entry and was not merely displayed from its
    // path.
    EXPECT_FALSE(reader->bookUuid().isEmpty());
    EXPECT_FALSE(reader->isSubWindow());
    EXPECT_EQ(main->bookService()->getSyncState(reader->bookUuid()), "idle");
}

} // namespace

/*
 * Checks what happens when a book file is opened from outside the library: which library row it is
 * matched to, and which page the window ends on. The lookup tests call the static findLibraryBook
 * against a bare database, first by source digest, then by title and author. The window tests push
 * a viewer above an open reader and wait on the event loop until the viewer shows an error or is
 * destroyed. They then compare the current page, the row count or the file bytes with what was
 * recorded before the push.
 */
#include "chapters_book.h"
#include "reader_screen_support.h"

#include "features/pdf_reader/pdf_reader_screen.h"
#include "features/reader/presentation/screens/standalone_book_viewer.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/copyable_snack_bar.h"
#include "shared/widgets/copyable_snack_bar_content.h"
#include "support/fixture_books.h"

#include <QCryptographicHash>
#include <QFile>
#include <QPushButton>

#include <csignal>

#include <sys/resource.h>

#include <gtest/gtest.h>

namespace {

QString md5Of(const QString &path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Md5).toHex());
}

// Ignores the bytes it is handed, so a case can claim metadata the fixture does not hold. An empty
// argument leaves its key out of the map instead of storing an empty string.
StandaloneBookViewer::MetadataReader fixedMetadata(QString title, QString author)
{
    return [title, author](const QByteArray &) {
        QVariantMap map;
        if (!title.isEmpty())
            map.insert("title", title);
        if (!author.isEmpty())
            map.insert("author", author);
        return map;
    };
}

// Members are initialised in this order, so the temporary documents exist before the connection
// opens and outlive it on the way out.
struct Library
{
    TempDocuments docs;
    AppDatabase db{AppDatabase::openConnection()};

    // Writes only a row: no file is created at the /library path, so the tests using this can
    // check the lookup but cannot open the book.
    QString add(const QString &title, std::optional<QString> author, std::optional<QString> md5,
                std::optional<QString> importStatus = std::nullopt, const QString &format = "epub")
    {
        const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        BooksCompanion others;
        others.author = author;
        others.sourceMd5 = md5;
        others.importStatus = importStatus;
        db.addBook(BooksCompanion::insert(uuid, title, "/library/" + uuid + "." + format, format, others));
        return uuid;
    }
};

TEST(StandaloneViewerLookup, TheMd5MatchTakesOnlyAReadyRow)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    Library lib;
    const QString file = lib.docs.copyFixture("books/epub/idpf-moby-dick.epub");
    const QString md5 = md5Of(file);
    // The failed row stands alone at first, so an empty result can only come from its status,
    // since its digest is the right one.
    lib.add("Failed", std::nullopt, md5, QStringLiteral("failed"));
    EXPECT_EQ(StandaloneBookViewer::findLibraryBook(file, lib.db, "guest", {}), std::nullopt);
    // Both rows now carry the same digest, and the lookup has to pass over the failed one to reach
    // this one.
    const QString ready = lib.add("Ready", std::nullopt, md5);
    const auto found = StandaloneBookViewer::findLibraryBook(file, lib.db, "guest", {});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->uuid, ready);
    // Another user's row is not the guest's book.
    EXPECT_EQ(StandaloneBookViewer::findLibraryBook(file, lib.db, "u1", {}), std::nullopt);
    EXPECT_EQ(StandaloneBookViewer::findLibraryBook(file + ".missing", lib.db, "guest", {}), std::nullopt);
}

TEST(StandaloneViewerLookup, TitleAndAuthorMatchOnlyWhenTheFileNamesBoth)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    struct Case
    {
        const char *name;
        QString fileTitle, fileAuthor;
        QString extension;
        bool found;
    } cases[] = {
        {"both match", "Moby Dick", "Herman Melville", "epub", true},
        {"other author", "Moby Dick", "Someone", "epub", false},
        // Two books without metadata are not the same book.
        {"no metadata", "", "", "epub", false},
        {"no author", "Moby Dick", "", "epub", false},
        {"not an epub", "Moby Dick", "Herman Melville", "pdf", false},
    };
    for (const Case &c : cases) {
        // A fresh library for each case keeps the rows and the renamed file of one case out of the
        // next.
        Library lib;
        // Neither stored digest is that of the file, so a match can only come through title and
        // author.
        lib.add("Moby Dick", QStringLiteral("Herman Melville"), QStringLiteral("other-md5"));
        lib.add("Unknown Title", QStringLiteral("Unknown Author"), QStringLiteral("md5-2"));
        const QString source = lib.docs.copyFixture("books/epub/idpf-moby-dick.epub");
        // Only the ending changes: idpf-moby-dick.epub becomes idpf-moby-dick.pdf with the same
        // bytes. The last case therefore differs from the first in nothing but its extension.
        const QString file = source.left(source.lastIndexOf('.')) + "." + c.extension;
        if (file != source)
            QFile::rename(source, file);
        const auto found =
            StandaloneBookViewer::findLibraryBook(file, lib.db, "guest", fixedMetadata(c.fileTitle, c.fileAuthor));
        EXPECT_EQ(found.has_value(), c.found) << c.name;
        if (found) {
            EXPECT_EQ(found->title, "Moby Dick") << c.name;
        }
    }
}

TEST(StandaloneViewerLookup, TheDefaultReaderMatchesTheTitleAndAuthorOfThePackage)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    Library lib;
    // The title is spelled with a hyphen here because the real metadata reader is used below, and
    // the row has to equal what the package itself says.
    const QString row = lib.add("Moby-Dick", QStringLiteral("Herman Melville"), QStringLiteral("other-md5"));
    const QString file = lib.docs.copyFixture("books/epub/idpf-moby-dick.epub");
    const auto found = StandaloneBookViewer::findLibraryBook(file, lib.db, "guest",
                                                             &StandaloneBookViewer::epubTitleAndAuthor);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->uuid, row);
}

// A window that already shows a library book, so tests can tell a return to that reader from the
// opening of another one.
struct ViewerWindow
{
    ReaderWindow w;
    EPUBReader *first = nullptr;

    ViewerWindow()
    {
        first = w.open(w.addBook("books/epub/idpf-moby-dick.epub"));
        EXPECT_TRUE(ReaderWindow::waitSettled(first));
    }

    // Tests that expect the viewer to close hold the result in a QPointer, which turns null on
    // deletion where a raw pointer would dangle.
    StandaloneBookViewer *push(const QString &path)
    {
        auto *viewer = new StandaloneBookViewer(*w.context, path, false);
        w.shell()->push(viewer);
        return viewer;
    }
};

TEST(ReaderWindowStart, ALibraryBookGivenByAnotherDocumentsFolderOpensFromThisOne)
{
    // A tool or another process names the book under its own (temporary)
    // documents folder; the book lives under this window's books folder.
    ReaderWindow w;
    const QString uuid = w.addBookBytes(QStringLiteral("chapters.epub"), ChaptersBook::build(ChaptersBook::standard()));
    {
        AppDatabase db(AppDatabase::openConnection());
        BooksCompanion fields;
        // Only the head of the path is foreign. The tail, uuid and file name, is what still
        // identifies the book under this window's folder.
        fields.filePath = QStringLiteral("/tmp/gone-elsewhere/quorvel/books/") + uuid + QStringLiteral("/chapters.epub");
        ASSERT_TRUE(db.updateBookFields(uuid, QStringLiteral("guest"), fields));
    }
    EPUBReader *reader = w.open(uuid);
    ASSERT_TRUE(reader);
    EXPECT_TRUE(ReaderWindow::waitSettled(reader)) << reader->errorMessage().value_or(QString()).toStdString();
}

TEST(StandaloneViewer, AMissingFileShowsTheErrorWithTheWayBack)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    ViewerWindow v;
    StandaloneBookViewer *viewer = v.push("/nowhere/book.epub");
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewer->hasError(); }, 5000));
    EXPECT_EQ(viewer->statusText(), "File does not exist: /nowhere/book.epub");
    auto *leave = viewer->findChild<QPushButton *>("leaveButton");
    ASSERT_NE(leave, nullptr);
    EXPECT_TRUE(leave->isVisible());
    EXPECT_EQ(leave->text(), "Back to Library");
    // The viewer may be gone once the click is handled, so everything read from it comes before
    // this line.
    leave->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return v.w.reader() == v.first; }, 5000));
}

TEST(StandaloneViewer, AFileInTheLibraryOpensTheLibraryCopyWithoutImport)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    ViewerWindow v;
    const QString copy = v.w.docs.copyFixture("books/epub/idpf-moby-dick.epub");
    // A second file with the same bytes under another path; the name still ends in .epub.
    const QString elsewhere = copy + ".elsewhere.epub";
    QFile::copy(copy, elsewhere);
    AppDatabase db(AppDatabase::openConnection());
    const auto before = db.getAllBooks("guest").size();
    // The first book of the window has no source digest: give it this file's.
    db.update(db.books(), BooksCompanion{.sourceMd5 = md5Of(elsewhere)},
              Where::eq(QStringLiteral("uuid"), v.first->bookUuid()));
    QPointer<StandaloneBookViewer> viewer = v.push(elsewhere);
    // The viewer vanishing is not enough: a reader must be current, and it must be a new object,
    // not the one that was underneath.
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewer.isNull() && v.w.reader() && v.w.reader() != v.first; }, 10000))
        << (viewer ? viewer->statusText().toStdString() : "");
    // A different reader on the same uuid and path, together with an unchanged row count, shows
    // that the existing copy was opened and nothing was added.
    EXPECT_EQ(v.w.reader()->bookUuid(), v.first->bookUuid());
    EXPECT_EQ(v.w.reader()->filePath(), v.first->filePath());
    EXPECT_EQ(db.getAllBooks("guest").size(), before);
}

// The original of a book whose library copy is damaged, opened on a disk
// that takes no more bytes (a zero file size limit stands in for a full
// disk): the window says what did not happen and that nothing was lost,
// the system's line behind Details, and the damaged copy stays as it was.
TEST(StandaloneViewer, ADamagedCopyTheDiskCannotRestoreIsToldInTheWindow)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    ViewerWindow v;
    const QString original = v.w.docs.copyFixture("books/epub/Metamorphosis-jackson.epub");
    // The row carries the original's digest, so pushing the original leads to this book and its
    // damaged copy.
    const QString uuid =
        v.w.addBook("books/epub/Metamorphosis-jackson.epub", BooksCompanion{.sourceMd5 = md5Of(original)});
    AppDatabase db(AppDatabase::openConnection());
    const std::optional<Book> book = db.getBookByUuid(uuid, QStringLiteral("guest"));
    ASSERT_TRUE(book);
    QFile copy(book->filePath);
    ASSERT_TRUE(copy.open(QIODevice::ReadWrite));
    // An EPUB is a ZIP archive with its directory at the end, so keeping only the first third
    // makes it unreadable.
    ASSERT_TRUE(copy.resize(copy.size() / 3));
    copy.seek(0);
    // Kept for the last check, which compares the file byte by byte after the failed restore.
    const QByteArray damaged = copy.readAll();
    copy.close();

    struct rlimit was {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
    // By default SIGXFSZ ends the process. Ignored, it lets the write fail with EFBIG, which the
    // code under test can report.
    const auto previousSignal = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit drops to zero. The hard limit stays, so the process may raise the soft
    // one again afterwards.
    struct rlimit full = was;
    full.rlim_cur = 0;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
    QPointer<StandaloneBookViewer> viewer = v.push(original);
    // The wait ends on either outcome and is stored, not asserted. An ASSERT returns at once,
    // which would leave the whole process unable to grow files for the tests that follow.
    const bool failed = QTest::qWaitFor([&] { return viewer.isNull() || viewer->hasError(); }, 10000);
    setrlimit(RLIMIT_FSIZE, &was);
    std::signal(SIGXFSZ, previousSignal);
    ASSERT_TRUE(failed);
    // The wait also succeeds when the viewer closes, so this separates the expected error from a
    // reader having opened.
    ASSERT_FALSE(viewer.isNull()) << "the reader opened the damaged copy";

    const AppLocalizations &l10n = AppLocalizations::english();
    EXPECT_TRUE(viewer->statusText().startsWith(l10n.libraryCopyRestoreFailed(book->title)))
        << viewer->statusText().toStdString();
    EXPECT_TRUE(viewer->statusText().endsWith(l10n.libraryCopyRestoreKeptAll())) << viewer->statusText().toStdString();
    CopyableSnackBar *bar = CopyableSnackBar::current(viewer);
    ASSERT_NE(bar, nullptr);
    // This is the system's text for EFBIG, which ties the failure to the size limit and not to
    // some other error.
    EXPECT_TRUE(bar->content()->details().contains(QStringLiteral("File too large")))
        << bar->content()->details().toStdString();
    QFile after(book->filePath);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), damaged);
}

TEST(StandaloneViewer, AnUpperCasePdfFormatOpensThePdfReader)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    ViewerWindow v;
    const QString pdf = v.w.docs.copyFixture("books/pdf/pypdf-sample-006-pdflatex-outline.pdf");
    AppDatabase db(AppDatabase::openConnection());
    BooksCompanion others;
    others.sourceMd5 = md5Of(pdf);
    // The row points at the very file that is pushed, with its digest and the format in capitals,
    // so the lookup finds it and only the choice of reader is left to test.
    db.addBook(BooksCompanion::insert("pdf-book", "Outline", pdf, "PDF", others));
    QPointer<StandaloneBookViewer> viewer = v.push(pdf);
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewer.isNull(); }, 10000))
        << (viewer ? viewer->statusText().toStdString() : "");
    EXPECT_NE(qobject_cast<PdfReaderScreen *>(v.w.shell()->currentPage()), nullptr);
}

TEST(StandaloneViewer, ANewFileIsImportedAndOpened)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    ViewerWindow v;
    const QString file = v.w.docs.copyFixture("books/epub/Metamorphosis-jackson.epub");
    AppDatabase db(AppDatabase::openConnection());
    const auto before = db.getAllBooks("guest").size();
    QPointer<StandaloneBookViewer> viewer = v.push(file);
    // Read before the test lets the event loop run. The connection below is made in the same turn,
    // so the list starts with the first status after this one.
    EXPECT_EQ(viewer->statusText(), "Initializing...");
    QStringList statuses;
    QObject::connect(viewer.data(), &StandaloneBookViewer::statusChanged,
                     [&](const QString &status) { statuses << status; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewer.isNull(); }, 20000));
    EXPECT_EQ(db.getAllBooks("guest").size(), before + 1);
    // Comparing the whole list also fixes the order and rules out any extra status in between.
    EXPECT_EQ(statuses, QStringList({"Checking library for book...", "Importing book to library..."}));
    EPUBReader *reader = v.w.reader();
    ASSERT_NE(reader, nullptr);
    EXPECT_NE(reader, v.first);
    EXPECT_FALSE(reader->isSubWindow());
    // The reader opens the library's copy, not the given file.
    EXPECT_NE(reader->filePath(), file);
    EXPECT_TRUE(ReaderWindow::waitSettled(reader));
}

TEST(StandaloneViewer, LeavingDuringTheImportPushesNothing)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    ViewerWindow v;
    const QString file = v.w.docs.copyFixture("books/epub/idpf-wasteland-otf-obf.epub");
    QPointer<StandaloneBookViewer> viewer = v.push(file);
    // Popped with no wait after the push, so the viewer is left while its work is still ahead or
    // under way.
    v.w.shell()->pop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewer.isNull(); }, 5000));
    QTest::qWait(300);
    // Work already handed to the pool may outlive the viewer. The test blocks until it is done,
    // then runs the event loop briefly so that results queued for this thread are delivered before
    // the pages are checked.
    QThreadPool::globalInstance()->waitForDone();
    QTest::qWait(50);
    EXPECT_EQ(v.w.reader(), v.first);
    EXPECT_EQ(v.w.shell()->pageCount(), 1);
}

} // namespace

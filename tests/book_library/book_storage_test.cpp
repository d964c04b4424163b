/*
 * Checks what deleting a book, its folder or just its file takes from the disk and the database,
 * and that odd uuids, stored paths or links do not lead a removal out of the books folder. The
 * fixture plants files outside that folder before each test; a test then adds books, bends a path
 * or swaps in a link, awaits the deletion and looks at both the disk and the rows. The BookFolders
 * tests at the end need no fixture: they cover the path rules and the small files kept beside a
 * book.
 */
#include "book_library/book_library_test_support.h"
#include "core/utils/book_folders.h"
#include "features/books/native_book_storage.h"
#include "support/task_outcome.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <csignal>
#include <sys/resource.h>

namespace {

struct BookStorageTest : LibraryFixture, ::testing::Test
{
    // A file beside the documents folder that no deletion may reach.
    QString sentinel = QDir(fresh.home.root()).filePath(QStringLiteral("sentinel.txt"));
    // Where the links and the stored paths of the tests lead when they leave the books folder. Its
    // book.epub is a real file, so a removal that goes astray has something to destroy.
    QString outsideFolder = QDir(fresh.home.root()).filePath(QStringLiteral("elsewhere"));

    void SetUp() override
    {
        // Has to exist before any book is added: the check below demands it after every deletion,
        // and one test takes it away with rmdir, which fails on a missing folder.
        QDir().mkpath(booksFolder());
        writeFile(sentinel);
        writeFile(QDir(outsideFolder).filePath(QStringLiteral("book.epub")));
    }

    // Call it after the deletion has ended. isDir() follows links, so the books folder also passes
    // as a link to a folder, which one test sets up.
    void expectNothingOutsideRemoved()
    {
        EXPECT_TRUE(QFile::exists(sentinel));
        EXPECT_TRUE(QFile::exists(QDir(outsideFolder).filePath(QStringLiteral("book.epub"))));
        EXPECT_TRUE(QFileInfo(booksFolder()).isDir());
        EXPECT_TRUE(QFileInfo(documents).isDir());
    }

    // Waits for the storage task to end, so a test can look at the disk on the next line. An error
    // comes back in the outcome instead of being thrown.
    TaskOutcome<void> deleteFolder(const QString &uuid) { return awaitOutcome(books->storage().deleteBookFile(uuid)); }
};

TEST_F(BookStorageTest, DeleteBookFileRemovesTheWholeFolderOfTheUuid)
{
    // An Aozora work keeps its HTML in a subfolder; the whole folder goes.
    const Book book = addBook(UuidUtils::v4(), {}, "work/main.html");
    // The cover lies above the HTML's subfolder and the figure below it, so removing only the main
    // file, or only the folder it is in, would leave something behind.
    writeFile(QDir(folderOf(book.uuid)).filePath("cover.png"));
    writeFile(QDir(folderOf(book.uuid)).filePath("work/images/fig1.png"));
    EXPECT_FALSE(deleteFolder(book.uuid).error);
    EXPECT_FALSE(QFileInfo::exists(folderOf(book.uuid)));
    expectNothingOutsideRemoved();
}

TEST_F(BookStorageTest, DeleteBookFileOfAMissingFolderCompletes)
{
    // No folder was ever made for this new uuid. Having nothing to delete counts as success, so a
    // deletion can be repeated.
    const auto outcome = deleteFolder(UuidUtils::v4());
    EXPECT_FALSE(outcome.error);
    EXPECT_TRUE(outcome.finished);
}

TEST_F(BookStorageTest, ANonCanonicalUuidFailsAndTouchesNothing)
{
    // Joined to the books folder, an empty name or "." means that folder itself and ".." its
    // parent. The last entry is a complete UUID followed by a line feed, which a pattern ending in
    // $ would let through because $ also matches before a final newline.
    for (const QString &uuid : {QString(), QStringLiteral(".."), QStringLiteral("../elsewhere"), QStringLiteral("."),
                               QStringLiteral("a/b"), QStringLiteral("/"),
                               QStringLiteral("12345678-1234-1234-1234-123456789abc\n")}) {
        const auto outcome = deleteFolder(uuid);
        ASSERT_TRUE(outcome.error) << uuid.toStdString();
        // The text shows that the uuid itself was refused, and not that some later removal
        // happened to fail.
        EXPECT_TRUE(outcome.error->contains("not a canonical UUID")) << outcome.error->toStdString();
    }
    expectNothingOutsideRemoved();
}

TEST_F(BookStorageTest, ASymlinkedBookFolderLosesTheLinkNotItsTarget)
{
    const QString uuid = UuidUtils::v4();
    QDir().mkpath(booksFolder());
    ASSERT_TRUE(QFile::link(outsideFolder, folderOf(uuid)));
    EXPECT_FALSE(deleteFolder(uuid).error);
    // Asks about the link itself: exists() follows links and would also say no for a link that
    // stayed behind after its target was removed.
    EXPECT_FALSE(QFileInfo(folderOf(uuid)).isSymLink());
    expectNothingOutsideRemoved();

    // A link that points at another book's folder: that book keeps its files.
    const Book other = addBook();
    const QString second = UuidUtils::v4();
    // Here the target lies inside the books folder, so a check on the location alone would allow
    // the removal. Only the link may go, since the files belong to the other book.
    ASSERT_TRUE(QFile::link(folderOf(other.uuid), folderOf(second)));
    EXPECT_FALSE(deleteFolder(second).error);
    EXPECT_TRUE(QFile::exists(other.filePath));
}

TEST_F(BookStorageTest, LinksInsideABookFolderAreRemovedWithoutFollowingThem)
{
    const Book book = addBook();
    // One link to a folder and one to a file. Recursing into "images" would delete the outside
    // book.epub, which the final check looks for.
    ASSERT_TRUE(QFile::link(outsideFolder, QDir(folderOf(book.uuid)).filePath("images")));
    ASSERT_TRUE(QFile::link(sentinel, QDir(folderOf(book.uuid)).filePath("note.txt")));
    EXPECT_FALSE(deleteFolder(book.uuid).error);
    EXPECT_FALSE(QFileInfo::exists(folderOf(book.uuid)));
    expectNothingOutsideRemoved();
}

TEST_F(BookStorageTest, ABooksFolderThatIsALinkStillConfinesTheRemoval)
{
    // The whole "books" folder moved to another disk and linked back.
    const QString moved = QDir(fresh.home.root()).filePath("other-disk/books");
    QDir().mkpath(moved);
    // rmdir takes only an empty folder, so this comes before the first addBook. The name must also
    // be free, as QFile::link does not replace what is there.
    ASSERT_TRUE(QDir().rmdir(booksFolder()));
    ASSERT_TRUE(QFile::link(moved, booksFolder()));
    const Book book = addBook();
    // Proves that the book was really written through the link; without this the checks on the
    // moved folder could pass with nothing in it.
    EXPECT_TRUE(QFile::exists(QDir(moved).filePath(book.uuid + "/book.epub")));
    EXPECT_FALSE(deleteFolder(book.uuid).error);
    EXPECT_FALSE(QFileInfo::exists(QDir(moved).filePath(book.uuid)));
    // The removal stops at the book's own folder: the real books folder behind the link stays.
    EXPECT_TRUE(QFileInfo(moved).isDir());
    expectNothingOutsideRemoved();
}

TEST_F(BookStorageTest, DeleteBookRemovesRowsRecordsAndTheFolderWhateverPathIsStored)
{
    struct Case
    {
        const char *name;
        // Null keeps the path that addBook stored; any other value, an empty one included, is
        // written into the row.
        QString storedPath;
    };
    // The stored path must not decide what is deleted: the folder follows from the uuid in each
    // case. The last path climbs two levels above the books folder, so a removal guided by it
    // would take far more than one book.
    const std::vector<Case> cases{
        {"the book's own file", QString()},
        {"an empty path", QStringLiteral("")},
        {"a path outside books", QDir(outsideFolder).filePath("book.epub")},
        {"a legacy relative path", QStringLiteral("book.epub")},
        {"a path with ..", QDir(booksFolder()).filePath("../..")},
    };
    for (const Case &c : cases) {
        Book book = addBook();
        writeFile(QDir(folderOf(book.uuid)).filePath("cover.png"));
        if (!c.storedPath.isNull()) {
            db.update(db.books(), BooksCompanion{.filePath = c.storedPath}, Where::eq(QStringLiteral("id"), book.id));
            // Fetched again so that the copy handed to deleteBook carries the altered path, as the
            // row does.
            book = reload(book);
        }
        // A highlight of the same user and book, to see what deleteBook does with records that
        // hang on the book.
        HighlightSyncRecord highlight;
        highlight.uuid = UuidUtils::v4();
        highlight.userId = book.userId;
        highlight.bookUuid = book.uuid;
        highlight.type = QStringLiteral("highlight");
        highlight.createdAt = QDateTime::currentDateTimeUtc();
        highlight.updateTime = highlight.createdAt;
        db.upsertHighlightSyncRecord(highlight, false);

        const auto outcome = awaitOutcome(books->deleteBook(book));
        EXPECT_FALSE(outcome.error) << c.name;
        EXPECT_TRUE(db.select(db.books(), Where::eq(QStringLiteral("id"), book.id)).empty()) << c.name;
        EXPECT_FALSE(syncRowOf(book.uuid)) << c.name;
        EXPECT_TRUE(db.select(db.bookLocalRecords(), Where::eq(QStringLiteral("book_uuid"), book.uuid)).empty());
        // Unlike the book's row, its sync row and its local record, the highlight record stays in
        // its table and is only marked as deleted.
        const auto marked = db.selectSingle(db.highlightSyncRecords(), Where::eq(QStringLiteral("uuid"), highlight.uuid));
        EXPECT_TRUE(marked.isDeleted) << c.name;
        EXPECT_FALSE(QFileInfo::exists(folderOf(book.uuid))) << c.name;
        expectNothingOutsideRemoved();
    }
}

TEST_F(BookStorageTest, DeleteBookWithoutAFolderStillRemovesTheRows)
{
    const Book book = addBook();
    // Takes the folder away behind the service's back. The rows must still go, or such a book
    // could not be deleted.
    QDir(folderOf(book.uuid)).removeRecursively();
    EXPECT_FALSE(awaitOutcome(books->deleteBook(book)).error);
    EXPECT_TRUE(db.select(db.books(), Where::eq(QStringLiteral("id"), book.id)).empty());
}

TEST_F(BookStorageTest, DeleteBookOfANonCanonicalUuidFailsBeforeAnythingChanges)
{
    // A pulled record can name a book anything.
    BooksCompanion others;
    others.userId = QStringLiteral("guest");
    // Written straight to the database, so no folder is made for this uuid. The path names an
    // existing file outside the books folder, which either deletion could harm if it went ahead.
    const qint64 id = db.addBook(BooksCompanion::insert(QStringLiteral("../.."), QStringLiteral("Odd"),
                                                        QDir(outsideFolder).filePath("book.epub"),
                                                        QStringLiteral("epub"), others));
    const Book book = db.selectSingle(db.books(), Where::eq(QStringLiteral("id"), id));
    const auto outcome = awaitOutcome(books->deleteBook(book));
    ASSERT_TRUE(outcome.error);
    EXPECT_TRUE(outcome.error->contains("not a canonical UUID"));
    // The uuid is refused before the database is touched, so the row and the sync row are both
    // still there.
    EXPECT_FALSE(db.select(db.books(), Where::eq(QStringLiteral("id"), id)).empty());
    EXPECT_TRUE(syncRowOf(book.uuid));
    EXPECT_TRUE(awaitOutcome(books->deleteLocalFile(book)).error);
    expectNothingOutsideRemoved();
}

TEST_F(BookStorageTest, ADatabaseFailureOfDeleteBookLeavesTheBookWhole)
{
    const Book book = addBook();
    // Makes only the deletion of the book's row fail. The quotes are part of the match, so tables
    // whose names merely begin with books are not hit.
    failStatementsContaining(db, "DELETE FROM \"books\"");
    EXPECT_TRUE(awaitOutcome(books->deleteBook(book)).error);
    // The hook has to go before the checks, so that they read the database undisturbed.
    clearStatementHook(db);
    EXPECT_FALSE(db.select(db.books(), Where::eq(QStringLiteral("id"), book.id)).empty());
    EXPECT_TRUE(syncRowOf(book.uuid));
    // The files may go only once the rows are gone. In the other order a failed statement would
    // leave a book listed without its file.
    EXPECT_TRUE(QFile::exists(book.filePath));
}

TEST_F(BookStorageTest, DeleteLocalFileKeepsTheBookTheCoverAndTheFolder)
{
    const Book book = addBook();
    const QString cover = QDir(folderOf(book.uuid)).filePath("cover.png");
    writeFile(cover);
    // Created after addBook, so that only signals from the deletions are counted.
    QSignalSpy changed(books.get(), &BookService::changed);
    EXPECT_FALSE(awaitOutcome(books->deleteLocalFile(book)).error);
    EXPECT_FALSE(QFile::exists(book.filePath));
    EXPECT_TRUE(QFile::exists(cover));
    // The row keeps its path; that the file is gone is recorded only by isFileAvailable in the
    // local record.
    EXPECT_EQ(reload(book).filePath, book.filePath);
    EXPECT_FALSE(db.selectSingle(db.bookLocalRecords(), Where::eq(QStringLiteral("book_uuid"), book.uuid)).isFileAvailable);
    EXPECT_EQ(changed.count(), 1);

    // Already gone: still marked and notified.
    EXPECT_FALSE(awaitOutcome(books->deleteLocalFile(book)).error);
    EXPECT_EQ(changed.count(), 2);
}

TEST_F(BookStorageTest, DeleteLocalFileRefusesAFileOutsideTheBooksFolder)
{
    Book book = addBook();
    // This file exists, so the error below comes from its location and not from a missing file.
    const QString outside = QDir(outsideFolder).filePath("book.epub");
    db.update(db.books(), BooksCompanion{.filePath = outside}, Where::eq(QStringLiteral("id"), book.id));
    book = reload(book);
    QSignalSpy changed(books.get(), &BookService::changed);
    const auto outcome = awaitOutcome(books->deleteLocalFile(book));
    ASSERT_TRUE(outcome.error);
    EXPECT_TRUE(outcome.error->contains("not inside the library's books folder"));
    // A refused deletion changes nothing, so listeners are not told of a change.
    EXPECT_EQ(changed.count(), 0);
    expectNothingOutsideRemoved();
}

TEST_F(BookStorageTest, AMovedDocumentsFolderIsReRootedOntoTheBooksFile)
{
    const Book book = addBook();
    // Only the part before "books/" differs from the present place; the tail, uuid and file name,
    // is what allows the path to be rebuilt under the current documents folder.
    const QString oldPath = QStringLiteral("/Users/old/Library/Containers/app/Documents/books/") + book.uuid
                            + QStringLiteral("/book.epub");
    db.update(db.books(), BooksCompanion{.filePath = oldPath}, Where::eq(QStringLiteral("id"), book.id));
    db.normalizeBookPaths(documents);
    // Canonical paths make the comparison blind to links in the temporary folder's path. They are
    // empty for missing files, so two missing files would compare equal; the exists check that
    // follows rules that out.
    EXPECT_EQ(QFileInfo(reload(book).filePath).canonicalFilePath(), QFileInfo(book.filePath).canonicalFilePath());
    EXPECT_TRUE(QFile::exists(reload(book).filePath));
}

TEST(BookFoldersTest, OnlyCanonicalUuidsNameFoldersAndInsideMeansStrictlyInside)
{
    EXPECT_EQ(BookFolders::bookFolder("/d", "0f8fad5b-d9cb-469f-a165-70867728950e"),
              "/d/books/0f8fad5b-d9cb-469f-a165-70867728950e");
    // A valid UUID after "../" does not help: the whole name must be canonical, and the answer is
    // an empty path.
    EXPECT_EQ(BookFolders::bookFolder("/d", "../0f8fad5b-d9cb-469f-a165-70867728950e"), QString());
    EXPECT_TRUE(BookFolders::isStrictlyInside("/d/books/x", "/d/books"));
    // The base is not inside itself, so the books folder can never pass as something within it.
    EXPECT_FALSE(BookFolders::isStrictlyInside("/d/books", "/d/books"));
    // "/d/books2/x" begins with the text "/d/books", so a plain prefix comparison would accept it;
    // the match has to end at a separator.
    EXPECT_FALSE(BookFolders::isStrictlyInside("/d/books2/x", "/d/books"));
    // An empty base contains nothing, although every path begins with an empty string.
    EXPECT_FALSE(BookFolders::isStrictlyInside("/d/books/x", ""));
}

// A kill while the small files were written aside leaves a .part behind:
// the next write takes its place, whatever it is, and writes nothing
// through it (a link to a file elsewhere keeps that file as it was).
TEST(BookFoldersTest, AStaleWriteAsideIsReplacedNeverWrittenThrough)
{
    // Static, so the lambdas in the table can use it without a capture. It returns nothing because
    // ASSERT_TRUE leaves a function with a plain return.
    static const auto writeBytes = [](const QString &path, const QByteArray &bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    const QString digest = QStringLiteral("0123456789abcdef0123456789abcdef");
    const struct
    {
        const char *name;
        // Leaves a .part at path; answers a file elsewhere that must stay.
        std::function<QString(const QString &part, const QString &elsewhere)> leave;
    } cases[] = {
        {"longer than the new line",
         [](const QString &part, const QString &) {
             // 300 bytes are more than the digest's line, so writing over them without truncating
             // would leave a tail of x behind it.
             writeBytes(part, QByteArray(300, 'x'));
             return QString();
         }},
        {"a link to a file elsewhere",
         [](const QString &part, const QString &elsewhere) {
             writeBytes(elsewhere, "someone else's file\n");
             EXPECT_TRUE(QFile::link(elsewhere, part));
             return elsewhere;
         }},
        {"a link to nowhere",
         [](const QString &part, const QString &elsewhere) {
             // exists() says no for a dangling link, so a cleanup that asks first would skip it,
             // and opening it for writing would create the target in the other folder.
             EXPECT_TRUE(QFile::link(elsewhere + QStringLiteral(".gone"), part));
             return QString();
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        QTemporaryDir outside;
        ASSERT_TRUE(folder.isValid() && outside.isValid());
        const QString elsewhere = QDir(outside.path()).filePath(QStringLiteral("other.txt"));
        // The name must match the one the writer uses aside. If it did not, the stale .part would
        // survive and show up in the listing below.
        const QString kept =
            c.leave(BookFolders::sourceMd5Path(folder.path()) + QStringLiteral(".part"), elsewhere);
        ASSERT_TRUE(BookFolders::writeSourceMd5(folder.path(), digest));
        EXPECT_EQ(BookFolders::readSourceMd5(folder.path()), digest);
        // Renaming a link moves the link itself, so a write that went through .part would leave a
        // link under the final name.
        EXPECT_FALSE(QFileInfo(BookFolders::sourceMd5Path(folder.path())).isSymLink());
        // QDir::System is what makes the listing include links whose target is missing; with Files
        // alone a leftover dangling .part would go unseen.
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::System), QStringList{QStringLiteral("source-md5")});
        if (!kept.isEmpty()) {
            QFile file(kept);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), QByteArray("someone else's file\n"));
        }
    }
}

// The small files kept beside a book on a disk that takes no more bytes
// (a file size limit stands in for a full disk: the write is refused the
// same way): the write says so and what was there stays whole.
TEST(BookFoldersTest, AKeptDigestOrNameTheDiskRefusesIsReportedAndTheOldOneStays)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString digest = QStringLiteral("0123456789abcdef0123456789abcdef");
    // Both files are written while the disk still accepts bytes, so there is an old state to keep.
    ASSERT_TRUE(BookFolders::writeSourceMd5(folder.path(), digest));
    ASSERT_TRUE(BookFolders::writeSourceName(folder.path(), QStringLiteral("Walks 1921.pdf")));

    struct rlimit was {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
    // Going over the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets the
    // write fail with an error as on a full disk.
    const auto previousSignal = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit full = was;
    // Only the soft limit drops to 0. The hard limit stays, so the process may raise the soft one
    // again without privileges.
    full.rlim_cur = 0;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
    // The limit holds for the whole process, so the results are only stored here. An ASSERT at
    // this point could return with the limit still in force, and test output going to a file would
    // fail too.
    const bool md5Written = BookFolders::writeSourceMd5(folder.path(), QStringLiteral("fedcba9876543210fedcba9876543210"));
    const bool nameWritten = BookFolders::writeSourceName(folder.path(), QStringLiteral("Another name.pdf"));
    // The limit goes back before the signal handler, so no write can meet the limit with the
    // default action restored.
    setrlimit(RLIMIT_FSIZE, &was);
    std::signal(SIGXFSZ, previousSignal);

    EXPECT_FALSE(md5Written);
    EXPECT_FALSE(nameWritten);
    EXPECT_EQ(BookFolders::readSourceMd5(folder.path()), digest);
    EXPECT_EQ(BookFolders::readSourceName(folder.path()), QStringLiteral("Walks 1921.pdf"));
    // A limit of 0 still allows an empty file to be created, so the exact list also shows that no
    // .part was left.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files),
              (QStringList{QStringLiteral("source-md5"), QStringLiteral("source-name")}));
}

} // namespace

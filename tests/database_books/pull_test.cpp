/*
 * Exercises the pull side of synchronisation: records received from the server are applied to a
 * fresh database, and the tests then read back the tables involved. For a book these are the sync
 * record, the combined book row, the local record, the op logs and the dirty marks. The tests
 * cover how a record merges with local state, when it is skipped, how one failing record undoes
 * the whole call, and how a pulled deletion reaches dependent rows and files on disk. The server's
 * values differ from the local ones, so an assertion can tell which side won.
 */
#include "books_test_support.h"

#include "core/utils/uuid_utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// A server-side record with fixed values that a test overrides through `changes`. updateSecs
// decides whether it counts as newer than a stored record: a small value such as 2000 suits a book
// the database does not hold yet, while a record that must beat a row just written by addBook gets
// the current time plus 60.
BookSyncRecord pulled(const QString &uuid, const QString &user, qint64 updateSecs, BookSyncRecord::Changes changes = {})
{
    const BookSyncRecord record{.uuid = uuid, .userId = user, .title = QStringLiteral("Server title"),
                                .author = QStringLiteral("Server author"), .format = QStringLiteral("epub"),
                                .createdAt = secs(1000), .progress = 0.4, .rate = 5,
                                .updateTime = secs(updateSecs), .isSynced = true};
    return record.copyWith(changes);
}

// Missing parent folders are created first, because opening a file for writing does not create
// them. ASSERT_TRUE needs a void function: on failure it records the error and returns from this
// helper alone.
void writeFile(const QString &path, const QByteArray &bytes = "x")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A pull for a book that is not stored yet creates three rows: the sync record, the combined row
// and the local record. The cases vary just the cloud id and cloud path, which together decide
// whether the new combined row counts as having a copy in the cloud.
TEST(PullTest, NewBookGetsCombinedAndLocalRows)
{
    struct Case
    {
        const char *name;
        std::optional<QString> cloudFileId;
        std::optional<QString> cloudFilePath;
        // Expected isSynced of the combined row. A plain id such as file-1 is enough by itself. An
        // id starting with gutenberg: or aozora: also needs a path that is not empty, so
        // gutenberg:1342 gives false without a path and true with cache/1342.epub. An empty id
        // gives false even when a path is present.
        bool hasCloudCopy;
    };
    const std::vector<Case> cases{
        {"uploaded file", QStringLiteral("file-1"), std::nullopt, true},
        {"no cloud id", std::nullopt, std::nullopt, false},
        {"empty cloud id", QString(), QStringLiteral("p"), false},
        {"catalogue work without file", QStringLiteral("gutenberg:1342"), std::nullopt, false},
        {"catalogue work with empty path", QStringLiteral("aozora:789"), QString(), false},
        {"catalogue work with file", QStringLiteral("gutenberg:1342"), QStringLiteral("cache/1342.epub"), true},
        {"aozora work with file", QStringLiteral("aozora:789"), QStringLiteral("cache/789.epub"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FreshDatabase f;
        AppDatabase &db = *f.db;
        db.applyPulledBookSyncRecords(
            {pulled(QStringLiteral("b1"), kUser, 2000, {.cloudFileId = c.cloudFileId, .cloudFilePath = c.cloudFilePath})});

        const auto book = db.getBookByUuid(QStringLiteral("b1"), kUser);
        ASSERT_TRUE(book);
        EXPECT_EQ(book->title, QStringLiteral("Server title"));
        // Only metadata has arrived, no file, hence the empty path here and the unavailable file
        // in the local record below.
        EXPECT_EQ(book->filePath, QString());
        EXPECT_EQ(book->coverPath, std::nullopt);
        EXPECT_EQ(book->createdAt, secs(1000));
        EXPECT_EQ(book->progress, 0.4);
        EXPECT_EQ(book->rate, 0); // rate keeps its default in a new combined row
        // This flag follows the cloud copy and not the pulled record's own isSynced, which is true
        // in all these cases.
        EXPECT_EQ(book->isSynced, c.hasCloudCopy);
        // The id is copied as received, even where it does not count as a cloud copy.
        EXPECT_EQ(book->cloudId, c.cloudFileId);
        const auto local = localRow(db, QStringLiteral("b1"));
        ASSERT_TRUE(local);
        EXPECT_EQ(local->userId, kUser);
        EXPECT_FALSE(local->isFileAvailable);
        EXPECT_EQ(local->filePath, std::nullopt);
        // The sync record holds everything that was received, including the rate of 5 that the
        // combined row did not take over.
        EXPECT_EQ(*syncRow(db, QStringLiteral("b1")), pulled(QStringLiteral("b1"), kUser, 2000,
                                                              {.cloudFileId = c.cloudFileId,
                                                               .cloudFilePath = c.cloudFilePath}));
        // Pulled records are never pushed back.
        EXPECT_TRUE(dirtyMarks(db).isEmpty());
    }
}

// A pulled record is dropped when the stored one is synced and at least as new. A stored record
// that is not synced gives way even to an older one, as the last case shows with 4000 against
// 5000.
TEST(PullTest, SkipsRecordsNotNewerThanASyncedLocalRow)
{
    struct Case
    {
        const char *name;
        bool localSynced;
        qint64 pulledTime;
        // Added to pulledTime. 5000 s plus 600 ms is later than the stored 5000 s, yet it falls
        // into the same stored second and is skipped; 5001 s is late enough to be applied.
        int pulledMs;
        bool applied;
    };
    const std::vector<Case> cases{
        {"same time, synced: skipped", true, 5000, 0, false},
        {"older, synced: skipped", true, 4000, 0, false},
        {"same stored second: skipped", true, 5000, 600, false},
        {"newer: applied", true, 5001, 0, true},
        {"local never synced: applied", false, 4000, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FreshDatabase f;
        AppDatabase &db = *f.db;
        db.addBook(importedBook(QStringLiteral("b1"), {.userId = kUser}));
        // Replaces the state left by addBook with a fixed update time and the case's synced flag,
        // so the comparison does not depend on the clock.
        db.upsertBookSyncRecord(syncRow(db, QStringLiteral("b1"))->copyWith({.updateTime = secs(5000),
                                                                             .isSynced = c.localSynced}),
                                false);
        BookSyncRecord record = pulled(QStringLiteral("b1"), kUser, c.pulledTime);
        record.updateTime = record.updateTime.addMSecs(c.pulledMs);
        db.applyPulledBookSyncRecords({record});
        // The title stands for the whole record here: importedBook stored "Title b1", so the
        // comparison is true exactly when the pull was applied. The sync record and the combined
        // row have to agree.
        EXPECT_EQ(syncRow(db, QStringLiteral("b1"))->title == QStringLiteral("Server title"), c.applied);
        EXPECT_EQ(bookRow(db, QStringLiteral("b1")).title == QStringLiteral("Server title"), c.applied);
    }
}

// Pending op logs name the fields edited locally and not yet pushed. The merge keeps the local
// value of such a field and takes the server's value for the others. Rate is the exception: the
// sync record takes the pulled 5 despite its op log, while the combined row stays at 3.
TEST(PullTest, PendingOpLogsKeepLocalValues)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    db.addBook(importedBook(QStringLiteral("b1"), {.author = QStringLiteral("Local author"), .rate = 2,
                                                   .isSynced = true, .userId = kUser}));
    const Book imported = bookRow(db, QStringLiteral("b1"));
    // Two fields change, so this writes the two op logs that act as pending edits for the pull
    // below.
    db.updateBook(imported.copyWith({.title = QStringLiteral("Local title"), .rate = 3}));
    // Text is logged with its quotes, numbers without.
    ASSERT_EQ(opLogs(db, QStringLiteral("b1")), (QStringList{QStringLiteral("title=\"Local title\""), QStringLiteral("rate=3")}));
    // Drops the mark that the import and the edit left behind; otherwise the check for no marks at
    // the end would fail whatever the pull did.
    db.clearDirtySyncUuids(QStringLiteral("book_sync"), kUser, {QStringLiteral("b1")});

    // A minute ahead of the clock makes the record newer than anything stamped during this test.
    db.applyPulledBookSyncRecords({pulled(QStringLiteral("b1"), kUser, QDateTime::currentSecsSinceEpoch() + 60)});

    const BookSyncRecord sync = *syncRow(db, QStringLiteral("b1"));
    EXPECT_EQ(sync.title, QStringLiteral("Local title"));   // pending op log: local value kept
    EXPECT_EQ(sync.author, QStringLiteral("Server author")); // untouched field: server wins
    EXPECT_EQ(sync.rate, 5);                                 // rate always takes the pulled value
    const Book book = bookRow(db, QStringLiteral("b1"));
    EXPECT_EQ(book.title, QStringLiteral("Local title"));
    EXPECT_EQ(book.author, QStringLiteral("Server author"));
    EXPECT_EQ(book.progress, 0.4);
    // The combined row keeps what the pull does not own.
    EXPECT_EQ(book.rate, 3);
    EXPECT_EQ(book.filePath, imported.filePath);
    // The pulled record says 1000 s, but an existing combined row keeps its import time. A new
    // row, by contrast, takes the pulled time.
    EXPECT_EQ(book.createdAt, imported.createdAt);
    EXPECT_EQ(book.id, imported.id);
    // No mark, and the op logs wait for their push.
    EXPECT_TRUE(dirtyMarks(db).isEmpty());
    EXPECT_EQ(opLogs(db, QStringLiteral("b1")).size(), 2);
}

// Runs the merge once per field: one op log naming the field, one pull, then a comparison of the
// whole record. Comparing everything also catches an op log that protects a field other than its
// own.
TEST(PullTest, EachPendingFieldKeepsItsOwnLocalValue)
{
    // The two records differ in all fields set here except uuid, owner and isSynced, so a
    // surviving value can be traced to its side. Both are synced and the server's update time is
    // later, 4000 against 3000, so the pull is not skipped and only an op log can hold a local
    // value in place. A field added to one record needs a different value in the other, or its
    // case proves nothing.
    const BookSyncRecord local{.uuid = "", .userId = kUser, .title = "L", .author = "La", .description = "Ld",
                               .publisher = "Lp", .publishDate = secs(10), .language = "ja", .format = "pdf",
                               .tags = "lt", .createdAt = secs(5), .lastReadAt = secs(20), .progress = 0.1, .rate = 1,
                               .ttsLocation = "l_1/2", .cloudFileId = "Lf", .cloudFilePath = "Lpath", .cloudFileSize = 1,
                               .cloudFileFormat = "pdf", .cloudFileStatus = "uploaded", .updateTime = secs(3000),
                               .isDeleted = true, .isSynced = true, .collection = "Lc", .isPinned = true,
                               .customTocJson = "[1]"};
    const BookSyncRecord server{.uuid = "", .userId = kUser, .title = "R", .author = "Ra", .description = "Rd",
                                .publisher = "Rp", .publishDate = secs(11), .language = "en", .format = "epub",
                                .tags = "rt", .createdAt = secs(6), .lastReadAt = secs(21), .progress = 0.9, .rate = 9,
                                .ttsLocation = "r_1/2", .cloudFileId = "Rf", .cloudFilePath = "Rpath", .cloudFileSize = 2,
                                .cloudFileFormat = "epub", .cloudFileStatus = "pending", .updateTime = secs(4000),
                                .isDeleted = false, .isSynced = true, .collection = "Rc", .isPinned = false,
                                .customTocJson = "[2]"};
    struct Case
    {
        const char *field;
        BookSyncRecord::Changes kept; // the local value that survives
    };
    const std::vector<Case> cases{
        {"title", {.title = local.title}},
        {"author", {.author = local.author}},
        {"description", {.description = local.description}},
        {"publisher", {.publisher = local.publisher}},
        {"publishDate", {.publishDate = local.publishDate}},
        {"language", {.language = local.language}},
        {"format", {.format = local.format}},
        {"tags", {.tags = local.tags}},
        {"lastReadAt", {.lastReadAt = local.lastReadAt}},
        {"progress", {.progress = local.progress}},
        {"ttsLocation", {.ttsLocation = local.ttsLocation}},
        {"cloudFileId", {.cloudFileId = local.cloudFileId}},
        {"cloudFilePath", {.cloudFilePath = local.cloudFilePath}},
        {"cloudFileSize", {.cloudFileSize = local.cloudFileSize}},
        {"cloudFileFormat", {.cloudFileFormat = local.cloudFileFormat}},
        {"cloudFileStatus", {.cloudFileStatus = local.cloudFileStatus}},
        {"isDeleted", {.isDeleted = local.isDeleted}},
        {"collection", {.collection = local.collection}},
        {"isPinned", {.isPinned = local.isPinned}},
        {"customTocJson", {.customTocJson = local.customTocJson}},
        {"rate", {}},       // never kept
        {"createdAt", {}},  // not an op-log field
    };
    FreshDatabase f;
    AppDatabase &db = *f.db;
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.field);
        // A uuid of its own for each case (b1, b2 and so on) lets the cases share one database
        // without the op log of one affecting the next.
        const QString uuid = QStringLiteral("b%1").arg(++n);
        db.upsertBookSyncRecord(local.copyWith({.uuid = uuid}), false);
        // The log carries no value. The merge needs only the field name from it and takes the
        // value to keep from the stored sync record.
        db.insert(db.bookOpLogs(), BookOpLogsCompanion::insert(UuidUtils::v4(), uuid, QString::fromLatin1(c.field),
                                                               {.userId = kUser}));
        const BookSyncRecord record = server.copyWith({.uuid = uuid});
        db.applyPulledBookSyncRecords({record});
        // The expected record is the server's with at most one local value put back. For rate and
        // createdAt nothing is put back, although an op log names them.
        EXPECT_EQ(*syncRow(db, uuid), record.copyWith(c.kept));
    }
}

// A pull for user-1 meets a local record owned by the guest. The conflict raises an error instead
// of handing the row to the other user, and the call is all or nothing: the valid record is placed
// first so that its rows would remain if the records were committed one by one.
TEST(PullTest, StaleOwnerAbortsTheWholePull)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    db.addBook(importedBook(QStringLiteral("stale"))); // local row owned by the guest
    try {
        db.applyPulledBookSyncRecords({pulled(QStringLiteral("fresh"), kUser, 2000), pulled(QStringLiteral("stale"), kUser, 2000)});
        // Reached only if nothing was thrown. Without it, a pull that succeeded would skip the
        // message check unnoticed.
        FAIL() << "the pull should fail";
    } catch (const DatabaseError &error) {
        // The message names the table, the book, the stored owner and then the pulled one.
        EXPECT_EQ(error.message(), QStringLiteral("book_local_records has stale owner for stale: guest != user-1"));
    }
    // Nothing of the call stays, not even the record before the failing one.
    EXPECT_FALSE(syncRow(db, QStringLiteral("fresh")));
    EXPECT_FALSE(db.getBookByUuid(QStringLiteral("fresh"), kUser));
    EXPECT_EQ(syncRow(db, QStringLiteral("stale"))->userId, kGuest);
}

// The second record has no title and is rejected with InvalidDataError. The first one is a valid
// update of an existing book, so this checks that changes to rows already present are undone,
// where the stale-owner test checks newly inserted ones.
TEST(PullTest, MalformedRecordAbortsThePullAndKeepsTheLibrary)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    db.addBook(importedBook(QStringLiteral("kept"), {.isSynced = true, .userId = kUser}));
    const Book before = bookRow(db, QStringLiteral("kept"));
    const qint64 later = QDateTime::currentSecsSinceEpoch() + 60;
    EXPECT_THROW(db.applyPulledBookSyncRecords({pulled(QStringLiteral("kept"), kUser, later),
                                                pulled(QStringLiteral("untitled"), kUser, later, {.title = QString()})}),
                 InvalidDataError);
    // Compares the whole row. Had the first record stayed, title, author and progress would
    // differ.
    EXPECT_EQ(bookRow(db, QStringLiteral("kept")), before);
    EXPECT_FALSE(syncRow(db, QStringLiteral("untitled")));
}

// A book stored under the temp documents folder with everything that belongs to it.
struct StoredBook
{
    QString folder, file, cover;
};

// Writes both files and then adds a synced book of user-1 that points at them. For uuid b1 the
// file is books/b1/book.epub under the documents folder, which puts it inside the books folder,
// where a pulled deletion may remove files.
StoredBook storeBookWithFiles(AppDatabase &db, const QString &documents, const QString &uuid)
{
    StoredBook stored;
    stored.folder = documents + QStringLiteral("/books/") + uuid;
    stored.file = stored.folder + QStringLiteral("/book.epub");
    stored.cover = stored.folder + QStringLiteral("/cover.png");
    writeFile(stored.file);
    writeFile(stored.cover);
    db.addBook(BooksCompanion::insert(uuid, QStringLiteral("T"), stored.file, QStringLiteral("epub"),
                                      {.coverPath = stored.cover, .isSynced = true, .userId = kUser}));
    return stored;
}

// A pulled record with isDeleted set acts in three ways. The combined row and the local record are
// removed outright. The sync record, highlights, annotations, matching dictionary lookups and the
// mentioned book stay as rows flagged deleted. The book's files and its folder leave the disk,
// while everything beside them stays.
TEST(PullTest, PulledDeletionRemovesTheBookAndSoftDeletesItsRecords)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    const QString documents = f.home.documentsFolder();
    const StoredBook stored = storeBookWithFiles(db, documents, QStringLiteral("b1"));
    // Two witnesses that must survive: another book in the same books folder and a file next to
    // that folder.
    const QString neighbour = documents + QStringLiteral("/books/b2/book.epub");
    writeFile(neighbour);
    const QString outside = documents + QStringLiteral("/quorvel-notes.txt");
    writeFile(outside);

    db.insert(db.highlightSyncRecords(), HighlightSyncRecordsCompanion::insert(QStringLiteral("h1"), QStringLiteral("highlight"),
                                                                               {.userId = kUser, .bookUuid = QStringLiteral("b1")}));
    db.insert(db.annotations(), AnnotationsCompanion::insert(QStringLiteral("h1"), QStringLiteral("highlight"),
                                                             {.bookUuid = QStringLiteral("b1"), .userId = kUser}));
    // No highlight sync record shares this id, so flagging annotations only by way of the
    // highlights would miss it.
    db.insert(db.annotations(), AnnotationsCompanion::insert(QStringLiteral("a-only"), QStringLiteral("note"),
                                                             {.bookUuid = QStringLiteral("b1"), .userId = kUser}));
    // A lookup is tied to its book only through the bookUuid key inside its context JSON, so the
    // deletion has to parse that text to find the rows that belong to the book.
    struct Lookup
    {
        const char *uuid;
        std::optional<QString> context;
        // True only for a top-level JSON object whose bookUuid is b1. An object for b2, an array
        // holding a matching object, JSON without its closing brace, and an empty or null context
        // all leave the row alone, and none of them may make the pull fail.
        bool belongs;
    };
    const std::vector<Lookup> lookups{
        {"l-book", QStringLiteral("{\"sentence\":\"吾輩は猫である\",\"bookUuid\":\"b1\"}"), true},
        {"l-other", QStringLiteral("{\"bookUuid\":\"b2\"}"), false},
        {"l-list", QStringLiteral("[{\"bookUuid\":\"b1\"}]"), false},
        {"l-broken", QStringLiteral("{\"bookUuid\":\"b1\""), false},
        {"l-empty", QString(), false},
        {"l-null", std::nullopt, false},
    };
    for (const Lookup &l : lookups)
        db.insert(db.dictionaryLookupSyncRecords(),
                  DictionaryLookupSyncRecordsCompanion::insert(QString::fromLatin1(l.uuid), QStringLiteral("猫"),
                                                               {.userId = kUser, .contextJson = l.context}));
    db.insert(db.mentionedBooks(), MentionedBooksCompanion::insert(QStringLiteral("m1"), QStringLiteral("k"), QStringLiteral("K"),
                                                                   {.userId = kUser, .linkedBookUuid = QStringLiteral("b1")}));
    // Adding the book left a mark; with that gone, the marks compared below come from the pull
    // alone.
    db.clearDirtySyncUuids(QStringLiteral("book_sync"), kUser, {QStringLiteral("b1")});

    db.applyPulledBookSyncRecords({pulled(QStringLiteral("b1"), kUser, QDateTime::currentSecsSinceEpoch() + 60,
                                          {.isDeleted = true})});

    EXPECT_FALSE(db.getBookByUuid(QStringLiteral("b1"), kUser));
    EXPECT_FALSE(localRow(db, QStringLiteral("b1")));
    EXPECT_TRUE(syncRow(db, QStringLiteral("b1"))->isDeleted);
    EXPECT_TRUE(db.selectSingle(db.highlightSyncRecords(), Where::eq(QStringLiteral("uuid"), QStringLiteral("h1"))).isDeleted);
    // Both annotations belong to b1, so the unfiltered read may expect the flag on each row.
    for (const Annotation &a : db.select(db.annotations()))
        EXPECT_TRUE(a.isDeleted) << a.id.toStdString();
    for (const Lookup &l : lookups) {
        const auto row = db.selectSingle(db.dictionaryLookupSyncRecords(),
                                         Where::eq(QStringLiteral("uuid"), QString::fromLatin1(l.uuid)));
        EXPECT_EQ(row.isDeleted, l.belongs) << l.uuid;
    }
    EXPECT_TRUE(db.selectSingle(db.mentionedBooks(), Where::eq(QStringLiteral("uuid"), QStringLiteral("m1"))).isDeleted);
    // Only the mentioned book's link is this machine's change to push.
    EXPECT_EQ(dirtyMarks(db), QStringList{QStringLiteral("mentioned_book_sync/m1/user-1")});

    EXPECT_FALSE(QFileInfo::exists(stored.file));
    EXPECT_FALSE(QFileInfo::exists(stored.cover));
    // The emptied book folder goes together with its files, but the books folder above it stays,
    // as the last check shows.
    EXPECT_FALSE(QFileInfo::exists(stored.folder));
    EXPECT_TRUE(QFileInfo::exists(neighbour));
    EXPECT_TRUE(QFileInfo::exists(outside));
    EXPECT_TRUE(QFileInfo::exists(documents + QStringLiteral("/books")));
}

// Each case stores a file path that leads out of the books folder, or names that folder itself,
// and then pulls a deletion of the book. Comparing path prefixes as text would not be enough,
// since several of these paths start with the books folder and still reach a file elsewhere. The
// rows must go in each case while the witness files stay. The closing part covers a link inside
// the books folder, which may itself be removed.
TEST(PullTest, PulledDeletionNeverRemovesAnythingOutsideTheBooksFolder)
{
    struct Case
    {
        const char *name;
        // (documents folder, victim outside) -> the file path stored for the book
        std::function<QString(const QString &, const QString &)> storedPath;
    };
    const std::vector<Case> cases{
        {"absolute path elsewhere", [](const QString &, const QString &victim) { return victim; }},
        {"dot-dot out of the books folder",
          [](const QString &docs, const QString &) {
             // The folder b1 must exist, because POSIX systems walk through it when they resolve
             // the path: books/b1/../../victim.txt climbs two levels and ends at victim.txt in the
             // documents folder.
             QDir().mkpath(docs + QStringLiteral("/books/b1"));
             return docs + QStringLiteral("/books/b1/../../victim.txt");
         }},
        {"link to a file elsewhere",
         [](const QString &docs, const QString &victim) {
             const QString link = docs + QStringLiteral("/books/b1/book.epub");
             QDir().mkpath(docs + QStringLiteral("/books/b1"));
             // QFile::link takes the target first and the name of the new link second.
             QFile::link(victim, link);
             return link;
         }},
        {"folder that links elsewhere",
         [](const QString &docs, const QString &victim) {
             QDir().mkpath(docs + QStringLiteral("/books"));
             // Here the link is a folder. The victim lies directly in the documents folder, so
             // books/escape leads back there, and books/escape/victim.txt names the victim
             // although its text starts with the books folder.
             QFile::link(QFileInfo(victim).absolutePath(), docs + QStringLiteral("/books/escape"));
             return docs + QStringLiteral("/books/escape/") + QFileInfo(victim).fileName();
         }},
        {"relative path", [](const QString &, const QString &) { return QStringLiteral("victim.txt"); }},
        {"the books folder itself", [](const QString &docs, const QString &) { return docs + QStringLiteral("/books"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FreshDatabase f;
        AppDatabase &db = *f.db;
        const QString documents = f.home.documentsFolder();
        // Beside the books folder, and the relative path's target in the working folder.
        const QString victim = documents + QStringLiteral("/victim.txt");
        writeFile(victim);
        writeFile(QDir::current().filePath(QStringLiteral("victim.txt")));
        // Guards the case that stores the books folder as the file path: removing that folder with
        // its contents would take this other book along.
        writeFile(documents + QStringLiteral("/books/keep/book.epub"));
        // Runs only after the victim files exist, because a case may create links to them along
        // with the folders its path needs.
        const QString path = c.storedPath(documents, victim);

        db.addBook(BooksCompanion::insert(QStringLiteral("b1"), QStringLiteral("T"), path, QStringLiteral("epub"),
                                          {.isSynced = true, .userId = kUser}));
        db.applyPulledBookSyncRecords({pulled(QStringLiteral("b1"), kUser, QDateTime::currentSecsSinceEpoch() + 60,
                                              {.isDeleted = true})});

        EXPECT_FALSE(db.getBookByUuid(QStringLiteral("b1"), kUser)); // the rows go all the same
        EXPECT_TRUE(QFileInfo::exists(victim));
        EXPECT_TRUE(QFileInfo::exists(QDir::current().filePath(QStringLiteral("victim.txt"))));
        EXPECT_TRUE(QFileInfo::exists(documents + QStringLiteral("/books/keep/book.epub")));
        // The working folder is shared by all cases and is not part of the documents folder of the
        // case, so its victim file is removed by hand.
        QFile::remove(QDir::current().filePath(QStringLiteral("victim.txt")));
    }

    // A link inside the books folder is itself removed, its target stays.
    FreshDatabase f;
    AppDatabase &db = *f.db;
    const QString documents = f.home.documentsFolder();
    const QString victim = documents + QStringLiteral("/victim.txt");
    writeFile(victim);
    const QString link = documents + QStringLiteral("/books/b1/book.epub");
    QDir().mkpath(QFileInfo(link).absolutePath());
    // Asserted because the check on the link below would also pass if no link had ever been made:
    // isSymLink is false for a path that does not exist.
    ASSERT_TRUE(QFile::link(victim, link));
    db.addBook(BooksCompanion::insert(QStringLiteral("b1"), QStringLiteral("T"), link, QStringLiteral("epub"),
                                      {.isSynced = true, .userId = kUser}));
    db.applyPulledBookSyncRecords({pulled(QStringLiteral("b1"), kUser, QDateTime::currentSecsSinceEpoch() + 60,
                                          {.isDeleted = true})});
    // isSymLink looks at the link itself, whereas exists follows it and would report on the
    // target.
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(victim));
}

// The deletion comes first and the failing record second. A rollback brings rows back but not
// files, so files may be removed only once the whole call has succeeded. If they went while the
// records were being applied, the rollback would restore a book whose file and cover are gone.
TEST(PullTest, RolledBackDeletionKeepsTheFiles)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    const StoredBook stored = storeBookWithFiles(db, f.home.documentsFolder(), QStringLiteral("b1"));
    db.addBook(importedBook(QStringLiteral("stale"))); // owned by the guest
    const qint64 later = QDateTime::currentSecsSinceEpoch() + 60;
    EXPECT_THROW(db.applyPulledBookSyncRecords({pulled(QStringLiteral("b1"), kUser, later, {.isDeleted = true}),
                                                pulled(QStringLiteral("stale"), kUser, later)}),
                 DatabaseError);
    EXPECT_TRUE(db.getBookByUuid(QStringLiteral("b1"), kUser));
    EXPECT_TRUE(QFileInfo::exists(stored.file));
    EXPECT_TRUE(QFileInfo::exists(stored.cover));
}

// Unlike a live record for an unknown book, a deleted one creates no combined or local row. Only
// the sync record is stored, which keeps the deletion known for this uuid.
TEST(PullTest, PulledDeletionOfAnUnknownBookLeavesOnlyATombstone)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    db.applyPulledBookSyncRecords({pulled(QStringLiteral("b1"), kUser, 2000, {.isDeleted = true})});
    EXPECT_TRUE(syncRow(db, QStringLiteral("b1"))->isDeleted);
    EXPECT_FALSE(localRow(db, QStringLiteral("b1")));
    EXPECT_TRUE(db.select(db.books()).empty());
}

// In contrast to books, the rows of these three kinds end up equal to the received records, with
// no merge by field. A pulled highlight is also carried over to the annotation with the same id.
TEST(PullTest, OtherKindsAreWrittenAsReceivedWithoutMarks)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    // The annotation exists beforehand with type highlight and a server timestamp. The pull has to
    // change the type to note and leave the timestamp alone.
    db.insert(db.annotations(), AnnotationsCompanion::insert(QStringLiteral("h1"), QStringLiteral("highlight"),
                                                             {.serverTimestamp = 1700000000123, .userId = kUser}));
    const HighlightSyncRecord highlight{.uuid = "h1", .userId = kUser, .bookUuid = "b1", .contentId = "text/ch1.xhtml",
                                        .type = "note", .color = "4294901760", .highlightedText = "吾輩",
                                        .noteContent = "猫", .startNodeId = "text/ch1.xhtml_3", .startOffset = 2,
                                        .endNodeId = "text/ch1.xhtml_3", .endOffset = 4, .createdAt = secs(100),
                                        .updateTime = secs(200)};
    db.applyPulledHighlightSyncRecords({highlight});
    EXPECT_EQ(db.selectSingle(db.highlightSyncRecords(), {}), highlight);
    const Annotation annotation = db.selectSingle(db.annotations(), {});
    EXPECT_EQ(annotation.type, QStringLiteral("note"));
    EXPECT_EQ(annotation.noteContent, QStringLiteral("猫"));
    EXPECT_EQ(annotation.startOffset, 2);
    // The annotation's updatedAt is taken from the highlight's updateTime.
    EXPECT_EQ(annotation.updatedAt, secs(200));
    EXPECT_EQ(annotation.serverTimestamp, 1700000000123); // not the pull's to change

    const DictionaryLookupSyncRecord lookup{.uuid = "l1", .userId = kUser, .term = "猫", .createdAt = secs(100),
                                            .updateTime = secs(300), .isDeleted = true};
    // Two versions of l1 with the same update time in one call: the later one in the list wins, so
    // the single row left has the reading.
    db.applyPulledDictionaryLookupSyncRecords({lookup, lookup.copyWith({.reading = QStringLiteral("ねこ")})});
    EXPECT_EQ(db.selectSingle(db.dictionaryLookupSyncRecords(), {}), lookup.copyWith({.reading = QStringLiteral("ねこ")}));

    const MentionedBook mention{.uuid = "m1", .userId = kUser, .titleKey = "k", .displayTitle = "K", .status = "favored",
                                .createdAt = secs(100), .updatedAt = secs(400)};
    db.applyPulledMentionedBookSyncRecords({mention});
    EXPECT_EQ(db.selectSingle(db.mentionedBooks(), {}), mention);

    EXPECT_TRUE(dirtyMarks(db).isEmpty());
}

} // namespace

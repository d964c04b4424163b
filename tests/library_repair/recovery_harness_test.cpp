// Damages of every kind × Recover, checked against what a page-by-page read
// of the damaged file can find: every row whose leaf page is untouched comes
// back exactly (same rowid, same values), no row comes back that was not
// there, a book or highlight that lost a row keeps it as long as one of its
// copies was read, the counts shown are those of the recovered file, the
// parts said to be incomplete are those that lost rows, and the damaged
// file is kept byte for byte.
#include "library_repair/repair_fixture.h"

#include "core/database/library_repair.h"
#include "core/database/sqlite_connection.h"
#include "support/temp_documents.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <tuple>

namespace {

using namespace repair_fixture;
using Part = LibraryRecovery::Part;

const QHash<QString, QString> kKeyColumn{
    {QStringLiteral("books"), QStringLiteral("uuid")},
    {QStringLiteral("book_sync_records"), QStringLiteral("uuid")},
    {QStringLiteral("book_local_records"), QStringLiteral("book_uuid")},
    {QStringLiteral("annotations"), QStringLiteral("id")},
    {QStringLiteral("highlight_sync_records"), QStringLiteral("uuid")},
    {QStringLiteral("setting_entries"), QStringLiteral("key")},
    {QStringLiteral("reading_session_records"), QStringLiteral("uuid")},
    {QStringLiteral("dictionary_lookup_sync_records"), QStringLiteral("uuid")},
    {QStringLiteral("book_name_extractions"), QStringLiteral("id")},
};

const QHash<QString, Part> kPartOf{
    {QStringLiteral("books"), Part::books},
    {QStringLiteral("book_sync_records"), Part::books},
    {QStringLiteral("book_local_records"), Part::books},
    {QStringLiteral("annotations"), Part::highlights},
    {QStringLiteral("highlight_sync_records"), Part::highlights},
    {QStringLiteral("setting_entries"), Part::settings},
    {QStringLiteral("reading_session_records"), Part::readingHistory},
    {QStringLiteral("dictionary_lookup_sync_records"), Part::savedLookups},
    {QStringLiteral("book_name_extractions"), Part::bookMentions},
};

// A leaf of table, by position in key order.
int leafAt(const Snapshot &shot, const QString &table, double where)
{
    const QList<int> &leaves = shot.tables.value(table).leaves;
    EXPECT_GE(leaves.size(), 2) << table.toStdString() << " should span several leaves";
    return leaves.value(int(double(leaves.size() - 1) * where));
}

int rootOf(const QString &path, const QString &table)
{
    SqliteConnection c(path, SqliteConnection::OpenMode::readOnly);
    return int(c.select(QStringLiteral("SELECT rootpage FROM sqlite_master WHERE name = ?"), {table})
                   .front()
                   .readInt(QStringLiteral("rootpage")));
}

Damage zeroed(const QString &path, const QSet<int> &pages)
{
    zeroPages(path, pages);
    return Damage{.pages = pages};
}

struct DamageCase
{
    const char *name;
    Damage (*damage)(const QString &path, const Snapshot &shot);
};

void PrintTo(const DamageCase &row, std::ostream *out)
{
    *out << row.name;
}

#define LEAF_CASE(NAME, TABLE, WHERE)                                                                                  \
    DamageCase                                                                                                         \
    {                                                                                                                  \
        NAME, [](const QString &path, const Snapshot &shot) {                                                         \
            return zeroed(path, {leafAt(shot, QStringLiteral(TABLE), WHERE)});                                        \
        }                                                                                                              \
    }

const DamageCase kDamages[] = {
    LEAF_CASE("BooksLeaf", "books", 0.5),
    LEAF_CASE("LastBooksLeaf", "books", 1.0),
    LEAF_CASE("SyncRecordsLeaf", "book_sync_records", 0.5),
    LEAF_CASE("LocalRecordsLeaf", "book_local_records", 0.0),
    LEAF_CASE("AnnotationsLeaf", "annotations", 0.5),
    LEAF_CASE("HighlightsLeaf", "highlight_sync_records", 0.3),
    LEAF_CASE("SettingsLeaf", "setting_entries", 0.0),
    LEAF_CASE("SessionsLeaf", "reading_session_records", 0.5),
    LEAF_CASE("LookupsLeaf", "dictionary_lookup_sync_records", 0.5),
    // Every page of a table: its rows come back from their copies.
    {"AllOfBooks",
     [](const QString &path, const Snapshot &shot) { return zeroed(path, shot.tables.value("books").pages); }},
    {"AllOfHighlights",
     [](const QString &path, const Snapshot &shot) {
         return zeroed(path, shot.tables.value("highlight_sync_records").pages);
     }},
    // Some books lose every row they had (the first leaf of both tables):
    // their highlights stay, waiting for their books, and are not counted
    // as reachable.
    {"BooksAndTheirSyncRecords",
     [](const QString &path, const Snapshot &shot) {
         return zeroed(path, {leafAt(shot, "books", 0.0), leafAt(shot, "book_sync_records", 0.0)});
     }},
    // A lost interior page loses no row: its leaves are found by scanning.
    {"BooksRoot", [](const QString &path, const Snapshot &) { return zeroed(path, {rootOf(path, "books")}); }},
    // The schema's page and the file header: the tables are known by the
    // program's own definitions and their leaves by their columns.
    {"SchemaPage", [](const QString &path, const Snapshot &) { return zeroed(path, {1}); }},
    // The schema's leaf that names the books: their leaves are matched by
    // the columns the file stores them in.
    {"SchemaLeafOfBooks",
     [](const QString &path, const Snapshot &shot) { return zeroed(path, {shot.schemaLeafOf.value("books")}); }},
    {"Cut25", [](const QString &path, const Snapshot &) { return Damage{.cutFrom = cutTo(path, 0.25)}; }},
    {"Cut50", [](const QString &path, const Snapshot &) { return Damage{.cutFrom = cutTo(path, 0.50)}; }},
    {"Cut75", [](const QString &path, const Snapshot &) { return Damage{.cutFrom = cutTo(path, 0.75)}; }},
    {"Cut90", [](const QString &path, const Snapshot &) { return Damage{.cutFrom = cutTo(path, 0.90)}; }},
    {"ZerosInTheMiddle",
     [](const QString &path, const Snapshot &shot) { return zeroed(path, {shot.pageCount / 2}); }},
    {"RandomBytesInTheMiddle",
     [](const QString &path, const Snapshot &shot) {
         // From a page's start: a page whose first bytes are whole holds
         // cells that can still be read, which a page-by-page count of
         // damaged pages cannot tell.
         return Damage{.pages = scribble(path, qint64(shot.pageCount * 2 / 5) * 4096, 3 * 4096 + 1000, 42)};
     }},
    {"RandomBytesThroughout",
     [](const QString &path, const Snapshot &) {
         Damage damage{.pages = scribble(path, 0, QFileInfo(path).size(), 7)};
         damage.nothingReadable = true;
         return damage;
     }},
    {"DuplicateKeys",
     [](const QString &path, const Snapshot &shot) {
         const TableRows &books = shot.tables.value("books");
         Damage damage;
         // The earlier row of the uuid gives way to the later one.
         const QStringList columns = columnsOf(path, "books");
         for (auto it = books.rows.cbegin(); it != books.rows.cend(); ++it) {
             if (columnOf(columns, "uuid", it.value()) == bookUuid(5))
                 damage.replaced["books"] = {it.key()};
         }
         duplicateBook(path, 5);
         return damage;
     }},
    // Of two rows of one highlight, the one changed last stays, though the
    // other was written later.
    {"DuplicateHighlights",
     [](const QString &path, const Snapshot &) {
         duplicateHighlight(path, QStringLiteral("hl-0007"));
         return Damage{};
     }},
};

const LibraryKind kKinds[] = {
    {"Present"},
    {"FromV01", "v01"},
    {"FromV04", "v04"},
    {"FromV07", "v07"},
    {"FromV10", "v10"},
    {"FromV13", "v13"},
    {"FromV20", "v20"},
    {"FromV30", "v30"},
    {"FromV30WithMentions", "v30_with_mentioned_books"},
    {"RowsInTheLog", nullptr, true},
    {"DeletedRowsOnFreedPages", nullptr, false, true},
    {"Large", nullptr, false, false, LibrarySize{.books = 300, .highlights = 10'500}},
};

// Each kind of library is made once, on its first case, and copied for each
// case: making it is most of a case's time.
class Recovery : public ::testing::TestWithParam<std::tuple<LibraryKind, DamageCase>>
{
public:
    struct Made
    {
        std::unique_ptr<QTemporaryDir> folder;
        Snapshot snapshot;
        QSet<int> inLog;
    };

    static void TearDownTestSuite() { s_made.clear(); }

    static const Made &made(const LibraryKind &kind)
    {
        Made &made = s_made[QString::fromLatin1(kind.name)];
        if (!made.folder) {
            made.folder = std::make_unique<QTemporaryDir>();
            const QString base = made.folder->filePath(QStringLiteral("base"));
            makeLibraryOfKind(base, kind);
            made.inLog = pagesInLog(base + QStringLiteral("/quorvel.sqlite"));
            // SQLite reads it through its log; on a copy, as the last
            // connection's close writes the log into the file.
            const QString read = made.folder->filePath(QStringLiteral("read"));
            copyLibrary(base, read);
            made.snapshot = snapshot(read + QStringLiteral("/quorvel.sqlite"));
        }
        return made;
    }

    static inline std::map<QString, Made> s_made;
};

// A row's values by column name: the recovered file may store its columns
// in another order than the damaged one did.
std::map<QString, SqlValue> byName(const QStringList &names, const std::vector<SqlValue> &values)
{
    std::map<QString, SqlValue> named;
    for (size_t i = 0; i < values.size() && i < size_t(names.size()); ++i)
        named[names[qsizetype(i)]] = values[i];
    return named;
}


// Keys of table's rows that a page-by-page read finds.
QSet<QString> readableKeys(const Snapshot &shot, const QString &table, const Damage &damage, const QString &path,
                           const std::function<bool(const std::vector<SqlValue> &)> &keep = {})
{
    QSet<QString> keys;
    const QStringList columns = columnsOf(path, table);
    const TableRows &rows = shot.tables.value(table);
    for (auto it = rows.rows.cbegin(); it != rows.rows.cend(); ++it) {
        if (readable(rows, it.key(), damage) && !damage.replaced.value(table).contains(it.key())
            && (!keep || keep(it.value())))
            keys.insert(columnOf(columns, kKeyColumn.value(table), it.value()));
    }
    return keys;
}

TEST_P(Recovery, KeepsEveryReadableRowAndRebuildsLostOnesFromTheirCopies)
{
    const auto &[kind, row] = GetParam();
    const Made &base = made(kind);
    TempDocuments home;
    const QString folder = home.root() + QStringLiteral("/library");
    const QString path = folder + QStringLiteral("/quorvel.sqlite");
    copyLibrary(base.folder->filePath(QStringLiteral("base")), folder);
    const QString original = base.folder->filePath(QStringLiteral("read/quorvel.sqlite"));
    const Snapshot &before = base.snapshot;
    Damage damage = row.damage(path, before);
    if (QFileInfo::exists(path + QStringLiteral("-wal"))) {
        damage.inLog = base.inLog;
        damage.nothingReadable = damage.nothingReadable && damage.inLog.isEmpty();
    }
    const QByteArray damaged = fileBytes(path);

    const LibraryRecovery recovery = LibraryRepair::recover(path, QDateTime::currentDateTime());
    if (damage.nothingReadable) {
        EXPECT_FALSE(recovery.schemaRead);
        EXPECT_EQ(fileBytes(path), damaged) << "nothing was read, yet the file changed";
        EXPECT_EQ(QDir(folder).entryList({QStringLiteral("quorvel.sqlite.*")}), QStringList());
        return;
    }
    ASSERT_TRUE(recovery.schemaRead);
    EXPECT_EQ(fileBytes(recovery.keptPath), damaged);
    EXPECT_FALSE(LibraryRepair::isRepairPending(path));
    EXPECT_EQ(QDir(folder).entryList({QStringLiteral("quorvel.sqlite.re*")}), QStringList());
    {
        SqliteConnection c(path, SqliteConnection::OpenMode::readOnly);
        EXPECT_EQ(std::get<QString>(c.select(QStringLiteral("PRAGMA integrity_check")).front().values().front()),
                  QStringLiteral("ok"));
    }

    QHash<QString, QSet<QString>> keysAfter;
    QSet<Part> missing;
    QSet<Part> touched;
    for (const QString &table : kTables) {
        SCOPED_TRACE(table.toStdString());
        const TableRows &rows = before.tables.value(table);
        const auto after = rowsOf(path, table);
        const QStringList namesBefore = columnsOf(original, table);
        const QStringList namesAfter = columnsOf(path, table);
        // Where each column of the damaged file's rows is in the new file's.
        std::vector<qsizetype> at;
        for (const QString &name : namesBefore)
            at.push_back(namesAfter.indexOf(name));
        int kept = 0;
        for (auto it = rows.rows.cbegin(); it != rows.rows.cend(); ++it) {
            if (!readable(rows, it.key(), damage) || damage.replaced.value(table).contains(it.key()))
                continue;
            ++kept;
            const auto now = after.constFind(it.key());
            ASSERT_TRUE(now != after.cend()) << "readable row " << it.key() << " lost";
            bool same = now->size() == it->size();
            for (size_t i = 0; same && i < it->size(); ++i)
                same = at[i] >= 0 && (*now)[size_t(at[i])] == (*it)[i];
            EXPECT_TRUE(same) << "row " << it.key() << " changed";
            if (!same) {
                EXPECT_EQ(byName(namesAfter, *now), byName(namesBefore, *it));
            }
        }
        // Nothing that was not there: every key after is a key before.
        QSet<QString> before;
        for (const auto &values : rows.rows)
            before.insert(columnOf(namesBefore, kKeyColumn.value(table), values));
        QSet<QString> now;
        for (const auto &values : after)
            now.insert(columnOf(namesAfter, kKeyColumn.value(table), values));
        // (A book's sync or local record may be made for a book that had
        // none, where whether it had one is not known: the damage reached
        // that table. Where it did not, none is made.)
        const bool reached =
            std::any_of(rows.pages.cbegin(), rows.pages.cend(),
                        [&](int page) {
                            return damage.pages.contains(page) || (damage.cutFrom > 0 && page >= damage.cutFrom);
                        })
            || damage.pages.intersects(base.snapshot.schemaPages)
            || (damage.cutFrom > 0
                && damage.cutFrom
                       <= *std::max_element(base.snapshot.schemaPages.cbegin(), base.snapshot.schemaPages.cend()));
        if ((table == u"book_sync_records" || table == u"book_local_records") && reached)
            now.subtract(readableKeys(base.snapshot, "books", Damage{}, original));
        EXPECT_TRUE(now.subtract(QSet<QString>(before)).isEmpty())
            << "rows that were not in the library: " << QStringList(now.values()).join(", ").toStdString();
        now.clear();
        for (const auto &values : after)
            now.insert(columnOf(namesAfter, kKeyColumn.value(table), values));
        keysAfter.insert(table, now);
        if (now.size() < before.size())
            missing.insert(kPartOf.value(table));
        if (reached)
            touched.insert(kPartOf.value(table));
        EXPECT_GE(after.size(), kept);
    }

    // A book survives as long as its books row or its sync record was read;
    // its sync and local records are made again from its books row.
    const QSet<QString> books =
        readableKeys(before, "books", damage, original)
            .unite(readableKeys(before, "book_sync_records", damage, original));
    EXPECT_EQ(keysAfter.value("books"), books);
    // (Of the books an older version gave one.)
    const QSet<QString> hadLocal = readableKeys(before, "book_local_records", Damage{}, original);
    EXPECT_TRUE(keysAfter.value("book_sync_records")
                    .contains(QSet<QString>(books).intersect(readableKeys(before, "book_sync_records", Damage{}, original))));
    EXPECT_TRUE(keysAfter.value("book_local_records").contains(QSet<QString>(books).intersect(hadLocal)));
    const QSet<QString> highlights = readableKeys(before, "highlight_sync_records", damage, original)
                                         .unite(readableKeys(before, "annotations", damage, original));
    EXPECT_EQ(keysAfter.value("highlight_sync_records"), highlights);
    EXPECT_EQ(keysAfter.value("annotations"), highlights);

    // A book made again from its copies is the book it was, every column of
    // it: its title, its file, its collection, its place, and the source
    // MD5 by which opening its file again finds it (kept beside its file).
    // Only its id is new.
    {
        SqliteConnection c(path, SqliteConnection::OpenMode::readOnly);
        SqliteConnection o(original, SqliteConnection::OpenMode::readOnly);
        const QStringList columnsBefore = columnsOf(original, "books");
        const QStringList columnsAfter = columnsOf(path, "books");
        qint64 withoutSourceMd5 = 0;
        // Columns of books made again that no copy held, by column.
        std::map<QString, qint64> lagging;
        const QSet<QString> booksRead = readableKeys(before, "books", damage, original);
        const QStringList syncColumns = columnsOf(original, "book_sync_records");
        // Read at once, by uuid: every case reads every book.
        const auto rowsByUuid = [](SqliteConnection &connection, const QString &table) {
            QHash<QString, QList<std::vector<SqlValue>>> rows;
            for (const QueryRow &row : connection.select(QStringLiteral("SELECT uuid, * FROM %1").arg(table)))
                rows[std::get<QString>(row.values().front())] << std::vector<SqlValue>(row.values().begin() + 1,
                                                                                       row.values().end());
            return rows;
        };
        const auto booksNow = rowsByUuid(c, QStringLiteral("books"));
        const auto booksWere = rowsByUuid(o, QStringLiteral("books"));
        const auto syncWere = rowsByUuid(o, QStringLiteral("book_sync_records"));
        for (const QString &uuid : books) {
            const QList<std::vector<SqlValue>> now = booksNow.value(uuid);
            const QList<std::vector<SqlValue>> was = booksWere.value(uuid);
            ASSERT_EQ(now.size(), 1) << uuid.toStdString();
            if (was.size() == 1 && !damage.replaced.contains("books")) {
                std::map<QString, SqlValue> expected = byName(columnsBefore, was.front());
                std::map<QString, SqlValue> found = byName(columnsAfter, now.front());
                expected.erase(QStringLiteral("id"));
                found.erase(QStringLiteral("id"));
                const QString bookFolder = folder + QStringLiteral("/books/") + uuid;
                // A file no copy names, nor the book's folder holds, is not
                // known.
                if (!hadLocal.contains(uuid) && !QFileInfo::exists(bookFolder))
                    expected[QStringLiteral("file_path")] = found[QStringLiteral("file_path")];
                // Nor a source MD5 its folder does not keep (a book of an
                // older version): counted as not recovered.
                const QString md5 = QStringLiteral("source_md5");
                if (found[md5] != expected[md5] && isSqlNull(found[md5])
                    && !QFileInfo::exists(bookFolder + QStringLiteral("/source-md5"))) {
                    ++withoutSourceMd5;
                    expected[md5] = found[md5];
                }
                // A book made again holds what its sync record held, where
                // an older version's record lags its books row; what the
                // record lacks that the book had is said to be lost.
                if (!booksRead.contains(uuid)) {
                    const QList<std::vector<SqlValue>> synced = syncWere.value(uuid);
                    if (!synced.empty()) {
                        std::map<QString, SqlValue> copy = byName(syncColumns, synced.front());
                        copy[QStringLiteral("cloud_id")] = copy[QStringLiteral("cloud_file_id")];
                        for (auto &[column, value] : expected) {
                            if (column == u"uuid" || !copy.count(column))
                                continue;
                            if (isSqlNull(copy[column]) && !isSqlNull(value) && found[column] == copy[column])
                                ++lagging[column];
                            value = copy[column];
                        }
                    }
                }
                EXPECT_EQ(found, expected) << uuid.toStdString();
            }
        }
        EXPECT_GE(recovery.columnsNotRecovered.value(QStringLiteral("books.source_md5")), withoutSourceMd5);
        for (const auto &[column, count] : lagging) {
            EXPECT_GE(recovery.columnsNotRecovered.value(QStringLiteral("books.") + column), count)
                << column.toStdString() << " lost without a word";
        }
        // Read at once: a large library has thousands.
        const auto byUuid = [](SqliteConnection &connection) {
            QHash<QString, std::vector<SqlValue>> rows;
            for (const QueryRow &row : connection.select(
                     QStringLiteral("SELECT uuid, book_uuid, type, note_content, start_node_id, start_offset, "
                                    "end_offset, created_at, is_deleted FROM highlight_sync_records")))
                rows.insert(row.readString(QStringLiteral("uuid")), row.values());
            return rows;
        };
        const auto now = byUuid(c);
        const auto was = byUuid(o);
        for (const QString &id : highlights) {
            ASSERT_TRUE(now.contains(id) && was.contains(id)) << id.toStdString();
            EXPECT_EQ(now.value(id), was.value(id)) << id.toStdString();
        }
    }
    if (damage.replaced.contains("books")) {
        SqliteConnection c(path, SqliteConnection::OpenMode::readOnly);
        const auto copies = c.select(QStringLiteral("SELECT title FROM books WHERE uuid = ?"), {bookUuid(5)});
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(copies.front().readString(QStringLiteral("title")), QStringLiteral("The later copy"));
    }

    // The counts are what the user reaches in the recovered library.
    {
        SqliteConnection c(path, SqliteConnection::OpenMode::readOnly);
        const auto count = [&c](const QString &sql) {
            return std::get<qint64>(c.select(sql).front().values().front());
        };
        EXPECT_EQ(recovery.books, count("SELECT count(*) FROM books"));
        EXPECT_EQ(recovery.collections,
                  count("SELECT count(DISTINCT collection) FROM books WHERE collection IS NOT NULL AND collection != ''"));
        const QString live = QStringLiteral("SELECT count(*) FROM highlight_sync_records h JOIN books b ON b.uuid = "
                                            "h.book_uuid WHERE h.is_deleted = 0 AND ");
        EXPECT_EQ(recovery.notes, count(live + "h.note_content IS NOT NULL AND h.note_content != ''"));
        EXPECT_EQ(recovery.highlights, count(live + "(h.note_content IS NULL OR h.note_content = '')"));
        EXPECT_EQ(recovery.unattachedNotes, count("SELECT count(*) FROM highlight_sync_records WHERE is_deleted = 0 "
                                                  "AND book_uuid NOT IN (SELECT uuid FROM books)"));
    }
    // The counters go on from where they stood (an id once handed out is
    // never handed out again), wherever their page was read.
    if (!damage.pages.intersects(base.snapshot.counterPages)
        && (damage.cutFrom == 0
            || damage.cutFrom > *std::max_element(base.snapshot.counterPages.cbegin(), base.snapshot.counterPages.cend()))) {
        SqliteConnection c(path, SqliteConnection::OpenMode::readOnly);
        for (auto it = base.snapshot.counters.cbegin(); it != base.snapshot.counters.cend(); ++it) {
            const auto now = c.select(QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name = ?"), {it.key()});
            ASSERT_EQ(now.size(), 1u) << it.key().toStdString();
            EXPECT_GE(now.front().readInt(QStringLiteral("seq")), it.value()) << it.key().toStdString();
        }
    }
    // Said incomplete: every part that lost rows, and only parts the damage
    // reached.
    const QSet<Part> said(recovery.lost.begin(), recovery.lost.end());
    EXPECT_TRUE(said.contains(missing)) << "parts that lost rows and were not said so";
    for (const Part part : said) {
        EXPECT_TRUE(touched.contains(part) || part == Part::other || part == Part::searchIndex
                    || part == Part::pendingSync || part == Part::aiConversations || part == Part::bookMentions)
            << "said incomplete without damage: " << LibraryRecovery::partName(part).toStdString();
    }
}

// The damaged-library page is drawn in the stored theme: it is read
// wherever its row can be, whatever else the damage took (the schema's
// pages, the header), and is never a value that was not stored.
TEST_P(Recovery, TheStoredThemeIsReadWhereverItsRowCanBe)
{
    const auto &[kind, row] = GetParam();
    const Made &base = made(kind);
    const TableRows &settings = base.snapshot.tables.value("setting_entries");
    const QStringList columns = columnsOf(base.folder->filePath(QStringLiteral("read/quorvel.sqlite")), "setting_entries");
    qint64 themeRow = 0;
    for (auto it = settings.rows.cbegin(); it != settings.rows.cend(); ++it) {
        if (columnOf(columns, "key", it.value()) == u"appTheme")
            themeRow = it.key();
    }
    ASSERT_GT(themeRow, 0) << "the library keeps no theme";
    TempDocuments home;
    const QString folder = home.root() + QStringLiteral("/library");
    const QString path = folder + QStringLiteral("/quorvel.sqlite");
    copyLibrary(base.folder->filePath(QStringLiteral("base")), folder);
    Damage damage = row.damage(path, base.snapshot);
    if (QFileInfo::exists(path + QStringLiteral("-wal")))
        damage.inLog = base.inLog;

    const std::optional<QString> theme = LibraryRepair::readSetting(path, QStringLiteral("appTheme"));
    if (readable(settings, themeRow, damage)) {
        EXPECT_EQ(theme, QStringLiteral("dark"));
    } else if (theme) {
        EXPECT_EQ(*theme, QStringLiteral("dark"));
    }
}

INSTANTIATE_TEST_SUITE_P(Damage, Recovery,
                         ::testing::Combine(::testing::ValuesIn(std::begin(kKinds), std::end(kKinds) - 1),
                                            ::testing::ValuesIn(kDamages)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// The large library is costly to recover (seconds, not tenths): the damages
// that reach each kind of page once.
std::vector<DamageCase> damagesOfTheLargeLibrary()
{
    const QStringList names{"HighlightsLeaf", "AllOfHighlights", "BooksRoot", "SchemaLeafOfBooks", "Cut50",
                            "RandomBytesInTheMiddle", "DuplicateHighlights"};
    std::vector<DamageCase> chosen;
    for (const DamageCase &damage : kDamages) {
        if (names.contains(QLatin1String(damage.name)))
            chosen.push_back(damage);
    }
    return chosen;
}

INSTANTIATE_TEST_SUITE_P(DamageOfALargeLibrary, Recovery,
                         ::testing::Combine(::testing::Values(kKinds[std::size(kKinds) - 1]),
                                            ::testing::ValuesIn(damagesOfTheLargeLibrary())),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// "May be missing" is said of what is missing once the stray leaves and the
// copies gave back what they could; a part all of whose keys came back is
// whole, whatever pages its tables lost.
struct SaidCase
{
    const char *name;
    QSet<int> (*pages)(const QString &path, const Snapshot &shot);
    QList<Part> said;
};

void PrintTo(const SaidCase &row, std::ostream *out)
{
    *out << row.name;
}

const SaidCase kSaidCases[] = {
    // Four leaves of one copy of the highlights and the other's root: the
    // second's leaves are found as strays, the first is made again from it.
    {"AnnotationLeavesAndHighlightsRoot",
     [](const QString &path, const Snapshot &shot) {
         return QSet<int>{leafAt(shot, "annotations", 0.2), leafAt(shot, "annotations", 0.4),
                          leafAt(shot, "annotations", 0.6), leafAt(shot, "annotations", 0.8),
                          rootOf(path, "highlight_sync_records")};
     },
     {}},
    // A table without a copy whose root is lost: every leaf is found.
    {"SessionsRoot", [](const QString &path, const Snapshot &) { return QSet<int>{rootOf(path, "reading_session_records")}; },
     {}},
    // The same books lost from both their tables are missing.
    {"SameBooksInBothTables",
     [](const QString &, const Snapshot &shot) {
         return QSet<int>{leafAt(shot, "books", 0.0), leafAt(shot, "book_sync_records", 0.0)};
     },
     {Part::books}},
    // A lost leaf of a table without a copy is missing.
    {"SessionsLeaf",
     [](const QString &, const Snapshot &shot) { return QSet<int>{leafAt(shot, "reading_session_records", 0.5)}; },
     {Part::readingHistory}},
    // The schema's rows of the books lost, and nothing else: where their
    // rows are is no longer known, but every page of the file is accounted
    // for, so every book is back.
    {"SchemaLeafOfBooks",
     [](const QString &, const Snapshot &shot) { return QSet<int>{shot.schemaLeafOf.value("books")}; }, {}},
    // ... and with them the same books from both their tables: missing.
    {"SchemaLeafOfBooksAndSameBooksInBothTables",
     [](const QString &, const Snapshot &shot) {
         return QSet<int>{shot.schemaLeafOf.value("books"), leafAt(shot, "books", 0.0),
                          leafAt(shot, "book_sync_records", 0.0)};
     },
     {Part::books}},
    // ... and a leaf of another table, which that table's tree names: its
    // rows are missing, and no book.
    {"SchemaLeafOfBooksAndASessionsLeaf",
     [](const QString &, const Snapshot &shot) {
         return QSet<int>{shot.schemaLeafOf.value("books"), leafAt(shot, "reading_session_records", 0.5)};
     },
     {Part::readingHistory}},
    // ... and that leaf with its table's root: no tree names the lost leaf
    // any more, so it may have held books too.
    {"SchemaLeafOfBooksAndASessionsLeafWithItsRoot",
     [](const QString &path, const Snapshot &shot) {
         return QSet<int>{shot.schemaLeafOf.value("books"), leafAt(shot, "reading_session_records", 0.5),
                          rootOf(path, "reading_session_records")};
     },
     {Part::books, Part::readingHistory}},
};

class SaidMissing : public ::testing::TestWithParam<SaidCase>
{
};

TEST_P(SaidMissing, OnlyOfWhatTheRebuildDidNotGiveBack)
{
    const SaidCase &row = GetParam();
    const Recovery::Made &base = Recovery::made(kKinds[0]);
    TempDocuments home;
    const QString folder = home.root() + QStringLiteral("/library");
    const QString path = folder + QStringLiteral("/quorvel.sqlite");
    copyLibrary(base.folder->filePath(QStringLiteral("base")), folder);
    zeroPages(path, row.pages(path, base.snapshot));

    const LibraryRecovery recovery = LibraryRepair::recover(path, QDateTime::currentDateTime());
    ASSERT_TRUE(recovery.schemaRead);
    QList<Part> said;
    for (const Part part : recovery.lost) {
        if (part == Part::books || part == Part::highlights || part == Part::readingHistory)
            said << part;
    }
    EXPECT_EQ(said, row.said);
    if (row.said.isEmpty()) {
        for (const QString &table : {QStringLiteral("books"), QStringLiteral("book_sync_records"),
                                     QStringLiteral("annotations"), QStringLiteral("highlight_sync_records"),
                                     QStringLiteral("reading_session_records")}) {
            EXPECT_EQ(keysOf(path, table, kKeyColumn.value(table)).size(), base.snapshot.tables.value(table).rows.size())
                << table.toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Damage, SaidMissing, ::testing::ValuesIn(kSaidCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The file's header and the schema's root lost, with the roots of tables:
// in libraries of every version, every row comes back from its leaves, and
// no part is said to be missing that is not (where SQLite cannot read the
// file, the tables' unique indexes are read page by page to tell).
class SaidMissingWithoutTheHeader : public ::testing::TestWithParam<LibraryKind>
{
};

TEST_P(SaidMissingWithoutTheHeader, OnlyWhatIsMissing)
{
    const LibraryKind &kind = GetParam();
    const Recovery::Made &base = Recovery::made(kind);
    TempDocuments home;
    const QString folder = home.root() + QStringLiteral("/library");
    const QString path = folder + QStringLiteral("/quorvel.sqlite");
    copyLibrary(base.folder->filePath(QStringLiteral("base")), folder);
    const QString original = base.folder->filePath(QStringLiteral("read/quorvel.sqlite"));
    zeroPages(path, {1, rootOf(path, "books"), rootOf(path, "highlight_sync_records"),
                     rootOf(path, "reading_session_records")});

    const LibraryRecovery recovery = LibraryRepair::recover(path, QDateTime::currentDateTime());
    ASSERT_TRUE(recovery.schemaRead);
    QSet<Part> missing;
    for (const QString &table : kTables) {
        const QSet<QString> before = keysOf(original, table, kKeyColumn.value(table));
        const QSet<QString> after = keysOf(path, table, kKeyColumn.value(table));
        EXPECT_TRUE(after.contains(before)) << table.toStdString() << ": rows lost";
        if (!after.contains(before))
            missing.insert(kPartOf.value(table));
    }
    QStringList said;
    for (const Part part : recovery.lost) {
        if (!missing.contains(part))
            said << LibraryRecovery::partName(part);
    }
    EXPECT_TRUE(said.isEmpty()) << "said to be missing, yet whole: " << said.join(", ").toStdString()
                                << "; incomplete tables: " << recovery.incompleteTables.join(", ").toStdString();
}

INSTANTIATE_TEST_SUITE_P(Damage, SaidMissingWithoutTheHeader, ::testing::ValuesIn(std::begin(kKinds), std::end(kKinds) - 1),
                         [](const auto &info) { return std::string(info.param.name); });

// A new user's library: a few books and most tables still empty (their
// leaves hold no row). The schema's rows of the books lost: every book is
// back, and none is said to be missing.
TEST(SaidMissingOfANewLibrary, NothingWhereTheSchemaRowsOfItsBooksWereLost)
{
    TempDocuments home;
    const QString folder = home.root() + QStringLiteral("/library");
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/quorvel.sqlite");
    makeLibrary(path, folder + QStringLiteral("/books"),
                LibrarySize{.books = 3, .highlights = 0, .sessions = 0, .lookups = 0, .mentions = 0});
    const Snapshot shot = snapshot(path);
    ASSERT_TRUE(shot.schemaLeafOf.contains("books"));
    ASSERT_GT(shot.schemaLeafOf.value("books"), 1) << "the schema should span several pages";
    zeroPages(path, {shot.schemaLeafOf.value("books")});

    const LibraryRecovery recovery = LibraryRepair::recover(path, QDateTime::currentDateTime());
    ASSERT_TRUE(recovery.schemaRead);
    EXPECT_EQ(recovery.books, 3);
    EXPECT_FALSE(recovery.lost.contains(Part::books)) << recovery.incompleteTables.join(", ").toStdString();
}

// A frame of a write-ahead log: where it starts, and whether it ends a
// transaction.
struct LogFrame
{
    qint64 at;
    bool commits;
};

std::vector<LogFrame> logFramesOf(const QByteArray &wal)
{
    const auto be32At = [&wal](qint64 at) {
        const auto *p = reinterpret_cast<const uchar *>(wal.constData() + at);
        return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
    };
    std::vector<LogFrame> frames;
    if (wal.size() < 32)
        return frames;
    const qint64 frameBytes = 24 + qint64(be32At(8));
    for (qint64 at = 32; at + frameBytes <= wal.size(); at += frameBytes)
        frames.push_back({at, be32At(at + 4) != 0});
    return frames;
}

// The first frame of the transaction after the first `commits` ones.
qint64 frameAfterCommits(const QByteArray &wal, int commits)
{
    for (const LogFrame &frame : logFramesOf(wal)) {
        if (commits == 0)
            return frame.at;
        commits -= frame.commits ? 1 : 0;
    }
    ADD_FAILURE() << "the log has fewer transactions";
    return 32;
}

constexpr int kLateRows = 25;

struct LogFrameCase
{
    const char *name;
    // The log as a kill inside one more transaction leaves it: frames of
    // that transaction's pages (its cache spilled) after the last commit.
    bool uncommittedTail;
    void (*damage)(QByteArray &wal);
    // Of the rows written last, one transaction each, those in the file
    // SQLite reads.
    int lateRows;
};

void PrintTo(const LogFrameCase &row, std::ostream *out)
{
    *out << row.name;
}

const LogFrameCase kLogFrameCases[] = {
    {"AsAKillLeavesIt", false, [](QByteArray &) {}, kLateRows},
    {"JunkShorterThanAFrameAfterTheLast", false, [](QByteArray &wal) { wal += QByteArray(1000, '\x5a'); }, kLateRows},
    // The last transaction's commit frame cut off mid-page.
    {"LastFrameTorn", false, [](QByteArray &wal) { wal.truncate(logFramesOf(wal).back().at + 24 + 2000); },
     kLateRows - 1},
    {"BadSalt", false, [](QByteArray &wal) { wal[frameAfterCommits(wal, 20) + 8] ^= 0x01; }, 20},
    {"BadChecksum", false, [](QByteArray &wal) { wal[frameAfterCommits(wal, 20) + 24 + 100] ^= 0x01; }, 20},
    {"UncommittedFrames", true, [](QByteArray &) {}, kLateRows},
};

// Rows committed to the write-ahead log but not yet copied into the file
// (the program was killed) come back from the log, frame by frame as SQLite
// itself reads the same file and log: a frame torn, with a salt or a
// checksum that does not match, or after the last commit ends what is read.
class RecoveryOfALog : public ::testing::TestWithParam<LogFrameCase>
{
public:
    static void SetUpTestSuite()
    {
        s_made = std::make_unique<QTemporaryDir>();
        const QString path = s_made->filePath(QStringLiteral("quorvel.sqlite"));
        makeLibrary(path, s_made->filePath(QStringLiteral("books")), LibrarySize{.books = 40, .highlights = 60});
        s_booksRoot = rootOf(path, "books");
        SqliteConnection w(path, SqliteConnection::OpenMode::readWrite);
        w.executeScript(QStringLiteral("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"));
        for (int i = 0; i < kLateRows; ++i) {
            w.executeScript(QStringLiteral("BEGIN;"));
            w.execute(QStringLiteral("INSERT INTO highlight_sync_records (uuid, book_uuid, type, note_content) "
                                     "VALUES (?, 'book-0001', 'note', ?)"),
                      {QStringLiteral("late-%1").arg(i), QStringLiteral("written last %1").arg(i)});
            w.execute(QStringLiteral("INSERT INTO annotations (id, book_uuid, type, note_content) "
                                     "VALUES (?, 'book-0001', 'note', ?)"),
                      {QStringLiteral("late-%1").arg(i), QStringLiteral("written last %1").arg(i)});
            w.executeScript(QStringLiteral("COMMIT;"));
        }
        // The file and its log as a kill would leave them (closing the
        // connection would copy the log into the file).
        s_committed = {fileBytes(path), fileBytes(path + QStringLiteral("-wal"))};
        w.executeScript(QStringLiteral("PRAGMA cache_size=5; BEGIN;"));
        for (int i = 0; i < 200; ++i) {
            w.execute(QStringLiteral("INSERT INTO highlight_sync_records (uuid, book_uuid, type, note_content) "
                                     "VALUES (?, 'book-0001', 'note', ?)"),
                      {QStringLiteral("unfinished-%1").arg(i), QStringLiteral("never committed %1 ").arg(i).repeated(40)});
        }
        s_uncommitted = {fileBytes(path), fileBytes(path + QStringLiteral("-wal"))};
        w.executeScript(QStringLiteral("ROLLBACK;"));
    }
    static void TearDownTestSuite() { s_made.reset(); }

    static inline std::unique_ptr<QTemporaryDir> s_made;
    static inline int s_booksRoot = 0;
    // The file's bytes and its log's.
    static inline std::pair<QByteArray, QByteArray> s_committed;
    static inline std::pair<QByteArray, QByteArray> s_uncommitted;
};

TEST_P(RecoveryOfALog, RowsOfTheLogComeBackAsSqliteReadsThem)
{
    const LogFrameCase &row = GetParam();
    TempDocuments home;
    const QString folder = home.root() + QStringLiteral("/library");
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/quorvel.sqlite");
    auto [file, wal] = row.uncommittedTail ? s_uncommitted : s_committed;
    if (row.uncommittedTail) {
        ASSERT_FALSE(logFramesOf(wal).back().commits);
    }
    row.damage(wal);
    // What SQLite reads of the same file and log, in a copy of its own.
    const QString sqliteCopy = folder + QStringLiteral("/as-sqlite-reads.sqlite");
    writeBytes(sqliteCopy, file);
    writeBytes(sqliteCopy + QStringLiteral("-wal"), wal);
    {
        SqliteConnection c(sqliteCopy);
        EXPECT_EQ(keysOf(sqliteCopy, "highlight_sync_records", "uuid", "uuid LIKE 'late-%'").size(), row.lateRows);
    }
    writeBytes(path, file);
    writeBytes(path + QStringLiteral("-wal"), wal);
    // The books' root page in the file is zeroed: their rows are found on
    // their leaves, while the highlights' trees are read through the log.
    zeroPages(path, {s_booksRoot});

    const LibraryRecovery recovery = LibraryRepair::recover(path, QDateTime::currentDateTime());
    ASSERT_TRUE(recovery.schemaRead);
    EXPECT_EQ(fileBytes(recovery.keptPath + QStringLiteral("-wal")), wal);
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral("-wal")));
    for (const QString &table : kTables) {
        SCOPED_TRACE(table.toStdString());
        EXPECT_EQ(rowsOf(path, table), rowsOf(sqliteCopy, table));
    }
    EXPECT_EQ(keysOf(path, "annotations", "id", "id LIKE 'late-%'").size(), row.lateRows);
    EXPECT_EQ(keysOf(path, "highlight_sync_records", "uuid", "uuid LIKE 'unfinished-%'").size(), 0);
    EXPECT_EQ(keysOf(path, "books", "uuid").size(), 40);
}

INSTANTIATE_TEST_SUITE_P(Log, RecoveryOfALog, ::testing::ValuesIn(kLogFrameCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace

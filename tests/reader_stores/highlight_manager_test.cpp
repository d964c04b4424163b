/*
 * Exercises the highlight store against a real database: loading, reading order, merging of
 * overlapping ranges, edits and a failure in mid-merge. Most tests share a fixture whose store is
 * loaded for the guest before the test body runs. They add ranges through the store, then compare
 * its list for a chapter with the live rows of the table, because memory and table must agree
 * after each change. Ranges are checked as short texts such as "3:0-3:5", built from the paragraph
 * number and offset of both ends.
 */
#include "core/database/app_database.h"
#include "core/database/sqlite_connection.h"
#include "reader_stores/highlight_manager.h"
#include "support/temp_documents.h"
#include "printers.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

const QString kBook = QStringLiteral("book-1");
// The path holds a "_" and a number of its own, so in "OEBPS/chapter_10.xhtml_9" only the last "_"
// separates the paragraph.
const QString kChapter = QStringLiteral("OEBPS/chapter_10.xhtml");

QString node(int paragraph, const QString &chapter = kChapter)
{
    return chapter + QLatin1Char('_') + QString::number(paragraph);
}

// Makes a row whose range lies in one paragraph and is three offsets long: offset 5 gives 5 to 8.
// Inserting it directly bypasses the store, and with it the merging and the clean-up of content
// ids.
HighlightSyncRecordsCompanion record(const QString &uuid, const QString &user, const QString &node, int offset,
                                     bool deleted = false)
{
    HighlightSyncRecordsCompanion row;
    row.uuid = uuid;
    row.userId = user;
    row.bookUuid = std::optional<QString>(kBook);
    row.contentId = std::optional<QString>(kChapter);
    row.type = QStringLiteral("highlight");
    // Colours are kept as decimal text. 4294961979 is 0xFFFFEB3B, the number the load test expects
    // back.
    row.color = std::optional<QString>(QStringLiteral("4294961979"));
    row.startNodeId = std::optional<QString>(node);
    row.startOffset = std::optional<qint64>(offset);
    row.endNodeId = std::optional<QString>(node);
    row.endOffset = std::optional<qint64>(offset + 3);
    row.isDeleted = deleted;
    return row;
}

// A highlight's range and note as a short text: "9:0-9:5 note".
QString describe(const Highlight &h)
{
    // Cuts after the last "_". An id without one gives -1 from lastIndexOf, hence mid(0), which is
    // the whole id.
    const auto paragraph = [](const QString &id) { return id.mid(id.lastIndexOf(QLatin1Char('_')) + 1); };
    return QStringLiteral("%1:%2-%3:%4")
               .arg(paragraph(h.startNodeId))
               .arg(h.startOffset)
               .arg(paragraph(h.endNodeId))
               .arg(h.endOffset)
           + (h.note ? QStringLiteral(" ") + *h.note : QString());
}

// The member order matters: docs is in place before the database is opened, and the store is
// destroyed before the database whose address it was given.
struct HighlightFixture : ::testing::Test
{
    TempDocuments docs;
    AppDatabase db{AppDatabase::openConnection()};
    HighlightManager store;

    // Waits for the load to finish, so a test body never adds to a store that is still loading.
    void SetUp() override { QCoro::waitFor(store.init(&db, QStringLiteral("guest"))); }

    // Adds a range and answers the id of the resulting highlight. The optional is dereferenced at
    // once, so use this only where the add must succeed; a store without a database answers
    // nullopt.
    QString add(int startParagraph, int start, int endParagraph, int end, quint32 color = 0xFF00FF00u,
                const std::optional<QString> &note = std::nullopt, const QString &contentId = kChapter)
    {
        return *store.addHighlight(contentId, node(startParagraph), start, node(endParagraph), end, color, kBook,
                                   QStringLiteral("text"), std::nullopt, note);
    }
    QStringList described() const
    {
        QStringList out;
        for (const Highlight &h : store.getHighlights(kChapter, kBook))
            out << describe(h);
        return out;
    }
    // Reads the table without going through the store, for all users and books. An absorbed row
    // that was not marked deleted would therefore show in the count.
    std::vector<HighlightSyncRecord> liveRows()
    {
        return db.select(db.highlightSyncRecords(), Where::eq(QStringLiteral("is_deleted"), false));
    }
};

// The store a window loads at start-up and again on every account switch.
TEST(HighlightManagerTest, LoadsTheUsersLiveHighlightsInParagraphOrder)
{
    TempDocuments docs;
    AppDatabase db(AppDatabase::openConnection());
    // The rows go in out of reading order: a is in paragraph 10, b and c are in 9 at offsets 5 and
    // 1. The expected c, b, a needs a sort by paragraph and then by offset.
    db.insert(db.highlightSyncRecords(), record("a", "guest", node(10), 0));
    db.insert(db.highlightSyncRecords(), record("b", "guest", node(9), 5));
    db.insert(db.highlightSyncRecords(), record("c", "guest", node(9), 1));
    db.insert(db.highlightSyncRecords(), record("d", "guest", node(2), 0, true));
    db.insert(db.highlightSyncRecords(), record("e", "user-1", node(1), 0));
    auto note = record("f", "guest", node(11), 0);
    note.type = QStringLiteral("note"); // only "highlight" rows are highlights
    db.insert(db.highlightSyncRecords(), note);
    auto odd = record("g", "guest", node(12), 0);
    // The "#" keeps this from being read as a decimal number. The row must still load, with colour
    // 0, instead of being dropped.
    odd.color = std::optional<QString>(QStringLiteral("#80FF0000"));
    db.insert(db.highlightSyncRecords(), odd);

    HighlightManager manager;
    QSignalSpy revision(&manager, &HighlightManager::revisionChanged);
    QCoro::waitFor(manager.init(&db, "user-1"));
    QCoro::waitFor(manager.init(&db, "guest")); // back to the guest after a signed-in user
    // Each init raises the revision once. The second one must also drop row e, which the first had
    // loaded for user-1.
    EXPECT_EQ(revision.count(), 2);
    QStringList ids;
    for (const Highlight &h : manager.getHighlights(kChapter, kBook))
        ids << h.id;
    // Paragraph 9 before 10 (numbers, not text, in a path that itself holds
    // "_"); deleted rows, other types and other users' rows left out.
    EXPECT_EQ(ids, (QStringList{"c", "b", "a", "g"}));
    EXPECT_EQ(manager.getHighlights(kChapter, kBook).first().color, 0xFFFFEB3Bu);
    EXPECT_EQ(manager.getHighlights(kChapter, kBook).last().color, 0u); // not a decimal number
    EXPECT_TRUE(manager.getHighlights(QStringLiteral("other.xhtml"), kBook).isEmpty());
}

TEST(HighlightManagerTest, NodeOrder)
{
    // Compared as text, "_10" would come before "_9", because "1" sorts before "9". The paragraph
    // has to be compared as a number.
    EXPECT_LT(HighlightManager::compareNodeIds("chapter_1.xhtml_9", "chapter_1.xhtml_10"), 0);
    EXPECT_GT(HighlightManager::compareNodeIds("b.xhtml_1", "a.xhtml_99"), 0); // path first
    EXPECT_EQ(HighlightManager::compareNodeIds("a.xhtml_3", "a.xhtml_3"), 0);
    EXPECT_LT(HighlightManager::comparePosition("a.xhtml_3", 2, "a.xhtml_3", 10), 0);
    // The paragraph decides before the offset: 4:0 comes after 3:10 although 0 is less than 10.
    EXPECT_GT(HighlightManager::comparePosition("a.xhtml_4", 0, "a.xhtml_3", 10), 0);
    // An id without "_" still has a place in the order (the sort stays valid).
    const int ab = HighlightManager::compareNodeIds("plain", "a.xhtml_3");
    // Which side "plain" falls on is left open. It must differ from the other id, and swapping the
    // arguments must flip the sign, or a sort could get contradictory answers.
    EXPECT_NE(ab, 0);
    EXPECT_EQ(HighlightManager::compareNodeIds("a.xhtml_3", "plain"), -ab);
}

TEST_F(HighlightFixture, ChunkContentIdsShareTheChapterKey)
{
    // Stored under chunk 2, the highlight is found under the bare chapter and under chunk 7 alike,
    // because the "_chunk_N" ending is cut off before the key is formed. The row below keeps the
    // bare path too.
    add(1, 0, 1, 4, 0xFF00FF00u, std::nullopt, kChapter + QStringLiteral("_chunk_2"));
    ASSERT_EQ(store.getHighlights(kChapter, kBook).size(), 1);
    EXPECT_EQ(store.getHighlights(kChapter + QStringLiteral("_chunk_7"), kBook).size(), 1);
    // The key is the book, "::" and the chapter. Without a book it is the chapter alone, with no
    // separator.
    EXPECT_EQ(HighlightManager::cacheKey(kChapter + "_chunk_3", kBook), kBook + "::" + kChapter);
    EXPECT_EQ(HighlightManager::cacheKey(kChapter, std::nullopt), kChapter);
    const auto rows = liveRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front().contentId, kChapter);
    EXPECT_EQ(rows.front().type, "highlight");
    EXPECT_EQ(rows.front().color, "4278255360"); // 0xFF00FF00 as a decimal integer
    EXPECT_EQ(rows.front().userId, "guest");
    EXPECT_EQ(rows.front().bookUuid, kBook);
    EXPECT_EQ(rows.front().highlightedText, "text");
}

TEST_F(HighlightFixture, TouchingRangesStayApartOverlappingOnesMergeWithTheNewColour)
{
    add(3, 0, 3, 5);
    // The end offset is exclusive: 0-5 and 5-9 share no character, so offset 5 as end and start is
    // no overlap.
    add(3, 5, 3, 9);
    EXPECT_EQ(described(), (QStringList{"3:0-3:5", "3:5-3:9"}));

    add(4, 0, 4, 6, 0xFF0000FFu);
    // This start, 5, lies before the old end, 6, so the two become one range from the smaller
    // start to the larger end, 0 to 9. The result has the new colour and the id returned here.
    const QString merged = add(4, 5, 4, 9, 0xFFFF0000u);
    const auto list = store.getHighlights(kChapter, kBook);
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(describe(list.last()), "4:0-4:9");
    EXPECT_EQ(list.last().color, 0xFFFF0000u);
    EXPECT_EQ(list.last().id, merged);
    // Two rows from paragraph 3 and the merged one from paragraph 4; the absorbed row must no
    // longer be live.
    EXPECT_EQ(liveRows().size(), 3u);
}

TEST_F(HighlightFixture, MergeAcrossParagraphsAndBackwardRanges)
{
    add(9, 2, 9, 1); // backwards
    EXPECT_EQ(described(), (QStringList{"9:1-9:2"}));
    // Node and offset have to be swapped as a pair: 10:4 to 8:0 becomes 8:0-10:4, while swapping
    // the nodes alone would give 8:4-10:0. The turned range covers 9:1-9:2, so the earlier
    // highlight is absorbed.
    add(10, 4, 8, 0); // backwards across paragraphs, swallowing the first
    EXPECT_EQ(described(), (QStringList{"8:0-10:4"}));
    const auto rows = liveRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front().startNodeId, node(8));
    EXPECT_EQ(rows.front().endNodeId, node(10));
    // The end offset belongs to paragraph 10. It is 4 although the absorbed range and this one had
    // other offsets at their ends, since positions are compared by paragraph first.
    EXPECT_EQ(rows.front().endOffset, 4);
}

TEST_F(HighlightFixture, NotesOfMergedHighlightsAreJoinedByBlankLines)
{
    struct Case
    {
        const char *name;
        std::optional<QString> newNote;
        QString expected;
    };
    const Case cases[] = {
        {"new note last", QStringLiteral("C"), "A\n\nB\n\nC"},
        {"blank new note", QStringLiteral("  "), "A\n\nB"},
        {"no new note", std::nullopt, "A\n\nB"},
    };
    int paragraph = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        add(paragraph, 0, paragraph, 2, 0xFF00FF00u, QStringLiteral("A"));
        add(paragraph, 3, paragraph, 5, 0xFF00FF00u, QStringLiteral("   ")); // blank: contributes nothing
        add(paragraph, 6, paragraph, 8, 0xFF00FF00u, QStringLiteral("B"));
        // The old ranges 0-2, 3-5 and 6-8 do not touch each other, but 1-7 overlaps all three.
        // They collapse into one highlight from 0 to 8, with the notes in reading order and the
        // new one last.
        add(paragraph, 1, paragraph, 7, 0xFF00FF00u, c.newNote);
        const auto list = store.getHighlights(kChapter, kBook);
        // Each case has a paragraph of its own and leaves one highlight there, so the list has as
        // many entries as cases run so far, and the last entry belongs to the current case.
        ASSERT_EQ(list.size(), paragraph);
        EXPECT_EQ(list.last().note, c.expected);
        ++paragraph;
    }
    // Without kept notes the new note is taken as given, blank or not.
    add(20, 0, 20, 2, 0xFF00FF00u, QStringLiteral(" "));
    EXPECT_EQ(store.getHighlights(kChapter, kBook).last().note, QStringLiteral(" "));
}

// Which ranges the store takes for one stretch of text. Ranges are written
// "paragraph:offset-paragraph:offset" in a chapter numbered as the engine
// numbers Metamorphosis' chapter I (its first body paragraphs are 6 and 7).
// Each old range carries a note; a merge must keep every note, and ranges in
// different paragraphs must stay apart whatever their offsets.
TEST_F(HighlightFixture, OnlyOverlappingRangesMergeAcrossAndWithinParagraphs)
{
    const QString chapter = QStringLiteral("OEBPS/chapter-001-chapter-i.html");
    struct Position
    {
        QString node;
        int offset = 0;
    };
    // Turns "6:10" into the chapter's node id ending in "_6" and offset 10. The paragraph stays
    // text, which lets the unnumbered "p1" through.
    const auto position = [&](const QString &text) {
        const QStringList parts = text.split(QLatin1Char(':'));
        return Position{chapter + QLatin1Char('_') + parts.at(0), parts.at(1).toInt()};
    };
    struct Case
    {
        const char *name;
        QStringList old;
        QString added;
        QStringList expected; // reading order, with notes
    };
    // To trace "bridging two": 6:3 lies before the first old end, 6:5, and 8:1 lies after the
    // second old start, 8:0, so both old ranges are met. The result runs from 6:0, the smallest
    // start, to 8:5, the largest end.
    const Case cases[] = {
        {"same paragraph, overlapping", {"6:0-6:10"}, "6:8-6:15", {"6:0-6:15 old 1\n\nnew"}},
        {"same paragraph, apart", {"6:0-6:4"}, "6:10-6:15", {"6:0-6:4 old 1", "6:10-6:15 new"}},
        {"same paragraph, touching", {"6:0-6:5"}, "6:5-6:9", {"6:0-6:5 old 1", "6:5-6:9 new"}},
        {"next paragraph, same offsets", {"6:10-6:40"}, "7:10-7:40", {"6:10-6:40 old 1", "7:10-7:40 new"}},
        {"next paragraph, offsets inside", {"6:0-6:50"}, "7:10-7:20", {"6:0-6:50 old 1", "7:10-7:20 new"}},
        {"end of one paragraph, start of the next", {"6:30-6:60"}, "7:0-7:5", {"6:30-6:60 old 1", "7:0-7:5 new"}},
        {"touching at a paragraph's start", {"6:30-7:0"}, "7:0-7:5", {"6:30-7:0 old 1", "7:0-7:5 new"}},
        {"inside a middle paragraph", {"6:10-8:5"}, "7:0-7:3", {"6:10-8:5 old 1\n\nnew"}},
        {"across a boundary", {"6:10-7:5"}, "7:4-8:2", {"6:10-8:2 old 1\n\nnew"}},
        {"bridging two", {"6:0-6:5", "8:0-8:5"}, "6:3-8:1", {"6:0-8:5 old 1\n\nold 2\n\nnew"}},
        {"bridging only the paragraphs between", {"6:0-6:5", "8:0-8:5"}, "7:0-7:9",
         {"6:0-6:5 old 1", "7:0-7:9 new", "8:0-8:5 old 2"}},
        {"paragraph 10 after 9", {"9:3-10:2"}, "10:1-10:6", {"9:3-10:6 old 1\n\nnew"}},
        {"paragraph 10 after a range ending in 9", {"9:3-9:9"}, "10:1-10:6", {"9:3-9:9 old 1", "10:1-10:6 new"}},
        // Not a number after the last "_": every such id is paragraph 0.
        {"unnumbered ids are one paragraph", {"p1:0-p1:10"}, "p2:5-p2:20", {"p1:0-p2:20 old 1\n\nnew"}},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases reuse the same paragraphs, so in a shared book the ranges of one case would
        // merge into those of the next.
        const QString book = QStringLiteral("book-%1").arg(++n); // a store key of its own
        const auto addRange = [&](const QString &range, const QString &note) {
            // Splits the range text only. The chapter path holds "-" as well, but position() adds
            // it after the split.
            const QStringList ends = range.split(QLatin1Char('-'));
            const Position start = position(ends.at(0));
            const Position end = position(ends.at(1));
            store.addHighlight(chapter, start.node, start.offset, end.node, end.offset, 0xFFFFEB3Bu, book,
                               QStringLiteral("text"), std::nullopt, note);
        };
        // Notes are numbered from 1 in the order of the old list, so "old 2" in an expected text
        // is the second old range.
        for (int i = 0; i < c.old.size(); ++i)
            addRange(c.old.at(i), QStringLiteral("old %1").arg(i + 1));
        addRange(c.added, QStringLiteral("new"));
        QStringList got;
        for (const Highlight &h : store.getHighlights(chapter, book))
            got << describe(h);
        EXPECT_EQ(got, c.expected);
    }
}

TEST_F(HighlightFixture, GetHighlightsAnswersACopy)
{
    EXPECT_TRUE(store.getHighlights(QStringLiteral("unknown.xhtml"), kBook).isEmpty());
    add(1, 0, 1, 3);
    QList<Highlight> copy = store.getHighlights(kChapter, kBook);
    // Emptying the answered list must leave the store's own list as it was; the next call still
    // finds the highlight.
    copy.clear();
    EXPECT_EQ(store.getHighlights(kChapter, kBook).size(), 1);
}

TEST_F(HighlightFixture, RemoveUpdateAndRecolor)
{
    const QString id = add(2, 0, 2, 4, 0xFF00FF00u, QStringLiteral("n"));
    // Attached after the add, so the count starts with the first edit.
    QSignalSpy revision(&store, &HighlightManager::revisionChanged);

    // No book is passed here or in the calls below, though the highlight is filed under kBook; the
    // store has to find it by id and chapter.
    store.updateHighlightNote(id, kChapter, QStringLiteral("new note"));
    store.updateHighlightText(id, kChapter, QStringLiteral("new text"));
    EXPECT_EQ(store.getHighlights(kChapter, kBook).first().note, "new note");
    EXPECT_EQ(store.getHighlights(kChapter, kBook).first().text, "new text");
    EXPECT_EQ(liveRows().front().noteContent, "new note");
    store.updateHighlightNote(QStringLiteral("missing"), kChapter, QStringLiteral("x")); // nothing
    // One revision for the note and one for the text. The unknown id raised none.
    EXPECT_EQ(revision.count(), 2);

    // Recolouring replaces the highlight instead of editing it: range, note and text carry over,
    // but the id is new. A caller must go on with the returned id, because the old one answers
    // nullopt from then on.
    const QString recolored = *store.recolorHighlight(id, kChapter, 0xFF2196F3u);
    auto list = store.getHighlights(kChapter, kBook);
    ASSERT_EQ(list.size(), 1);
    EXPECT_NE(list.first().id, id);
    EXPECT_EQ(list.first().id, recolored);
    EXPECT_EQ(list.first().color, 0xFF2196F3u);
    EXPECT_EQ(list.first().note, "new note");
    EXPECT_EQ(list.first().text, "new text");
    EXPECT_EQ(describe(list.first()), "2:0-2:4 new note");
    // The replaced row is no longer live, so the swap leaves one live row and not two.
    EXPECT_EQ(liveRows().size(), 1u);
    EXPECT_EQ(store.recolorHighlight(id, kChapter, 0xFF000000u), std::nullopt); // the old one is gone

    store.removeHighlight(recolored, kChapter);
    EXPECT_TRUE(store.getHighlights(kChapter, kBook).isEmpty());
    EXPECT_TRUE(liveRows().empty());

    // An id the database does not know: still marked for sync, still a revision.
    const int before = store.revision();
    store.removeHighlight(QStringLiteral("unknown-id"), kChapter);
    EXPECT_EQ(store.revision(), before + 1);
    // The sync list goes by the name highlight_sync, not by the table name highlight_sync_records
    // used in the SQL further down.
    EXPECT_TRUE(db.getDirtySyncUuids(QStringLiteral("highlight_sync"), QStringLiteral("guest"))
                    .contains(QStringLiteral("unknown-id")));
}

TEST(HighlightManagerTest, WithoutADatabaseWritesDoNothing)
{
    // init is not called, so there is no database to write to. The add answers nullopt, the
    // removal is ignored, and neither raises a revision.
    HighlightManager store;
    QSignalSpy revision(&store, &HighlightManager::revisionChanged);
    EXPECT_EQ(store.addHighlight(kChapter, node(1), 0, node(1), 3, 0xFF00FF00u, kBook, std::nullopt), std::nullopt);
    store.removeHighlight(QStringLiteral("x"), kChapter);
    EXPECT_EQ(revision.count(), 0);
    // The guest is the user before any init.
    EXPECT_EQ(store.userId(), "guest");
}

// The merge's soft-deletes and its upsert are one change: a failure in
// between loses neither the old highlights nor their notes.
TEST_F(HighlightFixture, AFailedMergeKeepsEveryOldHighlightAndNote)
{
    add(5, 0, 5, 3, 0xFF00FF00u, QStringLiteral("first note"));
    // Offsets 0-3 and 4-8 leave a gap, so there are two highlights until 1-6 overlaps both.
    add(5, 4, 5, 8, 0xFF00FF00u, QStringLiteral("second note"));
    const QStringList before = described();
    const int revision = store.revision();

    int softDeletes = 0;
    // The hook sees the SQL text of the statements. A soft-delete shows as an UPDATE and the
    // merged row as an INSERT, so the exception strikes at the worst moment: both old rows are
    // marked deleted and the new one is not yet there.
    db.connection().setStatementHook([&](const QString &sql) {
        if (sql.startsWith(QStringLiteral("UPDATE")) && sql.contains(QStringLiteral("highlight_sync_records")))
            ++softDeletes;
        // Fail the merged row's insert, after both soft-deletes ran.
        if (softDeletes == 2 && sql.startsWith(QStringLiteral("INSERT"))
            && sql.contains(QStringLiteral("highlight_sync_records")))
            throw std::runtime_error("disk full");
    });
    EXPECT_THROW(add(5, 1, 5, 6, 0xFFFF0000u, QStringLiteral("third")), std::exception);
    // The fixture's database outlives this function, while the hook refers to the local counter,
    // so it has to come off before the test ends. It also leaves the later merge uncounted.
    db.connection().setStatementHook({});
    // Proves that the failure came after both soft-deletes. Had the merge failed earlier, the
    // checks below would pass without testing the rollback.
    EXPECT_EQ(softDeletes, 2);

    // The list in memory must be untouched too: it may change only once the database work has
    // succeeded, and so may the revision.
    EXPECT_EQ(described(), before);
    EXPECT_EQ(store.revision(), revision);
    const auto rows = liveRows();
    ASSERT_EQ(rows.size(), 2u);
    QStringList notes;
    for (const auto &row : rows)
        notes << row.noteContent.value_or(QString());
    // The select asks for no order, so the notes are sorted before they are compared.
    notes.sort();
    EXPECT_EQ(notes, (QStringList{"first note", "second note"}));

    // And a later merge still works.
    add(5, 1, 5, 6, 0xFFFF0000u, QStringLiteral("third"));
    EXPECT_EQ(described(), (QStringList{"5:0-5:8 first note\n\nsecond note\n\nthird"}));
}

} // namespace

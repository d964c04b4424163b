/*
 * Checks which chapters are told to redraw their marks when read-aloud, highlights, look-ups,
 * sessions, theme or mention statuses change. Three notifiers listen to one set of fake stores; a
 * test alters the stores, emits the signal and compares the chapters that reported with the
 * expected ones. A store change is silent until its signal is emitted, so that order matters. The
 * last test covers how look-up records become marks.
 */
#include "chapter_test_support.h"
#include "../database/database_test_support.h"

#include "reader_stores/book_mention_status_cache.h"
#include "features/reader/presentation/widgets/views/chapter_decoration_notifier.h"
#include "layout/views/lookup_marks.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace {

const QString kA = QStringLiteral("OEBPS/a.xhtml");
const QString kB = QStringLiteral("OEBPS/b.xhtml");
const QString kC = QStringLiteral("OEBPS/c.xhtml");

// Three notifiers (chapters A, B, C) over one set of stores; counts what
// each one reported after a change.
class DecorationNotifierTest : public ::testing::Test
{
protected:
    // Lives through reset(), unlike the stores, so its revision carries over from one table case
    // to the next. Each set of notifiers is created against the revision that holds at that
    // moment.
    BookMentionStatusCache statuses;
    std::unique_ptr<FakeStores> store = std::make_unique<FakeStores>();
    std::map<QString, std::unique_ptr<ChapterDecorationNotifier>> notifiers;
    std::map<QString, int> counts;

    void SetUp() override { reset(); }

    void reset()
    {
        // The notifiers go first because they hold a pointer to the sources inside the store that
        // is replaced next. The counts are cleared last, so that nothing reported while the
        // notifiers were being set up is taken for a reaction to a test's change.
        notifiers.clear();
        store = std::make_unique<FakeStores>();
        store->sources.bookMentionStatuses = &statuses;
        for (const QString &path : {kA, kB, kC}) {
            auto n = std::make_unique<ChapterDecorationNotifier>(path, QStringLiteral("book"), &store->sources);
            QObject::connect(n.get(), &ChapterDecorationNotifier::changed, [this, path] { ++counts[path]; });
            notifiers[path] = std::move(n);
        }
        counts.clear();
    }

    // Which chapters reported, in A, B, C order.
    QStringList notified() const
    {
        QStringList out;
        for (const QString &path : {kA, kB, kC})
            if (counts.count(path) && counts.at(path) > 0)
                out << path.section(u'/', -1).section(u'.', 0, 0);
        return out;
    }

    // Replaces the whole read-aloud state before the one signal, so listeners never see a new node
    // with the offsets of the old one.
    void readAloudAt(const std::optional<QString> &node, int start = 0, int end = 5, bool playing = true)
    {
        store->readAloud = VerticalReaderSources::ReadAloud{playing, node, start, end};
        emit store->sources.marksChanged();
    }
};

TEST_F(DecorationNotifierTest, ReadAloudMoveNotifiesTheChapterLeftAndTheChapterEntered)
{
    readAloudAt(kA + QStringLiteral("_3"));
    EXPECT_EQ(notified(), QStringList{QStringLiteral("a")});
    EXPECT_EQ(notifiers[kA]->lastTtsChapterPath(), kA);

    counts.clear();
    // The chapter being left has to report too, or its spoken sentence would stay marked. Each
    // notifier therefore needs to remember where the voice was last, and the store by then holds
    // only the new place in B.
    readAloudAt(kB + QStringLiteral("_0"));
    EXPECT_EQ(notified(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(counts[kA], 1);
    EXPECT_EQ(counts[kB], 1);

    counts.clear();
    readAloudAt(kB + QStringLiteral("_0"), 5, 12); // the next sentence, same chapter
    EXPECT_EQ(notified(), QStringList{QStringLiteral("b")});

    counts.clear();
    // No node is given any more, so only the remembered chapter can tell who has a mark to remove.
    // That is B, since A was left two steps earlier and must stay silent.
    readAloudAt(std::nullopt, 0, 0, false); // stopped
    EXPECT_EQ(notified(), QStringList{QStringLiteral("b")});

    counts.clear();
    emit store->sources.marksChanged(); // nothing changed at all
    EXPECT_TRUE(notified().isEmpty());
}

// The id equals A's whole path, yet A does not claim it: read-aloud ids need an underscore and a
// number after the path. Look-ups are more lenient, as a case in the table below shows.
TEST_F(DecorationNotifierTest, ReadAloudIdWithoutUnderscoreBelongsToNoChapter)
{
    readAloudAt(QStringLiteral("OEBPS/a.xhtml"));
    EXPECT_TRUE(notified().isEmpty());
    EXPECT_EQ(notifiers[kA]->lastTtsChapterPath(), std::nullopt);
}

// One row of the table below. `expected` has to be in A, B, C order, because notified() lists the
// chapters that way and the lists are compared as they are.
struct StoreChange
{
    const char *name;
    std::function<void(FakeStores &)> change;
    QStringList expected;
};

TEST_F(DecorationNotifierTest, StoreChangesNotifyOnlyTheChaptersTheyTouch)
{
    const QString good = QStringLiteral(
        R"({"startNodeId":"OEBPS/b.xhtml_2","endNodeId":"OEBPS/b.xhtml_2","startOffsetInNode":1,"endOffsetInNode":4})");
    const std::vector<StoreChange> cases = {
        {"highlight in B",
         [](FakeStores &s) {
             s.highlights << Highlight{QStringLiteral("h1"), kB + "_1", 0, kB + "_1", 4, 0xFFFFEB3B, {}, {}};
         },
         {QStringLiteral("b")}},
        {"look-up in B", [good](FakeStores &s) { s.lookups << lookupRecord("l1", "word", good); },
         {QStringLiteral("b")}},
        {"look-up whose start node has no underscore belongs to the whole id",
         [](FakeStores &s) {
             s.lookups << lookupRecord(
                 "l2", "word",
                 R"({"startNodeId":"OEBPS/c.xhtml","endNodeId":"OEBPS/c.xhtml","startOffsetInNode":0,"endOffsetInNode":2})");
         },
         {QStringLiteral("c")}},
        {"look-up with a string offset adds no mark",
         [](FakeStores &s) {
             // The start offset is the text "0" and not a number. The record is skipped instead of
             // converted, so A has nothing new to draw. The two cases after it, a missing end node
             // and text that is not JSON, are skipped quietly in the same way.
             s.lookups << lookupRecord(
                 "l3", "word",
                 R"({"startNodeId":"OEBPS/a.xhtml_1","endNodeId":"OEBPS/a.xhtml_1","startOffsetInNode":"0","endOffsetInNode":2})");
         },
         {}},
        {"look-up missing a key adds no mark",
         [](FakeStores &s) {
             s.lookups << lookupRecord("l4", "word",
                                       R"({"startNodeId":"OEBPS/a.xhtml_1","startOffsetInNode":0,"endOffsetInNode":2})");
         },
         {}},
        {"look-up with malformed JSON adds no mark",
         [](FakeStores &s) { s.lookups << lookupRecord("l5", "word", QStringLiteral("{not json")); }, {}},
        {"AI session in A",
         [](FakeStores &s) {
             s.sessions << AISessionAnchor{QStringLiteral("s1"), kA, SelectionPosition{kA + "_0", 0, {}, {}},
                                           SelectionPosition{kA + "_0", 3, {}, {}}, true, {}};
         },
         {QStringLiteral("a")}},
        {"theme change touches every chapter", [](FakeStores &s) { s.themeId = QStringLiteral("dark"); },
         {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}},
        {"selection change touches none", [](FakeStores &s) {
             // The selection is in A, but it is not among the things the notifier compares. The
             // chapter view reacts to selections through its own content key.
             s.selection = SelectionState{SelectionPosition{kA + "_0", 0, {}, {}}, SelectionPosition{kA + "_0", 4, {}, {}}};
         },
         {}},
    };
    for (const StoreChange &c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        c.change(*store);
        // Both signals follow every change, so a row need not say which one it belongs to. It also
        // means that chapters not expected in a row have to stay quiet under both.
        emit store->sources.marksChanged();
        emit store->sources.themeIdChanged();
        EXPECT_EQ(notified(), c.expected);
    }
}

TEST_F(DecorationNotifierTest, MentionRevisionNotifiesEveryChapterOnce)
{
    // Without a database the load leaves the revision as it is, and emitting that same revision by
    // hand is no news either. Being signalled is not enough; the compared value has to differ.
    QCoro::waitFor(statuses.ensureLoaded(nullptr, QStringLiteral("guest"))); // no database: no change
    EXPECT_TRUE(notified().isEmpty());
    emit statuses.revisionChanged(statuses.revision()); // same value: signature unchanged
    EXPECT_TRUE(notified().isEmpty());

    // Loading a user's statuses raises the revision: every chapter, once.
    FreshDatabase fresh;
    QCoro::waitFor(statuses.ensureLoaded(fresh.db.get(), QStringLiteral("guest")));
    EXPECT_EQ(notified(), (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    // The names alone would not show a chapter that reported twice, so the counts are checked one
    // by one.
    for (const auto &[path, count] : counts)
        EXPECT_EQ(count, 1) << path.toStdString();
}

TEST_F(DecorationNotifierTest, DisposeStopsListening)
{
    // Without this call the move into A would make A report, as in the first test. The object
    // itself still exists, so the silence comes from dispose() and not from destruction.
    notifiers[kA]->dispose();
    readAloudAt(kA + QStringLiteral("_1"));
    EXPECT_TRUE(notified().isEmpty());
}

TEST(ChapterDecorationSignature, LookUpMarksCarryIdRangeGreyAndTerm)
{
    // Only the first record starts in B, so one mark is left of two. Its id is the record's id
    // with "dict_" in front, the range runs from offset 1 in paragraph 2 to offset 4 in paragraph
    // 3, and the term travels in the last field.
    const QList<Highlight> marks = lookupMarksForChapter(
        kB, {lookupRecord(QStringLiteral("u1"), QStringLiteral("term"),
                          QStringLiteral(R"({"startNodeId":"OEBPS/b.xhtml_2","endNodeId":"OEBPS/b.xhtml_3",)"
                                         R"("startOffsetInNode":1,"endOffsetInNode":4})")),
             lookupRecord(QStringLiteral("u2"), QStringLiteral("other"),
                          QStringLiteral(R"({"startNodeId":"OEBPS/a.xhtml_2","endNodeId":"OEBPS/a.xhtml_3",)"
                                         R"("startOffsetInNode":1,"endOffsetInNode":4})"))});
    ASSERT_EQ(marks.size(), 1);
    EXPECT_EQ(marks[0], (Highlight{QStringLiteral("dict_u1"), kB + "_2", 1, kB + "_3", 4, 0xFF9E9E9E, std::nullopt,
                                   QStringLiteral("term")}));
}

} // namespace

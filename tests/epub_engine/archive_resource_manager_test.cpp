/*
 * Checks how a store of archive entries is filled, named, searched and emptied. Each test loads
 * bytes into an ArchiveResourceManager, either as a zip built in memory or as raw path and content
 * pairs, then reads back its keys, contents and cache namespace. A load replaces what the store
 * held, and a zip that cannot be read leaves it empty but still named by the hash of the bytes
 * given. Lookups may ignore case while frees need the exact path, and both work on one list kept
 * in store order.
 */
#include "epub/archive_resource_manager.h"
#include "support/temp_documents.h"
#include "support/zip_builder.h"
#include "support/fixture_books.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

// A failed open is recorded against the calling test but does not stop it, so the caller then gets
// an empty array.
QByteArray readFixture(const QString &relative)
{
    QFile file(fixturePath(relative));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << relative.toStdString();
    return file.readAll();
}

} // namespace

// The part before the first underscore is the byte length: 0, 1 and 3 here. A resource map puts
// its entry count in front, so one entry of three bytes begins with 1_3_. The hex part may carry a
// minus sign. The values are fixed because a changed hash would give the same book another cache
// name.
TEST(ArchiveFingerprint, MatchesKnownVectors)
{
    EXPECT_EQ(ArchiveResourceManager::hashBytes(QByteArray()), "0_-340d631b7bdddcdb");
    EXPECT_EQ(ArchiveResourceManager::hashBytes(QByteArray("a")), "1_-509c23b379fe1374");
    EXPECT_EQ(ArchiveResourceManager::hashBytes(QByteArray("abc")), "3_-18e05de6fabea8b5");
    EXPECT_EQ(ArchiveResourceManager::_hashResourceMap({{"a", "abc"}}), "1_3_f51d7783ea8d5ee4");
}

// The whole file's hash names the archive's caches, whether its entries
// read or not (the hash is taken beside the inflating).
TEST(ArchiveFingerprint, AnArchiveIsNamedByTheHashOfItsBytes)
{
    const QByteArray zip = ZipBuilder().add("mimetype", "application/epub+zip", true).add("a.xhtml", "one").build();
    ArchiveResourceManager store;
    store.loadArchive(zip);
    EXPECT_EQ(store.cacheNamespace(), ArchiveResourceManager::hashBytes(zip));
    EXPECT_EQ(store.getKeys(), QStringList({"mimetype", "a.xhtml"}));

    // A zip ends with an end record of at least 22 bytes, so losing the last ten breaks it. The
    // same store is reused, so the two keys of the good load must be gone afterwards.
    const QByteArray broken = zip.left(zip.size() - 10);
    EXPECT_THROW(store.loadArchive(broken), ArchiveError);
    EXPECT_EQ(store.cacheNamespace(), ArchiveResourceManager::hashBytes(broken));
    EXPECT_TRUE(store.getKeys().isEmpty());
}

TEST(ArchiveFingerprint, ResourceMapIgnoresOrderAndHonoursGivenNamespace)
{
    ArchiveResourceManager store;
    store.loadRawFiles({{"b.xhtml", "two"}, {"a.xhtml", "one"}});
    const QString first = store.cacheNamespace();
    store.loadRawFiles({{"a.xhtml", "one"}, {"b.xhtml", "two"}});
    EXPECT_EQ(store.cacheNamespace(), first);
    // Two entries with 3 + 3 = 6 bytes.
    EXPECT_TRUE(first.startsWith("2_6_"));
    // Order is kept as given.
    EXPECT_EQ(store.getKeys(), QStringList({"a.xhtml", "b.xhtml"}));

    // A namespace passed in is used as it is, in place of the computed one.
    store.loadRawFiles({{"a.xhtml", "one"}}, QStringLiteral("fixed-ns"));
    EXPECT_EQ(store.cacheNamespace(), "fixed-ns");
}

TEST(ArchiveStore, LoadsZipEntriesInOrderSkippingDirectories)
{
    const QByteArray zip = ZipBuilder()
                               .add("mimetype", "application/epub+zip", true)
                               .addDirectory("OEBPS/")
                               .add("OEBPS/Text/chapter1.xhtml", "<p>one</p>")
                               .add("OEBPS/Styles/a.css", "p{}")
                               .build();
    ArchiveResourceManager store;
    store.loadArchive(zip);
    EXPECT_EQ(store.getKeys(), QStringList({"mimetype", "OEBPS/Text/chapter1.xhtml", "OEBPS/Styles/a.css"}));
    EXPECT_EQ(store.cacheNamespace(), ArchiveResourceManager::hashBytes(zip));
    EXPECT_EQ(store.getFileAsBytes("OEBPS/Styles/a.css"), QByteArray("p{}"));
}

// Reading falls back to a path that differs only in case. Freeing does not, so the call with the
// wrong case leaves the entry stored and the exact path removes it.
TEST(ArchiveStore, CaseMismatchedReferenceIsFoundButNotFreed)
{
    ArchiveResourceManager store;
    store.loadRawFiles({{"Text/chapter1.xhtml", "<p>x</p>"}});
    EXPECT_EQ(store.getFileAsString("text/Chapter1.xhtml"), QString("<p>x</p>"));
    EXPECT_FALSE(store.getFileAsBytes("text/chapter2.xhtml").has_value());

    store.freeResource("text/Chapter1.xhtml");
    EXPECT_TRUE(store.contains("Text/chapter1.xhtml"));
    store.freeResource("Text/chapter1.xhtml");
    EXPECT_FALSE(store.getFileAsBytes("Text/chapter1.xhtml").has_value());
    EXPECT_TRUE(store.getKeys().isEmpty());
}

// Several stored paths equal ignoring case: a lookup ignoring case names
// the first of them in store order that is still stored.
TEST(ArchiveStore, LookupIgnoringCaseFollowsStoreOrderAcrossFreesAndPuts)
{
    ArchiveResourceManager store;
    // Three of the four paths are equal ignoring case, with an unrelated one between them. Each
    // step below removes or adds one of the three and checks which one then answers.
    store.loadRawFiles({{"A/x.xhtml", "1"}, {"b.css", "c"}, {"a/X.xhtml", "2"}, {"a/x.XHTML", "3"}});
    EXPECT_EQ(store.resolvePath("a/x.xhtml"), QString("A/x.xhtml"));
    store.freeResource("A/x.xhtml");
    EXPECT_EQ(store.resolvePath("a/x.xhtml"), QString("a/X.xhtml"));
    store.putFile("A/x.xhtml", "4"); // back, now last in store order
    EXPECT_EQ(store.resolvePath("a/x.xhtml"), QString("a/X.xhtml"));
    store.freeResource("a/X.xhtml");
    store.freeResource("a/x.XHTML");
    // Both other spellings are freed, so the lookup reaches the entry that was put back and
    // returns its new content, 4, not the 1 it was loaded with.
    EXPECT_EQ(store.getFileAsBytes("A/X.XHTML"), QByteArray("4"));
    EXPECT_EQ(store.resolvePath("B.CSS"), QString("b.css"));
    store.freeResource("A/x.xhtml");
    EXPECT_FALSE(store.resolvePath("a/x.xhtml").has_value());
    // A copy keeps its own index: freeing in one leaves the other whole.
    const ArchiveResourceManager copy = store;
    store.freeResource("b.css");
    EXPECT_EQ(copy.resolvePath("B.css"), QString("b.css"));
    EXPECT_FALSE(store.resolvePath("B.css").has_value());
}

TEST(ArchiveStore, NonUtf8TextReadsOneCharacterPerByte)
{
    // "日本" in Shift_JIS is not valid UTF-8.
    const QByteArray sjis("\x93\xfa\x96\x7b", 4);
    ArchiveResourceManager store;
    // 0x93 cannot begin a UTF-8 sequence, so the four bytes of a.html become four characters with
    // the same values. The three bytes of b.html are valid UTF-8 and become one character.
    store.loadRawFiles({{"a.html", sjis}, {"b.html", QByteArray("\xe6\x97\xa5", 3)}});
    const QString text = *store.getFileAsString("a.html");
    ASSERT_EQ(text.size(), 4);
    EXPECT_EQ(text.at(0).unicode(), 0x93);
    EXPECT_EQ(text.at(3).unicode(), 0x7b);
    EXPECT_EQ(*store.getFileAsString("b.html"), QString::fromUtf8("日"));
}

TEST(ArchiveStore, RawFileIsStoredAsBookHtml)
{
    ArchiveResourceManager store;
    store.loadRawFile("<html/>");
    EXPECT_EQ(store.getKeys(), QStringList({"book.html"}));
    EXPECT_EQ(store.cacheNamespace(), ArchiveResourceManager::hashBytes("<html/>"));
}

TEST(ArchiveStore, MalformedArchivesFailCleanly)
{
    // Must come before the table, since building the table already reads a fixture file.
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    struct Case
    {
        const char *name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"truncated, no end record", readFixture("books/epub/epubcheck-ocf-zip-unreadable-no-end-header-fatal.epub")},
        {"not a zip at all", QByteArray("PK\x03\x04 garbage", 12)},
        {"empty", QByteArray()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ArchiveResourceManager store;
        // Something is stored first, so the empty store below shows that the failed load cleared
        // it.
        store.loadRawFiles({{"old.xhtml", "x"}});
        EXPECT_THROW(store.loadArchive(c.bytes), ArchiveError);
        EXPECT_TRUE(store.isEmpty());
        EXPECT_EQ(store.cacheNamespace(), ArchiveResourceManager::hashBytes(c.bytes));
    }
}

TEST(ArchiveStore, ArchivesOverTheLimitsAreRejected)
{
    // Highly compressible: a few hundred bytes on disk, 64 KiB inflated.
    const QByteArray big(64 * 1024, 'a');
    const QByteArray zip = ZipBuilder().add("a.txt", big).add("b.txt", big).add("c.txt", "c").build();
    // The zip is far smaller than any of the size limits below, so a rejection can only come from
    // the inflated sizes.
    ASSERT_LT(zip.size(), 2048);

    struct Case
    {
        const char *name;
        ArchiveLimits limits;
        const char *messagePart;
    };
    // Limits are entry count, bytes per entry and bytes in total; each case tightens one and
    // leaves the others roomy. Three entries exceed 2; 65536 bytes in a.txt exceed 32768; a.txt
    // fits in 102400 but a.txt and b.txt together make 131072.
    const Case cases[] = {
        {"entry count", {2, 1 << 20, 1 << 20}, "too many entries"},
        {"per-entry size", {10, 32 * 1024, 1 << 20}, "a.txt"},
        {"total size", {10, 1 << 20, 100 * 1024}, "inflates to more than"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ArchiveResourceManager store;
        try {
            store.loadArchive(zip, c.limits);
            ADD_FAILURE() << "archive over the limit was accepted";
        } catch (const ArchiveError &error) {
            EXPECT_NE(std::string(error.what()).find(c.messagePart), std::string::npos) << error.what();
        }
        EXPECT_TRUE(store.isEmpty());
    }

    ArchiveResourceManager store;
    // Each limit is met exactly and still accepted: 3 entries, 65536 bytes in the largest, and
    // 65536 + 65536 + 1 = 131073 in total.
    store.loadArchive(zip, {3, 64 * 1024, 128 * 1024 + 1});
    EXPECT_EQ(store.size(), 3);
}

TEST(ArchiveStore, LaterDuplicateEntryReplacesEarlierInPlace)
{
    ArchiveResourceManager store;
    // The second "a" keeps the first one's place in the order and only replaces its bytes.
    store.loadRawFiles({{"a", "1"}, {"b", "2"}, {"a", "3"}});
    EXPECT_EQ(store.getKeys(), QStringList({"a", "b"}));
    EXPECT_EQ(store.getFileAsBytes("a"), QByteArray("3"));
}

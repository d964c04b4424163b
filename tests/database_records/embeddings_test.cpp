/*
 * Checks how embedding vectors for annotations, chapters and book metadata are stored, looked up,
 * counted and deleted. Builder functions make complete rows with defaults, so a test spells out
 * only the field that matters to it. A row counts as stale when its content hash differs from the
 * current one for the same user and model, and rows of another model or user serve as controls
 * that must survive or stay hidden. The last two tests hold narrower reads, of hashes and of blobs
 * alone, against the whole-row reads and require the same answers.
 */
#include "records_test_support.h"

#include "core/database/embedding_blob.h"
#include "core/database/embedding_blob_batch.h"

#include <gtest/gtest.h>

namespace {

const QString kEmbeddingUser = QStringLiteral("user-1");
// The builders use this model by default. Rows given the other one check that queries and deletes
// keep to the model they were asked for.
const QString kLocalModel = QStringLiteral("nomic-embed-text-v1.5.Q4_K_M");
const QString kCloudModel = QStringLiteral("cloud-model");

// Three floats, to agree with the dimension of 3 that the builders set. A different value gives a
// different blob, which makes a replaced row recognisable.
QByteArray vectorBlob(float value)
{
    return EmbeddingBlob::encode({value, value, value});
}

// Completes a partly filled row. It takes the row type itself, which cannot tell an unset field
// from an empty one, so an empty string or invalid date counts as "not given" and is replaced. The
// chunk index and chunk hash are left as the caller passed them.
AnnotationEmbedding annotationRow(const QString &id, const QString &annotationId, AnnotationEmbedding others = {})
{
    others.id = id;
    others.annotationId = annotationId;
    if (others.userId.isEmpty())
        others.userId = kEmbeddingUser;
    if (others.part.isEmpty())
        others.part = QStringLiteral("target_text");
    if (others.modelId.isEmpty())
        others.modelId = kLocalModel;
    if (others.contentHash.isEmpty())
        others.contentHash = QStringLiteral("hash-1");
    // Set regardless of what the caller passed, so a blob given in place of the default should
    // also hold three floats.
    others.dimension = 3;
    if (others.embedding.isEmpty())
        others.embedding = vectorBlob(1.0f);
    if (!others.createdAt.isValid())
        others.createdAt = at(1000);
    if (!others.updatedAt.isValid())
        others.updatedAt = at(1000);
    return others;
}

// Derives the chunk hash and the vector from the chunk index: chunk 2 gets "chunk-2" and a vector
// of three 2.0 values, so a test can tell from the content which chunk it received.
ChapterEmbedding chapterRow(const QString &id, const QString &chapter, qint64 chunk, const QString &hash,
                            const QString &model = kLocalModel, const QString &book = QStringLiteral("book-a"))
{
    return ChapterEmbedding{.id = id,
                            .bookUuid = book,
                            .chapterPath = chapter,
                            .userId = kEmbeddingUser,
                            .modelId = model,
                            .contentHash = hash,
                            .chunkIndex = chunk,
                            .chunkTextHash = QStringLiteral("chunk-%1").arg(chunk),
                            .dimension = 3,
                            .embedding = vectorBlob(float(chunk)),
                            .createdAt = at(1000),
                            .updatedAt = at(1000)};
}

// Metadata rows have no chunk fields: a row is told apart by book, user, model and content hash.
BookMetadataEmbedding metadataRow(const QString &id, const QString &book, const QString &hash,
                                  const QString &model = kLocalModel, const QString &user = kEmbeddingUser)
{
    return BookMetadataEmbedding{.id = id,
                                 .bookUuid = book,
                                 .userId = user,
                                 .modelId = model,
                                 .contentHash = hash,
                                 .dimension = 3,
                                 .embedding = vectorBlob(2.0f),
                                 .createdAt = at(1000),
                                 .updatedAt = at(1000)};
}

// Accepts any range of rows with an id, since the three embedding types share no common base here.
// Order is kept, so callers sort first where the query's order does not matter.
QStringList idsOf(const auto &rows)
{
    QStringList ids;
    for (const auto &row : rows)
        ids << row.id;
    return ids;
}

// Stores a row, replaces it under the same id, then looks it up by the seven values that identify
// a chunk.
TEST(AnnotationEmbeddingTest, UpsertAndLookUpByFullIdentity)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    // Chunk 2 with its own hash, so that a lookup ignoring either chunk field would wrongly
    // succeed in the probes below.
    const auto row = annotationRow(QStringLiteral("e1"), QStringLiteral("h1"), {.chunkIndex = 2, .chunkTextHash = QStringLiteral("c2")});
    db.upsertAnnotationEmbedding(row);
    // Upserting the same id again replaces the whole row.
    const auto replaced = row.copyWith({.embedding = vectorBlob(5.0f), .updatedAt = at(2000)});
    db.upsertAnnotationEmbedding(replaced);
    // Still one row, so the second upsert replaced the first and did not add to it.
    EXPECT_EQ(db.select(db.annotationEmbeddings()).size(), 1u);

    auto lookup = [&](const QString &annotation, const QString &user, const QString &part, const QString &model,
                      const QString &hash, qint64 chunk, const QString &chunkHash) {
        return db.getAnnotationEmbeddingChunk(annotation, user, part, model, hash, chunk, chunkHash);
    };
    // Compares the complete row, which proves that the new vector and update time were stored and
    // not only that something was found.
    EXPECT_EQ(lookup("h1", kEmbeddingUser, "target_text", kLocalModel, "hash-1", 2, "c2"), replaced);
    // Any one of the seven values differing finds nothing.
    EXPECT_EQ(lookup("h2", kEmbeddingUser, "target_text", kLocalModel, "hash-1", 2, "c2"), std::nullopt);
    EXPECT_EQ(lookup("h1", "user-2", "target_text", kLocalModel, "hash-1", 2, "c2"), std::nullopt);
    EXPECT_EQ(lookup("h1", kEmbeddingUser, "note", kLocalModel, "hash-1", 2, "c2"), std::nullopt);
    EXPECT_EQ(lookup("h1", kEmbeddingUser, "target_text", kCloudModel, "hash-1", 2, "c2"), std::nullopt);
    EXPECT_EQ(lookup("h1", kEmbeddingUser, "target_text", kLocalModel, "hash-2", 2, "c2"), std::nullopt);
    // Index 0 is an ordinary value and not a wildcard, so it must not find chunk 2.
    EXPECT_EQ(lookup("h1", kEmbeddingUser, "target_text", kLocalModel, "hash-1", 0, "c2"), std::nullopt);
    EXPECT_EQ(lookup("h1", kEmbeddingUser, "target_text", kLocalModel, "hash-1", 2, ""), std::nullopt);
}

TEST(AnnotationEmbeddingTest, DuplicateIdentityAnswersWithTheOldest)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    // Two rows with one identity (possible between two openings of the file).
    db.upsertAnnotationEmbedding(annotationRow(QStringLiteral("newer"), QStringLiteral("h1"), {.createdAt = at(2000)}));
    // Inserted second though created first (1000 against 2000), so a lookup that took the first
    // row inserted would answer "newer" and fail.
    db.upsertAnnotationEmbedding(annotationRow(QStringLiteral("older"), QStringLiteral("h1"), {.createdAt = at(1000)}));
    const auto found = db.getAnnotationEmbeddingChunk(QStringLiteral("h1"), kEmbeddingUser, QStringLiteral("target_text"), kLocalModel,
                                                      QStringLiteral("hash-1"), 0, QString());
    // Stops the test when nothing is found, because the next line dereferences the optional.
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, QStringLiteral("older"));
}

// Asks for two of three annotations and expects every part stored for them under the given user
// and model.
TEST(AnnotationEmbeddingTest, ForIds)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    db.upsertAnnotationEmbedding(annotationRow(QStringLiteral("e1"), QStringLiteral("h1")));
    db.upsertAnnotationEmbedding(annotationRow(QStringLiteral("e1-note"), QStringLiteral("h1"), {.part = QStringLiteral("note")}));
    db.upsertAnnotationEmbedding(annotationRow(QStringLiteral("e2"), QStringLiteral("h2")));
    db.upsertAnnotationEmbedding(annotationRow(QStringLiteral("e3"), QStringLiteral("h3")));
    // This row and the next are for h1, which is requested, so only the model or the user can keep
    // them out.
    db.upsertAnnotationEmbedding(annotationRow(QStringLiteral("e1-cloud"), QStringLiteral("h1"), {.modelId = kCloudModel}));
    db.upsertAnnotationEmbedding(annotationRow(QStringLiteral("e1-other"), QStringLiteral("h1"), {.userId = QStringLiteral("user-2")}));

    auto ids = idsOf(db.getAnnotationEmbeddingsForIds({QStringLiteral("h1"), QStringLiteral("h2")}, kEmbeddingUser, kLocalModel));
    // Sorted before comparing, so the test does not depend on the order of the rows.
    ids.sort();
    EXPECT_EQ(ids, QStringList({"e1", "e1-note", "e2"}));

    // Started after the inserts and the first query, so it records only what the request with no
    // ids does.
    StatementLog log(db);
    EXPECT_TRUE(db.getAnnotationEmbeddingsForIds({}, kEmbeddingUser, kLocalModel).empty());
    // With no ids to look for, the answer is empty without a single statement being run.
    EXPECT_TRUE(log.statements.isEmpty());
}

// Checks that the chunks of one chapter version come back by index, since a reader pairs them with
// the text by position.
TEST(ChapterEmbeddingTest, ChunksInIndexOrder)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    // Inserted as 2, 0, 1, so returning them in insertion order would fail the check.
    for (const qint64 chunk : {2, 0, 1})
        db.upsertChapterEmbedding(chapterRow(QStringLiteral("c%1").arg(chunk), QStringLiteral("ch1.xhtml"), chunk, QStringLiteral("h")));
    // Has the same chapter and index as c0 but another content hash. It must not turn up as a
    // second chunk 0.
    db.upsertChapterEmbedding(chapterRow(QStringLiteral("old"), QStringLiteral("ch1.xhtml"), 0, QStringLiteral("stale")));

    const auto chunks = db.getChapterEmbeddingChunks(QStringLiteral("book-a"), QStringLiteral("ch1.xhtml"), kEmbeddingUser, kLocalModel,
                                                     QStringLiteral("h"));
    EXPECT_EQ(idsOf(chunks), QStringList({"c0", "c1", "c2"}));
    // Position 1 holds chunk 1, whose vector is three times 1.0. That value is exact in a float,
    // so comparing for equality is sound.
    EXPECT_EQ(EmbeddingBlob::decode(chunks[1].embedding), std::vector<float>({1.0f, 1.0f, 1.0f}));
}

// Applies three deletes from narrow to wide and lists the survivors after each one, so a delete
// that reaches too far is caught at the step that caused it.
TEST(ChapterEmbeddingTest, DeletesAndCounts)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    const QString book = QStringLiteral("book-a");
    db.transaction([&] {
        // ch1: current rows, a stale row, a row of another model.
        db.upsertChapterEmbedding(chapterRow("ch1-0", "ch1", 0, "current"));
        db.upsertChapterEmbedding(chapterRow("ch1-1", "ch1", 1, "current"));
        db.upsertChapterEmbedding(chapterRow("ch1-stale", "ch1", 0, "stale"));
        db.upsertChapterEmbedding(chapterRow("ch1-cloud", "ch1", 0, "stale", kCloudModel));
        // ch2 and another book.
        db.upsertChapterEmbedding(chapterRow("ch2-0", "ch2", 0, "current"));
        db.upsertChapterEmbedding(chapterRow("ch2-cloud", "ch2", 0, "current", kCloudModel));
        db.upsertChapterEmbedding(chapterRow("b-0", "ch1", 0, "current", kLocalModel, "book-b"));
    });
    // Six rows in two chapters: four in ch1 and two in ch2. Stale rows and other models are
    // counted, and the row of book-b is not.
    EXPECT_EQ(db.countChapterEmbeddingsForBook(book, kEmbeddingUser), (ChapterEmbeddingCounts{6, 2}));

    // Removes ch1's rows for this model whose hash is not "current", which is ch1-stale alone. The
    // row ch1-cloud also carries the hash "stale" but belongs to another model, so it stays.
    db.deleteStaleChapterEmbeddings(book, "ch1", kEmbeddingUser, kLocalModel, "current");
    auto remaining = idsOf(db.select(db.chapterEmbeddings()));
    remaining.sort();
    EXPECT_EQ(remaining, QStringList({"b-0", "ch1-0", "ch1-1", "ch1-cloud", "ch2-0", "ch2-cloud"}));

    // Takes no hash, so even current rows go, but it is bound to the model: ch2-0 is removed and
    // ch2-cloud remains.
    db.deleteChapterEmbeddings(book, "ch2", kEmbeddingUser, kLocalModel);
    remaining = idsOf(db.select(db.chapterEmbeddings()));
    remaining.sort();
    EXPECT_EQ(remaining, QStringList({"b-0", "ch1-0", "ch1-1", "ch1-cloud", "ch2-cloud"}));

    // Takes neither chapter nor model and so clears the book across both models. The other book's
    // row is untouched.
    db.deleteChapterEmbeddingsForBook(book, kEmbeddingUser);
    EXPECT_EQ(idsOf(db.select(db.chapterEmbeddings())), QStringList({"b-0"}));
    EXPECT_EQ(db.countChapterEmbeddingsForBook(book, kEmbeddingUser), (ChapterEmbeddingCounts{0, 0}));
}

TEST(ChapterEmbeddingTest, FiveChunksInTwoChapters)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    for (int i = 0; i < 3; ++i)
        db.upsertChapterEmbedding(chapterRow(QStringLiteral("a%1").arg(i), "ch1", i, "h"));
    for (int i = 0; i < 2; ++i)
        db.upsertChapterEmbedding(chapterRow(QStringLiteral("b%1").arg(i), "ch2", i, "h", kCloudModel));
    // Three chunks in ch1 and two in ch2 make 5 rows and 2 chapters, although the second chapter
    // was embedded with a different model.
    EXPECT_EQ(db.countChapterEmbeddingsForBook(QStringLiteral("book-a"), kEmbeddingUser), (ChapterEmbeddingCounts{5, 2}));
    EXPECT_EQ(db.countChapterEmbeddingsForBook(QStringLiteral("book-a"), QStringLiteral("user-2")), (ChapterEmbeddingCounts{0, 0}));
}

// Covers the single lookup, the removal of outdated rows and the listing for one user and model.
TEST(BookMetadataEmbeddingTest, LookUpStaleDeleteAndListing)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    db.upsertBookMetadataEmbedding(metadataRow("m-current", "book-a", "current"));
    db.upsertBookMetadataEmbedding(metadataRow("m-stale", "book-a", "stale"));
    db.upsertBookMetadataEmbedding(metadataRow("m-cloud", "book-a", "stale", kCloudModel));
    db.upsertBookMetadataEmbedding(metadataRow("m-b", "book-b", "x"));
    db.upsertBookMetadataEmbedding(metadataRow("m-other", "book-a", "stale", kLocalModel, "user-2"));

    // Compares with a freshly built row, so every field has to survive the trip through the
    // database.
    EXPECT_EQ(db.getBookMetadataEmbedding("book-a", kEmbeddingUser, kLocalModel, "current"), metadataRow("m-current", "book-a", "current"));
    EXPECT_EQ(db.getBookMetadataEmbedding("book-a", kEmbeddingUser, kLocalModel, "missing"), std::nullopt);

    // Three rows of book-a have the hash "stale", but only m-stale matches both user and model and
    // is removed. The listings below show the other two still there.
    db.deleteStaleBookMetadataEmbeddings("book-a", kEmbeddingUser, kLocalModel, "current");
    auto ids = idsOf(db.getBookMetadataEmbeddingsForUser(kEmbeddingUser, kLocalModel));
    ids.sort();
    EXPECT_EQ(ids, QStringList({"m-b", "m-current"}));
    EXPECT_EQ(idsOf(db.getBookMetadataEmbeddingsForUser(kEmbeddingUser, kCloudModel)), QStringList({"m-cloud"}));
    EXPECT_EQ(idsOf(db.getBookMetadataEmbeddingsForUser("user-2", kLocalModel)), QStringList({"m-other"}));
}

// The hashes read in one pass answer every probe as the lookup of one row
// does: only the user's and model's rows count, a book may have several
// hashes, and a hash stored as a blob matches no text.
TEST(BookMetadataEmbeddingTest, StoredHashesAnswerAsTheRowLookup)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    db.upsertBookMetadataEmbedding(metadataRow("m-current", "book-a", "current"));
    db.upsertBookMetadataEmbedding(metadataRow("m-stale", "book-a", "stale"));
    // This hash and the next exist in the table only under another model or user, so the probes
    // for them must fail in both reads.
    db.upsertBookMetadataEmbedding(metadataRow("m-cloud", "book-b", "cloud-only", kCloudModel));
    db.upsertBookMetadataEmbedding(metadataRow("m-other", "book-c", "other-user", kLocalModel, "user-2"));
    db.upsertBookMetadataEmbedding(metadataRow("m-blob", "book-d", "blob"));
    // Written with plain SQL because the row type holds the hash as text. Binding a byte array
    // stores the same letters as a blob, which does not compare equal to text.
    db.connection().execute(QStringLiteral("UPDATE book_metadata_embeddings SET content_hash = ? WHERE id = 'm-blob'"),
                            {QByteArray("blob")});

    const QHash<QString, QSet<QString>> stored = db.getBookMetadataEmbeddingHashes(kEmbeddingUser, kLocalModel);
    // The blob hash leaves book-d out of the result altogether, without an entry holding an empty
    // set.
    EXPECT_EQ(stored, (QHash<QString, QSet<QString>>{{"book-a", {"current", "stale"}}}));
    const std::vector<std::pair<QString, QString>> probes{
        {"book-a", "current"}, {"book-a", "stale"},      {"book-a", "missing"}, {"book-b", "cloud-only"},
        {"book-c", "other-user"}, {"book-d", "blob"}, {"book-e", "current"},
    };
    for (const auto &[book, hash] : probes) {
        const bool found = db.getBookMetadataEmbedding(book, kEmbeddingUser, kLocalModel, hash).has_value();
        // For a book that is not in the hash, value() returns an empty set, so an unknown book
        // answers false as the row lookup does.
        EXPECT_EQ(stored.value(book).contains(hash), found) << qPrintable(book + QLatin1Char('|') + hash);
    }
    EXPECT_TRUE(db.getBookMetadataEmbeddingHashes(kEmbeddingUser, QStringLiteral("no-such-model")).isEmpty());
}

// The search's read of the blobs alone gives each row's bytes as the whole
// row does, in the same order, whatever their length; values of other kinds
// are converted or fail with the same message.
TEST(BookMetadataEmbeddingTest, BlobReadMatchesTheWholeRows)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    // The lengths are 12, 0, 6, 3 and 7 bytes, holding 3, 0, 1, 0 and 1 whole floats, so the batch
    // has to cope with empty blobs and with lengths that do not fill a four-byte word.
    const std::vector<std::pair<const char *, QByteArray>> blobs{
        {"three floats", EmbeddingBlob::encode({1.0f, -2.5f, 3.25f})},
        {"empty", QByteArray()},
        {"one float and two trailing bytes", QByteArray::fromHex("0000803f0102")},
        {"three bytes", QByteArray::fromHex("010203")},
        {"one float and three trailing bytes", QByteArray::fromHex("0000c0bfaabbcc")},
    };
    int n = 0;
    for (const auto &[name, blob] : blobs) {
        // The case name doubles as the content hash, which lets a failure message show which blob
        // went wrong.
        BookMetadataEmbedding row = metadataRow(QStringLiteral("m-%1").arg(n), QStringLiteral("book-%1").arg(n), name);
        row.embedding = blob;
        db.upsertBookMetadataEmbedding(row);
        ++n;
    }
    // Rows outside the queried model and user. If either were read, the sizes would differ or the
    // positions would shift.
    db.upsertBookMetadataEmbedding(metadataRow("m-cloud", "book-cloud", "x", kCloudModel));
    db.upsertBookMetadataEmbedding(metadataRow("m-other", "book-other", "x", kLocalModel, "user-2"));

    // Reads the same rows both ways and compares them position by position, first as bytes and
    // then as floats. It needs at least one matching row, because it asks for blob 0 without
    // checking.
    auto compare = [&](const QString &what) {
        const std::vector<BookMetadataEmbedding> rows = db.getBookMetadataEmbeddingsForUser(kEmbeddingUser, kLocalModel);
        EmbeddingBlobBatch batch = db.getBookMetadataEmbeddingBlobsForUser(kEmbeddingUser, kLocalModel);
        // A failed ASSERT leaves only this lambda, which is enough to keep the loops below from
        // indexing past the shorter result.
        ASSERT_EQ(batch.size(), rows.size()) << qPrintable(what);
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(batch.entries()[i].key, rows[i].bookUuid) << qPrintable(what);
            EXPECT_EQ(batch.blobAt(i).toByteArray(), rows[i].embedding) << qPrintable(rows[i].contentHash);
        }
        // Decoded where they lie, the words give each blob's whole floats.
        const std::vector<EmbeddingBlobBatch::Entry> entries = batch.entries();
        // Moves the words out of the batch, after which its blobs read as empty, as the next line
        // checks. The entries were copied beforehand because their offsets are still needed to
        // find each vector.
        EmbeddingFloatBlock words = batch.takeWords();
        EXPECT_TRUE(batch.blobAt(0).isEmpty());
        // Decodes the whole block in one go, including any bytes that do not form a complete
        // float. Those are left out of the comparison below.
        EmbeddingBlob::decodeInPlace(words.data(), words.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            const std::vector<float> expected = EmbeddingBlob::decode(rows[i].embedding);
            // The offset counts words, not bytes. Checking the end here keeps the iterators below
            // within the block: a vector at offset 3 with one float needs at least 4 words.
            ASSERT_LE(entries[i].wordOffset + expected.size(), words.size());
            EXPECT_EQ(std::vector<float>(words.begin() + qsizetype(entries[i].wordOffset),
                                         words.begin() + qsizetype(entries[i].wordOffset + expected.size())),
                      expected)
                << qPrintable(rows[i].contentHash);
        }
    };
    compare(QStringLiteral("blobs"));
    EXPECT_TRUE(db.getBookMetadataEmbeddingBlobsForUser(kEmbeddingUser, QStringLiteral("no-such-model")).isEmpty());

    // Text in the blob column reads as its UTF-8 bytes, as the whole row does.
    db.connection().execute(QStringLiteral("UPDATE book_metadata_embeddings SET embedding = ? WHERE id = 'm-1'"),
                            {QStringLiteral("abcde\u00e9")});
    // The text is seven bytes in UTF-8, five letters and two bytes for the accented one. It
    // replaces the empty blob of m-1, so this run again has a value with a partial word.
    compare(QStringLiteral("text"));

    // A number in the blob column fails both reads with the same message.
    for (const SqlValue &value : {SqlValue(qint64(42)), SqlValue(2.5)}) {
        // Overwrites m-2 with an integer and then with a real number. The text left in m-1 is
        // readable, so the failure comes from this row.
        db.connection().execute(QStringLiteral("UPDATE book_metadata_embeddings SET embedding = ? WHERE id = 'm-2'"),
                                {value});
        // Declared outside the try blocks so that both messages can be compared afterwards. If a
        // read did not throw, its string would stay empty and the checks would fail.
        QString wholeRowError;
        QString blobError;
        try {
            db.getBookMetadataEmbeddingsForUser(kEmbeddingUser, kLocalModel);
        } catch (const DatabaseError &e) {
            wholeRowError = e.message();
        }
        try {
            db.getBookMetadataEmbeddingBlobsForUser(kEmbeddingUser, kLocalModel);
        } catch (const DatabaseError &e) {
            blobError = e.message();
        }
        // Checked first, because two empty strings would also be equal and the comparison below
        // would pass without any error having been raised.
        EXPECT_TRUE(wholeRowError.contains(QStringLiteral("column embedding as blob"))) << qPrintable(wholeRowError);
        EXPECT_EQ(blobError, wholeRowError);
    }
}

} // namespace

// Embedding vectors of annotations, chapter chunks and book metadata.
//
// A vector is identified by what it was computed from (source row, user,
// model, content hash and, for chunks, chunk index and chunk-text hash). The
// services look a vector up by that identity, compute and upsert it when it is
// missing, and then remove the rows of the same source and model whose
// content hash is no longer current. Rows are written whole.

#include "core/database/app_database.h"
#include "core/database/embedding_blob_batch.h"
#include "core/database/record_queries.h"

#include <QCryptographicHash>

using namespace RecordQueries;

namespace {
// Several rows can share one identity between two openings of the file (the
// duplicates are removed at opening); the oldest one answers.
const QString kOldestFirst = QStringLiteral("\"created_at\" ASC, rowid ASC");

// The column name is read as Latin-1 and is a literal at each call in this file. Callers chain the
// results with &&, so a row has to meet every condition.
Where eqText(const char *column, const QString &value)
{
    return Where::eq(QString::fromLatin1(column), value);
}
} // namespace

// --- annotation embeddings -----------------------------------------------------------

void AppDatabase::upsertAnnotationEmbedding(const AnnotationEmbedding &row)
{
    upsert(_annotationEmbeddings, row.toColumns());
}

// All seven parts of the identity have to match. If chunk 2 keeps its index but its text changes,
// its chunk_text_hash differs and the lookup gives nullopt instead of the vector of the old text.
std::optional<AnnotationEmbedding> AppDatabase::getAnnotationEmbeddingChunk(
    const QString &annotationId, const QString &userId, const QString &part, const QString &modelId,
    const QString &contentHash, qint64 chunkIndex, const QString &chunkTextHash)
{
    const Where where = eqText("annotation_id", annotationId) && eqText("user_id", userId) && eqText("part", part)
                        && eqText("model_id", modelId) && eqText("content_hash", contentHash)
                        && Where::eq(QStringLiteral("chunk_index"), chunkIndex)
                        && eqText("chunk_text_hash", chunkTextHash);
    // rowid breaks ties in created_at, so repeated calls pick the same row: of two duplicates with
    // equal times and rowids 7 and 9, 7 answers.
    auto rows = select(_annotationEmbeddings, where, kOldestFirst, 1);
    if (rows.empty())
        return std::nullopt;
    // rows is deliberately not const: moving from a const vector's element would copy the
    // embedding without any warning.
    return std::move(rows.front());
}

// Neither part nor content hash is filtered, so one annotation can yield several rows: its parts,
// its chunks and vectors of older content. No order is requested either, so callers have to match
// rows to ids by annotation_id, not by position.
std::vector<AnnotationEmbedding> AppDatabase::getAnnotationEmbeddingsForIds(const QStringList &annotationIds,
                                                                            const QString &userId,
                                                                            const QString &modelId)
{
    if (annotationIds.isEmpty())
        return {};
    return select(_annotationEmbeddings, inTexts(QStringLiteral("annotation_id"), annotationIds)
                                             && eqText("user_id", userId) && eqText("model_id", modelId));
}

// --- chapter embeddings ----------------------------------------------------------------

void AppDatabase::upsertChapterEmbedding(const ChapterEmbedding &row)
{
    // Nothing is deleted here: vectors of the chapter's earlier content stay until
    // deleteStaleChapterEmbeddings is called with the current hash.
    upsert(_chapterEmbeddings, row.toColumns());
}

// An empty result means that no vector is stored for this exact content under this model. The
// chunk-text hash is not part of the filter, so two rows with the same chunk_index can appear next
// to each other.
std::vector<ChapterEmbedding> AppDatabase::getChapterEmbeddingChunks(const QString &bookUuid,
                                                                     const QString &chapterPath,
                                                                     const QString &userId, const QString &modelId,
                                                                     const QString &contentHash)
{
    const Where where = eqText("book_uuid", bookUuid) && eqText("chapter_path", chapterPath)
                        && eqText("user_id", userId) && eqText("model_id", modelId)
                        && eqText("content_hash", contentHash);
    return select(_chapterEmbeddings, where, QStringLiteral("\"chunk_index\" ASC"));
}

// Rows under the current hash survive, so this can run after the new chunks are stored. With
// stored hashes A, A and B and B current, both A rows go. Vectors of other models are kept, as
// model_id has to match too.
void AppDatabase::deleteStaleChapterEmbeddings(const QString &bookUuid, const QString &chapterPath,
                                               const QString &userId, const QString &modelId,
                                               const QString &currentContentHash)
{
    deleteWhere(_chapterEmbeddings, eqText("book_uuid", bookUuid) && eqText("chapter_path", chapterPath)
                                        && eqText("user_id", userId) && eqText("model_id", modelId)
                                        && Where(QStringLiteral("\"content_hash\" <> ?"), {currentContentHash}));
}

// Unlike the stale variant, this also drops the vectors of the current content, so
// getChapterEmbeddingChunks finds nothing for this chapter and model until they are stored again.
void AppDatabase::deleteChapterEmbeddings(const QString &bookUuid, const QString &chapterPath, const QString &userId,
                                          const QString &modelId)
{
    deleteWhere(_chapterEmbeddings, eqText("book_uuid", bookUuid) && eqText("chapter_path", chapterPath)
                                        && eqText("user_id", userId) && eqText("model_id", modelId));
}

// Has no model condition: the vectors of every model go, for all chapters of the book, but only
// for this user.
void AppDatabase::deleteChapterEmbeddingsForBook(const QString &bookUuid, const QString &userId)
{
    deleteWhere(_chapterEmbeddings, eqText("book_uuid", bookUuid) && eqText("user_id", userId));
}

// Counts across all models and content hashes. A book with 2 chapters of 3 chunks each, embedded
// under two models, gives rowCount 12 but chapterCount 2, so rowCount is not the number of chunks
// in the book.
ChapterEmbeddingCounts AppDatabase::countChapterEmbeddingsForBook(const QString &bookUuid, const QString &userId)
{
    const Where where = eqText("book_uuid", bookUuid) && eqText("user_id", userId);
    // The SQL text and the arguments have to come from the same Where, or the placeholders no
    // longer line up with their values. Without GROUP BY the aggregate yields one row even when
    // nothing matches, with both counts 0.
    const auto rows = customSelect(QStringLiteral("SELECT COUNT(\"id\") AS row_count, COUNT(DISTINCT \"chapter_path\") "
                                                  "AS chapter_count FROM \"chapter_embeddings\" WHERE ")
                                       + where.sql(),
                                   where.args());
    ChapterEmbeddingCounts counts;
    if (rows.empty())
        return counts;
    const QueryRow &row = rows.front();
    if (!isSqlNull(row.value(QStringLiteral("row_count"))))
        counts.rowCount = row.readInt(QStringLiteral("row_count"));
    if (!isSqlNull(row.value(QStringLiteral("chapter_count"))))
        counts.chapterCount = row.readInt(QStringLiteral("chapter_count"));
    return counts;
}

// --- book metadata embeddings ---------------------------------------------------------------

void AppDatabase::upsertBookMetadataEmbedding(const BookMetadataEmbedding &row)
{
    upsert(_bookMetadataEmbeddings, row.toColumns());
}

// The identity has no chunk columns here: a book's metadata is looked up as a single vector per
// user, model and content hash.
std::optional<BookMetadataEmbedding> AppDatabase::getBookMetadataEmbedding(const QString &bookUuid,
                                                                           const QString &userId,
                                                                           const QString &modelId,
                                                                           const QString &contentHash)
{
    const Where where = eqText("book_uuid", bookUuid) && eqText("user_id", userId) && eqText("model_id", modelId)
                        && eqText("content_hash", contentHash);
    auto rows = select(_bookMetadataEmbeddings, where, kOldestFirst, 1);
    if (rows.empty())
        return std::nullopt;
    return std::move(rows.front());
}

// Removing rows also changes the result of bookMetadataEmbeddingStamp for this user and model,
// because its digest covers every matching row.
void AppDatabase::deleteStaleBookMetadataEmbeddings(const QString &bookUuid, const QString &userId,
                                                    const QString &modelId, const QString &currentContentHash)
{
    deleteWhere(_bookMetadataEmbeddings, eqText("book_uuid", bookUuid) && eqText("user_id", userId)
                                             && eqText("model_id", modelId)
                                             && Where(QStringLiteral("\"content_hash\" <> ?"), {currentContentHash}));
}

// Loads whole rows, vectors included, and does not filter out older content hashes. Where only the
// hashes or only the vectors are needed, the two functions below read fewer columns.
std::vector<BookMetadataEmbedding> AppDatabase::getBookMetadataEmbeddingsForUser(const QString &userId,
                                                                                 const QString &modelId)
{
    return select(_bookMetadataEmbeddings, eqText("user_id", userId) && eqText("model_id", modelId));
}

// A book maps to more than one hash while rows of older content remain, and duplicate rows
// collapse in the set. A book without a vector for this model has no key at all.
QHash<QString, QSet<QString>> AppDatabase::getBookMetadataEmbeddingHashes(const QString &userId,
                                                                          const QString &modelId)
{
    // The connection is used directly below, so the open check has to come first.
    _ensureOpen();
    const Where where = eqText("user_id", userId) && eqText("model_id", modelId);
    // Both columns come before the blob, so the pass stays on the table's
    // leaf pages.
    QHash<QString, QSet<QString>> hashes;
    _executor->connection().selectEach(
        QStringLiteral("SELECT \"book_uuid\", \"content_hash\" FROM \"book_metadata_embeddings\" WHERE ") + where.sql(),
        where.args(), [&](const SqliteConnection::SteppedRow &row) {
            // std::get_if returns pointers into these two locals, so they have to live until the
            // insert below is done.
            const SqlValue bookUuid = row.value(0);
            const SqlValue contentHash = row.value(1);
            const auto *uuidText = std::get_if<QString>(&bookUuid);
            const auto *hashText = std::get_if<QString>(&contentHash);
            if (uuidText && hashText)
                hashes[*uuidText].insert(*hashText);
        });
    return hashes;
}

// Runs the shared reader on this object's own connection. The reader makes no open check itself,
// so whoever passes another connection has to make sure it is open.
EmbeddingBlobBatch AppDatabase::getBookMetadataEmbeddingBlobsForUser(const QString &userId, const QString &modelId)
{
    _ensureOpen();
    return readBookMetadataEmbeddingBlobs(_executor->connection(), userId, modelId);
}

// Works in two passes over the same condition: the first only sizes the buffer, the second streams
// the rows into it. The batch gets one entry per row, not per book, so a book with two content
// hashes appears twice, and no order is requested.
EmbeddingBlobBatch AppDatabase::readBookMetadataEmbeddingBlobs(SqliteConnection &connection, const QString &userId,
                                                               const QString &modelId)
{
    const Where where = eqText("user_id", userId) && eqText("model_id", modelId);
    const QString from = QStringLiteral(" FROM \"book_metadata_embeddings\" WHERE ") + where.sql();
    EmbeddingBlobBatch batch;
    // length() reads no blob, so sizing the buffer first is cheap and saves
    // copying a hundred megabytes as it grows.
    const std::vector<QueryRow> sizes =
        connection.select(QStringLiteral("SELECT count(*), total(length(\"embedding\"))") + from, where.args());
    if (!sizes.empty()) {
        // In SQLite count(*) is an integer while total() is always a float, hence the two types.
        // 1000 vectors of 6144 bytes give 1000 and 6144000.0. With sum() the second value would be
        // an integer, or NULL without rows, and the reservation would be skipped.
        const auto *rows = std::get_if<qint64>(&sizes.front().at(0));
        const auto *bytes = std::get_if<double>(&sizes.front().at(1));
        if (rows && bytes && *rows > 0 && *bytes > 0)
            batch.reserve(std::size_t(*rows), std::size_t(*bytes));
    }
    const QString bookUuidColumn = QStringLiteral("book_uuid");
    const QString embeddingColumn = QStringLiteral("embedding");
    connection.selectEach(QStringLiteral("SELECT \"book_uuid\", \"embedding\"") + from, where.args(),
                          [&](const SqliteConnection::SteppedRow &row) {
                              QString bookUuid;
                              RowSupport::readField(row.value(0), bookUuid, bookUuidColumn);
                              // The usual case: the blob goes to the batch without the SqlValue
                              // and QByteArray steps of the fallback below.
                              if (row.isBlob(1)) {
                                  batch.append(bookUuid, row.blob(1));
                                  return;
                              }
                              // Text, NULL and numbers: converted, or failing, as a whole row would.
                              QByteArray embedding;
                              RowSupport::readField(row.value(1), embedding, embeddingColumn);
                              batch.append(bookUuid, embedding);
                          });
    return batch;
}

// Lets a caller notice changed rows without loading vectors. The digest covers rowid, book,
// content hash and dimension but not the vector bytes, so a vector replaced with those four
// unchanged leaves the stamp as it was.
QByteArray AppDatabase::bookMetadataEmbeddingStamp(const QString &userId, const QString &modelId)
{
    _ensureOpen();
    return readBookMetadataEmbeddingStamp(_executor->connection(), userId, modelId);
}

QByteArray AppDatabase::readBookMetadataEmbeddingStamp(SqliteConnection &connection, const QString &userId,
                                                       const QString &modelId)
{
    // The order by rowid is part of the result: the digest depends on the sequence of rows, and
    // without it SQLite could visit the same rows differently and yield another stamp.
    const Where where = eqText("user_id", userId) && eqText("model_id", modelId);
    // These columns come before the blob in every row, so SQLite reads them
    // from the table's leaf pages without following a blob's overflow pages.
    const QString sql = QStringLiteral("SELECT rowid, \"book_uuid\", \"content_hash\", \"dimension\" FROM "
                                       "\"book_metadata_embeddings\" WHERE ")
                        + where.sql() + QStringLiteral(" ORDER BY rowid");
    QCryptographicHash digest(QCryptographicHash::Sha256);
    qint64 rows = 0;
    connection.selectEach(sql, where.args(), [&](const SqliteConnection::SteppedRow &row) {
        ++rows;
        // The bound has to match the number of columns selected above; a column added there is
        // left out of the stamp until this is raised.
        for (int column = 0; column < 4; ++column) {
            const SqlValue value = row.value(column);
            QByteArray field;
            // NULL matches no branch and leaves the field empty, so it is hashed like an empty
            // text. 17 significant digits are enough to tell any two doubles apart.
            if (const auto *number = std::get_if<qint64>(&value))
                field = QByteArray::number(*number);
            else if (const auto *text = std::get_if<QString>(&value))
                field = text->toUtf8();
            else if (const auto *real = std::get_if<double>(&value))
                field = QByteArray::number(*real, 'g', 17);
            else if (const auto *bytes = std::get_if<QByteArray>(&value))
                field = *bytes;
            // Lengths first, so that no two rows run together into the same bytes.
            digest.addData(QByteArray::number(column) + ':' + QByteArray::number(field.size()) + ':');
            // The texts "ab" and "c" in columns 1 and 2 are hashed as 1:2:ab2:1:c, while "a" and
            // "bc" give 1:1:a2:2:bc.
            digest.addData(field);
        }
    });
    // With no matching rows the digest covers just "rows:0", so the stamp is still 32 raw bytes
    // and not an empty array.
    digest.addData(QByteArray("rows:") + QByteArray::number(rows));
    return digest.result();
}

/*
 * Turns a chapter into embedded chunks, reusing stored vectors where the text is unchanged and
 * embedding the rest one at a time. A sync resolves the provider, decides whether there is
 * anything to do, resets the visible state and hands over to _run, which loads, embeds, stores and
 * finally removes older versions. A generation counter marks which run owns the state: a newer
 * sync or a clear raises it, and the older run stops without touching the status. Since the object
 * can be destroyed while a coroutine is suspended, a QPointer is checked after each await before
 * members are used.
 */
#include "features/ai_context/chapter_embedding_controller.h"

#include "core/database/app_database.h"
#include "features/ai_context/chapter_rag_service.h"
#include "features/ai_context/embedding_vectors.h"

#include <QCryptographicHash>
#include <QHash>
#include <QDateTime>
#include <QDebug>
#include <QPointer>
#include <QStringList>

#include <qcoro/qcorotimer.h>

namespace {

// A stored row's place: this chapter version's chunk.
void placeRow(ChapterEmbedding &row, const ChapterChunk &chunk, const QString &contentHash, QString id)
{
    // Only the place changes here: the vector, text hash, book, user, model and timestamps are
    // left alone, so a copied row keeps them and a new row has to be given them by the caller.
    row.id = std::move(id);
    row.contentHash = contentHash;
    row.chunkIndex = chunk.index;
    row.startParagraph = chunk.startParagraph;
    row.endParagraph = chunk.endParagraph;
    row.sourceStartOffset = chunk.sourceStartOffset;
    row.sourceEndOffset = chunk.sourceEndOffset;
}

} // namespace

ChapterEmbeddingController::ChapterEmbeddingController(QObject *parent)
    : QObject(parent)
{
}

ChapterEmbeddingController::ChapterEmbeddingController(ProviderSource providers, QObject *parent)
    : QObject(parent)
    , _providers(std::move(providers))
{
}

void ChapterEmbeddingController::clear()
{
    // A running sync sees the new generation and stops at its next chunk.
    ++_generation;
    // Reset here because the stopped run will not do it: once its generation is outdated it
    // returns without changing _running or the status.
    _running = false;
    _chunks.clear();
    _vectors.clear();
    _lastSignature.clear();
    _status = ChapterEmbeddingStatus::idle;
    _doneChunks = 0;
    _totalChunks = 0;
    _storedBytes = 0;
    _error.reset();
    emit changed();
}

// The id is a digest of everything that identifies a chunk, so storing the same chunk of the same
// chapter version again yields the same id, while a change of text, position, user or model yields
// another.
QString ChapterEmbeddingController::rowId(const QString &bookUuid, const QString &chapterPath, const QString &userId,
                                          const QString &modelId, const QString &contentHash, int chunkIndex,
                                          const QString &chunkTextHash)
{
    const QStringList parts{bookUuid, chapterPath, userId, modelId, contentHash, QString::number(chunkIndex),
                            chunkTextHash};
    return QString::fromLatin1(
        QCryptographicHash::hash(parts.join(QStringLiteral("::")).toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Can be called again for the same chapter at any time; a repeat is dropped while that work is
// running or ready, and is tried again after a failure or while waiting for a model. The database
// may be null, in which case vectors are kept in memory only.
QCoro::Task<> ChapterEmbeddingController::sync(ChapterTalkRequest request, AppDatabase *database, QString userId)
{
    QPointer<ChapterEmbeddingController> self(this);
    ProviderChoice choice;
    // A failure to resolve is logged and not passed on; the sync continues with the
    // default-constructed choice.
    if (_providers) {
        QString failure;
        try {
            QCoro::Task<ProviderChoice> resolving = _providers();
            choice = co_await resolving;
        } catch (const std::exception &error) {
            failure = QString::fromUtf8(error.what());
        }
        if (!failure.isNull())
            qWarning().noquote() << QStringLiteral("Chapter embedding provider could not be resolved: ") + failure;
    }
    if (!self)
        co_return;

    const QString contentHash = EmbeddingVectors::contentHash(request.contentText());
    // Without a resolved provider the configured name stands in, so the signature still tells one
    // chosen model from another.
    const QString modelId = choice.resolved ? choice.resolved->modelId : choice.configuredName;
    const QString signature = QStringList{request.bookUuid, request.chapterPath, contentHash, modelId, userId}.join(
        QStringLiteral("::"));
    // This comes after the await because another sync may have started meanwhile. A repeated call
    // returns at once and does not wait for the run already under way.
    if (_lastSignature == signature && (_running || _status == ChapterEmbeddingStatus::ready))
        co_return;

    // Raising the generation before the state is replaced makes an earlier run stop at its next
    // check instead of mixing its vectors with these chunks.
    const quint64 generation = ++_generation;
    _lastSignature = signature;
    _modelId = modelId;
    _chunks = ChapterRagService::chunkChapter(request);
    _totalChunks = int(_chunks.size());
    _doneChunks = 0;
    _storedBytes = 0;
    _vectors.clear();
    _error.reset();
    // An empty chapter ends as idle, one with text but no provider as waitingForModel. Neither
    // counts as running or ready, so the same signature gets past the check above next time.
    if (_chunks.isEmpty() || !choice.resolved || !choice.resolved->provider) {
        _running = false;
        _status = _chunks.isEmpty() ? ChapterEmbeddingStatus::idle : ChapterEmbeddingStatus::waitingForModel;
        emit changed();
        co_return;
    }
    _running = true;
    _status = ChapterEmbeddingStatus::embedding;
    emit changed();
    const ResolvedEmbeddingProvider resolved = *choice.resolved;
    QCoro::Task<> running = _run(request, database, userId, generation, resolved, contentHash);
    co_await running;
}

// The arguments are taken by value because they have to live in the coroutine frame across the
// awaits. The database is a plain pointer used after those awaits, so it must outlive the run.
QCoro::Task<> ChapterEmbeddingController::_run(ChapterTalkRequest request, AppDatabase *database, QString userId,
                                               quint64 generation, ResolvedEmbeddingProvider resolved,
                                               QString contentHash)
{
    QPointer<ChapterEmbeddingController> self(this);
    const QString modelId = resolved.modelId;
    std::shared_ptr<TextEmbeddingProvider> provider = resolved.provider;
    QString failure;
    try {
        // Vectors of unchanged chunks found under an older version of the
        // chapter, stored under this version once it is done.
        std::vector<ChapterEmbedding> carried;
        if (database) {
            // Rows of every stored version of the chapter: a chunk whose
            // text is unchanged keeps its vector when another paragraph
            // changed the chapter (and with it the chapter's hash).
            const Where where = Where::eq(QStringLiteral("book_uuid"), request.bookUuid)
                                && Where::eq(QStringLiteral("chapter_path"), request.chapterPath)
                                && Where::eq(QStringLiteral("user_id"), userId)
                                && Where::eq(QStringLiteral("model_id"), modelId);
            const std::vector<ChapterEmbedding> rows =
                database->select(database->chapterEmbeddings(), where, QStringLiteral("\"chunk_index\" ASC"));
            QHash<QString, const ChapterEmbedding *> byTextHash;
            for (const ChapterEmbedding &row : rows) {
                // The reference is to the hash's own slot, null when first created. The first row
                // with a text hash fills it, and only a row of the current version may displace
                // one of an older version: given old chunk 0, old chunk 3 and current chunk 5 with
                // equal text, chunk 5 wins. The pointers lead into rows, which must stay unchanged
                // while they are used.
                const ChapterEmbedding *&known = byTextHash[row.chunkTextHash];
                if (!known || (row.contentHash == contentHash && known->contentHash != contentHash))
                    known = &row;
            }
            for (const ChapterChunk &chunk : std::as_const(_chunks)) {
                if (_vectors.contains(chunk.index))
                    continue;
                // A row already in the right place needs no rewriting, so it is preferred to one
                // that merely has the same text.
                const ChapterEmbedding *exact = nullptr;
                for (const ChapterEmbedding &row : rows) {
                    if (row.contentHash == contentHash && row.chunkIndex == chunk.index
                        && row.chunkTextHash == chunk.textHash) {
                        exact = &row;
                        break;
                    }
                }
                const ChapterEmbedding *found = exact ? exact : byTextHash.value(chunk.textHash);
                if (!found)
                    continue;
                // The text was found elsewhere, for example at index 4 of the older version and
                // now at index 5. A copy takes the new index, hash and id but is only collected
                // here; it is written in the closing transaction.
                if (!exact) {
                    ChapterEmbedding row = *found;
                    placeRow(row, chunk, contentHash,
                             rowId(request.bookUuid, request.chapterPath, userId, modelId, contentHash, chunk.index,
                                   chunk.textHash));
                    row.updatedAt = QDateTime::currentDateTimeUtc();
                    carried.push_back(std::move(row));
                }
                _vectors.insert(chunk.index, EmbeddingVectors::vectorFromBytes(found->embedding));
                _storedBytes += found->embedding.size();
            }
            // Reused vectors count as done from the start: with 8 of 10 chunks found, progress
            // begins at 8.
            _doneChunks = int(_vectors.size());
            emit changed();
        }

        // The chunks are copied into a local list because a newer sync may replace _chunks while
        // this run is suspended.
        QList<ChapterChunk> missing;
        for (const ChapterChunk &chunk : std::as_const(_chunks))
            if (!_vectors.contains(chunk.index))
                missing << chunk;

        QString lastError;
        int embedded = 0;
        for (int m = 0; m < missing.size(); ++m) {
            if (!self || _generation != generation)
                co_return; // superseded: the newer sync owns the state
            const ChapterChunk chunk = missing[m];
            QString chunkFailure;
            // Each chunk has its own try, so one failure is logged and the remaining chunks are
            // still attempted.
            try {
                QCoro::Task<QVector<double>> embedding = provider->embedDocument(chunk.text);
                const QVector<double> vector = co_await embedding;
                if (!self)
                    co_return;
                const QByteArray blob = EmbeddingVectors::vectorToBytes(vector);
                // The row is stored even if a newer sync began during the await, under an id
                // holding this run's own content hash. Should the write throw, the chunk counts as
                // failed and its vector is not kept in memory either.
                if (database) {
                    const QDateTime now = QDateTime::currentDateTimeUtc();
                    ChapterEmbedding row;
                    placeRow(row, chunk, contentHash,
                             rowId(request.bookUuid, request.chapterPath, userId, modelId, contentHash, chunk.index,
                                   chunk.textHash));
                    row.bookUuid = request.bookUuid;
                    row.chapterPath = request.chapterPath;
                    row.userId = userId;
                    row.modelId = modelId;
                    row.chunkTextHash = chunk.textHash;
                    row.dimension = vector.size();
                    row.embedding = blob;
                    row.createdAt = now;
                    row.updatedAt = now;
                    database->upsertChapterEmbedding(row);
                }
                ++embedded;
                // Only the run that still owns the state may add to the visible vectors and
                // progress.
                if (_generation == generation) {
                    _vectors.insert(chunk.index, vector);
                    _storedBytes += blob.size();
                    _doneChunks = int(_vectors.size());
                    emit changed();
                }
            } catch (const std::exception &error) {
                chunkFailure = QString::fromUtf8(error.what());
            }
            // Testing for null rather than empty keeps an exception with an empty message counted
            // as a failure.
            if (!chunkFailure.isNull()) {
                qWarning().noquote() << QStringLiteral("Chapter embedding failed for chunk %1 (%2): ")
                                                .arg(chunk.index)
                                                .arg(request.chapterPath)
                        + chunkFailure;
                lastError = chunkFailure;
            }
            if (!self)
                co_return;
            // The pause falls between groups and never after the last chunk: were the group size
            // 4, 8 missing chunks would pause after the fourth only.
            if ((m + 1) % chunksBetweenPauses == 0 && m + 1 < missing.size() && _chunkPause.count() > 0) {
                const std::chrono::milliseconds pause = _chunkPause;
                co_await QCoro::sleepFor(pause);
                if (!self)
                    co_return;
            }
        }
        // Checked once more after the loop, because an outdated run must not reach the deletion
        // below, which goes by its own content hash and not the newer one.
        if (!self || _generation != generation)
            co_return;
        // A version none of whose new chunks could be embedded is not
        // stored: the older version's rows stay.
        if (embedded == 0 && !lastError.isNull())
            throw std::runtime_error(lastError.toStdString());
        // Older versions of the chapter go only once this one is stored,
        // in one commit: a failure leaves the older version whole.
        if (database) {
            database->transaction([&] {
                for (const ChapterEmbedding &row : carried)
                    database->upsertChapterEmbedding(row);
                database->deleteStaleChapterEmbeddings(request.bookUuid, request.chapterPath, userId, modelId,
                                                       contentHash);
            });
        }
        // Set only after the transaction has returned; if that throws, the handler below leads to
        // failed instead.
        _status = ChapterEmbeddingStatus::ready;
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self || _generation != generation)
        co_return;
    if (!failure.isNull()) {
        _status = ChapterEmbeddingStatus::failed;
        _error = failure;
    }
    // Cleared before the signal, so listeners see the final status and a sync they start is not
    // taken for a repeat of a running one.
    _running = false;
    emit changed();
}

// Sets the reported figures directly, without starting a run or touching the chunks, vectors or
// generation. Equal values emit nothing, which spares listeners needless updates.
void ChapterEmbeddingController::setProgress(ChapterEmbeddingStatus status, int doneChunks, int totalChunks,
                                             qint64 storedBytes, std::optional<QString> error)
{
    if (status == _status && doneChunks == _doneChunks && totalChunks == _totalChunks
        && storedBytes == _storedBytes && error == _error)
        return;
    _status = status;
    _doneChunks = doneChunks;
    _totalChunks = totalChunks;
    _storedBytes = storedBytes;
    _error = std::move(error);
    emit changed();
}

/*
 * Embeds the annotation chunks that have no stored vector yet and writes each result to the
 * database, while keeping counts for display. sync() claims a new generation, resolves a provider
 * and hands over to _run(), which scans for missing chunks and embeds them in batches. Both are
 * coroutines, so the controller may be destroyed or another selection may take over at each
 * co_await. After a suspension the code therefore tests its QPointer first and compares the
 * generation before it touches status or counts.
 */
#include "features/ai_context/waiting_room_embedding_controller.h"

#include "core/database/app_database.h"
#include "core/utils/timer_wait.h"
#include "features/ai_context/annotation_rag_service.h"
#include "features/ai_context/embedding_provider_loader.h"
#include "services/window_services.h"
#include "features/ai_context/embedding_vectors.h"

#include <QDateTime>
#include <QDebug>
#include <QHash>
#include <QPointer>
#include <QStringList>

#include <algorithm>

namespace {

// One chunk that has no stored vector yet.
struct WaitingRoomJob
{
    // Index into the item list that _run() holds by value; the list is not changed there, so the
    // index stays valid across suspensions.
    int itemIndex = 0;
    AnnotationEmbeddingPart part = AnnotationEmbeddingPart::targetText;
    // Hash of the whole part's text, not of this chunk, so all chunks of one part share it.
    QString contentHash;
    AnnotationTextChunk chunk;
};

} // namespace

// The timer source is kept by reference and must outlive the controller. Nothing is embedded until
// sync() is called.
WaitingRoomEmbeddingController::WaitingRoomEmbeddingController(ProviderSource providers, TimerSource &timers,
                                                               QObject *parent)
    : QObject(parent)
    , _providers(std::move(providers))
    , _timers(timers)
{
}

WaitingRoomEmbeddingController *WaitingRoomEmbeddingController::forWindow(WindowServices &window, QObject *parent)
{
    return new WaitingRoomEmbeddingController(EmbeddingProviderLoader::sourceOf(window.embeddingProviderResolver()),
                                              window.timerSource(), parent);
}

double WaitingRoomEmbeddingController::progress() const
{
    if (_totalChunks <= 0)
        return 0.0;
    // The cast avoids integer division: 3 of 4 chunks gives 0.75. The clamp matters because the
    // embedded count starts as the expected total minus the jobs found, two numbers that are
    // worked out separately.
    return std::clamp(double(_embeddedChunks) / double(_totalChunks), 0.0, 1.0);
}

// Item a1 with highlight "x" and note "y" gives "a1|x||y", and items are joined by "::". A missing
// text counts the same as an empty one, and a changed item order gives another signature.
QString WaitingRoomEmbeddingController::signatureOf(const QList<AIContextAnnotationItem> &items)
{
    QStringList signatures;
    for (const AIContextAnnotationItem &item : items) {
        signatures << QStringList{item.annotationId, item.highlightedText.value_or(QString()), QString(),
                                  item.noteContent.value_or(QString())}
                          .join(QLatin1Char('|'));
    }
    return signatures.join(QStringLiteral("::"));
}

// The items are taken by value because the coroutine can outlive the caller's list. The database
// may be null, but otherwise it must stay valid until the task ends, since it is used after
// suspensions.
QCoro::Task<> WaitingRoomEmbeddingController::sync(QList<AIContextAnnotationItem> items, AppDatabase *database)
{
    QPointer<WaitingRoomEmbeddingController> self(this);
    const QString signature = signatureOf(items);
    // A matching signature alone is not enough to skip: after failed or waitingForModel the same
    // selection runs again.
    if (signature == _lastSignature && (_running || _status == WaitingRoomEmbeddingStatus::ready))
        co_return;

    // This selection takes over; a running sync for another one sees the
    // new generation and stops before its next batch.
    const quint64 generation = ++_generation;
    _lastSignature = signature;
    // The generation was already raised above, so a run still in progress stops even though
    // nothing replaces it.
    if (items.isEmpty()) {
        _running = false;
        _status = WaitingRoomEmbeddingStatus::idle;
        _embeddedAnnotations = _totalAnnotations = _embeddedChunks = _totalChunks = 0;
        _storedVectorBytes = 0;
        emit changed();
        co_return;
    }
    // Set before the first suspension, so that a repeated call for the same selection returns
    // early while the provider is still being resolved. Status and counts keep their earlier
    // values until then.
    _running = true;

    std::optional<ResolvedEmbeddingProvider> resolved;
    QString failure;
    if (_providers) {
        try {
            QCoro::Task<std::optional<ResolvedEmbeddingProvider>> resolving = _providers();
            resolved = co_await resolving;
        } catch (const std::exception &error) {
            failure = QString::fromUtf8(error.what());
        }
    }
    // The pointer has to be tested first, because reading _generation needs a living controller.
    if (!self || _generation != generation)
        co_return;
    // A null string means that nothing was thrown; an exception with an empty message still gives
    // a non-null string.
    if (!failure.isNull())
        qWarning().noquote() << QStringLiteral("Waiting room embedding provider could not be resolved: ") + failure;

    _totalAnnotations = int(items.size());
    _totalChunks = AnnotationRagService::expectedChunkCount(items);
    _embeddedAnnotations = 0;
    _embeddedChunks = 0;
    _storedVectorBytes = 0;
    // An exception during resolving ends here too, since it leaves the optional empty. The totals
    // are already set, so the display shows what is waiting.
    if (!resolved || !resolved->provider) {
        _running = false;
        _status = WaitingRoomEmbeddingStatus::waitingForModel;
        emit changed();
        co_return;
    }
    _status = WaitingRoomEmbeddingStatus::embedding;
    emit changed();
    const ResolvedEmbeddingProvider provider = *resolved;
    QCoro::Task<> running = _run(items, database, provider, generation);
    co_await running;
}

QCoro::Task<> WaitingRoomEmbeddingController::_run(QList<AIContextAnnotationItem> items, AppDatabase *database,
                                                   ResolvedEmbeddingProvider resolved, quint64 generation)
{
    QPointer<WaitingRoomEmbeddingController> self(this);
    const QString modelId = resolved.modelId;
    // Holding a share keeps the provider alive while its requests are suspended.
    std::shared_ptr<TextEmbeddingProvider> provider = resolved.provider;
    QString failure;
    try {
        QList<WaitingRoomJob> jobs;
        QHash<int, int> pending; // item index → chunks still to embed
        for (int i = 0; i < items.size(); ++i) {
            const AIContextAnnotationItem &item = items[i];
            for (const auto &part : AnnotationRagService::embeddingPartsForAnnotation(item)) {
                const QString contentHash = EmbeddingVectors::contentHash(part.second);
                const QString tag = AnnotationEmbeddingParts::tag(part.first);
                for (const AnnotationTextChunk &chunk : AnnotationRagService::chunksForText(part.second)) {
                    // The content hash is part of the key, so editing a part's text makes all its
                    // chunks count as missing. Without a database each chunk becomes a job.
                    const bool stored = database
                                        && database->getAnnotationEmbeddingChunk(item.annotationId, item.userId, tag,
                                                                                 modelId, contentHash, chunk.index,
                                                                                 chunk.textHash);
                    if (stored)
                        continue;
                    jobs << WaitingRoomJob{i, part.first, contentHash, chunk};
                    ++pending[i];
                }
            }
        }
        // With 10 expected chunks and 3 jobs, 7 start out as embedded.
        _embeddedChunks = _totalChunks - int(jobs.size());
        _embeddedAnnotations = 0;
        for (int i = 0; i < items.size(); ++i) {
            // Items without jobs have no entry and read as 0, so they count as done.
            if (pending.value(i) == 0)
                ++_embeddedAnnotations;
        }
        _storedVectorBytes = 0;
        if (database) {
            QStringList ids;
            for (const AIContextAnnotationItem &item : std::as_const(items))
                ids << item.annotationId;
            // items.first() relies on sync() having turned away an empty list.
            for (const AnnotationEmbedding &row :
                 database->getAnnotationEmbeddingsForIds(ids, items.first().userId, modelId))
                _storedVectorBytes += row.embedding.size();
        }
        emit changed();

        // Ten jobs run as 0 to 3, 4 to 7, then 8 and 9. Without jobs the loop is skipped and the
        // status goes straight to ready.
        for (int start = 0; start < jobs.size(); start += batchSize) {
            if (!self || _generation != generation)
                co_return; // superseded: the newer sync owns the counts
            const int end = std::min(start + batchSize, int(jobs.size()));
            QList<QVector<double>> vectors;
            // Requests in a batch run one after another, and rows are written only once the batch
            // is complete. An exception therefore leaves earlier batches stored but nothing from
            // this one.
            for (int j = start; j < end; ++j) {
                QCoro::Task<QVector<double>> embedding = provider->embedDocument(jobs[j].chunk.text);
                QVector<double> vector = co_await embedding;
                if (!self)
                    co_return;
                vectors << vector;
            }
            // Another selection may have taken over while the requests were suspended.
            const bool current = _generation == generation;
            for (int j = start; j < end; ++j) {
                const WaitingRoomJob &job = jobs[j];
                const QVector<double> &vector = vectors[j - start];
                if (database) {
                    const QDateTime now = QDateTime::currentDateTimeUtc();
                    database->upsertAnnotationEmbedding(AnnotationRagService::embeddingRow(
                        items[job.itemIndex], job.part, job.contentHash, job.chunk, modelId, vector, now));
                }
                // A superseded sync still keeps what it embedded, but its
                // counts are no longer the room's.
                if (!current)
                    continue;
                ++_embeddedChunks;
                // Four bytes are counted per component, so a vector of 768 adds 3072. The cast
                // makes the product 64-bit.
                _storedVectorBytes += 4 * qint64(vector.size());
                if (--pending[job.itemIndex] == 0)
                    ++_embeddedAnnotations;
                emit changed();
            }
            if (!current)
                co_return;
            // There is no pause after the last batch, and a pause of zero turns pausing off.
            if (end < jobs.size() && _batchPause.count() > 0) {
                const std::chrono::milliseconds pause = _batchPause;
                QCoro::Task<> pausing = TimerWait::pause(_timers, pause);
                co_await pausing;
                if (!self)
                    co_return;
            }
        }
        if (!self || _generation != generation)
            co_return;
        _status = WaitingRoomEmbeddingStatus::ready;
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    // Success and failure both arrive here. A superseded run leaves quietly, so its error neither
    // marks the newer selection as failed nor gets logged.
    if (!self || _generation != generation)
        co_return;
    if (!failure.isNull()) {
        _status = WaitingRoomEmbeddingStatus::failed;
        qWarning().noquote() << QStringLiteral("Waiting room embedding sync failed: ") + failure;
    }
    _running = false;
    emit changed();
}

// For example, 1023 gives "1023 B", 1536 gives "1.5 KB" and 1048576 gives "1.00 MB".
QString WaitingRoomEmbeddingController::formatBytes(qint64 bytes)
{
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" B");
    const double kb = double(bytes) / 1024.0;
    if (kb < 1024.0)
        return QString::number(kb, 'f', 1) + QStringLiteral(" KB");
    return QString::number(kb / 1024.0, 'f', 2) + QStringLiteral(" MB");
}

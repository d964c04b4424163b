/*
 * Sums up several chapter controllers in one value and turns its counts into a progress fraction.
 * One pass collects status flags, sums and the first error; the flags are then ranked to pick the
 * status.
 */
#include "features/reader_ai/embedding_aggregate.h"

#include <algorithm>

EmbeddingAggregate EmbeddingAggregate::from(const QList<const ChapterEmbeddingController *> &controllers,
                                             const QList<int> &plannedTotals)
{
    EmbeddingAggregate aggregate;
    // Without this return, allReady would stay true and an empty list would report ready.
    if (controllers.isEmpty())
        return aggregate;
    bool anyFailed = false;
    bool anyWaiting = false;
    bool anyEmbedding = false;
    bool allReady = true;
    for (qsizetype i = 0; i < controllers.size(); ++i) {
        const ChapterEmbeddingController *controller = controllers[i];
        const ChapterEmbeddingStatus status = controller->status();
        anyFailed = anyFailed || status == ChapterEmbeddingStatus::failed;
        anyWaiting = anyWaiting || status == ChapterEmbeddingStatus::waitingForModel;
        anyEmbedding = anyEmbedding || status == ChapterEmbeddingStatus::embedding;
        allReady = allReady && status == ChapterEmbeddingStatus::ready;
        aggregate.embedded += controller->doneChunks();
        // With planned totals 10 and 20, a first chapter at 4 of 10 and an untouched second one
        // give 4 of 30 rather than 4 of 10.
        const bool unsynced = status == ChapterEmbeddingStatus::idle && controller->totalChunks() == 0;
        aggregate.total += unsynced && i < plannedTotals.size() ? plannedTotals[i] : controller->totalChunks();
        aggregate.vectorBytes += controller->storedBytes();
        if (!aggregate.error && controller->error())
            aggregate.error = controller->error();
    }
    // A mix such as ready and idle matches no branch and keeps the default, idle.
    if (anyFailed)
        aggregate.status = ChapterEmbeddingStatus::failed;
    else if (anyWaiting)
        aggregate.status = ChapterEmbeddingStatus::waitingForModel;
    else if (anyEmbedding)
        aggregate.status = ChapterEmbeddingStatus::embedding;
    else if (allReady)
        aggregate.status = ChapterEmbeddingStatus::ready;
    return aggregate;
}

std::optional<double> EmbeddingAggregate::progress() const
{
    if (total <= 0)
        return std::nullopt;
    // Dividing as doubles makes 3 of 4 give 0.75, not 0.
    return std::clamp(double(embedded) / double(total), 0.0, 1.0);
}

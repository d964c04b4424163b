#pragma once

#include "features/ai_context/chapter_embedding_controller.h"

#include <QList>
#include <QString>

#include <optional>

// The embedding state of a chapter talk as one summary of its chapters'
// controllers: one status, the summed counts and the first failure text.
struct EmbeddingAggregate
{
    ChapterEmbeddingStatus status = ChapterEmbeddingStatus::idle;
    int embedded = 0;
    int total = 0;
    qint64 vectorBytes = 0;
    std::optional<QString> error;

    // failed over waiting for the model over embedding; ready only when
    // every controller is; the error is the first set one in the given order.
    // plannedTotals (same order, optional): the chunk count of a chapter not
    // yet synced (idle, nothing counted), so a talk's total holds from its
    // first chapter on instead of growing as later chapters start.
    static EmbeddingAggregate from(const QList<const ChapterEmbeddingController *> &controllers,
                                   const QList<int> &plannedTotals = {});

    // embedded / total in 0..1; none while the total is 0.
    std::optional<double> progress() const;
};

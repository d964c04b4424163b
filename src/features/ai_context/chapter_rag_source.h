#pragma once

#include "features/ai_context/chapter_chunk.h"
#include "features/ai_context/chapter_talk_request.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QVector>

// One chapter's retrieval input: the chapter, its chunks and the vectors
// made so far (chunk index → vector), all of the model `modelId`.
struct ChapterRagSource
{
    ChapterTalkRequest request;
    QList<ChapterChunk> chunks;
    QMap<int, QVector<double>> vectors;
    QString modelId;
};

#pragma once

#include "core/database/tables/annotation_embedding.h"
#include "features/ai_context/ai_context_annotation_item.h"
#include "features/ai_context/annotation_embedding_part.h"
#include "features/ai_context/annotation_rag_match.h"
#include "features/ai_context/annotation_text_chunk.h"
#include "features/ai_context/resolved_embedding_provider.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QVector>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class AppDatabase;
class EmbeddingProviderResolver;

// The library chat's annotation context: the picked annotations closest in
// meaning to the request, or, when ranking is impossible, all of them.
//
// Every part text (the highlight, the note) is cut into overlapping chunks;
// a chunk's vector is read from annotation_embeddings when a row for the same
// annotation, user, part, model, part text and chunk exists, else embedded
// and stored. Vectors are kept for the service's life, so one ranking never
// embeds a chunk twice. Services are made per prompt and dropped after it.
class AnnotationRagService
{
public:
    static constexpr int chunkLength = 1300;
    static constexpr int chunkStep = 1100; // 200 units of overlap
    static constexpr double strongMatchScore = 0.72;
    static constexpr double singleMatchScore = 0.62;
    static constexpr int maxMatches = 5;
    static constexpr int entryBudget = 20000;
    static constexpr int targetTextBudget = 1200;

    using Parts = QList<QPair<AnnotationEmbeddingPart, QString>>;

    // What a prompt was built from: the matches used (none for the fallback)
    // and whether ranking failed and every annotation went in.
    struct PromptOutcome
    {
        std::optional<QString> prompt;
        QList<AnnotationRagMatch> matches;
        bool fallback = false;
    };

    AnnotationRagService(ResolvedEmbeddingProvider resolved, AppDatabase *database);

    // A service for the window's embedding choice (the local model loaded
    // first when chosen); none when no provider can be used now.
    static QCoro::Task<std::shared_ptr<AnnotationRagService>> fromCurrentConfig(
        const EmbeddingProviderResolver *resolver, AppDatabase *database);

    QString modelId() const { return _resolved.modelId; }

    // Trimmed text in windows of 1,300 units advancing by 1,100; windows that
    // trim to nothing are skipped without using an index.
    static QList<AnnotationTextChunk> chunksForText(const QString &text);
    // targetText (the trimmed highlight) and note (the trimmed note), each
    // only when not empty, in that order.
    static Parts embeddingPartsForAnnotation(const AIContextAnnotationItem &item);
    // How many chunks the items' parts make together.
    static int expectedChunkCount(const QList<AIContextAnnotationItem> &items);

    // Best first: the matches of at least 0.72 (at most five), else the best
    // one alone when it reaches 0.62, else none. Raises when the provider or
    // the database fails.
    QCoro::Task<QList<AnnotationRagMatch>> rankAnnotations(QList<AIContextAnnotationItem> items, QString query);
    // The chat prompt: none for no items or no match (the request then goes
    // without annotation context); every item followed by the request when
    // ranking fails.
    QCoro::Task<std::optional<QString>> buildPromptText(QList<AIContextAnnotationItem> items, QString request);
    QCoro::Task<PromptOutcome> buildPrompt(QList<AIContextAnnotationItem> items, QString request);

    static QString buildPromptFromMatches(const QList<AnnotationRagMatch> &matches, const QString &request);
    // Ends with the line "User request:"; the caller adds the request. None
    // for no items.
    static std::optional<QString> buildFullWaitingRoomPromptText(const QList<AIContextAnnotationItem> &items);
    // A rough token count for showing the context's size: CJK characters one
    // each, Latin words a quarter per unit, anything else half.
    static int estimateInputTokens(const QString &text);

    // SHA-256 hex of the parts joined with "::".
    static QString embeddingRowId(const QString &annotationId, const QString &userId, const QString &partTag,
                                  const QString &modelId, const QString &contentHash, int chunkIndex,
                                  const QString &chunkTextHash);
    static AnnotationEmbedding embeddingRow(const AIContextAnnotationItem &item, AnnotationEmbeddingPart part,
                                            const QString &contentHash, const AnnotationTextChunk &chunk,
                                            const QString &modelId, const QVector<double> &vector,
                                            const QDateTime &now);

private:
    QCoro::Task<QVector<double>> _embedPartChunk(AIContextAnnotationItem item, AnnotationEmbeddingPart part,
                                                 QString contentHash, AnnotationTextChunk chunk);
    QCoro::Task<QVector<double>> _loadOrCreateStoredEmbedding(AIContextAnnotationItem item,
                                                              AnnotationEmbeddingPart part, QString contentHash,
                                                              AnnotationTextChunk chunk);

    ResolvedEmbeddingProvider _resolved;
    AppDatabase *_database;
    // Annotation id, part tag, part hash, chunk index and chunk hash → vector.
    QHash<QString, QVector<double>> _vectorCache;
};

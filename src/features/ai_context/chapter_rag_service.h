#pragma once

#include <optional>

#include "features/ai_context/chapter_chunk.h"
#include "features/ai_context/chapter_rag_cross_match.h"
#include "features/ai_context/chapter_rag_source.h"
#include "features/ai_context/chapter_talk_request.h"
#include "features/ai_context/resolved_embedding_provider.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

// Chapter talk: cuts a chapter into passages of about 900 UTF-16 units that
// end at sentence marks, picks the passages closest to a question, and
// builds the prompt with those passages (or with the plain chapter text when
// no vectors are ready).
//
// Chunks: every chunk text starts with the chapter title line and, from the
// second chunk on, with a tail of the previous chunk's body, so a passage
// read alone still says where it is. Bodies hold 900 to 1,300 units (one
// piece may fill a chunk alone). Everything but retrieveAcross is a pure
// function.
//
// The question is embedded by the service's own provider; only sources of
// the same model id are searched (vectors of two models are not comparable).
class ChapterRagService
{
public:
    static constexpr int maxPieceLength = 1300;
    static constexpr int targetChunkLength = 900;
    static constexpr int overlapLength = 200;
    static constexpr int maxSelected = 4;
    static constexpr double weakScore = 0.55;
    static constexpr int minSelectedBeforeWeakStop = 2;
    static constexpr int passageBudget = 10000;
    static constexpr int fallbackBudget = 8000;

    // A paragraph piece in the chapter's piece space.
    struct Piece
    {
        int paragraphIndex = 0;
        QString text;
        int start = 0;
        int end = 0;
        bool operator==(const Piece &) const = default;
    };

    explicit ChapterRagService(ResolvedEmbeddingProvider provider);

    QString modelId() const { return _provider.modelId; }

    static QList<Piece> paragraphPieces(const ChapterTalkRequest &request);
    static QStringList splitSentenceRuns(const QString &paragraph);
    static QList<ChapterChunk> chunkChapter(const ChapterTalkRequest &request);
    static QString tailForOverlap(const QString &body);

    // The matches for the question across the sources, in reading order
    // (source order, then chunk index); empty when nothing is embedded.
    // Raises when the question cannot be embedded.
    QCoro::Task<QList<ChapterRagCrossMatch>> retrieveAcross(QList<ChapterRagSource> sources, QString question) const;
    // The selection given the question's vector: the best chunks (at most
    // four; below 0.55 only while fewer than two are chosen) and the
    // neighbours of the best one, in reading order. Sources of another
    // model than modelId are left out.
    static QList<ChapterRagCrossMatch> selectAcross(const QList<ChapterRagSource> &sources,
                                                    const QVector<double> &questionVector, const QString &modelId);

    static QString buildPromptAcross(const QList<ChapterRagCrossMatch> &matches,
                                     const QList<ChapterTalkRequest> &requests, const QString &chapterTitle,
                                     const QString &userRequest);
    static QString buildFallbackPromptAcross(const QList<ChapterTalkRequest> &requests, const QString &chapterTitle,
                                             const QString &userRequest);
    // The user's request inside a prompt built above (the text after its
    // last "User request:" line), trimmed; none for any other text.
    static std::optional<QString> userRequestOf(const QString &prompt);

private:
    ResolvedEmbeddingProvider _provider;
};

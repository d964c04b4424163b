#pragma once

#include "core/database/tables/book.h"
#include "core/database/embedding_blob_batch.h"
#include "core/database/tables/book_metadata_embedding.h"
#include "features/ai_context/book_vector_set.h"
#include "features/ai_context/resolved_embedding_provider.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QVector>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <span>
#include <vector>

class AIService;
class EmbeddingProviderResolver;
class WindowServices;

// One book found by the library's natural-language search, with its score.
struct BookSearchCandidate
{
    Book book;
    double score = 0;
};

// The library search's answer: the books in order, and whether the chat
// model ranked them (false: the closest vectors as they came).
struct BookSearchResult
{
    std::vector<BookSearchCandidate> items;
    bool rankedByModel = false;
};

// The library's natural-language book search over the stored metadata
// vectors: the question's vector ranks the books by cosine, the best few
// become candidates, and the chat model picks and orders the ones that
// really match. Vectors are scanned plainly (a library of ten thousand books
// takes a few tens of milliseconds, next to seconds for the chat answer).
class BookSearchRagService
{
public:
    using BookVectors = BookVectorSet;

    static constexpr int maxCandidates = 15;
    static constexpr double candidateScore = 0.2;
    static constexpr int promptDescriptionBudget = 200;

    // A stand-in with no provider (tests override the steps).
    BookSearchRagService() = default;
    // aiService answers the re-ranking; without one the cosine order stays.
    BookSearchRagService(ResolvedEmbeddingProvider resolved, AIService *aiService);
    virtual ~BookSearchRagService() = default;

    // A service for the window's embedding choice (the local model loaded
    // first when chosen), or none when no embedding model can be used now.
    static QCoro::Task<std::shared_ptr<BookSearchRagService>> fromCurrentConfig(WindowServices &context);
    static QCoro::Task<std::shared_ptr<BookSearchRagService>> fromCurrentConfig(
        const EmbeddingProviderResolver *resolver, AIService *aiService);

    // The resolved provider's model id ("provider:model"), or none.
    virtual std::optional<QString> currentModelId() const;
    // Best first: up to 15 books with a cosine score of at least 0.2 (the
    // single best one when none reaches it); empty when there are no books
    // or no vectors (the question is then not embedded).
    virtual QCoro::Task<std::vector<BookSearchCandidate>> rankCandidates(QString query, std::vector<Book> books,
                                                                        BookVectors vectors);
    // The candidates the chat model picks, in its order (rankedByModel set),
    // or the candidates as given when it names none or fails.
    virtual QCoro::Task<BookSearchResult> rerankWithLLM(QString query, std::vector<BookSearchCandidate> candidates);

    // The stored vectors by book uuid (a later row of the same book wins).
    // The batch's buffer becomes the vectors' block, decoded where it lies.
    static BookVectors decodeVectors(EmbeddingBlobBatch batch);
    static BookVectors decodeVectors(const std::vector<BookMetadataEmbedding> &rows);
    // The same steps over scores already computed (the scan of
    // rankCandidates): sorted, then cut as above.
    static std::vector<BookSearchCandidate> selectCandidates(std::vector<BookSearchCandidate> scored);
    // The cosine of the question's vector and a stored one; 0 for empty
    // vectors, unequal lengths or a zero norm.
    static double cosine(const QVector<double> &query, std::span<const float> stored);
    // The re-ranking prompt: the numbered candidates (title, author, tags
    // and at most 200 units of description) and the question.
    static QString buildPrompt(const std::vector<BookSearchCandidate> &candidates, const QString &query);
    // The candidate numbers (1-based) in the reply, in order, each once;
    // none for "none".
    static QList<int> _parseIndices(const QString &reply, int candidateCount);

private:
    ResolvedEmbeddingProvider _resolved;
    QPointer<AIService> _aiService;
};

#pragma once

#include "core/database/tables/book.h"

#include <QHash>
#include <QString>
#include <QVector>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <vector>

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
// vectors. The services are made for the resolved embedding provider;
// fromCurrentConfig answers none while no embedding model is available.
class BookSearchRagService
{
public:
    virtual ~BookSearchRagService() = default;

    // The resolved provider's model id ("provider:model"), or none.
    virtual std::optional<QString> currentModelId() const = 0;
    // Best first: up to 15 books with a cosine score of at least 0.2 (the
    // single best one when none reaches it); empty when no book has a vector.
    virtual QCoro::Task<std::vector<BookSearchCandidate>> rankCandidates(QString query, std::vector<Book> books,
                                                                        QHash<QString, QVector<float>> vectors) = 0;
    // The candidates the chat model picks, in its order (rankedByModel set),
    // or the candidates as given when it names none or fails.
    virtual QCoro::Task<BookSearchResult> rerankWithLLM(QString query,
                                                        std::vector<BookSearchCandidate> candidates) = 0;

    // A service for the window's embedding configuration, or none when no
    // embedding model is available. No embedding provider is built into
    // the program yet, so this answers none.
    static std::shared_ptr<BookSearchRagService> fromCurrentConfig(WindowServices &context);
};

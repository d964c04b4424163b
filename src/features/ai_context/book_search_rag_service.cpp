/*
 * Answers a natural-language library query in two stages. Stored vector blobs are decoded into one
 * float block looked up by book uuid, then the query is embedded and scored against it by cosine
 * to choose a few candidates. The chat model is shown those candidates as a numbered list, and the
 * numbers in its reply are mapped back to them. decodeVectors, rankCandidates and rerankWithLLM
 * follow one another, each working on the result of the step before. A failed chat request leaves
 * the cosine order standing, while an error from embedding the query reaches the caller.
 */
#include "features/ai_context/book_search_rag_service.h"

#include "core/database/embedding_blob.h"
#include "features/ai_context/embedding_provider_loader.h"
#include "features/ai_context/prompt_text_cut.h"
#include "services/ai_service.h"
#include "services/window_services.h"

#include <QDebug>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <cmath>

BookSearchRagService::BookSearchRagService(ResolvedEmbeddingProvider resolved, AIService *aiService)
    : _resolved(std::move(resolved))
    , _aiService(aiService)
{
}

QCoro::Task<std::shared_ptr<BookSearchRagService>> BookSearchRagService::fromCurrentConfig(WindowServices &context)
{
    const EmbeddingProviderResolver *resolver = context.embeddingProviderResolver();
    AIService *aiService = context.aiService();
    QCoro::Task<std::shared_ptr<BookSearchRagService>> making = fromCurrentConfig(resolver, aiService);
    co_return co_await making;
}

QCoro::Task<std::shared_ptr<BookSearchRagService>> BookSearchRagService::fromCurrentConfig(
    const EmbeddingProviderResolver *resolver, AIService *aiService)
{
    // The AI service may be destroyed while the provider loads, so it is watched through a
    // QPointer and read only after the wait; the new service then gets null instead of a dangling
    // pointer.
    QPointer<AIService> ai(aiService);
    const std::optional<ResolvedEmbeddingProvider> resolved = co_await EmbeddingProviderLoader::load(resolver);
    if (!resolved || !resolved->provider)
        co_return std::shared_ptr<BookSearchRagService>();
    co_return std::make_shared<BookSearchRagService>(*resolved, ai.data());
}

std::optional<QString> BookSearchRagService::currentModelId() const
{
    if (!_resolved.provider)
        return std::nullopt;
    return _resolved.modelId;
}

namespace {

// Sums in four lanes (element i into lane i % 4, the tail into lane 0),
// added up left to right: independent lanes keep the loop from waiting on
// one long chain of additions, and every vector is summed in the same order,
// so a score is the same wherever it is computed.
double bookSearchSquaredNorm(const double *q, size_t n)
{
    double qq[4] = {0, 0, 0, 0};
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        for (int k = 0; k < 4; ++k)
            qq[k] += q[i + k] * q[i + k];
    }
    // With n = 10 the loop above covers elements 0 to 7, and 8 and 9 are added to lane 0 here.
    for (; i < n; ++i)
        qq[0] += q[i] * q[i];
    return qq[0] + qq[1] + qq[2] + qq[3];
}

struct BookSearchDotAndNorm
{
    double dot = 0;
    double squaredNorm = 0;
};

// The question's vector against a stored one: the dot product and the
// stored vector's squared norm in one pass (the question's norm is summed
// once for the whole scan).
BookSearchDotAndNorm bookSearchDotAndNorm(const double *q, const float *s, size_t n)
{
    double dot[4] = {0, 0, 0, 0};
    double ss[4] = {0, 0, 0, 0};
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        for (int k = 0; k < 4; ++k) {
            const double a = q[i + k];
            // Widened to double before multiplying, so neither the products nor the running sums
            // are rounded to float precision.
            const double b = s[i + k];
            dot[k] += a * b;
            ss[k] += b * b;
        }
    }
    for (; i < n; ++i) {
        dot[0] += q[i] * double(s[i]);
        ss[0] += double(s[i]) * double(s[i]);
    }
    return {dot[0] + dot[1] + dot[2] + dot[3], ss[0] + ss[1] + ss[2] + ss[3]};
}

double bookSearchCosine(const QVector<double> &query, double querySquaredNorm, std::span<const float> stored)
{
    const size_t n = stored.size();
    // The loops run over the stored length for both vectors, so unequal lengths must stop here or
    // the query could be read past its end.
    if (n == 0 || size_t(query.size()) != n)
        return 0.0;
    const BookSearchDotAndNorm sums = bookSearchDotAndNorm(query.constData(), stored.data(), n);
    // A zero norm would make the division yield NaN, and a NaN score breaks the strict ordering
    // that the sort in bookSearchPicks depends on.
    if (querySquaredNorm <= 0.0 || sums.squaredNorm <= 0.0)
        return 0.0;
    return sums.dot / (std::sqrt(querySquaredNorm) * std::sqrt(sums.squaredNorm));
}

// The positions of the candidates among scores: best first (equal scores
// in their given order), at most maxCandidates, and a weak one only first.
std::vector<size_t> bookSearchPicks(const std::vector<double> &scores)
{
    struct Scored
    {
        double score;
        size_t position;
    };
    std::vector<Scored> order;
    order.reserve(scores.size());
    for (size_t i = 0; i < scores.size(); ++i)
        order.push_back({scores[i], i});
    // Sorting positions, not the books: a library's worth of books would be
    // moved about many times over.
    std::stable_sort(order.begin(), order.end(), [](const Scored &a, const Scored &b) { return a.score > b.score; });
    std::vector<size_t> picks;
    // Scores 0.15, 0.5, 0.1 and 0.3 give positions 1 and 3: sorted they run 0.5, 0.3, 0.15, 0.1,
    // and 0.15 ends the loop because picks is no longer empty. With 0.15 and 0.1 alone, position 0
    // is taken and 0.1 ends it. Stopping at the first weak score is enough since the rest are no
    // better.
    for (const Scored &scored : order) {
        if (int(picks.size()) >= BookSearchRagService::maxCandidates)
            break;
        // The best match is kept even when it is weak.
        if (scored.score < BookSearchRagService::candidateScore && !picks.empty())
            break;
        picks.push_back(scored.position);
    }
    return picks;
}

} // namespace

// Sums through the same helpers as the scan in rankCandidates, so a score computed singly equals
// the one used for ranking.
double BookSearchRagService::cosine(const QVector<double> &query, std::span<const float> stored)
{
    if (stored.empty() || size_t(query.size()) != stored.size())
        return 0.0;
    return bookSearchCosine(query, bookSearchSquaredNorm(query.constData(), size_t(query.size())), stored);
}

BookSearchRagService::BookVectors BookSearchRagService::decodeVectors(EmbeddingBlobBatch batch)
{
    std::vector<BookVectorSet::Entry> entries;
    entries.reserve(batch.size());
    // Lengths arrive in bytes and leave in floats, so a blob of 1536 bytes becomes 384 floats.
    // Offsets are already counted in words and pass through unchanged.
    for (const EmbeddingBlobBatch::Entry &entry : batch.entries())
        entries.push_back({entry.key, entry.wordOffset, entry.byteLength / 4});
    // The entries are collected before this call, so they do not depend on what the batch still
    // holds once its words are taken.
    EmbeddingFloatBlock block = batch.takeWords();
    EmbeddingBlob::decodeInPlace(block.data(), block.size());
    return BookVectorSet::fromBlock(std::move(block), entries);
}

BookSearchRagService::BookVectors BookSearchRagService::decodeVectors(const std::vector<BookMetadataEmbedding> &rows)
{
    // The first pass only measures, so that all vectors fit in one allocation. Both passes must
    // divide by 4 in the same way, or the offsets would no longer match the block: blobs of 16 and
    // 12 bytes need 7 floats and start at offsets 0 and 4.
    size_t floats = 0;
    for (const BookMetadataEmbedding &row : rows)
        floats += size_t(row.embedding.size()) / 4;
    // Every float of the block is written below.
    EmbeddingFloatBlock block(floats);
    std::vector<BookVectorSet::Entry> entries;
    entries.reserve(rows.size());
    size_t offset = 0;
    for (const BookMetadataEmbedding &row : rows) {
        const size_t length = size_t(row.embedding.size()) / 4;
        EmbeddingBlob::decodeInto(row.embedding.constData(), size_t(row.embedding.size()), block.data() + offset);
        entries.push_back({row.bookUuid, offset, length});
        offset += length;
    }
    return BookVectorSet::fromBlock(std::move(block), entries);
}

std::vector<BookSearchCandidate> BookSearchRagService::selectCandidates(std::vector<BookSearchCandidate> scored)
{
    std::vector<double> scores;
    scores.reserve(scored.size());
    for (const BookSearchCandidate &candidate : scored)
        scores.push_back(candidate.score);
    std::vector<BookSearchCandidate> taken;
    // Each position appears at most once among the picks, so no candidate is moved from twice.
    for (const size_t position : bookSearchPicks(scores))
        taken.push_back(std::move(scored[position]));
    return taken;
}

QCoro::Task<std::vector<BookSearchCandidate>> BookSearchRagService::rankCandidates(QString query,
                                                                                  std::vector<Book> books,
                                                                                  BookVectors vectors)
{
    if (books.empty() || vectors.isEmpty() || !_resolved.provider)
        co_return std::vector<BookSearchCandidate>();
    // The coroutine holds its own reference, so the provider outlives the wait whatever becomes of
    // this service. After the wait only parameters and locals are used.
    std::shared_ptr<TextEmbeddingProvider> provider = _resolved.provider;
    QCoro::Task<QVector<double>> querying = provider->embedQuery(query);
    const QVector<double> queryVector = co_await querying;
    const double querySquaredNorm = bookSearchSquaredNorm(queryVector.constData(), size_t(queryVector.size()));
    // positions[k] is the index in books that scores[k] belongs to. The two numberings part as
    // soon as a book without a vector is skipped: with vectors for books 0 and 2 only, positions
    // is {0, 2}, and pick 1 means books[2].
    std::vector<size_t> positions;
    std::vector<double> scores;
    positions.reserve(books.size());
    scores.reserve(books.size());
    for (size_t i = 0; i < books.size(); ++i) {
        const std::optional<std::span<const float>> stored = vectors.find(books[i].uuid);
        if (!stored)
            continue;
        positions.push_back(i);
        scores.push_back(bookSearchCosine(queryVector, querySquaredNorm, *stored));
    }
    std::vector<BookSearchCandidate> taken;
    // Picks index the scores, so they go through positions to reach the book. They are distinct,
    // which makes moving the books out of the parameter possible.
    for (const size_t pick : bookSearchPicks(scores))
        taken.push_back({std::move(books[positions[pick]]), scores[pick]});
    co_return taken;
}

QString BookSearchRagService::buildPrompt(const std::vector<BookSearchCandidate> &candidates, const QString &query)
{
    QString prompt = QStringLiteral(
        "The user is searching their personal book library using a natural-language description. Below is a "
        "numbered list of candidate books (title, author, tags, and a short description excerpt).\n\n");
    for (size_t i = 0; i < candidates.size(); ++i) {
        const Book &book = candidates[i].book;
        QStringList parts{book.title};
        const QString author = book.author.value_or(QString()).trimmed();
        if (!author.isEmpty())
            parts << author;
        const QString tags = book.tags.value_or(QString()).trimmed();
        if (!tags.isEmpty())
            parts << QStringLiteral("Tags: ") + tags;
        const QString description = book.description.value_or(QString()).trimmed();
        if (!description.isEmpty()) {
            // The dots mark a real cut only: a description of exactly 200 units goes in whole, and
            // one of 201 is shortened and marked.
            parts << (description.size() > promptDescriptionBudget
                          ? PromptTextCut::left(description, promptDescriptionBudget) + QStringLiteral("...")
                          : description);
        }
        // The number shown is the candidate's index plus one, and rerankWithLLM subtracts it
        // again. The list must therefore keep its order between building the prompt and reading
        // the reply.
        prompt += QStringLiteral("[") + QString::number(i + 1) + QStringLiteral("] ")
                  + parts.join(QStringLiteral(" \u2014 ")) + QLatin1Char('\n');
    }
    prompt += QStringLiteral("\nUser query: ") + query + QStringLiteral("\n\n");
    prompt += QStringLiteral("Reply with ONLY a comma-separated list of the numbers of the books that best match the "
                             "query, most relevant first. If none match, reply with \"none\". Do not include any "
                             "other text.\n");
    return prompt;
}

QList<int> BookSearchRagService::_parseIndices(const QString &reply, int candidateCount)
{
    QList<int> numbers;
    // Only a bare "none" in any letter case is caught here. A reply such as "None of them." falls
    // through, and having no digits it gives an empty list as well.
    if (reply.trimmed().toLower() == QLatin1String("none"))
        return numbers;
    static const QRegularExpression digits(QStringLiteral("\\d+"));
    QSet<int> seen;
    for (QRegularExpressionMatchIterator it = digits.globalMatch(reply); it.hasNext();) {
        bool ok = false;
        const int number = it.next().captured(0).toInt(&ok);
        // A run of digits too long for an int fails the conversion and is skipped like a number
        // outside the list. With 15 candidates, the reply "3, 1, 3, 20" gives 3 and 1.
        if (!ok || number < 1 || number > candidateCount || seen.contains(number))
            continue;
        seen.insert(number);
        numbers << number;
    }
    return numbers;
}

QCoro::Task<BookSearchResult> BookSearchRagService::rerankWithLLM(QString query,
                                                                  std::vector<BookSearchCandidate> candidates)
{
    BookSearchResult result;
    if (candidates.empty())
        co_return result;
    // Filled in before anything can fail, so every later exit has the cosine order to return. It
    // is a copy because the prompt and the picks still need candidates.
    result.items = candidates;
    QString failure;
    try {
        QPointer<AIService> ai = _aiService;
        // Throwing sends a missing service, or one destroyed since construction, down the same
        // logged fallback as a failed request.
        if (!ai)
            throw std::runtime_error("no AI service");
        const QString prompt = buildPrompt(candidates, query);
        QCoro::Task<QString> asking = ai->sendMessage(prompt);
        const QString reply = co_await asking;
        const QList<int> numbers = _parseIndices(reply, int(candidates.size()));
        // A model that finds no match is treated like a reply without usable numbers: the
        // candidates come back as given and rankedByModel stays false.
        if (numbers.isEmpty())
            co_return result;
        std::vector<BookSearchCandidate> picked;
        // _parseIndices lets through only 1 to candidates.size(), so the subtraction cannot leave
        // the list.
        for (const int number : numbers)
            picked.push_back(candidates[size_t(number - 1)]);
        result.items = std::move(picked);
        result.rankedByModel = true;
        co_return result;
    } catch (const std::exception &error) {
        // Only the message is kept, and the function goes on below to log it and return the
        // candidates instead of passing the error to the caller.
        failure = QString::fromUtf8(error.what());
    }
    qWarning().noquote() << QStringLiteral("AI book re-ranking failed: ") + failure;
    co_return result;
}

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

double BookSearchRagService::cosine(const QVector<double> &query, const std::vector<float> &stored)
{
    const size_t n = stored.size();
    if (n == 0 || size_t(query.size()) != n)
        return 0.0;
    const double *q = query.constData();
    const float *s = stored.data();
    // Four running sums keep the loop free of one long dependency chain.
    double dot[4] = {0, 0, 0, 0};
    double qq[4] = {0, 0, 0, 0};
    double ss[4] = {0, 0, 0, 0};
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        for (int k = 0; k < 4; ++k) {
            const double a = q[i + k];
            const double b = s[i + k];
            dot[k] += a * b;
            qq[k] += a * a;
            ss[k] += b * b;
        }
    }
    for (; i < n; ++i) {
        dot[0] += q[i] * double(s[i]);
        qq[0] += q[i] * q[i];
        ss[0] += double(s[i]) * double(s[i]);
    }
    const double d = dot[0] + dot[1] + dot[2] + dot[3];
    const double nq = qq[0] + qq[1] + qq[2] + qq[3];
    const double ns = ss[0] + ss[1] + ss[2] + ss[3];
    if (nq <= 0.0 || ns <= 0.0)
        return 0.0;
    return d / (std::sqrt(nq) * std::sqrt(ns));
}

BookSearchRagService::BookVectors BookSearchRagService::decodeVectors(std::vector<BookMetadataEmbedding> rows)
{
    BookVectors vectors;
    vectors.reserve(qsizetype(rows.size()));
    for (BookMetadataEmbedding &row : rows) {
        std::vector<float> vector = EmbeddingBlob::decode(row.embedding);
        row.embedding = QByteArray();
        vectors.insert(row.bookUuid, std::move(vector));
    }
    return vectors;
}

std::vector<BookSearchCandidate> BookSearchRagService::selectCandidates(std::vector<BookSearchCandidate> scored)
{
    std::stable_sort(scored.begin(), scored.end(),
                     [](const BookSearchCandidate &a, const BookSearchCandidate &b) { return a.score > b.score; });
    std::vector<BookSearchCandidate> taken;
    for (BookSearchCandidate &candidate : scored) {
        if (int(taken.size()) >= maxCandidates)
            break;
        // The best match is kept even when it is weak.
        if (candidate.score < candidateScore && !taken.empty())
            break;
        taken.push_back(std::move(candidate));
    }
    return taken;
}

QCoro::Task<std::vector<BookSearchCandidate>> BookSearchRagService::rankCandidates(QString query,
                                                                                  std::vector<Book> books,
                                                                                  BookVectors vectors)
{
    if (books.empty() || vectors.isEmpty() || !_resolved.provider)
        co_return std::vector<BookSearchCandidate>();
    std::shared_ptr<TextEmbeddingProvider> provider = _resolved.provider;
    QCoro::Task<QVector<double>> querying = provider->embedQuery(query);
    const QVector<double> queryVector = co_await querying;
    std::vector<BookSearchCandidate> scored;
    scored.reserve(books.size());
    for (Book &book : books) {
        const auto found = vectors.constFind(book.uuid);
        if (found == vectors.constEnd())
            continue;
        const double score = cosine(queryVector, *found);
        scored.push_back({std::move(book), score});
    }
    co_return selectCandidates(std::move(scored));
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
            parts << (description.size() > promptDescriptionBudget
                          ? PromptTextCut::left(description, promptDescriptionBudget) + QStringLiteral("...")
                          : description);
        }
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
    if (reply.trimmed().toLower() == QLatin1String("none"))
        return numbers;
    static const QRegularExpression digits(QStringLiteral("\\d+"));
    QSet<int> seen;
    for (QRegularExpressionMatchIterator it = digits.globalMatch(reply); it.hasNext();) {
        bool ok = false;
        const int number = it.next().captured(0).toInt(&ok);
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
    result.items = candidates;
    QString failure;
    try {
        QPointer<AIService> ai = _aiService;
        if (!ai)
            throw std::runtime_error("no AI service");
        const QString prompt = buildPrompt(candidates, query);
        QCoro::Task<QString> asking = ai->sendMessage(prompt);
        const QString reply = co_await asking;
        const QList<int> numbers = _parseIndices(reply, int(candidates.size()));
        if (numbers.isEmpty())
            co_return result;
        std::vector<BookSearchCandidate> picked;
        for (const int number : numbers)
            picked.push_back(candidates[size_t(number - 1)]);
        result.items = std::move(picked);
        result.rankedByModel = true;
        co_return result;
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    qWarning().noquote() << QStringLiteral("AI book re-ranking failed: ") + failure;
    co_return result;
}

/*
 * Keeps one book's chapter passages as vectors in memory and answers queries by meaning from them.
 * A search walks the spine in order, indexes a limited number of chapters it does not hold yet,
 * then embeds the query and ranks the passages of the chapters held by then, so coverage grows
 * from search to search. Loading the model, parsing and embedding are waits during which the owner
 * may delete the index or the book may close, so guarded pointers are tested before either is used
 * again.
 */
#include "features/ai_context/book_semantic_index.h"

#include "features/ai_context/chapter_rag_service.h"
#include "features/ai_context/chapter_talk_request.h"
#include "features/ai_context/embedding_vectors.h"
#include "features/ai_context/local_embedding_model_manager.h"
#include "features/ai_context/local_gguf_embedding_provider.h"
#include "epub/book_search_service.h"
#include "native_bridge/native_bridge.h"
#include "epub/epub_v2_resolver.h"
#include "services/window_services.h"

#include <QFuture>
#include <QPointer>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cmath>
#include <vector>
#include <stdexcept>

namespace {

const char *const kSemanticIndexKeyProperty = "quorvelBookSemanticIndexKey";

// Null means that the model cannot be used now, which search reports as modelUnavailable instead
// of raising an error.
QCoro::Task<std::shared_ptr<TextEmbeddingProvider>> semanticIndexLocalProvider(
    QPointer<LocalEmbeddingModelManager> models, QPointer<NativeBridge> bridge)
{
    if (!models || !bridge)
        co_return std::shared_ptr<TextEmbeddingProvider>();
    co_await models->init();
    // Either object may have been destroyed during the wait, so both are tested again before being
    // dereferenced.
    if (!models || !bridge || models->status() != LocalEmbeddingModelManager::Status::ready)
        co_return std::shared_ptr<TextEmbeddingProvider>();
    std::shared_ptr<TextEmbeddingProvider> provider = std::make_shared<LocalGgufEmbeddingProvider>(*models, *bridge);
    co_return provider;
}

} // namespace

BookSemanticIndex::BookSemanticIndex(QString bookKey, ProviderSource providers, QObject *owner)
    : QObject(owner)
    , _bookKey(std::move(bookKey))
    , _providers(std::move(providers))
{
    // The key is also readable as a dynamic property, but forBook compares the field, so changing
    // the property would not change which index is found.
    setProperty(kSemanticIndexKeyProperty, _bookKey);
}

// Gives one index per key among the owner's direct children. When one exists, the providers
// argument is ignored and the index keeps the source it was created with. A new index is a child
// of the owner and is deleted with it.
BookSemanticIndex *BookSemanticIndex::forBook(QObject &owner, const QString &bookKey, ProviderSource providers)
{
    const QList<BookSemanticIndex *> existing = owner.findChildren<BookSemanticIndex *>(Qt::FindDirectChildrenOnly);
    for (BookSemanticIndex *index : existing)
        if (index->_bookKey == bookKey)
            return index;
    return new BookSemanticIndex(bookKey, std::move(providers), &owner);
}

BookSemanticIndex *BookSemanticIndex::forBook(WindowServices &window, const QString &bookKey)
{
    return forBook(window, bookKey, localModelSource(window.localEmbeddingModelManager(), window.nativeBridge()));
}

BookSemanticIndex::ProviderSource BookSemanticIndex::localModelSource(LocalEmbeddingModelManager &models,
                                                                      NativeBridge &bridge)
{
    // The returned source is stored in the index and called on each search, possibly after these
    // objects are gone, so it captures guarded pointers instead of references.
    QPointer<LocalEmbeddingModelManager> modelsPointer(&models);
    QPointer<NativeBridge> bridgePointer(&bridge);
    return [modelsPointer, bridgePointer] { return semanticIndexLocalProvider(modelsPointer, bridgePointer); };
}

QList<ChapterChunk> BookSemanticIndex::chunksOf(const QString &chapterPath) const
{
    // An empty list can mean that the chapter is not indexed yet or that it was indexed and has no
    // passages.
    const auto at = _positions.constFind(chapterPath);
    return at == _positions.cend() ? QList<ChapterChunk>() : _chapters[*at].chunks;
}

QStringList BookSemanticIndex::indexedChapterPaths() const
{
    QStringList paths;
    for (const ChapterVectors &chapter : _chapters)
        paths << chapter.path;
    return paths;
}

void BookSemanticIndex::_store(ChapterVectors chapter)
{
    // Two searches may index one chapter at once: the later result counts.
    const auto at = _positions.constFind(chapter.path);
    // Replacing in place keeps the chapter's index, so the entries in _positions stay right and
    // its rank among equal scores does not shift.
    if (at != _positions.cend()) {
        _chapters[*at] = std::move(chapter);
        return;
    }
    // The size before the append is the index the chapter is about to get, and the path must be
    // read before the chapter is moved from.
    _positions.insert(chapter.path, int(_chapters.size()));
    _chapters << std::move(chapter);
}

// Vectors lie end to end in values, and starts records where each begins: adding two vectors of
// length 3 gives starts 0 and 3. The start has to be noted before values grows.
void BookSemanticIndex::ChapterVectors::addVector(const QVector<double> &vector)
{
    starts << values.size();
    values.reserve(values.size() + vector.size());
    double sum = 0.0;
    for (const double value : vector) {
        // The norm is summed from the rounded floats, not the original doubles, because those
        // floats are what the cosine later multiplies.
        const float f = float(value);
        values.append(f);
        sum += double(f) * double(f);
    }
    norms << std::sqrt(sum);
}

namespace {

// The cosine of the query (as doubles, with its norm) and a stored vector:
// 0 for empty or unequal lengths or a zero norm, as
// EmbeddingVectors::cosineSimilarity.
double semanticIndexCosine(const QVector<double> &query, double queryNorm, const float *v, qsizetype length,
                           double norm)
{
    const qsizetype n = query.size();
    if (n == 0 || length != n || queryNorm == 0.0 || norm == 0.0)
        return 0.0;
    const double *q = query.constData();
    double sums[4] = {0, 0, 0, 0};
    qsizetype i = 0;
    for (; i + 4 <= n; i += 4)
        for (int k = 0; k < 4; ++k)
            sums[k] += q[i + k] * double(v[i + k]);
    for (; i < n; ++i)
        sums[0] += q[i] * double(v[i]);
    return ((sums[0] + sums[1]) + (sums[2] + sums[3])) / (queryNorm * norm);
}

} // namespace

QList<SemanticMatch> BookSemanticIndex::rankChapters(const QList<ChapterVectors> &chapters,
                                                     const QVector<double> &queryVector, int wanted)
{
    struct Scored
    {
        double score;
        int chapter;
        int chunk;
        int order; // place in reading order, breaks ties
    };
    std::vector<Scored> scored;
    size_t total = 0;
    for (const ChapterVectors &chapter : chapters)
        total += size_t(chapter.vectorCount());
    scored.reserve(total);
    double queryNorm = 0.0;
    for (const double value : queryVector)
        queryNorm += value * value;
    queryNorm = std::sqrt(queryNorm);
    int order = 0;
    for (int c = 0; c < chapters.size(); ++c) {
        const ChapterVectors &chapter = chapters[c];
        // Passages and vectors are paired by position, and the smaller count keeps the loop inside
        // both lists.
        const qsizetype count = std::min(chapter.chunks.size(), chapter.vectorCount());
        const float *values = chapter.values.constData();
        for (int i = 0; i < count; ++i)
            scored.push_back({semanticIndexCosine(queryVector, queryNorm, values + chapter.starts[i],
                                                  chapter.vectorLength(i), chapter.norms[i]),
                              c, i, order++});
    }
    const auto better = [](const Scored &a, const Scored &b) {
        // order is unique, so no two entries compare equal and the sorts, which are not stable,
        // still give one definite ranking.
        return a.score != b.score ? a.score > b.score : a.order < b.order;
    };
    QList<SemanticMatch> matches;
    if (wanted <= 0 || scored.empty())
        return matches;
    // Only the head of the order is walked: sort a head big enough for the
    // usual case, and all of it when the per-chapter cap skips too many.
    size_t head = std::min(scored.size(), size_t(wanted) * size_t(hitsPerChapter + 1));
    // If wanted were 5 and hitsPerChapter 2, the head would be 5 * 3 = 15 entries. The entries
    // after it stay unsorted, but none of them ranks above the head.
    std::partial_sort(scored.begin(), scored.begin() + qsizetype(head), scored.end(), better);
    QHash<int, int> perChapter;
    for (size_t k = 0; k < scored.size() && matches.size() < wanted; ++k) {
        // Reached only when skipped passages used up the head. Sorting just the tail completes the
        // order, and moving head to the end keeps this from running again.
        if (k == head) {
            std::sort(scored.begin() + qsizetype(head), scored.end(), better);
            head = scored.size();
        }
        const Scored &s = scored[k];
        int &taken = perChapter[s.chapter];
        // A passage from a full chapter is passed over without using up a place, so the result is
        // shorter than wanted only when the passages run out.
        if (taken >= hitsPerChapter)
            continue;
        ++taken;
        const ChapterVectors &chapter = chapters[s.chapter];
        const ChapterChunk &chunk = chapter.chunks[s.chunk];
        matches << SemanticMatch{chapter.path, chapter.title, chunk.startParagraph, chunk.text, s.score};
    }
    return matches;
}

QCoro::Task<BookSemanticSearchOutcome> BookSemanticIndex::search(std::optional<QString> bookUuid, QString bookTitle,
                                                                 std::optional<QString> bookAuthor,
                                                                 EpubV2Resolver *resolver,
                                                                 std::function<QString(const QString &)> chapterTitleOf,
                                                                 QString query, int wanted)
{
    QPointer<BookSemanticIndex> self(this);
    QPointer<EpubV2Resolver> book(resolver);
    // Copied before the first wait, so the walk below does not need the resolver for it. Without a
    // resolver the spine is empty, and only chapters indexed earlier are ranked.
    const QStringList spine = resolver ? resolver->spine() : QStringList();

    std::shared_ptr<TextEmbeddingProvider> provider;
    if (_providers) {
        QCoro::Task<std::shared_ptr<TextEmbeddingProvider>> resolving = _providers();
        provider = co_await resolving;
    }
    if (!self)
        throw std::runtime_error("The book's search index was closed.");
    BookSemanticSearchOutcome outcome;
    outcome.totalChapters = int(spine.size());
    // Even chapters already indexed cannot be searched without a provider, since the query itself
    // needs a vector. Only the coverage is reported.
    if (!provider) {
        outcome.indexedChapters = indexedChapterCount();
        outcome.modelUnavailable = true;
        co_return outcome;
    }

    // Chapters already held cost nothing. If chaptersPerSearch were 4, searches made one after
    // another over a spine of 10 chapters would bring the index to 4, 8 and then 10.
    int budget = chaptersPerSearch;
    for (const QString &path : spine) {
        if (budget <= 0)
            break;
        // Looked up afresh on each round, because another search may have stored this chapter
        // during one of the waits.
        if (_positions.contains(path))
            continue;
        const QString title = chapterTitleOf ? chapterTitleOf(path) : path;
        // An error from a chapter ends the whole search, but the chapters stored before it stay
        // and are skipped next time.
        QCoro::Task<> indexing = _indexChapter(bookUuid, bookTitle, bookAuthor, path, title, provider, book.data());
        co_await indexing;
        if (!self)
            throw std::runtime_error("The book's search index was closed.");
        --budget;
    }

    QCoro::Task<QVector<double>> embedding = provider->embedQuery(query);
    const QVector<double> queryVector = co_await embedding;
    if (!self)
        throw std::runtime_error("The book's search index was closed.");

    // No wait lies between the ranking and the count, so both describe the same set of chapters,
    // including those added by a search running alongside.
    outcome.matches = rankChapters(_chapters, queryVector, wanted);
    outcome.indexedChapters = indexedChapterCount();
    co_return outcome;
}

QCoro::Task<> BookSemanticIndex::_indexChapter(std::optional<QString> bookUuid, QString bookTitle,
                                               std::optional<QString> bookAuthor, QString chapterPath,
                                               QString chapterTitle, std::shared_ptr<TextEmbeddingProvider> provider,
                                               EpubV2Resolver *resolver)
{
    QPointer<BookSemanticIndex> self(this);
    QPointer<EpubV2Resolver> book(resolver);
    if (!book)
        throw std::runtime_error("The book is no longer open.");
    // Parsed off the UI thread; a chapter that cannot be parsed raises here.
    QFuture<std::shared_ptr<const EpubNode>> parsing = book->getChapterAsync(chapterPath);
    co_await parsing;
    // Returning quietly is enough, since search tests its own pointer right after this call and
    // raises the error there.
    if (!self)
        co_return;
    if (!book)
        throw std::runtime_error("The book is no longer open.");

    ChapterTalkRequest request;
    request.bookUuid = bookUuid.value_or(bookTitle);
    request.bookTitle = bookTitle;
    request.bookAuthor = bookAuthor.value_or(QString());
    request.chapterPath = chapterPath;
    request.chapterTitle = chapterTitle;
    request.paragraphs = BookSearchService::collectParagraphs(chapterPath, *book);

    ChapterVectors chapter;
    chapter.path = chapterPath;
    chapter.title = chapterTitle;
    chapter.chunks = ChapterRagService::chunkChapter(request);
    // A chapter without passages skips the model but is still stored below, so later searches
    // neither parse it again nor spend budget on it.
    if (!chapter.chunks.isEmpty()) {
        QStringList texts;
        for (const ChapterChunk &chunk : std::as_const(chapter.chunks))
            texts << chunk.text;
        QCoro::Task<QList<QVector<double>>> embedding = provider->embedDocuments(texts);
        const QList<QVector<double>> vectors = co_await embedding;
        if (!self)
            co_return;
        // Vectors belong to passages by position alone, so with a different count a score could
        // point at the wrong text. Throwing before the store leaves the chapter unindexed, and a
        // later search tries it again.
        if (vectors.size() != chapter.chunks.size())
            throw std::runtime_error(QStringLiteral("The embedding model answered %1 vectors for %2 passages.")
                                         .arg(vectors.size())
                                         .arg(chapter.chunks.size())
                                         .toStdString());
        for (const QVector<double> &vector : vectors)
            chapter.addVector(vector);
    }
    // Storing comes last, when passages and vectors are complete, so a search that ranks during
    // the waits above does not see a half-filled chapter.
    _store(std::move(chapter));
}

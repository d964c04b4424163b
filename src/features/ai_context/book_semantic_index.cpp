#include "features/ai_context/book_semantic_index.h"

#include "features/ai_context/chapter_rag_service.h"
#include "features/ai_context/chapter_talk_request.h"
#include "features/ai_context/embedding_vectors.h"
#include "features/ai_context/local_embedding_model_manager.h"
#include "features/ai_context/local_gguf_embedding_provider.h"
#include "features/reader/data/services/book_search_service.h"
#include "native_bridge/native_bridge.h"
#include "features/reader/data/services/resolvers/v2/epub_v2_resolver.h"
#include "services/window_services.h"

#include <QFuture>
#include <QPointer>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <vector>
#include <stdexcept>

namespace {

const char *const kSemanticIndexKeyProperty = "quorvelBookSemanticIndexKey";

QCoro::Task<std::shared_ptr<TextEmbeddingProvider>> semanticIndexLocalProvider(
    QPointer<LocalEmbeddingModelManager> models, QPointer<NativeBridge> bridge)
{
    if (!models || !bridge)
        co_return std::shared_ptr<TextEmbeddingProvider>();
    co_await models->init();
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
    setProperty(kSemanticIndexKeyProperty, _bookKey);
}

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
    QPointer<LocalEmbeddingModelManager> modelsPointer(&models);
    QPointer<NativeBridge> bridgePointer(&bridge);
    return [modelsPointer, bridgePointer] { return semanticIndexLocalProvider(modelsPointer, bridgePointer); };
}

QList<ChapterChunk> BookSemanticIndex::chunksOf(const QString &chapterPath) const
{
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
    if (at != _positions.cend()) {
        _chapters[*at] = std::move(chapter);
        return;
    }
    _positions.insert(chapter.path, int(_chapters.size()));
    _chapters << std::move(chapter);
}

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
    int order = 0;
    for (int c = 0; c < chapters.size(); ++c) {
        const ChapterVectors &chapter = chapters[c];
        for (int i = 0; i < chapter.chunks.size() && i < chapter.vectors.size(); ++i)
            scored.push_back(
                {EmbeddingVectors::cosineSimilarity(queryVector, chapter.vectors[i]), c, i, order++});
    }
    const auto better = [](const Scored &a, const Scored &b) {
        return a.score != b.score ? a.score > b.score : a.order < b.order;
    };
    QList<SemanticMatch> matches;
    if (wanted <= 0 || scored.empty())
        return matches;
    // Only the head of the order is walked: sort a head big enough for the
    // usual case, and all of it when the per-chapter cap skips too many.
    size_t head = std::min(scored.size(), size_t(wanted) * size_t(hitsPerChapter + 1));
    std::partial_sort(scored.begin(), scored.begin() + qsizetype(head), scored.end(), better);
    QHash<int, int> perChapter;
    for (size_t k = 0; k < scored.size() && matches.size() < wanted; ++k) {
        if (k == head) {
            std::sort(scored.begin() + qsizetype(head), scored.end(), better);
            head = scored.size();
        }
        const Scored &s = scored[k];
        int &taken = perChapter[s.chapter];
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
    if (!provider) {
        outcome.indexedChapters = indexedChapterCount();
        outcome.modelUnavailable = true;
        co_return outcome;
    }

    int budget = chaptersPerSearch;
    for (const QString &path : spine) {
        if (budget <= 0)
            break;
        if (_positions.contains(path))
            continue;
        const QString title = chapterTitleOf ? chapterTitleOf(path) : path;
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
    if (!chapter.chunks.isEmpty()) {
        QStringList texts;
        for (const ChapterChunk &chunk : std::as_const(chapter.chunks))
            texts << chunk.text;
        QCoro::Task<QList<QVector<double>>> embedding = provider->embedDocuments(texts);
        chapter.vectors = co_await embedding;
        if (!self)
            co_return;
        if (chapter.vectors.size() != chapter.chunks.size())
            throw std::runtime_error(QStringLiteral("The embedding model answered %1 vectors for %2 passages.")
                                         .arg(chapter.vectors.size())
                                         .arg(chapter.chunks.size())
                                         .toStdString());
    }
    _store(std::move(chapter));
}

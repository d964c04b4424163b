#pragma once

#include "features/ai_context/book_semantic_search_outcome.h"
#include "features/ai_context/chapter_chunk.h"
#include "features/ai_context/text_embedding_provider.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class EpubV2Resolver;
class LocalEmbeddingModelManager;
class NativeBridge;
class WindowServices;

// The in-memory vector index of one open book, filled chapter by chapter as
// it is searched: each search first indexes at most five chapters not yet
// indexed, in reading order, so a long book's first searches cover only its
// first chapters and every later one widens the coverage. Chapters are cut
// as for a chapter talk and embedded with the local model only. Nothing is
// stored: an index lives as long as its window; a chapter once indexed is
// never redone.
//
// Indexes are children of their owner (the window's services), one per book
// key (the book's uuid, else its title), so readers of one book in a window
// share one.
class BookSemanticIndex : public QObject
{
    Q_OBJECT
public:
    static constexpr int chaptersPerSearch = 5;
    static constexpr int hitsPerChapter = 3;

    // One indexed chapter. Without text both lists are empty: it counts as
    // indexed and gives no hits.
    struct ChapterVectors
    {
        QString path;
        QString title;
        QList<ChapterChunk> chunks;
        // One vector per chunk, same order, end to end in one block of
        // 32-bit floats (what the model makes) with their norms: a scan
        // streams through half the memory of doubles and multiplies once
        // per dimension.
        QVector<float> values;
        QList<qsizetype> starts; // where each vector begins in values
        QList<double> norms;

        void addVector(const QVector<double> &vector);
        qsizetype vectorCount() const { return norms.size(); }
        qsizetype vectorLength(qsizetype i) const
        {
            return (i + 1 < starts.size() ? starts[i + 1] : values.size()) - starts[i];
        }
    };

    // The index's embedder: a provider once the local model is ready; none
    // while it is not (not downloaded, downloading, failed).
    using ProviderSource = std::function<QCoro::Task<std::shared_ptr<TextEmbeddingProvider>>()>;

    // The window's index for the key, created empty on first use, embedding
    // with the window's local model.
    static BookSemanticIndex *forBook(WindowServices &window, const QString &bookKey);
    // The owner's index for the key; `providers` is used only when the index
    // is created.
    static BookSemanticIndex *forBook(QObject &owner, const QString &bookKey, ProviderSource providers);
    // The local model after its init, when it is ready.
    static ProviderSource localModelSource(LocalEmbeddingModelManager &models, NativeBridge &bridge);

    QString bookKey() const { return _bookKey; }
    int indexedChapterCount() const { return int(_chapters.size()); }
    // Chapter paths in the order they were indexed.
    QStringList indexedChapterPaths() const;
    // Chunks of an indexed chapter (empty for a chapter without text).
    QList<ChapterChunk> chunksOf(const QString &chapterPath) const;

    // Indexes up to five more chapters of the resolver's spine, then answers
    // the `wanted` chunks closest to the query, at most three per chapter.
    // A chapter that cannot be read or embedded fails the search and is
    // tried again by the next one; chapters indexed before it stay.
    QCoro::Task<BookSemanticSearchOutcome> search(std::optional<QString> bookUuid, QString bookTitle,
                                                  std::optional<QString> bookAuthor, EpubV2Resolver *resolver,
                                                  std::function<QString(const QString &)> chapterTitleOf,
                                                  QString query, int wanted);
    // The hits for a query vector: every chunk scored by cosine similarity,
    // best first (ties in chapter, then chunk order), at most `wanted` and at
    // most three per chapter.
    static QList<SemanticMatch> rankChapters(const QList<ChapterVectors> &chapters, const QVector<double> &queryVector,
                                             int wanted);

    // Reads, chunks and embeds one chapter (all chunks in one call) and adds
    // it; raises on failure and then adds nothing.
    QCoro::Task<> _indexChapter(std::optional<QString> bookUuid, QString bookTitle, std::optional<QString> bookAuthor,
                                QString chapterPath, QString chapterTitle,
                                std::shared_ptr<TextEmbeddingProvider> provider, EpubV2Resolver *resolver);

private:
    BookSemanticIndex(QString bookKey, ProviderSource providers, QObject *owner);
    void _store(ChapterVectors chapter);

    QString _bookKey;
    ProviderSource _providers;
    QList<ChapterVectors> _chapters;  // in the order indexed
    QHash<QString, int> _positions;   // path → place in _chapters
};

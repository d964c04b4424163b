#include "features/ai_context/book_vector_cache.h"

#include "core/database/app_database.h"
#include "features/ai_context/book_search_rag_service.h"

BookVectorCache::BookVectorCache(AppDatabase *database, QObject *parent)
    : QObject(parent)
    , _database(database)
{
    if (!database)
        return;
    // A rewrite that keeps the content hash leaves the stamp as it was; this
    // window's own writes are therefore taken as a change outright.
    connect(database, &AppDatabase::tablesUpdated, this, [this](const QSet<QString> &tables) {
        if (tables.contains(QStringLiteral("book_metadata_embeddings")))
            clear();
    });
}

void BookVectorCache::clear()
{
    _vectors.reset();
    _stamp.clear();
}

BookVectorSet BookVectorCache::vectors(const QString &userId, const QString &modelId)
{
    if (!_database)
        return BookVectorSet();
    // Stamped before the blobs are read: a write landing in between makes
    // the next stamp differ, so it is read again then rather than missed.
    const QByteArray stamp = _database->bookMetadataEmbeddingStamp(userId, modelId);
    if (_vectors && userId == _userId && modelId == _modelId && stamp == _stamp)
        return *_vectors;
    // The old set is let go first, so that two libraries' worth are not held at once.
    clear();
    BookVectorSet read = BookSearchRagService::decodeVectors(_database->getBookMetadataEmbeddingBlobsForUser(userId, modelId));
    ++_reads;
    _userId = userId;
    _modelId = modelId;
    _stamp = stamp;
    _vectors = read;
    return read;
}

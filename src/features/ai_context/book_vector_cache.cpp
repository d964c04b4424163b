#include "features/ai_context/book_vector_cache.h"

#include "core/database/app_database.h"
#include "core/database/embedding_blob_batch.h"
#include "core/utils/future_watch.h"
#include "core/utils/log_categories.h"
#include "features/ai_context/book_search_rag_service.h"

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <exception>

// What a worker thread answers: the set with the stamp of the same rows, or
// what failed.
struct BookVectorCache::ReadOutcome
{
    QByteArray stamp;
    BookVectorSet vectors;
    QString error;
};

struct BookVectorCache::ReadAhead
{
    QString userId;
    QString modelId;
    quint64 serial = 0;
    QFuture<ReadOutcome> future;
};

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

// A read still running ends on its own; its result goes with the last
// reference to its future, and the watchers (children) call nothing back.
BookVectorCache::~BookVectorCache() = default;

void BookVectorCache::clear()
{
    _dropKept();
    _ahead.reset();
}

void BookVectorCache::_dropKept()
{
    _vectors.reset();
    _stamp.clear();
}

BookVectorSet BookVectorCache::vectors(const QString &userId, const QString &modelId)
{
    if (!_database)
        return BookVectorSet();
    if (_ahead && _ahead->userId == userId && _ahead->modelId == modelId) {
        // A read the pool has not started yet runs on this thread instead.
        _ahead->future.waitForFinished();
        _takeReadAhead(_ahead->serial);
    }
    // Stamped before the blobs are read: a write landing in between makes
    // the next stamp differ, so it is read again then rather than missed.
    const QByteArray stamp = _database->bookMetadataEmbeddingStamp(userId, modelId);
    if (_vectors && userId == _userId && modelId == _modelId && stamp == _stamp)
        return *_vectors;
    // The old set is let go first, so that two libraries' worth are not held
    // at once; a read ahead of another pair is forgotten with it.
    clear();
    BookVectorSet read = BookSearchRagService::decodeVectors(_database->getBookMetadataEmbeddingBlobsForUser(userId, modelId));
    ++_reads;
    _userId = userId;
    _modelId = modelId;
    _stamp = stamp;
    _vectors = read;
    return read;
}

QCoro::Task<BookVectorSet> BookVectorCache::vectorsWhenRead(QString userId, QString modelId)
{
    if (_ahead && _ahead->userId == userId && _ahead->modelId == modelId && !_ahead->future.isFinished()) {
        QPointer<BookVectorCache> self(this);
        const quint64 serial = _ahead->serial;
        const QFuture<ReadOutcome> reading = _ahead->future;
        co_await reading;
        if (!self)
            co_return BookVectorSet();
        _takeReadAhead(serial);
    }
    BookVectorSet read = vectors(userId, modelId);
    co_return read;
}

void BookVectorCache::readAhead(const QString &userId, const QString &modelId)
{
    if (!_database)
        return;
    if (_ahead && _ahead->userId == userId && _ahead->modelId == modelId)
        return;
    if (_vectors && _userId == userId && _modelId == modelId)
        return;
    clear();
    QString path;
    try {
        // Opened (created, migrated) here first, so the worker finds the
        // file as this program writes it.
        path = _database->connection().path();
    } catch (const std::exception &e) {
        qCWarning(lcAi).noquote() << QStringLiteral("Failed to read the library's vectors ahead: ")
                                         + QString::fromUtf8(e.what());
        return;
    }
    auto ahead = std::make_unique<ReadAhead>();
    ahead->userId = userId;
    ahead->modelId = modelId;
    ahead->serial = ++_aheadSerial;
    ahead->future = QtConcurrent::run(&BookVectorCache::_readOffThread, path, userId, modelId);
    ++_reads;
    const quint64 serial = ahead->serial;
    watchFuture(this, ahead->future, [this, serial](const ReadOutcome &) { _takeReadAhead(serial); });
    _ahead = std::move(ahead);
}

void BookVectorCache::_takeReadAhead(quint64 serial)
{
    if (!_ahead || _ahead->serial != serial || !_ahead->future.isFinished())
        return;
    const std::unique_ptr<ReadAhead> ahead = std::move(_ahead);
    if (ahead->future.isCanceled() || ahead->future.resultCount() == 0)
        return;
    const ReadOutcome outcome = ahead->future.result();
    if (!outcome.error.isEmpty()) {
        qCWarning(lcAi).noquote() << QStringLiteral("Failed to read the library's vectors ahead: ") + outcome.error;
        return;
    }
    _userId = ahead->userId;
    _modelId = ahead->modelId;
    _stamp = outcome.stamp;
    _vectors = outcome.vectors;
}

BookVectorCache::ReadOutcome BookVectorCache::_readOffThread(const QString &path, const QString &userId,
                                                             const QString &modelId)
{
    ReadOutcome outcome;
    try {
        EmbeddingBlobBatch batch;
        {
            SqliteConnection connection(path, SqliteConnection::OpenMode::readOnly);
            connection.setBusyWait(5000);
            // One read transaction: the stamp names exactly the rows whose
            // blobs are read, whatever other connections write meanwhile.
            connection.executeScript(QStringLiteral("BEGIN;"));
            outcome.stamp = AppDatabase::readBookMetadataEmbeddingStamp(connection, userId, modelId);
            batch = AppDatabase::readBookMetadataEmbeddingBlobs(connection, userId, modelId);
            connection.executeScript(QStringLiteral("COMMIT;"));
        }
        outcome.vectors = BookSearchRagService::decodeVectors(std::move(batch));
    } catch (const std::exception &e) {
        outcome.error = QString::fromUtf8(e.what());
    }
    return outcome;
}

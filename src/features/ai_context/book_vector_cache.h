#pragma once

#include "features/ai_context/book_vector_set.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class AppDatabase;

// The library search's vectors, read from the database once and kept for
// the next searches. A library of ten thousand cloud vectors is some 120 MB
// of blobs: reading them is most of a search, while checking whether they
// changed (row ids and content hashes, no blobs) takes a few milliseconds.
//
// The kept set is read again when the user or the model differs, when this
// window's database writes the vector table, and when the rows' stamp
// (AppDatabase::bookMetadataEmbeddingStamp) differs, which catches writes
// made through other windows' connections too.
//
// The first read of a process can be taken off the window's thread:
// readAhead() reads and decodes the set on a worker thread, over a
// connection of its own to the same file, with the stamp taken in the same
// read transaction as the blobs. The finished set is kept as if read here,
// so the next search still compares its stamp with the rows as they are
// then. A read ahead is forgotten (its result dropped when it arrives) by
// everything that drops the kept set, and by a search for another user or
// model; a search for the same pair waits for it instead of reading again.
// A failed read ahead is logged, and the next search reads for itself.
class BookVectorCache : public QObject
{
    Q_OBJECT
public:
    explicit BookVectorCache(AppDatabase *database, QObject *parent = nullptr);
    ~BookVectorCache() override;

    // The user's stored vectors for the model, as
    // BookSearchRagService::decodeVectors reads them; empty without a database.
    // A read ahead for the same pair is waited for on this thread.
    BookVectorSet vectors(const QString &userId, const QString &modelId);
    // The same, but a read ahead for the same pair is awaited without
    // holding up the event loop.
    QCoro::Task<BookVectorSet> vectorsWhenRead(QString userId, QString modelId);
    // Starts reading the pair's vectors on a worker thread, unless they are
    // kept or already being read. A kept set of another pair is let go.
    void readAhead(const QString &userId, const QString &modelId);
    bool isReadingAhead() const { return bool(_ahead); }
    // How many times the blobs were read, ahead or not (for tests and benchmarks).
    int reads() const { return _reads; }
    // Drops the kept vectors (their memory is freed once no search holds
    // them) and forgets a read ahead.
    void clear();

private:
    struct ReadOutcome;
    struct ReadAhead;
    // The worker's read, over a read-only connection of its own.
    static ReadOutcome _readOffThread(const QString &path, const QString &userId, const QString &modelId);
    void _dropKept();
    // Keeps the read ahead's set if `serial` is still the one awaited.
    void _takeReadAhead(quint64 serial);

    QPointer<AppDatabase> _database;
    QString _userId;
    QString _modelId;
    QByteArray _stamp;
    std::optional<BookVectorSet> _vectors;
    std::unique_ptr<ReadAhead> _ahead;
    quint64 _aheadSerial = 0;
    int _reads = 0;
};

#pragma once

#include "features/ai_context/book_vector_set.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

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
class BookVectorCache : public QObject
{
    Q_OBJECT
public:
    explicit BookVectorCache(AppDatabase *database, QObject *parent = nullptr);

    // The user's stored vectors for the model, as
    // BookSearchRagService::decodeVectors reads them; empty without a database.
    BookVectorSet vectors(const QString &userId, const QString &modelId);
    // How many times the blobs were read (for tests and benchmarks).
    int reads() const { return _reads; }
    // Drops the kept vectors (their memory is freed once no search holds them).
    void clear();

private:
    QPointer<AppDatabase> _database;
    QString _userId;
    QString _modelId;
    QByteArray _stamp;
    std::optional<BookVectorSet> _vectors;
    int _reads = 0;
};

#pragma once

#include <QObject>
#include <QString>

class AppDatabase;
class LocalEmbeddingModelManager;

// Keeps one user's book-metadata vectors in step with the library. attach()
// names the database and the user whose library it follows; the embedding
// work itself runs when the embedding providers are configured.
class BookMetadataEmbeddingController : public QObject
{
    Q_OBJECT
public:
    explicit BookMetadataEmbeddingController(LocalEmbeddingModelManager &modelManager, QObject *parent = nullptr);

    void attach(AppDatabase *database, const QString &userId);

    AppDatabase *database() const { return _database; }
    QString userId() const { return _userId; }

signals:
    void changed();

private:
    LocalEmbeddingModelManager &_modelManager;
    AppDatabase *_database = nullptr;
    QString _userId;
};

#include "features/ai_context/book_metadata_embedding_controller.h"

BookMetadataEmbeddingController::BookMetadataEmbeddingController(LocalEmbeddingModelManager &modelManager,
                                                                 QObject *parent)
    : QObject(parent)
    , _modelManager(modelManager)
{
}

void BookMetadataEmbeddingController::attach(AppDatabase *database, const QString &userId)
{
    if (_database == database && _userId == userId)
        return;
    _database = database;
    _userId = userId;
    emit changed();
}

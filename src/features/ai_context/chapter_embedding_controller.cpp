#include "features/ai_context/chapter_embedding_controller.h"

void ChapterEmbeddingController::clear()
{
    setProgress(ChapterEmbeddingStatus::idle, 0, 0, 0);
}

QCoro::Task<> ChapterEmbeddingController::sync(ChapterTalkRequest request, AppDatabase *database, QString userId)
{
    Q_UNUSED(request);
    Q_UNUSED(database);
    Q_UNUSED(userId);
    setProgress(ChapterEmbeddingStatus::failed, 0, 0, 0,
                QStringLiteral("Chapter embedding is not available in this version."));
    co_return;
}

void ChapterEmbeddingController::setProgress(ChapterEmbeddingStatus status, int doneChunks, int totalChunks,
                                             qint64 storedBytes, std::optional<QString> error)
{
    if (status == _status && doneChunks == _doneChunks && totalChunks == _totalChunks
        && storedBytes == _storedBytes && error == _error)
        return;
    _status = status;
    _doneChunks = doneChunks;
    _totalChunks = totalChunks;
    _storedBytes = storedBytes;
    _error = std::move(error);
    emit changed();
}

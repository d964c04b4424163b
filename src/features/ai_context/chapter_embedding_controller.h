#pragma once

#include "features/ai_context/chapter_talk_request.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class AppDatabase;

enum class ChapterEmbeddingStatus { idle, waitingForModel, embedding, ready, failed };

// The embedding state of one chapter: its status, how many of its chunks
// are embedded, their stored size and a failure text. The resource dialog
// shows one per chapter and changed() redraws it.
//
// Embedding runs in the native library with the local model; this build has
// no embedding run yet, so sync() reports that as a failure instead of
// pretending to work, and a controller otherwise stays idle.
class ChapterEmbeddingController : public QObject
{
    Q_OBJECT
public:
    explicit ChapterEmbeddingController(QObject *parent = nullptr) : QObject(parent) {}

    ChapterEmbeddingStatus status() const { return _status; }
    int doneChunks() const { return _doneChunks; }
    int totalChunks() const { return _totalChunks; }
    qint64 storedBytes() const { return _storedBytes; }
    std::optional<QString> error() const { return _error; }

    // Drops what is held in memory and returns to idle.
    void clear();
    // Chunks and embeds the chapter, storing the vectors for the user.
    QCoro::Task<> sync(ChapterTalkRequest request, AppDatabase *database, QString userId);

    // Progress as an embedding run reports it; notifies on a real change.
    void setProgress(ChapterEmbeddingStatus status, int doneChunks, int totalChunks, qint64 storedBytes,
                     std::optional<QString> error = std::nullopt);

signals:
    void changed();

private:
    ChapterEmbeddingStatus _status = ChapterEmbeddingStatus::idle;
    int _doneChunks = 0;
    int _totalChunks = 0;
    qint64 _storedBytes = 0;
    std::optional<QString> _error;
};

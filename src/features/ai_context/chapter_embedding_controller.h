#pragma once

#include "features/ai_context/chapter_chunk.h"
#include "features/ai_context/chapter_talk_request.h"
#include "features/ai_context/resolved_embedding_provider.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVector>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

class AppDatabase;

enum class ChapterEmbeddingStatus { idle, waitingForModel, embedding, ready, failed };

// The embedding state of one chapter: its chunks, the vectors made so far
// (chunk index → vector, all of modelId()), their stored size and a failure
// text. The resource dialog shows one per chapter and changed() redraws it;
// a chapter talk reads chunks and vectors from it.
//
// sync() keeps the vectors in step with the chapter's text: vectors stored
// for the same book, chapter, text, model and user are reused (per chunk,
// by the chunk's text hash), the rest are embedded one at a time and stored.
// A sync whose signature (book, chapter, text, model, user) is no longer
// current stops at its next chunk and changes nothing.
class ChapterEmbeddingController : public QObject
{
    Q_OBJECT
public:
    // What the provider source answers: the resolved provider (none when the
    // configured choice cannot be used now) and the configured provider's
    // name, which stands for the model id when nothing resolves.
    struct ProviderChoice
    {
        std::optional<ResolvedEmbeddingProvider> resolved;
        QString configuredName;
    };
    using ProviderSource = std::function<QCoro::Task<ProviderChoice>()>;

    static constexpr int chunksBetweenPauses = 4;

    // Without a source every sync waits for a model.
    explicit ChapterEmbeddingController(QObject *parent = nullptr);
    explicit ChapterEmbeddingController(ProviderSource providers, QObject *parent = nullptr);

    ChapterEmbeddingStatus status() const { return _status; }
    int doneChunks() const { return _doneChunks; }
    int totalChunks() const { return _totalChunks; }
    qint64 storedBytes() const { return _storedBytes; }
    std::optional<QString> error() const { return _error; }
    bool isRunning() const { return _running; }
    QList<ChapterChunk> chunks() const { return _chunks; }
    QMap<int, QVector<double>> vectors() const { return _vectors; }
    // The model id of the last sync's vectors; empty before any.
    QString modelId() const { return _modelId; }
    QString lastSignature() const { return _lastSignature; }

    // The pause after every fourth newly embedded chunk (350 ms), which keeps
    // a long chapter from hogging the provider.
    void setChunkPause(std::chrono::milliseconds pause) { _chunkPause = pause; }

    // Drops what is held in memory and returns to idle.
    void clear();
    // Chunks and embeds the chapter, storing the vectors for the user.
    QCoro::Task<> sync(ChapterTalkRequest request, AppDatabase *database, QString userId);

    // Progress as an embedding run reports it; notifies on a real change.
    void setProgress(ChapterEmbeddingStatus status, int doneChunks, int totalChunks, qint64 storedBytes,
                     std::optional<QString> error = std::nullopt);

    // The stored row's id: SHA-256 hex of the parts joined with "::".
    static QString rowId(const QString &bookUuid, const QString &chapterPath, const QString &userId,
                         const QString &modelId, const QString &contentHash, int chunkIndex,
                         const QString &chunkTextHash);

signals:
    void changed();

private:
    // Steps after the signature check: reuse stored rows, embed the rest.
    QCoro::Task<> _run(ChapterTalkRequest request, AppDatabase *database, QString userId, quint64 generation,
                       ResolvedEmbeddingProvider resolved, QString contentHash);

    ProviderSource _providers;
    std::chrono::milliseconds _chunkPause{350};

    ChapterEmbeddingStatus _status = ChapterEmbeddingStatus::idle;
    int _doneChunks = 0;
    int _totalChunks = 0;
    qint64 _storedBytes = 0;
    std::optional<QString> _error;
    bool _running = false;
    quint64 _generation = 0; // bumped by every sync that takes over, and by clear()
    QString _lastSignature;
    QString _modelId;
    QList<ChapterChunk> _chunks;
    QMap<int, QVector<double>> _vectors;
};

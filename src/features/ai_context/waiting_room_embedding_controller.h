#pragma once

#include "features/ai_context/ai_context_annotation_item.h"
#include "features/ai_context/resolved_embedding_provider.h"

#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

class AppDatabase;
class TimerSource;
class WindowServices;

enum class WaitingRoomEmbeddingStatus { idle, waitingForModel, embedding, ready, failed };

// Keeps the vectors of the annotations in the waiting room stored, so that
// the library chat can rank them at once, and counts what is stored for the
// chat panel: annotations and chunks done of those needed, and the bytes of
// the stored vectors.
//
// sync() is called with the room's items whenever the room changes. A sync is
// named by its signature (the items' ids and texts); one for the selection
// already synced (ready) or already running does nothing. A sync for another
// selection takes over: the older one stops before its next batch and
// changes no count, so the counts always belong to the room as it is. Rows
// already written stay and are found again by the next sync.
//
// idle (nothing selected) → embedding → ready | failed; waitingForModel when
// no provider can be used now (the next change of the room tries again).
class WaitingRoomEmbeddingController : public QObject
{
    Q_OBJECT
public:
    // The resolved provider of the window's choice (the local model loaded
    // first when chosen), or none.
    using ProviderSource = std::function<QCoro::Task<std::optional<ResolvedEmbeddingProvider>>()>;

    static constexpr int batchSize = 4;

    WaitingRoomEmbeddingController(ProviderSource providers, TimerSource &timers, QObject *parent = nullptr);
    // One for the window's embedding choice and timers (the library chat
    // panel's), a child of parent.
    static WaitingRoomEmbeddingController *forWindow(WindowServices &window, QObject *parent);

    WaitingRoomEmbeddingStatus status() const { return _status; }
    int embeddedAnnotations() const { return _embeddedAnnotations; }
    int totalAnnotations() const { return _totalAnnotations; }
    int embeddedChunks() const { return _embeddedChunks; }
    int totalChunks() const { return _totalChunks; }
    qint64 storedVectorBytes() const { return _storedVectorBytes; }
    bool isRunning() const { return _running; }
    QString lastSignature() const { return _lastSignature; }
    // Embedded chunks of total chunks, 0..1; 0 without chunks.
    double progress() const;

    // The pause between batches (350 ms): online providers are not flooded.
    void setBatchPause(std::chrono::milliseconds pause) { _batchPause = pause; }

    QCoro::Task<> sync(QList<AIContextAnnotationItem> items, AppDatabase *database);

    static QString signatureOf(const QList<AIContextAnnotationItem> &items);

    // "<n> B" below 1024, else kilobytes with one decimal and " KB" below
    // 1024 KB, else megabytes with two decimals and " MB".
    static QString formatBytes(qint64 bytes);

signals:
    void changed();

private:
    QCoro::Task<> _run(QList<AIContextAnnotationItem> items, AppDatabase *database, ResolvedEmbeddingProvider resolved,
                       quint64 generation);

    ProviderSource _providers;
    TimerSource &_timers;
    std::chrono::milliseconds _batchPause{350};

    WaitingRoomEmbeddingStatus _status = WaitingRoomEmbeddingStatus::idle;
    int _embeddedAnnotations = 0;
    int _totalAnnotations = 0;
    int _embeddedChunks = 0;
    int _totalChunks = 0;
    qint64 _storedVectorBytes = 0;
    bool _running = false;
    QString _lastSignature;
    quint64 _generation = 0; // bumped by every sync that takes over
};

#pragma once

#include "core/database/tables/book.h"
#include "core/utils/timer_source.h"
#include "features/ai_context/embedding_config.h"
#include "features/ai_context/local_embedding_model_manager.h"
#include "features/ai_context/resolved_embedding_provider.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AppDatabase;
template <class T>
class WatchedQuery;

enum class BookMetadataEmbeddingStatus { idle, waitingForModel, embedding, ready, failed };

// Keeps one vector of every imported book's metadata text in
// book_metadata_embeddings, for the library's natural-language search.
//
// attach() names the database and the user; the controller then follows the
// user's book list (watchAllBooks) and syncs 800 ms after its last change,
// when the local model becomes ready, and on every search (ensureEmbedded).
// One sync runs at a time: a change that arrives meanwhile causes exactly one
// more sync after it. A sync is named by its signature (configured provider
// and model name, then each book's uuid and text hash); a sync with the
// signature of the last one does nothing once it ended ready. It embeds only
// the books with no row for their current text and model (one at a time, a
// pause after every fourth), and deletes a re-embedded book's older rows.
// Which rows exist is read in one pass over the table (book uuids and
// content hashes, no vectors) and compared in memory; a book with no older
// rows in that read is stored without the delete.
//
// idle (no books) → embedding → ready | failed; waitingForModel while no
// provider can be used (the same books sync again later).
class BookMetadataEmbeddingController : public QObject
{
    Q_OBJECT
public:
    using ProviderSource = std::function<QCoro::Task<std::optional<ResolvedEmbeddingProvider>>()>;

    struct Dependencies
    {
        // The resolved provider of the window's choice (the local model
        // loaded first when chosen), or none.
        ProviderSource providers;
        // The configured choice, which names a sync even when it cannot be
        // resolved.
        std::function<EmbeddingConfig()> config;
        // The debounce and the pause between batches; the event loop's
        // timers when none is given.
        TimerSource *timers = nullptr;
    };

    static constexpr int batchSize = 4;

    // Without dependencies every sync waits for a model.
    explicit BookMetadataEmbeddingController(LocalEmbeddingModelManager &modelManager, QObject *parent = nullptr);
    BookMetadataEmbeddingController(LocalEmbeddingModelManager &modelManager, Dependencies dependencies,
                                    QObject *parent = nullptr);
    ~BookMetadataEmbeddingController() override;

    // Follows the user's books in database; nothing when both are the ones
    // already attached.
    void attach(AppDatabase *database, const QString &userId);
    // Completes once the given books' vectors are current: waits for a
    // running sync, then syncs the books whose import status is empty.
    QCoro::Task<> ensureEmbedded(std::vector<Book> books);
    // Stops following the library and the model manager.
    void dispose();

    AppDatabase *database() const { return _database; }
    QString userId() const { return _userId; }
    BookMetadataEmbeddingStatus status() const { return _status; }
    // What made the last sync fail (status failed); empty otherwise.
    QString lastFailure() const { return _lastFailure; }
    int embeddedCount() const { return _embeddedCount; }
    bool isRunning() const { return _running; }
    QString lastSignature() const { return _lastSignature; }

    void setDebounce(std::chrono::milliseconds delay) { _debounce = delay; }
    void setBatchPause(std::chrono::milliseconds pause) { _batchPause = pause; }

    // SHA-256 hex of book uuid, user id ("null" when missing), model id and
    // content hash joined with "::".
    static QString rowId(const QString &bookUuid, const QString &userId, const QString &modelId,
                         const QString &contentHash);

signals:
    void changed();
    // A sync that was running has ended (whatever its outcome).
    void syncFinished();

private:
    void _onBooksChanged(const std::vector<Book> &books);
    void _onModelStatusChanged();
    QCoro::Task<> _startSync();
    QCoro::Task<> _sync(std::vector<Book> books);
    void _finishSync();
    TimerSource &_timerSource();

    LocalEmbeddingModelManager &_modelManager;
    Dependencies _deps;
    std::unique_ptr<SystemTimerSource> _ownTimers;
    std::chrono::milliseconds _debounce{800};
    std::chrono::milliseconds _batchPause{350};

    AppDatabase *_database = nullptr;
    QString _userId;
    std::unique_ptr<WatchedQuery<std::vector<Book>>> _bookSubscription;
    std::unique_ptr<TimerSource::Handle> _debounceTimer;
    QMetaObject::Connection _modelConnection;
    LocalEmbeddingModelManager::Status _modelStatus;
    std::vector<Book> _latestBooks;
    bool _running = false;
    bool _syncLoopActive = false;
    bool _resyncPending = false;
    QString _lastSignature;
    BookMetadataEmbeddingStatus _status = BookMetadataEmbeddingStatus::idle;
    QString _lastFailure;
    int _embeddedCount = 0;
};

/*
 * Keeps a stored embedding vector for the metadata text of the attached library's imported books.
 * A changed book list starts a debounce timer; when it fires, or when the model becomes ready,
 * _startSync runs _sync and repeats it for requests that came in meanwhile, while ensureEmbedded
 * calls _sync directly. _sync compares text hashes with the stored ones, embeds what is missing
 * and saves it. _running admits one sync at a time, and after each await in _sync the code checks
 * that the object still exists before touching its members.
 */
#include "features/ai_context/book_metadata_embedding_controller.h"

#include "core/database/app_database.h"
#include "core/database/watched_query.h"
#include "core/utils/timer_wait.h"
#include "features/ai_context/book_metadata_rag_service.h"
#include "features/ai_context/embedding_provider.h"
#include "features/ai_context/embedding_vectors.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QStringList>

#include <qcoro/qcorosignal.h>

#include <stdexcept>

namespace {

// A book whose vector for its current text and the model is missing.
struct BookMetadataEmbeddingJob
{
    Book book;
    QString text;
    QString contentHash;
    // Rows of the book for other texts were found, to be deleted once the
    // new one is stored.
    bool hasOlderRows = false;
};

std::vector<Book> importedBooksOf(const std::vector<Book> &books)
{
    std::vector<Book> imported;
    for (const Book &book : books) {
        if (!book.importStatus)
            imported.push_back(book);
    }
    return imported;
}

} // namespace

BookMetadataEmbeddingController::BookMetadataEmbeddingController(LocalEmbeddingModelManager &modelManager,
                                                                 QObject *parent)
    : BookMetadataEmbeddingController(modelManager, Dependencies{}, parent)
{
}

// The current status is taken first, so a manager that is ready from the start is not mistaken
// later for one that just became ready.
BookMetadataEmbeddingController::BookMetadataEmbeddingController(LocalEmbeddingModelManager &modelManager,
                                                                 Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , _modelManager(modelManager)
    , _deps(std::move(dependencies))
    , _modelStatus(modelManager.status())
{
    _modelConnection = connect(&_modelManager, &LocalEmbeddingModelManager::changed, this,
                               &BookMetadataEmbeddingController::_onModelStatusChanged);
}

BookMetadataEmbeddingController::~BookMetadataEmbeddingController()
{
    dispose();
}

TimerSource &BookMetadataEmbeddingController::_timerSource()
{
    if (_deps.timers)
        return *_deps.timers;
    if (!_ownTimers)
        _ownTimers = std::make_unique<SystemTimerSource>();
    return *_ownTimers;
}

// Stops what starts new syncs but not one already running, which goes on until it ends or finds
// the object gone. It can be called more than once, as the destructor calls it too.
void BookMetadataEmbeddingController::dispose()
{
    _debounceTimer.reset();
    _bookSubscription.reset();
    if (_modelConnection)
        disconnect(_modelConnection);
    _modelConnection = {};
}

QString BookMetadataEmbeddingController::rowId(const QString &bookUuid, const QString &userId, const QString &modelId,
                                               const QString &contentHash)
{
    const QString owner = userId.isEmpty() ? QStringLiteral("null") : userId;
    const QStringList parts{bookUuid, owner, modelId, contentHash};
    return QString::fromLatin1(
        QCryptographicHash::hash(parts.join(QStringLiteral("::")).toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Attaching the same pair again keeps the running subscription. A sync under way is not stopped
// here; it compares _database with the pointer it began with and gives up when it sees another
// one.
void BookMetadataEmbeddingController::attach(AppDatabase *database, const QString &userId)
{
    if (_database == database && _userId == userId)
        return;
    _database = database;
    _userId = userId;
    _bookSubscription.reset();
    if (_database && !_userId.isEmpty()) {
        _bookSubscription = _database->watchAllBooks(_userId);
        _bookSubscription->listen(this, [this](const std::vector<Book> &books) { _onBooksChanged(books); });
    }
    emit changed();
}

// The list is saved before the timer starts, since _startSync reads _latestBooks when it fires: a
// burst of changes is synced from its last list.
void BookMetadataEmbeddingController::_onBooksChanged(const std::vector<Book> &books)
{
    _latestBooks = importedBooksOf(books);
    QPointer<BookMetadataEmbeddingController> self(this);
    _debounceTimer = _timerSource().startSingleShot(_debounce, [self] {
        if (self)
            self->_startSync();
    });
}

// Reacts only to the change to ready. Books met earlier by a sync that ended in waitingForModel
// are taken up here, without waiting for the next change of the list.
void BookMetadataEmbeddingController::_onModelStatusChanged()
{
    const LocalEmbeddingModelManager::Status status = _modelManager.status();
    const bool becameReady =
        status == LocalEmbeddingModelManager::Status::ready && _modelStatus != LocalEmbeddingModelManager::Status::ready;
    _modelStatus = status;
    if (becameReady && !_latestBooks.empty())
        _startSync();
}

// While the loop is active a new request just sets _resyncPending, so five changes during one pass
// lead to a single further pass over the newest list.
QCoro::Task<> BookMetadataEmbeddingController::_startSync()
{
    if (_running || _syncLoopActive) {
        _resyncPending = true;
        co_return;
    }
    QPointer<BookMetadataEmbeddingController> self(this);
    _syncLoopActive = true;
    _resyncPending = false;
    do {
        _resyncPending = false;
        const std::vector<Book> books = _latestBooks;
        QCoro::Task<> syncing = _sync(books);
        co_await syncing;
        if (!self)
            co_return;
    } while (_resyncPending);
    _syncLoopActive = false;
}

// The wait is a loop because one syncFinished can wake several callers, and the first of them may
// have started its own sync. Completion does not mean success: _sync catches std::exception and
// reports it through _status and _lastFailure.
QCoro::Task<> BookMetadataEmbeddingController::ensureEmbedded(std::vector<Book> books)
{
    QPointer<BookMetadataEmbeddingController> self(this);
    while (self && _running)
        co_await qCoro(this, &BookMetadataEmbeddingController::syncFinished);
    if (!self)
        co_return;
    const std::vector<Book> imported = importedBooksOf(books);
    QCoro::Task<> syncing = _sync(imported);
    co_await syncing;
}

// _running is cleared before the signals, as syncFinished resumes the callers waiting in
// ensureEmbedded and they test it again.
void BookMetadataEmbeddingController::_finishSync()
{
    _running = false;
    emit changed();
    emit syncFinished();
}

QCoro::Task<> BookMetadataEmbeddingController::_sync(std::vector<Book> books)
{
    QPointer<BookMetadataEmbeddingController> self(this);
    AppDatabase *database = _database;
    if (!database || _userId.isEmpty())
        co_return;

    const EmbeddingConfig config = _deps.config ? _deps.config() : EmbeddingConfig{};
    // A change of provider, model, book set, order or text gives another signature; an unchanged
    // one after a complete run spares the provider and the database.
    QStringList signatureParts{EmbeddingProviders::name(config.provider), config.modelName};
    std::vector<BookMetadataEmbeddingJob> prepared;
    prepared.reserve(books.size());
    for (const Book &book : books) {
        const QString text = BookMetadataRagService::embeddingTextForBook(book);
        const QString hash = EmbeddingVectors::contentHash(text);
        signatureParts << book.uuid + QLatin1Char('|') + hash;
        prepared.push_back({book, text, hash});
    }
    const QString signature = signatureParts.join(QStringLiteral("::"));
    // No await lies between the start of the method and the setting of _running below, so on one
    // thread two calls cannot both get past this test.
    if (_running)
        co_return;
    // _lastSignature is stored before the embedding begins, so equality alone does not prove the
    // work was done. The status test lets a failed run be repeated with unchanged books.
    if (signature == _lastSignature && _status == BookMetadataEmbeddingStatus::ready)
        co_return;
    if (books.empty()) {
        _lastSignature = signature;
        _status = BookMetadataEmbeddingStatus::idle;
        _embeddedCount = 0;
        emit changed();
        co_return;
    }

    // Running from here on, the provider's resolution included, so that no
    // second sync starts while this one waits for the model.
    _running = true;
    // Each return below has to call _finishSync unless the object is gone; otherwise _running
    // stays set, later syncs return at once and ensureEmbedded keeps waiting.
    std::optional<ResolvedEmbeddingProvider> resolved;
    QString failure;
    if (_deps.providers) {
        try {
            QCoro::Task<std::optional<ResolvedEmbeddingProvider>> resolving = _deps.providers();
            resolved = co_await resolving;
        } catch (const std::exception &error) {
            failure = QString::fromUtf8(error.what());
        }
    }
    if (!self)
        co_return;
    if (_database != database) {
        // Attached to another library meanwhile; its own sync follows.
        _finishSync();
        co_return;
    }
    if (!failure.isNull())
        qWarning().noquote() << QStringLiteral("Book metadata embedding provider could not be resolved: ") + failure;
    // A resolution that threw also ends here, since it leaves resolved empty: it is logged, but
    // the status says waiting, not failed.
    if (!resolved || !resolved->provider) {
        // The last signature stays, so these books sync again later.
        _status = BookMetadataEmbeddingStatus::waitingForModel;
        _finishSync();
        co_return;
    }

    _lastSignature = signature;
    _status = BookMetadataEmbeddingStatus::embedding;
    _lastFailure.clear();
    _embeddedCount = 0;
    emit changed();

    const QString modelId = resolved->modelId;
    std::shared_ptr<TextEmbeddingProvider> provider = resolved->provider;
    try {
        // The stored hashes are read once per owner (every book of a library
        // has the same one), never once per book: without an index on the
        // identity each lookup would walk the whole table.
        QHash<QString, QHash<QString, QSet<QString>>> storedByOwner;
        std::vector<BookMetadataEmbeddingJob> jobs;
        for (const BookMetadataEmbeddingJob &job : prepared) {
            auto owner = storedByOwner.find(job.book.userId);
            if (owner == storedByOwner.end())
                owner = storedByOwner.insert(job.book.userId,
                                             database->getBookMetadataEmbeddingHashes(job.book.userId, modelId));
            const auto stored = owner->constFind(job.book.uuid);
            if (stored != owner->constEnd() && stored->contains(job.contentHash)) {
                // Stored books count at once, so the progress covers the whole library: with 97 of
                // 100 stored it starts at 97.
                ++_embeddedCount;
                continue;
            }
            jobs.push_back(job);
            jobs.back().hasOlderRows = stored != owner->constEnd() && !stored->isEmpty();
        }
        emit changed();

        for (size_t start = 0; start < jobs.size(); start += batchSize) {
            const size_t end = std::min(start + size_t(batchSize), jobs.size());
            for (size_t j = start; j < end; ++j) {
                const BookMetadataEmbeddingJob &job = jobs[j];
                QCoro::Task<QVector<double>> embedding = provider->embedDocument(job.text);
                const QVector<double> vector = co_await embedding;
                if (!self)
                    co_return;
                // Checked before the pointer is used again, as a detached database may be gone.
                // The exception sends the run to the failed status, unlike the quiet end for a
                // switch during the provider's resolution.
                if (_database != database)
                    throw std::runtime_error("the library was detached during the sync");
                const QDateTime now = QDateTime::currentDateTimeUtc();
                BookMetadataEmbedding row;
                row.id = rowId(job.book.uuid, job.book.userId, modelId, job.contentHash);
                row.bookUuid = job.book.uuid;
                row.userId = job.book.userId;
                row.modelId = modelId;
                row.contentHash = job.contentHash;
                row.dimension = vector.size();
                row.embedding = EmbeddingVectors::vectorToBytes(vector);
                row.createdAt = now;
                row.updatedAt = now;
                // Saved book by book, and before older rows are deleted. A run that breaks off
                // keeps what it has embedded, and an upsert that throws leaves the book's older
                // rows in place.
                database->upsertBookMetadataEmbedding(row);
                // The delete walks the whole table too, so a new book (the
                // whole library on a first sync) skips it.
                if (job.hasOlderRows)
                    database->deleteStaleBookMetadataEmbeddings(job.book.uuid, job.book.userId, modelId,
                                                                job.contentHash);
                ++_embeddedCount;
                emit changed();
            }
            // The pause lies between batches, not after the last: 25 jobs with a batchSize of 10
            // would pause twice. A zero _batchPause skips it.
            if (end < jobs.size() && _batchPause.count() > 0) {
                const std::chrono::milliseconds pause = _batchPause;
                QCoro::Task<> pausing = TimerWait::pause(_timerSource(), pause);
                co_await pausing;
                if (!self)
                    co_return;
            }
        }
        _status = BookMetadataEmbeddingStatus::ready;
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;
    if (!failure.isNull()) {
        _status = BookMetadataEmbeddingStatus::failed;
        _lastFailure = failure;
        qWarning().noquote() << QStringLiteral("Book metadata embedding sync failed: ") + failure;
    }
    _finishSync();
}

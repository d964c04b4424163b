/*
 * Finds, checks and downloads the local model file and reports each change of state through
 * changed(). init settles the first state from the file on disk; startDownload awaits init, takes
 * the lock file, runs the transfer and turns every std::exception into the failed state. The
 * transfer writes to a partial file, which gets the model's name only after passing the same check
 * that init uses. The coroutines may outlive the manager, so after a wait on the lock or the
 * network they look at a QPointer before they touch a member again.
 */
#include "features/ai_context/local_embedding_model_manager.h"

#include "core/network/ai_endpoints.h"
#include "core/network/http_client.h"
#include "core/network/network_http_client.h"
#include "core/utils/gguf_header_reader.h"
#include "features/ai_context/embedding_http.h"
#include "native_bridge/native_bridge.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QPointer>

#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <stdexcept>

const QString LocalEmbeddingModelManager::modelFileName = QStringLiteral("nomic-embed-text-v1.5.Q4_K_M.gguf");
const QString LocalEmbeddingModelManager::modelHubPath =
    QStringLiteral("/nomic-ai/nomic-embed-text-v1.5-GGUF/resolve/main/nomic-embed-text-v1.5.Q4_K_M.gguf");
const QString LocalEmbeddingModelManager::invalidModelMessage =
    QStringLiteral("Downloaded model file is not a valid embedding model.");

namespace {

// A large file arrives over minutes; the client's time-out is per stall.
constexpr std::chrono::milliseconds kDownloadStallTimeout{std::chrono::seconds(60)};

} // namespace

// An empty hubBase selects the default hub. A null http is allowed and stays null until the first
// download needs a client.
LocalEmbeddingModelManager::LocalEmbeddingModelManager(QString supportFolder, const NativeBridge *bridge,
                                                       std::shared_ptr<HttpClient> http, QString hubBase,
                                                       QObject *parent)
    : QObject(parent)
    , _supportFolder(std::move(supportFolder))
    , _bridge(bridge)
    , _http(std::move(http))
    , _hubBase(hubBase.isEmpty() ? AiEndpoints::defaultModelHubBase : std::move(hubBase))
{
}

LocalEmbeddingModelManager::~LocalEmbeddingModelManager() = default;

QString LocalEmbeddingModelManager::_modelFilePath() const
{
    if (!_modelFileOverride.isEmpty())
        return _modelFileOverride;
    return QDir(_supportFolder).filePath(QStringLiteral("embedding_models/") + modelFileName);
}

// Returns the first problem found, in the order open, length, GGUF version, architecture, room for
// the tensors. Only GgufFormatError is turned into text; any other exception reaches the caller.
QString LocalEmbeddingModelManager::checkModelFile(const QString &path, std::optional<qint64> announcedLength)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot open ") + path;
    const qint64 length = file.size();
    // A negative announced length counts as unknown, so -1 skips this comparison just as nullopt
    // does.
    if (announcedLength && *announcedLength >= 0 && length != *announcedLength)
        return QStringLiteral("%1 bytes instead of the announced %2").arg(length).arg(*announcedLength);
    try {
        const GgufHeader header = GgufHeaderReader::read(file);
        if (header.version != 3)
            return QStringLiteral("GGUF version %1").arg(header.version);
        const QString architecture = header.stringValue(QStringLiteral("general.architecture")).value_or(QString());
        if (architecture != QLatin1String("nomic-bert"))
            return QStringLiteral("architecture \"%1\"").arg(architecture);
        // A file that was cut short can still have a complete header. This catches it even when no
        // announced length is given, as in init.
        if (quint64(length) < header.requiredLength)
            return QStringLiteral("%1 bytes, the tensors need %2").arg(length).arg(header.requiredLength);
    } catch (const GgufFormatError &error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

// Expects a path that has already passed checkModelFile. Both byte counts take the file's real
// size, so downloadProgress gives 1; a size of 0 falls back to the expected total to keep the
// divisor positive.
void LocalEmbeddingModelManager::_setReady(const QString &path)
{
    _modelPath = path;
    const qint64 length = QFileInfo(path).size();
    _downloadedBytes = length;
    _totalBytes = length > 0 ? length : expectedModelBytes;
    _status = Status::ready;
    _lastError.reset();
    emit changed();
}

QCoro::Task<> LocalEmbeddingModelManager::init()
{
    if (_initialized)
        co_return;
    // Set before the work starts and never reset, so the file is examined once per manager.
    // Nothing below suspends, so no other call can see a half-finished init.
    _initialized = true;
    const QString path = _modelFilePath();
    // The path is set even if no file is there: modelPath() having a value does not mean the model
    // is ready, so callers must look at status() too.
    _modelPath = path;
    // Only a bridge that has finished initialising and is still not available counts as
    // unavailable. With no bridge, or one not yet initialised, the file alone decides.
    if (_bridge && _bridge->isInitialized() && !_bridge->isAvailable()) {
        _status = Status::unavailable;
        emit changed();
        co_return;
    }
    if (QFileInfo(path).isFile()) {
        const QString problem = checkModelFile(path);
        if (problem.isEmpty()) {
            _setReady(path);
            co_return;
        }
        // A broken file would make every embedding fail and block a new
        // download: it goes.
        qWarning().noquote() << QStringLiteral("Removing unusable local embedding model %1: %2").arg(path, problem);
        QFile::remove(path);
    }
    _status = Status::notDownloaded;
    emit changed();
}

std::optional<double> LocalEmbeddingModelManager::downloadProgress() const
{
    if (_totalBytes <= 0)
        return std::nullopt;
    // The total may be only the expected size, so more bytes than that can arrive: 90,000,000 of
    // 84,100,000 would be 1.07 and is held at 1.
    return std::clamp(double(_downloadedBytes) / double(_totalBytes), 0.0, 1.0);
}

void LocalEmbeddingModelManager::clearError()
{
    if (!_lastError && _status != Status::failed)
        return;
    _lastError.reset();
    _status = Status::notDownloaded;
    emit changed();
}

QCoro::Task<> LocalEmbeddingModelManager::startDownload()
{
    QPointer<LocalEmbeddingModelManager> self(this);
    co_await init();
    // self is tested first, because reading _status through a destroyed manager would be undefined
    // behaviour.
    if (!self || _status == Status::ready || _status == Status::downloading || _status == Status::unavailable)
        co_return;
    // Nothing suspends between the test above and this line, so a second call during the download
    // finds `downloading` and returns.
    _status = Status::downloading;
    _lastError.reset();
    _downloadedBytes = 0;
    _totalBytes = expectedModelBytes;
    emit changed();

    const QString path = _modelFilePath();
    QString failure;
    try {
        if (!QDir().mkpath(QFileInfo(path).absolutePath()))
            throw std::runtime_error(("Could not create " + QFileInfo(path).absolutePath()).toStdString());
        // The lock lives in the try block, so success, an early return and an exception all
        // release it, and it stays held for the whole transfer and rename.
        QLockFile lock(path + QStringLiteral(".lock"));
        // Only a dead holder makes the lock stale: a download may take long.
        lock.setStaleLockTime(0);
        // tryLock(0) returns at once. A lock held elsewhere leads to another try after 250 ms,
        // while a permission or unknown error would not pass by waiting and ends the download.
        while (!lock.tryLock(0)) {
            if (lock.error() == QLockFile::PermissionError || lock.error() == QLockFile::UnknownError)
                throw std::runtime_error(("Could not lock " + path + QStringLiteral(".lock")).toStdString());
            co_await QCoro::sleepFor(lockPollInterval);
            if (!self)
                co_return;
        }
        // Another window may have finished the model while this one waited.
        if (QFileInfo(path).isFile() && checkModelFile(path).isEmpty()) {
            _setReady(path);
            co_return;
        }
        co_await _download(path);
        // _download also returns normally when the manager was destroyed meanwhile, so its return
        // alone does not mean the model is in place.
        if (!self)
            co_return;
        _setReady(path);
        co_return;
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;
    qWarning().noquote() << QStringLiteral("Failed to download the local embedding model: ") + failure;
    _lastError = failure;
    _status = Status::failed;
    emit changed();
}

// The caller must hold the lock file, since every window uses the same partial name. The partial
// file lies in the model's own folder, which makes the last step a plain rename.
QCoro::Task<> LocalEmbeddingModelManager::_download(QString path)
{
    QPointer<LocalEmbeddingModelManager> self(this);
    const QString partial = path + QStringLiteral(".download");
    // A partial file left by a broken transfer is dropped, not resumed: the new request asks for
    // the whole file.
    if (QFileInfo::exists(partial) && !QFile::remove(partial))
        throw std::runtime_error(("Could not remove " + partial).toStdString());
    if (!_http)
        _http = std::make_shared<NetworkHttpClient>();
    // This copy keeps the client alive in the coroutine frame even if the manager, and _http with
    // it, goes away during a wait.
    std::shared_ptr<HttpClient> http = _http;
    HttpRequest request;
    request.url = QUrl(EmbeddingHttp::trimmedBase(_hubBase) + modelHubPath);
    request.timeout = kDownloadStallTimeout;
    std::unique_ptr<HttpStreamedResponse> response = co_await http->send(request);
    if (!self)
        co_return;
    if (!EmbeddingHttp::isSuccess(response->statusCode()))
        throw std::runtime_error(QStringLiteral("Download returned HTTP %1").arg(response->statusCode()).toStdString());
    const std::optional<qint64> announced = response->head().contentLength;
    // The fallback serves the progress display only; the check after the transfer gets the
    // announced length as the server sent it.
    _totalBytes = announced && *announced > 0 ? *announced : expectedModelBytes;
    emit changed();

    QFile out(partial);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error(("Could not write " + partial + ": " + out.errorString()).toStdString());
    HttpStreamedResponse *stream = response.get();
    while (true) {
        // A broken connection raises here; the response and the file close
        // as the frame unwinds and the partial file waits for the next try.
        const std::optional<QByteArray> chunk = co_await stream->readChunk();
        if (!self) {
            stream->abort();
            co_return;
        }
        if (!chunk)
            break;
        if (out.write(*chunk) != chunk->size())
            throw std::runtime_error(("Could not write " + partial + ": " + out.errorString()).toStdString());
        _downloadedBytes += chunk->size();
        emit changed();
    }
    // Closed before the check, so that checkModelFile, which opens the file anew, sees the bytes
    // that were still buffered.
    out.close();
    if (out.error() != QFileDevice::NoError)
        throw std::runtime_error(("Could not write " + partial + ": " + out.errorString()).toStdString());
    const QString problem = checkModelFile(partial, announced);
    if (!problem.isEmpty()) {
        qWarning().noquote() << QStringLiteral("Rejected downloaded embedding model: ") + problem;
        QFile::remove(partial);
        throw std::runtime_error(invalidModelMessage.toStdString());
    }
    // QFile::rename does not overwrite an existing file, so a file already at the path has to go
    // first. startDownload has found it unusable by then.
    if (QFileInfo::exists(path))
        QFile::remove(path);
    if (!QFile::rename(partial, path))
        throw std::runtime_error(("Could not move the model into " + path).toStdString());
}

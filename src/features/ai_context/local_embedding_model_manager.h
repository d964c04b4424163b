#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

class HttpClient;
class NativeBridge;

// Knows whether the local embedding model file is present in the
// application-support folder ("embedding_models/nomic-embed-text-v1.5.Q4_K_M.gguf")
// and downloads it from the model hub.
//
// States: notDownloaded → (startDownload) downloading → ready | failed;
// failed → downloading (startDownload) or notDownloaded (clearError). ready
// lasts for the window's life. When the window's bridge could not load the
// native library, init reports `unavailable` whatever the file.
//
// The model file reaches native code, so it is checked before it counts:
// at init and before a finished download is moved into place, the file must
// be a GGUF version 3 model of architecture "nomic-bert" long enough for
// every tensor of its table (and, after a download, as long as the server
// announced). A file that fails is deleted.
//
// Windows download on their own but share the folder: a lock file beside the
// model ("….gguf.lock") lets one window download at a time. A window that
// finds it taken shows `downloading` at 0 and polls without blocking; once
// the lock is free it takes a valid model file as ready instead of
// downloading again.
class LocalEmbeddingModelManager : public QObject
{
    Q_OBJECT
public:
    enum class Status { unavailable, notDownloaded, downloading, ready, failed };
    Q_ENUM(Status)

    static constexpr qint64 expectedModelBytes = 84'100'000;
    static const QString modelFileName;
    // The model's path on the hub, after the hub's base URL.
    static const QString modelHubPath;
    static const QString invalidModelMessage;
    static constexpr std::chrono::milliseconds lockPollInterval{250};

    // http: the plain client of the download (a client of its own when
    // none is given); hubBase: where the model hub is.
    explicit LocalEmbeddingModelManager(QString supportFolder, const NativeBridge *bridge = nullptr,
                                        std::shared_ptr<HttpClient> http = {}, QString hubBase = QString(),
                                        QObject *parent = nullptr);
    ~LocalEmbeddingModelManager() override;

    // Before init: use this model file instead of the support folder's
    // (the developer tool's --model-file).
    void setModelFile(const QString &path) { _modelFileOverride = path; }

    // Runs once; later calls return at once.
    QCoro::Task<> init();

    Status status() const { return _status; }
    std::optional<QString> modelPath() const { return _modelPath; }
    qint64 downloadedBytes() const { return _downloadedBytes; }
    qint64 totalBytes() const { return _totalBytes; }
    // Downloaded share of the model file, 0..1; none when the total is not
    // positive.
    std::optional<double> downloadProgress() const;
    // Why the last download failed (none before a failure).
    std::optional<QString> lastError() const { return _lastError; }

    // Fetches the model file into place with progress through changed().
    // Failures end in `failed` with their text; nothing is raised. A model
    // that is ready, downloading or unavailable is left alone.
    QCoro::Task<> startDownload();
    // After a failure: back to notDownloaded without an error.
    void clearError();

    // "" when the file at path is a usable model, else why not.
    // announcedLength: the length the server gave, when it gave one.
    static QString checkModelFile(const QString &path, std::optional<qint64> announcedLength = std::nullopt);

signals:
    void changed();

private:
    QString _modelFilePath() const;
    void _setReady(const QString &path);
    // Streams the model into the ".download" file, checks and renames it.
    // Raises with the failure's text.
    QCoro::Task<> _download(QString path);

    QString _supportFolder;
    const NativeBridge *_bridge;
    std::shared_ptr<HttpClient> _http;
    QString _hubBase;
    QString _modelFileOverride;
    bool _initialized = false;
    Status _status = Status::notDownloaded;
    std::optional<QString> _modelPath;
    qint64 _downloadedBytes = 0;
    qint64 _totalBytes = expectedModelBytes;
    std::optional<QString> _lastError;
};

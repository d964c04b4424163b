#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class NativeBridge;

// Knows whether the local embedding model file is present in the
// application-support folder ("embedding_models/nomic-embed-text-v1.5.Q4_K_M.gguf").
// The model runs inside the native library: when the window's bridge could
// not load it, the status is `unavailable` whatever the file.
class LocalEmbeddingModelManager : public QObject
{
    Q_OBJECT
public:
    enum class Status { unavailable, notDownloaded, downloading, ready, failed };
    Q_ENUM(Status)

    static constexpr qint64 expectedModelBytes = 84'100'000;
    static const QString modelFileName;

    explicit LocalEmbeddingModelManager(QString supportFolder, const NativeBridge *bridge = nullptr,
                                        QObject *parent = nullptr);

    // Runs once; later calls return at once.
    QCoro::Task<> init();

    Status status() const { return _status; }
    std::optional<QString> modelPath() const { return _modelPath; }
    qint64 downloadedBytes() const { return _downloadedBytes; }
    qint64 totalBytes() const { return _totalBytes; }
    // Downloaded share of the model file, 0..1.
    double downloadProgress() const;
    // Why the last download failed (none before a failure).
    std::optional<QString> lastError() const { return _lastError; }

    // Fetches the model file into place with progress through changed().
    // This build has no download source for the model yet: the download
    // fails at once with a message (status failed) and can be retried. A
    // model that is ready, downloading or unavailable is left alone.
    QCoro::Task<> startDownload();

signals:
    void changed();

private:
    QString _supportFolder;
    const NativeBridge *_bridge;
    bool _initialized = false;
    Status _status = Status::notDownloaded;
    std::optional<QString> _modelPath;
    qint64 _downloadedBytes = 0;
    qint64 _totalBytes = expectedModelBytes;
    std::optional<QString> _lastError;
};

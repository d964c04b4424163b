#pragma once

#include "catalogues/aozora/prepared_aozora_html.h"

#include <QByteArray>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

class HttpClient;
template<typename T>
class QPromise;

// External characters ("gaiji") of Aozora works: characters without a code
// point of their own appear as small images whose paths name a shard folder
// and a file ("../../../gaiji/1-85/1-85-25.png"). The service rewrites those
// references to "gaiji/<shard>/<file>", downloads each needed shard archive
// once into a cache and hands the images with the HTML to the engine.
//
// Cache: <root>/<shard>/ holds a shard's images; the shard is complete when
// the empty marker "<root>/<shard>/.complete" exists. A shard is unpacked
// into a temporary folder beside its final one and renamed into place
// before the marker is written, so nobody reads half-written images, and an
// interrupted download leaves no marker (the next preparation fetches the
// shard again and replaces the folder). Complete shards are never fetched
// again. Shard archives come from outside: paths are cleaned below the
// shard's folder, only regular files are written, and an image over 4 MiB
// or a shard over 64 MiB is refused.
//
// One service per window; a shard needed by two preparations at once is
// downloaded once (_downloads). Everything runs on the window's thread
// except the unpacking.
class AozoraGaijiService : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 kMaxImageBytes = qint64(4) * 1024 * 1024;
    static constexpr qint64 kMaxShardBytes = qint64(64) * 1024 * 1024;

    // cacheRoot: "<application support>/aozora_gaiji"; gaijiBaseUrl: where
    // "<shard>.zip" is fetched from.
    AozoraGaijiService(QString cacheRoot, QString gaijiBaseUrl, QObject *parent = nullptr);
    ~AozoraGaijiService() override;

    // A shard's reference: shard "1-85", file "1-85-25.png".
    struct _GaijiRef
    {
        QString shard;
        QString fileName;
        bool operator==(const _GaijiRef &) const = default;
    };

    struct DecodedHtml
    {
        QString text;
        QString charset; // the decoder that read the bytes: "UTF-8", "CP932", an iconv name
    };

    struct NormalizedHtml
    {
        QString html;              // the given text when there is no reference
        QList<_GaijiRef> references; // distinct, in document order
    };

    // None when the bytes or their decoded text hold no "gaiji/"; else
    // prepare() of the decoded text. Raises what prepare() raises.
    QCoro::Task<std::optional<PreparedAozoraHtml>> prepareBytesIfNeeded(QByteArray bytes, HttpClient *client);
    // Rewrites the references, makes sure their shards are in the cache and
    // collects the images. Raises std::runtime_error when a shard cannot be
    // downloaded or unpacked. An image missing after the install is logged
    // and left out.
    QCoro::Task<PreparedAozoraHtml> prepare(QString html, HttpClient *client);

    // The character set a meta element declares in the first 4096 bytes,
    // decoded strictly; when there is none, no decoder knows it or the bytes
    // do not fit it: strict UTF-8, then strict Shift_JIS (CP932).
    static DecodedHtml _decodeHtml(const QByteArray &bytes);
    // Recognises the img references and rewrites their src values in place;
    // every other character of the text stays as it is.
    static NormalizedHtml _normalizeGaijiSources(const QString &html);
    // The reference a src value names, when it names one. Logs and answers
    // none for a value with a malformed percent escape.
    static std::optional<_GaijiRef> _referenceOf(const QString &source);

    QString cacheRoot() const { return _cacheRoot; }
    QString gaijiBaseUrl() const { return _gaijiBaseUrl; }
    // Transfer time-out of a shard download (no data for that long fails it).
    void setShardTimeout(std::chrono::milliseconds timeout) { _shardTimeout = timeout; }

    // Answer of one shard download: empty error on success; fetched when
    // the shard was downloaded (not already complete).
    struct ShardOutcome
    {
        QString error;
        bool fetched = false;
    };
    // The running download of the shard, or a new one.
    QFuture<ShardOutcome> _ensureSubfolder(const QString &shard, const QString &root, HttpClient *client);
    // Unpacks a shard archive into its folder below root (temporary folder,
    // rename, marker). Raises std::runtime_error with the reason.
    static void _extractShard(const QByteArray &zipBytes, const QString &shard, const QString &root);
    // Whether "<root>/<shard>/.complete" exists.
    static bool isShardComplete(const QString &root, const QString &shard);

private:
    QCoro::Task<> _download(QString shard, QString root, HttpClient *client,
                            std::shared_ptr<QPromise<ShardOutcome>> promise);
    QCoro::Task<QByteArray> _fetchShard(QString shard, HttpClient *client);

    QString _cacheRoot;
    QString _gaijiBaseUrl;
    std::chrono::milliseconds _shardTimeout{30000};
    QHash<QString, QFuture<ShardOutcome>> _downloads;
};

size_t qHash(const AozoraGaijiService::_GaijiRef &ref, size_t seed = 0);

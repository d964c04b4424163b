#pragma once

#include <QCache>
#include <QFuture>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QString>

// Decoded cover images, shared by the covers of the process (the key is
// the file and the decode width, nothing of a window). Decoding runs on a
// worker thread with QImageReader::setScaledSize, so a large cover file
// never costs its full resolution; concurrent requests for one key share
// one decode. Lives on the GUI thread.
//
// A cover file rewritten in place keeps its old image until evict(path).
class CoverImageCache : public QObject
{
    Q_OBJECT
public:
    static constexpr int kDefaultDecodeWidth = 360;
    // Enough for a screenful of covers at 360 px several times over.
    static constexpr qint64 kDefaultCostLimitBytes = 96ll * 1024 * 1024;

    explicit CoverImageCache(QObject *parent = nullptr);

    // The process's cache (created on first use on the GUI thread).
    static CoverImageCache &shared();

    // The cached image, or a null image; never touches the disk.
    QImage cached(const QString &path, int decodeWidth) const;
    // The image decoded at decodeWidth pixels wide (narrower images keep
    // their width); a null image when the file cannot be decoded (not
    // cached, so a repaired file is read again).
    QFuture<QImage> load(const QString &path, int decodeWidth);
    void evict(const QString &path);
    void clear();

    void setCostLimitBytes(qint64 bytes);
    qint64 costLimitBytes() const { return _images.maxCost(); }
    int count() const { return _images.count(); }

    // Runs on any thread: the file's image at decodeWidth in premultiplied
    // ARGB, or a null image.
    static QImage decode(const QString &path, int decodeWidth);

private:
    static QString _key(const QString &path, int decodeWidth);

    QCache<QString, QImage> _images;
    struct Pending
    {
        quint64 id = 0;
        QFuture<QImage> future;
    };
    QHash<QString, Pending> _pending;
    quint64 _nextId = 1;
};

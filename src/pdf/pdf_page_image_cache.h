#pragma once

#include <QImage>
#include <QList>

#include <optional>

// Rendered page images by (page, pixel width), least recently used dropped
// once their bytes pass the cap.
class PdfPageImageCache
{
public:
    static constexpr qint64 kDefaultCapacityBytes = 104'857'600;

    explicit PdfPageImageCache(qint64 capacityBytes = kDefaultCapacityBytes) : _capacity(capacityBytes) {}

    void insert(int pageNumber, int pixelWidth, const QImage &image);
    // The exact image, marked as just used.
    std::optional<QImage> find(int pageNumber, int pixelWidth);
    // The cached image of the page whose width is nearest; not marked.
    std::optional<QImage> nearest(int pageNumber, int pixelWidth) const;
    bool contains(int pageNumber, int pixelWidth) const;
    void clear();
    qint64 bytes() const { return _bytes; }
    int size() const { return int(_entries.size()); }

private:
    struct Entry
    {
        int pageNumber;
        int pixelWidth;
        QImage image;
    };
    qsizetype _indexOf(int pageNumber, int pixelWidth) const;

    const qint64 _capacity;
    QList<Entry> _entries; // least recently used first
    qint64 _bytes = 0;
};

/*
 * Holds rendered page images up to a byte limit and drops the least recently used first. The order
 * of _entries is the order of use: insert appends, find moves its hit to the end, and eviction
 * takes from the front, while nearest and contains leave the order alone. _bytes has to follow
 * each change to the list, since eviction relies on it.
 */
#include "pdf/pdf_page_image_cache.h"

#include <cstdlib>

qsizetype PdfPageImageCache::_indexOf(int pageNumber, int pixelWidth) const
{
    for (qsizetype i = 0; i < _entries.size(); ++i)
        if (_entries[i].pageNumber == pageNumber && _entries[i].pixelWidth == pixelWidth)
            return i;
    return -1;
}

void PdfPageImageCache::insert(int pageNumber, int pixelWidth, const QImage &image)
{
    if (const qsizetype at = _indexOf(pageNumber, pixelWidth); at >= 0) {
        _bytes -= _entries[at].image.sizeInBytes();
        _entries.removeAt(at);
    }
    _entries.append(Entry{pageNumber, pixelWidth, image});
    _bytes += image.sizeInBytes();
    // The newest image stays even when it alone passes the cap: it is the
    // one on screen.
    while (_bytes > _capacity && _entries.size() > 1) {
        _bytes -= _entries.first().image.sizeInBytes();
        _entries.removeFirst();
    }
}

std::optional<QImage> PdfPageImageCache::find(int pageNumber, int pixelWidth)
{
    const qsizetype at = _indexOf(pageNumber, pixelWidth);
    if (at < 0)
        return std::nullopt;
    _entries.move(at, _entries.size() - 1);
    return _entries.last().image;
}

std::optional<QImage> PdfPageImageCache::nearest(int pageNumber, int pixelWidth) const
{
    const Entry *best = nullptr;
    // On a tie the entry closer to the front wins: with widths 800 and 1200 stored in that order,
    // asking for 1000 gives the 800 image.
    for (const Entry &entry : _entries)
        if (entry.pageNumber == pageNumber
            && (!best || std::abs(entry.pixelWidth - pixelWidth) < std::abs(best->pixelWidth - pixelWidth)))
            best = &entry;
    if (!best)
        return std::nullopt;
    return best->image;
}

bool PdfPageImageCache::contains(int pageNumber, int pixelWidth) const
{
    return _indexOf(pageNumber, pixelWidth) >= 0;
}

void PdfPageImageCache::clear()
{
    _entries.clear();
    _bytes = 0;
}

#pragma once

#include <QByteArray>
#include <QImage>
#include <QSizeF>
#include <QString>

#include <memory>

namespace Poppler {
class Document;
}

// One open PDF document of the PDF engine (poppler): page count, page sizes,
// rendering and page text. Rendering answers a QImage; encoding it is the
// caller's business (on a worker). One engine belongs to one thread at a time;
// a document may be moved to a worker between calls.
class PdfEngine
{
public:
    PdfEngine();
    ~PdfEngine();
    PdfEngine(const PdfEngine &) = delete;
    PdfEngine &operator=(const PdfEngine &) = delete;

    // Opens a file or bytes; false with errorString() when it is no readable
    // PDF. A password-protected document opens locked unless the password fits.
    bool open(const QString &path, const QByteArray &password = {});
    bool openBytes(const QByteArray &bytes, const QByteArray &password = {});
    void close();

    bool isOpen() const { return bool(_document); }
    bool isLocked() const;
    QString errorString() const { return _error; }

    // Pages of the open document (0 when none is open or it is locked).
    int pageCount() const;
    // Page size in points (1/72 inch) as displayed (rotation applied); an
    // empty size for a page that does not exist.
    QSizeF pageSizePoints(int pageIndex) const;
    // Renders the page scaled to pixelWidth pixels wide onto opaque white.
    // The height follows the page's aspect ratio, cut at maxPixelHeight when
    // that is positive. A null image when the page does not exist, its width
    // or height is not positive, or the engine fails.
    QImage renderPage(int pageIndex, int pixelWidth, int maxPixelHeight = 0) const;
    // The page's text in reading order (empty when none).
    QString pageText(int pageIndex) const;

private:
    bool _adopt(std::unique_ptr<Poppler::Document> document, const QByteArray &password);

    std::unique_ptr<Poppler::Document> _document;
    QString _error;
};

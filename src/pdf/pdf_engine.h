#pragma once

#include "pdf/pdf_outline.h"
#include "pdf/pdf_page_text.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <memory>
#include <optional>

namespace Poppler {
class Document;
class Page;
}

// A page as enumeration found it: its size in points (rotation applied) and
// whether the engine could load it.
struct PdfPageSlot
{
    QSizeF size;
    bool readable = false;
    bool operator==(const PdfPageSlot &) const = default;
};

// One open PDF document of the PDF engine (poppler): page count, page sizes,
// rendering and page text. Rendering answers a QImage; encoding it is the
// caller's business (on a worker). One engine belongs to one thread at a time;
// a document may be moved to a worker between calls. Only this folder includes
// poppler headers.
class PdfEngine
{
public:
    // Page enumeration stops here whatever the file claims.
    static constexpr int kMaxPages = 100000;
    // Renders larger than this on a side or in area answer nothing.
    static constexpr int kMaxRenderSide = 16384;
    static constexpr qint64 kMaxRenderPixels = 64000000; // 64 megapixels

    PdfEngine();
    ~PdfEngine();
    PdfEngine(const PdfEngine &) = delete;
    PdfEngine &operator=(const PdfEngine &) = delete;

    // Opens a file or bytes; false with errorString() (the reason, in lower
    // case, to follow "Could not open this PDF: ") when it is no readable PDF. A password-protected document opens locked unless the password fits.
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

    // Tries a typed password on a locked document: its UTF-8 bytes, then its
    // Latin-1 bytes, each as owner and as user password. Answers the bytes
    // that unlocked it (to open further copies with), or nothing.
    std::optional<QByteArray> unlock(const QString &password);
    // The document's title from its information dictionary (empty when none).
    QString title() const;
    // The Producer and Creator entries of the information dictionary, one
    // a line (empty when none): which program set the text.
    QString producer() const;

    // Loads every page once (at most kMaxPages): the pages the document really
    // has. Trailing pages that cannot be loaded are left out; one in the middle
    // is kept as unreadable, with its predecessor's size (612 x 792 without
    // one). Empty when no page can be loaded.
    QList<PdfPageSlot> enumeratePages() const;
    // Whether a render of this size is allowed (positive, within the limits).
    static bool fitsRenderLimits(QSize pixelSize);
    // The rule of enumeratePages over what loading each page gave (its size,
    // or nothing when it could not be loaded).
    static QList<PdfPageSlot> settlePages(const QList<std::optional<QSizeF>> &loaded);
    // Renders the page at exactly pixelSize on the background colour, with or
    // without annotations, as Format_ARGB32_Premultiplied. A null image for a
    // missing page, an empty size, a size above the limits, or a failure.
    QImage render(int pageIndex, QSize pixelSize, const QColor &background, bool annotations);
    // The page text record of a page (1-based number in the record); nothing
    // when the page cannot be loaded.
    std::optional<PdfPageText> loadPageText(int pageIndex) const;
    // The share of the page (0 to 1) that raster pictures cover: near 1 for
    // a scan, 0 for a page of type and drawings. 0 for a missing page or a
    // failure.
    double pictureCoverage(int pageIndex);
    QList<PdfOutlineNode> outline() const;
    QList<PdfLink> links(int pageIndex) const;

private:
    bool _adopt(std::unique_ptr<Poppler::Document> document, const QByteArray &password);
    // The page with a positive size, or null.
    std::unique_ptr<Poppler::Page> _sizedPage(int pageIndex, QSizeF *size) const;

    std::unique_ptr<Poppler::Document> _document;
    QString _error;
};

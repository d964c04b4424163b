/*
 * Wraps one poppler document: open() and openBytes() drop the previous document, then both hand
 * the loaded one to _adopt(), which sets it up or records the error. The page methods check their
 * index against pageCount(), which is 0 with no document or a locked one. That single range check
 * therefore also protects their use of the document pointer.
 */
#include "features/reader/data/services/pdf/pdf_engine.h"

#include <poppler-qt6.h>

#include <QPainter>

#include <cmath>

PdfEngine::PdfEngine() = default;
// Defined here because the header only forward-declares Poppler::Document, and the unique_ptr
// needs the complete type to delete it.
PdfEngine::~PdfEngine() = default;

bool PdfEngine::_adopt(std::unique_ptr<Poppler::Document> document, const QByteArray &password)
{
    if (!document) {
        _error = QStringLiteral("Not a readable PDF document");
        return false;
    }
    // The result of unlock() is not needed: a document that stays locked is still adopted and
    // counts as open, and isLocked() tells the caller that a password is missing.
    if (document->isLocked() && !password.isEmpty())
        document->unlock(password, password);
    document->setRenderHint(Poppler::Document::Antialiasing, true);
    document->setRenderHint(Poppler::Document::TextAntialiasing, true);
    document->setPaperColor(Qt::white);
    _document = std::move(document);
    _error.clear();
    return true;
}

bool PdfEngine::open(const QString &path, const QByteArray &password)
{
    // Closing first means that a failed load leaves no document open, not the previous one.
    close();
    return _adopt(Poppler::Document::load(path, password, password), password);
}

bool PdfEngine::openBytes(const QByteArray &bytes, const QByteArray &password)
{
    close();
    return _adopt(Poppler::Document::loadFromData(bytes, password, password), password);
}

void PdfEngine::close()
{
    _document.reset();
}

bool PdfEngine::isLocked() const
{
    return _document && _document->isLocked();
}

int PdfEngine::pageCount() const
{
    if (!_document || _document->isLocked())
        return 0;
    return std::max(0, _document->numPages());
}

QSizeF PdfEngine::pageSizePoints(int pageIndex) const
{
    if (pageIndex < 0 || pageIndex >= pageCount())
        return {};
    const std::unique_ptr<Poppler::Page> page(_document->page(pageIndex));
    if (!page)
        return {};
    return page->pageSizeF();
}

QImage PdfEngine::renderPage(int pageIndex, int pixelWidth, int maxPixelHeight) const
{
    if (pixelWidth <= 0 || pageIndex < 0 || pageIndex >= pageCount())
        return {};
    const std::unique_ptr<Poppler::Page> page(_document->page(pageIndex));
    if (!page)
        return {};
    const QSizeF size = page->pageSizeF();
    // Written as a negated comparison so that a NaN size is rejected too.
    if (!(size.width() > 0) || !(size.height() > 0))
        return {};
    // The width alone sets the scale: a page of 595 x 842 points at 1190 pixels gives scale 2, 144
    // dpi and a height of 1684. A height limit cuts off the bottom and leaves the scale unchanged.
    const double scale = pixelWidth / size.width(); // pixels per point
    double height = std::round(size.height() * scale);
    if (maxPixelHeight > 0)
        height = std::min(height, double(maxPixelHeight));
    // The cap is applied while the height is still a double, so the conversion to int cannot
    // overflow; a very flat page still gets one row.
    const int pixelHeight = std::max(1, int(std::min(height, 1e6)));
    const double dpi = 72.0 * scale;
    // Only the asked rectangle is rendered, so a cut height allocates no more.
    const QImage rendered = page->renderToImage(dpi, dpi, 0, 0, pixelWidth, pixelHeight);
    if (rendered.isNull())
        return {};
    QImage out(rendered.size(), QImage::Format_ARGB32);
    out.fill(Qt::white);
    QPainter painter(&out);
    painter.drawImage(0, 0, rendered);
    painter.end();
    return out;
}

QString PdfEngine::pageText(int pageIndex) const
{
    if (pageIndex < 0 || pageIndex >= pageCount())
        return {};
    const std::unique_ptr<Poppler::Page> page(_document->page(pageIndex));
    // A null rectangle asks poppler for the text of the whole page.
    return page ? page->text(QRectF()) : QString();
}

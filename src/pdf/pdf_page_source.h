#pragma once

#include "pdf/pdf_page.h"
#include "pdf/pdf_page_text.h"

#include <QColor>
#include <QImage>
#include <QSize>

#include <qcoro/qcorotask.h>

#include <optional>

// What the text cache and text recognition need of an open document: page
// sizes, the wait for a page, its text, its pictures and a render. PdfDocument answers it
// through PdfDocumentPageSource; tests script texts, delays and pages that
// never load.
class PdfPageSource
{
public:
    virtual ~PdfPageSource() = default;

    // The page (size in points, loaded or not), or nothing for a page that
    // does not exist.
    virtual std::optional<PdfPage> page(int pageNumber) const = 0;
    // The page once loaded; nothing when it never will be.
    virtual QCoro::Task<std::optional<PdfPage>> waitUntilLoaded(int pageNumber) = 0;
    virtual QCoro::Task<std::optional<PdfPageText>> loadText(int pageNumber) = 0;
    // The share of the page (0 to 1) that raster pictures cover; 0 when
    // unknown.
    virtual QCoro::Task<double> pictureCoverage(int pageNumber) = 0;
    // A null image when the page cannot be rendered.
    virtual QCoro::Task<QImage> render(int pageNumber, QSize pixelSize, QColor background, bool annotations) = 0;
    // PdfEngine::producer of the document; empty when unknown.
    virtual QString producer() const { return {}; }
};

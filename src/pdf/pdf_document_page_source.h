#pragma once

#include "pdf/pdf_page_source.h"

#include <QPointer>

class PdfDocument;

// An open PdfDocument as a page source. Answers nothing once the document is
// gone.
class PdfDocumentPageSource final : public PdfPageSource
{
public:
    explicit PdfDocumentPageSource(PdfDocument &document);

    std::optional<PdfPage> page(int pageNumber) const override;
    QCoro::Task<std::optional<PdfPage>> waitUntilLoaded(int pageNumber) override;
    QCoro::Task<std::optional<PdfPageText>> loadText(int pageNumber) override;
    QCoro::Task<double> pictureCoverage(int pageNumber) override;
    QCoro::Task<QImage> render(int pageNumber, QSize pixelSize, QColor background, bool annotations) override;
    QString producer() const override;

private:
    QPointer<PdfDocument> _document;
};

#pragma once

#include "pdf/pdf_engine.h"
#include "pdf/pdf_page_source.h"

#include <QList>

// An open PdfEngine as a page source, answered on the calling thread: the
// tool has no worker threads to wait for.
class EnginePageSource final : public PdfPageSource
{
public:
    EnginePageSource(PdfEngine &engine, const QList<PdfPageSlot> &pages);

    std::optional<PdfPage> page(int pageNumber) const override;
    QCoro::Task<std::optional<PdfPage>> waitUntilLoaded(int pageNumber) override;
    QCoro::Task<std::optional<PdfPageText>> loadText(int pageNumber) override;
    QCoro::Task<double> pictureCoverage(int pageNumber) override;
    QCoro::Task<QImage> render(int pageNumber, QSize pixelSize, QColor background, bool annotations) override;
    QString producer() const override { return _engine.producer(); }

private:
    PdfEngine &_engine;
    QList<PdfPageSlot> _pages;
};

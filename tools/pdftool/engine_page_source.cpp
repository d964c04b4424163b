/*
 * Serves pages out of a PDF engine to callers that count from 1, while the engine and the slot
 * list count from 0. Each request goes through page() first, so the engine is asked only for pages
 * that exist and are readable. Nothing here suspends: the coroutines finish with the engine's
 * direct answer.
 */
#include "pdftool/engine_page_source.h"

EnginePageSource::EnginePageSource(PdfEngine &engine, const QList<PdfPageSlot> &pages)
    : _engine(engine)
    , _pages(pages)
{
}

std::optional<PdfPage> EnginePageSource::page(int pageNumber) const
{
    if (pageNumber < 1 || pageNumber > _pages.size())
        return std::nullopt;
    const PdfPageSlot &slot = _pages[pageNumber - 1];
    return PdfPage{pageNumber, slot.size.width(), slot.size.height(), slot.readable, true};
}

QCoro::Task<std::optional<PdfPage>> EnginePageSource::waitUntilLoaded(int pageNumber)
{
    co_return page(pageNumber);
}

QCoro::Task<std::optional<PdfPageText>> EnginePageSource::loadText(int pageNumber)
{
    const std::optional<PdfPage> target = page(pageNumber);
    if (!target)
        co_return std::nullopt;
    // An unreadable page gives an empty text carrying its number, which callers can tell from the
    // nullopt of a page number out of range.
    if (!target->readable) {
        PdfPageText empty;
        empty.pageNumber = pageNumber;
        co_return empty;
    }
    co_return _engine.loadPageText(pageNumber - 1);
}

QCoro::Task<double> EnginePageSource::pictureCoverage(int pageNumber)
{
    const std::optional<PdfPage> target = page(pageNumber);
    if (!target || !target->readable)
        co_return 0.0;
    co_return _engine.pictureCoverage(pageNumber - 1);
}

QCoro::Task<QImage> EnginePageSource::render(int pageNumber, QSize pixelSize, QColor background, bool annotations)
{
    const std::optional<PdfPage> target = page(pageNumber);
    if (!target || !target->readable)
        co_return QImage();
    co_return _engine.render(pageNumber - 1, pixelSize, background, annotations);
}

/*
 * Finds how much of a page its pictures cover by playing the page through a QPainter whose engine
 * only notes rectangles. The device answers QPainter's questions about size and resolution, while
 * the engine follows the current transform and adds each picture's mapped target to one region.
 * Once the painter has ended, that region is cut to the page and its area divided by the page's.
 */
#include "pdf/pdf_picture_coverage.h"

#include <poppler-qt6.h>

#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QRegion>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// A paint engine that draws nothing and notes where pictures land, in
// device points. It claims every feature so that QPainter hands it pictures
// and transforms as they are instead of emulating them.
class PictureRecorder final : public QPaintEngine
{
public:
    PictureRecorder()
        : QPaintEngine(QPaintEngine::AllFeatures)
    {
    }

    QRegion covered;

    bool begin(QPaintDevice *) override { return true; }
    bool end() override { return true; }
    Type type() const override { return QPaintEngine::User; }

    void updateState(const QPaintEngineState &state) override
    {
        // Draw calls carry coordinates from before the transform, so the latest one is kept; an
        // update without this flag leaves it as it was.
        if (state.state() & QPaintEngine::DirtyTransform)
            _transform = state.transform();
    }

    void drawImage(const QRectF &target, const QImage &, const QRectF &, Qt::ImageConversionFlags) override
    {
        _note(target);
    }
    void drawPixmap(const QRectF &target, const QPixmap &, const QRectF &) override { _note(target); }
    void drawTiledPixmap(const QRectF &target, const QPixmap &, const QPointF &) override { _note(target); }
    void drawPath(const QPainterPath &) override {}
    void drawPolygon(const QPointF *, int, PolygonDrawMode) override {}
    void drawPolygon(const QPoint *, int, PolygonDrawMode) override {}

private:
    // Rounds outwards to whole points: a side from 10.2 to 19.5 counts as 10 to 20. A rotated
    // picture counts with its upright bounding box.
    void _note(const QRectF &target) { covered += _transform.mapRect(target).toAlignedRect(); }

    QTransform _transform;
};

// A device of the page's size in points at 72 dpi, painted by the recorder.
class PictureRecorderDevice final : public QPaintDevice
{
public:
    PictureRecorderDevice(int width, int height)
        : _width(width)
        , _height(height)
    {
    }

    PictureRecorder recorder;

    QPaintEngine *paintEngine() const override { return const_cast<PictureRecorder *>(&recorder); }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth: return _width;
        case PdmHeight: return _height;
        case PdmWidthMM: return int(std::lround(_width * 25.4 / 72));
        case PdmHeightMM: return int(std::lround(_height * 25.4 / 72));
        case PdmNumColors: return INT_MAX;
        case PdmDepth: return 32;
        // One device unit is one point only while this matches the 72 passed to renderToPainter.
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY: return 72;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return int(QPaintDevice::devicePixelRatioFScale());
        }
        return 0;
    }

private:
    int _width;
    int _height;
};

} // namespace

double measurePdfPictureCoverage(const Poppler::Page &page)
{
    const QSizeF size = page.pageSizeF();
    const int width = int(std::ceil(size.width()));
    const int height = int(std::ceil(size.height()));
    if (width <= 0 || height <= 0)
        return 0;
    // Declared before the painter, so that it outlives it.
    PictureRecorderDevice device(width, height);
    QPainter painter(&device);
    const bool played = page.renderToPainter(&painter, 72, 72, -1, -1, -1, -1, Poppler::Page::Rotate0,
                                             Poppler::Page::DontSaveAndRestore);
    painter.end();
    if (!played)
        return 0;
    // A region's rectangles do not overlap, so their areas add up: a 300 by 400 picture on a 600
    // by 800 page gives 120000 / 480000 = 0.25.
    const QRegion onPage = device.recorder.covered & QRect(0, 0, width, height);
    double area = 0;
    for (const QRect &rect : onPage)
        area += double(rect.width()) * rect.height();
    return std::clamp(area / (double(width) * height), 0.0, 1.0);
}

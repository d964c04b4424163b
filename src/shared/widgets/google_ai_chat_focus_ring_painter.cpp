/*
 * Paints a rounded ring in a sweep of four colours, over an optional blurred glow of the same
 * sweep. The glow is drawn first into an image of its own, blurred there pixel by pixel and copied
 * under the ring. Rotation turns both together, while each has its own opacity. A ring opacity of
 * zero or less suppresses the glow too.
 */
#include "shared/widgets/google_ai_chat_focus_ring_painter.h"

#include <QConicalGradient>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr double kFocusRingGlowSigma = 4.0;

QConicalGradient focusRingGradient(const QRectF &area, double rotation, double opacity)
{
    // QConicalGradient runs counter-clockwise from its start angle (degrees);
    // the sweep turns clockwise on screen, so mirror the stops.
    QConicalGradient gradient(area.center(), -rotation * 360.0);
    // The first and last colours are equal, so the sweep closes without a seam. The stop at 0.24
    // lands at 0.76, which is 273.6 degrees counter-clockwise, or 86.4 clockwise.
    const std::pair<double, QRgb> stops[] = {
        {0.0, 0x4285F4}, {0.24, 0xEA4335}, {0.5, 0xFBBC05}, {0.76, 0x34A853}, {1.0, 0x4285F4},
    };
    for (const auto &[at, rgb] : stops) {
        QColor color(rgb);
        color.setAlphaF(float(std::clamp(opacity, 0.0, 1.0)));
        gradient.setColorAt(1.0 - at, color);
    }
    return gradient;
}

// Three box blurs in each direction approximate a gaussian of the sigma.
void focusRingBoxBlur(QImage &image, double sigma)
{
    // Three passes of width 2r+1 have the variance of a gaussian of sigma
    // when (2r+1)^2 = 1 + 4 sigma^2.
    const int radius = std::max(1, int(std::lround((std::sqrt(1.0 + 4.0 * sigma * sigma) - 1.0) / 2.0)));
    const int w = image.width();
    const int h = image.height();
    std::vector<QRgb> line(size_t(std::max(w, h)));
    auto pass = [&](bool horizontal) {
        const int outer = horizontal ? h : w;
        const int inner = horizontal ? w : h;
        for (int o = 0; o < outer; ++o) {
            auto px = [&](int i) -> QRgb & {
                return horizontal ? reinterpret_cast<QRgb *>(image.scanLine(o))[i]
                                  : reinterpret_cast<QRgb *>(image.scanLine(i))[o];
            };
            // The pass writes back into the image, so it reads from this copy; otherwise the
            // window would take in pixels already blurred.
            for (int i = 0; i < inner; ++i)
                line[size_t(i)] = px(i);
            int sum[4] = {0, 0, 0, 0};
            auto add = [&](int i, int sign) {
                // Pixels beyond the edge count as transparent while the divisor stays the full
                // window width, so the blur fades out there.
                if (i < 0 || i >= inner)
                    return;
                const QRgb c = line[size_t(i)];
                sum[0] += sign * qAlpha(c);
                sum[1] += sign * qRed(c);
                sum[2] += sign * qGreen(c);
                sum[3] += sign * qBlue(c);
            };
            for (int i = -radius; i <= radius; ++i)
                add(i, 1);
            const int n = 2 * radius + 1;
            // A running sum makes the cost per pixel independent of the radius. With radius 4,
            // pixel 10 averages 6 to 14; then 6 leaves and 15 enters for pixel 11. Averaging the
            // channels separately relies on the premultiplied format, where transparent pixels add
            // no colour.
            for (int i = 0; i < inner; ++i) {
                px(i) = qRgba(sum[1] / n, sum[2] / n, sum[3] / n, sum[0] / n);
                add(i - radius, -1);
                add(i + radius + 1, 1);
            }
        }
    };
    for (int k = 0; k < 3; ++k) {
        pass(true);
        pass(false);
    }
}

} // namespace

GoogleAIChatFocusRingPainter::GoogleAIChatFocusRingPainter(double ringOpacity, double glowOpacity, double rotation)
    : _ringOpacity(ringOpacity)
    , _glowOpacity(glowOpacity)
    , _rotation(rotation)
{
}

bool GoogleAIChatFocusRingPainter::shouldRepaint(const GoogleAIChatFocusRingPainter &old) const
{
    return old._ringOpacity != _ringOpacity || old._glowOpacity != _glowOpacity || old._rotation != _rotation;
}

void GoogleAIChatFocusRingPainter::paint(QPainter &painter, const QSizeF &size) const
{
    if (_ringOpacity <= 0 || size.width() <= 0 || size.height() <= 0)
        return;
    const QRectF rect(QPointF(0, 0), size);
    // The gradient uses only this area's centre, which is the box's own, so ring and glow have the
    // same colour at the same angle.
    const QRectF gradientArea = rect.adjusted(-18, -18, 18, 18);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (_glowOpacity > 0) {
        // The glow is stroked into an image with room for the blur, blurred,
        // then drawn back in place.
        const int margin = int(std::ceil(3 * kFocusRingGlowSigma)) + 4;
        // The margin comes to 16. With sigma 4 the blur radius is 4, so three passes spread 12 px
        // beyond the pen's outer half of 2 px, which still fits.
        const QRectF glowShape = rect.adjusted(-3, -3, 3, 3);
        const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        // In device pixels: a box of 200 by 40 gives 238 by 78, doubled to 476 by 156 at a ratio
        // of 2.
        const QSize imageSize = (glowShape.size() + QSizeF(2 * margin, 2 * margin)).toSize() * dpr;
        QImage glow(imageSize, QImage::Format_ARGB32_Premultiplied);
        glow.setDevicePixelRatio(dpr);
        glow.fill(Qt::transparent);
        {
            // The inner scope ends this painter before the blur touches the image's pixels.
            QPainter glowPainter(&glow);
            glowPainter.setRenderHint(QPainter::Antialiasing);
            const QPointF shift(margin - glowShape.left(), margin - glowShape.top());
            glowPainter.translate(shift);
            QPainterPath path;
            path.addRoundedRect(glowShape, 16, 16);
            glowPainter.setPen(QPen(QBrush(focusRingGradient(gradientArea, _rotation, _glowOpacity)), 4));
            glowPainter.setBrush(Qt::NoBrush);
            glowPainter.drawPath(path);
        }
        // The blur counts device pixels, so sigma grows with the ratio to look the same on every
        // screen.
        focusRingBoxBlur(glow, kFocusRingGlowSigma * dpr);
        painter.drawImage(QPointF(glowShape.left() - margin, glowShape.top() - margin), glow);
    }
    QPainterPath ring;
    // Inset by 1.2, the 2 px pen covers 0.2 to 2.2 px inside the edge, so the ring is not cut off
    // at the box's border.
    ring.addRoundedRect(rect.adjusted(1.2, 1.2, -1.2, -1.2), 13, 13);
    QPen pen(QBrush(focusRingGradient(gradientArea, _rotation, _ringOpacity)), 2);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(ring);
    painter.restore();
}

/*
 * Paints a slim rounded bar in one of two modes, chosen in paintEvent by whether a fraction is
 * held. The constructor and setValue store the fraction and colour, and each paint works from
 * those and from the theme looked up at that moment, so no drawing is cached. Layers go on from
 * back to front: the glows if there is no fraction, then the half-transparent track, then the
 * fill.
 */
#include "features/book_library/presentation/widgets/fancy_progress_bar.h"

#include "core/theme/app_theme.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

FancyProgressBar::FancyProgressBar(std::optional<double> fraction, QColor color, QWidget *parent)
    : QWidget(parent)
    , _fraction(fraction)
    , _color(std::move(color))
{
    setObjectName(QStringLiteral("FancyProgressBar"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(barHeight + 2 * glowMargin);
}

void FancyProgressBar::setValue(std::optional<double> fraction, const QColor &color)
{
    // An unchanged pair schedules no repaint.
    if (fraction == _fraction && color == _color)
        return;
    _fraction = fraction;
    _color = color;
    update();
}

QSize FancyProgressBar::sizeHint() const
{
    return QSize(120, barHeight + 2 * glowMargin);
}

void FancyProgressBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme scheme = AppTheme::of(this).colorScheme;
    const QRectF track(glowMargin, glowMargin, width() - 2.0 * glowMargin, barHeight);
    QPainterPath shape;
    shape.addRoundedRect(track, 3, 3);

    if (!_fraction) {
        // The glows: blurred halos approximated by widening translucent rims.
        const auto glow = [&](QColor color, double blur, double spread) {
            const int steps = 6;
            // Goes from the widest, faintest rim inwards, so the overlapping alphas build up
            // towards the track. For blue (blur 6, spread 0.5) the first rim reaches 3.5 out and
            // the last 1.
            for (int i = steps; i >= 1; --i) {
                const double grow = spread + blur * i / steps / 2;
                QColor c = color;
                c.setAlphaF(color.alphaF() * (1.0 - double(i) / (steps + 1)) / 2.5);
                QPainterPath halo;
                halo.addRoundedRect(track.adjusted(-grow, -grow, grow, grow), 3 + grow, 3 + grow);
                p.fillPath(halo, c);
            }
        };
        QColor blue(0x21, 0x96, 0xF3);
        blue.setAlphaF(0.35);
        QColor purple(0x9C, 0x27, 0xB0);
        purple.setAlphaF(0.20);
        glow(purple, 10, 1);
        glow(blue, 6, 0.5);
    }

    QColor trackColor = scheme.surfaceContainerHighest;
    trackColor.setAlphaF(0.5);
    p.fillPath(shape, trackColor);
    p.save();
    // The fills below are plain rectangles; the clip gives them the track's round ends.
    p.setClipPath(shape);
    if (_fraction) {
        // At a widget width of 120 the track is 114 wide, so 0.25 fills 28.5 and 1.5 is clamped to
        // 114.
        const double fill = std::clamp(*_fraction, 0.0, 1.0) * track.width();
        if (fill > 0) {
            // The gradient spans the fill, not the track, so its right edge has the full colour
            // even at a small fraction.
            QLinearGradient gradient(track.left(), 0, track.left() + fill, 0);
            QColor start = _color;
            start.setAlphaF(0.6 * _color.alphaF());
            gradient.setColorAt(0, start);
            gradient.setColorAt(1, _color);
            p.fillRect(QRectF(track.left(), track.top(), fill, track.height()), gradient);
        }
    } else {
        QLinearGradient gradient(track.left(), 0, track.right(), 0);
        gradient.setColorAt(0, QColor(0x26, 0xC6, 0xDA));
        gradient.setColorAt(0.35, QColor(0x21, 0x96, 0xF3));
        gradient.setColorAt(0.7, QColor(0xAB, 0x47, 0xBC));
        gradient.setColorAt(1, QColor(0x26, 0xC6, 0xDA));
        p.fillRect(track, gradient);
    }
    p.restore();
}

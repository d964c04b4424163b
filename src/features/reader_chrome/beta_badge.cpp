/*
 * Draws a fixed-size rounded badge whose outline, text and faint fill all come from one accent
 * colour. Measuring and painting share _badgeFont, so the text fits the size that sizeHint
 * reports.
 */
#include "features/reader_chrome/beta_badge.h"

#include <QFontMetrics>
#include <QPainter>

BetaBadge::BetaBadge(const QColor &accent, QWidget *parent) : QWidget(parent), _accent(accent)
{
    setObjectName(QStringLiteral("BetaBadge"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QString BetaBadge::text() const
{
    return QStringLiteral("BETA");
}

void BetaBadge::setAccent(const QColor &accent)
{
    if (accent == _accent)
        return;
    _accent = accent;
    // A repaint is enough, since the size does not depend on the colour.
    update();
}

QFont BetaBadge::_badgeFont() const
{
    QFont f = font();
    f.setPixelSize(10);
    f.setWeight(QFont::Bold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    return f;
}

QSize BetaBadge::sizeHint() const
{
    const QFontMetrics metrics(_badgeFont());
    // Leaves 6 pixels on the left and right of the text and 2 above and below.
    return {metrics.horizontalAdvance(text()) + 12, metrics.height() + 4};
}

void BetaBadge::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1-pixel outline on whole pixels inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = _accent;
    fill.setAlphaF(0.15);
    painter.setBrush(fill);
    painter.setPen(QPen(_accent, 1));
    painter.drawRoundedRect(box, 4, 4);
    painter.setFont(_badgeFont());
    painter.setPen(_accent);
    painter.drawText(rect(), Qt::AlignCenter, text());
}

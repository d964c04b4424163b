/*
 * Gives each author search mode its label and a 32 by 32 icon painted on a transparent pixmap. The
 * rag mode ignores the colour passed in and takes its own, which is also available separately.
 */
#include "features/book_library/presentation/author_search_mode.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

QString modeLabel(AuthorSearchMode mode)
{
    switch (mode) {
    case AuthorSearchMode::contains:
        return QStringLiteral("Contains");
    case AuthorSearchMode::exact:
        return QStringLiteral("Exact Match");
    case AuthorSearchMode::rag:
        return QStringLiteral("AI RAG Search");
    }
    // Reached only by a value outside the enum; without a default case, compilers can warn when a
    // new mode lacks a label.
    return QString();
}

QColor ragModeColor()
{
    return QColor(0x9C, 0x27, 0xB0);
}

QIcon modeIcon(AuthorSearchMode mode, const QColor &color)
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink = mode == AuthorSearchMode::rag ? ragModeColor() : color;
    p.setPen(QPen(ink, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    switch (mode) {
    case AuthorSearchMode::contains:
        // A magnifier over a line of text.
        p.drawEllipse(QRectF(6, 6, 14, 14));
        p.drawLine(QPointF(18, 18), QPointF(26, 26));
        break;
    case AuthorSearchMode::exact:
        // An equals sign.
        p.drawLine(QPointF(7, 12), QPointF(25, 12));
        p.drawLine(QPointF(7, 20), QPointF(25, 20));
        break;
    case AuthorSearchMode::rag: {
        // A four-pointed spark.
        QPainterPath spark;
        // Tips lie 13 units from the centre (16, 16), and control points 2 units from it pull the
        // sides inward.
        spark.moveTo(16, 3);
        spark.quadTo(18, 14, 29, 16);
        spark.quadTo(18, 18, 16, 29);
        spark.quadTo(14, 18, 3, 16);
        spark.quadTo(14, 14, 16, 3);
        // The spark is filled, not outlined like the other glyphs.
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        p.drawPath(spark);
        break;
    }
    }
    return QIcon(pixmap);
}

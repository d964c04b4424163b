#pragma once

#include <QColor>
#include <QString>

// A colour at an opacity, as a style sheet writes it: "rgba(r,g,b,a)".
inline QString cssColorWithAlpha(QColor color, double alpha)
{
    color.setAlphaF(alpha);
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(color.alphaF());
}

// The colour as a style sheet writes it, its own alpha kept (0..255).
inline QString cssColor(const QColor &color)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(color.alpha());
}

// The colour with its alpha multiplied by factor (0..1).
inline QColor scaledAlpha(QColor color, double factor)
{
    color.setAlphaF(float(color.alphaF() * factor));
    return color;
}

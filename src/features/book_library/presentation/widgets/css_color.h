#pragma once

#include <QColor>
#include <QString>

// A colour at an opacity, as a style sheet writes it: "rgba(r,g,b,a)".
inline QString cssColorWithAlpha(QColor color, double alpha)
{
    color.setAlphaF(alpha);
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(color.alphaF());
}

#pragma once

#include <QColor>
#include <QString>
#include <QTextCharFormat>

#include <optional>

// The text style of a block or span. Unset members inherit from the
// surrounding text.
struct EpubTextStyle
{
    qreal fontSize = 16;
    QColor color;
    std::optional<QString> fontFamily; // none: the reader's default family
    std::optional<QColor> background;
    std::optional<int> fontWeight;     // 400 or 700; none inherits
    bool italic = false;
    std::optional<bool> underline;     // none inherits
    qreal lineHeight = 1.5;

    bool operator==(const EpubTextStyle &) const = default;
};

#pragma once

#include <QString>

// The reader settings the chapter layout reads (the reader screen owns the
// settings manager; views copy its current values into this at build time).
struct ReaderLayoutSettings
{
    qreal fontSize = 16;       // logical pixels; CSS sizes scale by fontSize / 16
    qreal lineSpacing = 1.5;   // line-height factor
    qreal blockSpacing = 1.0;  // factor of block margins
    QString textAlign = QStringLiteral("default"); // "default", "left", "center", "right", "justify"
    QString fontFamily = QStringLiteral("epub_default"); // "system", "epub_default" or a family
    qreal horizontalPadding = 24;
    qreal verticalPadding = 24;

    bool operator==(const ReaderLayoutSettings &) const = default;
};

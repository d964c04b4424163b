#pragma once

#include "core/theme/reader_theme_palette.h"
#include "layout/builder/reader_layout_settings.h"

#include <QHash>
#include <QSizeF>
#include <QStringList>

// What a build reads from its surroundings: the reading palette, the app
// theme's brightness, the reader settings, the book's font family map, the
// app theme's fallback families and the screen size.
struct EpubBuildContext
{
    ReaderThemePalette palette;
    bool darkAppTheme = false;
    ReaderLayoutSettings settings;
    // CSS family -> family Qt registered for the book's embedded font.
    QHash<QString, QString> fontFamilies;
    // Families tried after the text's own (CJK coverage).
    QStringList fallbackFamilies;
    QSizeF screenSize = QSizeF(1280, 800);

    bool operator==(const EpubBuildContext &) const = default;
};

#pragma once

#include <QColor>
#include <QList>
#include <QString>

// One of the fixed looks of the reading surface, as offered in the reader's
// settings ("light", "dark", "true_dark_red").
struct ReaderThemePreset
{
    QString id;
    QString label;
    // Code point of the preset's glyph in the app's icon font.
    char32_t icon = 0;
    QColor background;
    QColor surface;
    QColor text;
    QColor secondaryText;
    QColor accent;

    bool operator==(const ReaderThemePreset &) const = default;

    static ReaderThemePreset light();
    static ReaderThemePreset dark();
    static ReaderThemePreset trueDarkRed();
    // The presets, in the order the settings show them.
    static QList<ReaderThemePreset> all();
    // The preset with that id; "light" for any other id.
    static ReaderThemePreset byId(const QString &id);
};

/*
 * Holds the colour tables of the reader's fixed looks and finds one by its id. Each call builds
 * its values afresh, so callers own what they get and no state is shared.
 */
#include "core/theme/reader_theme_preset.h"

ReaderThemePreset ReaderThemePreset::light()
{
    // The values are matched to the struct's fields by position, so reordering the fields there
    // means reordering all three tables.
    return {QStringLiteral("light"),        QStringLiteral("Light"),        0xF162,
            QColor::fromRgba(0xFFFFFFFF),   QColor::fromRgba(0xFFF7F9FC),   QColor::fromRgba(0xFF1B1B1F),
            QColor::fromRgba(0xFF5F6368),   QColor::fromRgba(0xFF2196F3)};
}

ReaderThemePreset ReaderThemePreset::dark()
{
    return {QStringLiteral("dark"),         QStringLiteral("Dark"),         0xEF9F,
            QColor::fromRgba(0xFF121318),   QColor::fromRgba(0xFF1C1B20),   QColor::fromRgba(0xFFE6E1E5),
            QColor::fromRgba(0xFFC9C5CA),   QColor::fromRgba(0xFF448AFF)};
}

ReaderThemePreset ReaderThemePreset::trueDarkRed()
{
    return {QStringLiteral("true_dark_red"), QStringLiteral("True Dark(Beta)"), 0xE42F,
            QColor::fromRgba(0xFF000000),    QColor::fromRgba(0xFF080000),      QColor::fromRgba(0xFFFF0000),
            // Secondary text at full red: red on black has no room to fade.
            QColor::fromRgba(0xFFFF0000),    QColor::fromRgba(0xFFFF0000)};
}

QList<ReaderThemePreset> ReaderThemePreset::all()
{
    return {light(), dark(), trueDarkRed()};
}

ReaderThemePreset ReaderThemePreset::byId(const QString &id)
{
    // The ids are compared exactly, case included: "Dark" matches none and ends at the light
    // preset.
    for (const ReaderThemePreset &preset : all()) {
        if (preset.id == id)
            return preset;
    }
    return light();
}

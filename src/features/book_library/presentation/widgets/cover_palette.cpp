/*
 * Holds three fixed colour sets for generated covers and picks one by theme and book format, with
 * the standard set for everything else.
 */
#include "features/book_library/presentation/widgets/cover_palette.h"

CoverPalette CoverPalette::trueDark()
{
    QColor author(0xFF, 0x00, 0x00);
    // The author line is the title's red at 80 %, so the background shows through slightly.
    author.setAlphaF(0.8);
    return {QColor(0x00, 0x00, 0x00), QColor(0x08, 0x00, 0x00), QColor(0xFF, 0x00, 0x00), author};
}

CoverPalette CoverPalette::paper()
{
    return {QColor(0xF8, 0xF1, 0xDB), QColor(0xE5, 0xD9, 0xB6), QColor(0x4C, 0x3A, 0x22), QColor(0x7A, 0x6B, 0x58)};
}

CoverPalette CoverPalette::standard()
{
    return {QColor(0x18, 0x18, 0x1B), QColor(0x3F, 0x3F, 0x46), QColor(0xFF, 0xFF, 0xFF), QColor(0xE2, 0xE8, 0xF0)};
}

CoverPalette CoverPalette::forBook(const QString &format, const QString &themeId)
{
    // The theme id must match exactly, unlike the format below.
    if (themeId == QLatin1String("true_dark_red"))
        return trueDark();
    if (format.toLower() == QLatin1String("aozora"))
        return paper();
    return standard();
}

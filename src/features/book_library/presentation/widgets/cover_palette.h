#pragma once

#include <QColor>
#include <QString>

// The colours of a generated cover. Chosen by the theme first (true dark),
// then by the book's format ("aozora" in any case: paper); never by the
// title or author.
struct CoverPalette
{
    QColor background1; // top-left
    QColor background2; // bottom-right
    QColor title;
    QColor author;

    static CoverPalette trueDark();
    static CoverPalette paper();
    static CoverPalette standard();
    static CoverPalette forBook(const QString &format, const QString &themeId);

    bool isPaper() const { return *this == paper(); }
    bool operator==(const CoverPalette &) const = default;
};

#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

// Small line icons of the library's selection bar and filter sidebar, drawn
// as paths (the desktop's fonts need not have the glyphs).
namespace LibraryIcons {

enum Kind {
    close,
    selectAll,
    folder,
    deleteLocal,
    clearFilter,
    book,
    pdf,
    collection,
    star,
    add,
    expandLess,
    expandMore,
    included,
    excluded,
};

QPixmap pixmap(Kind kind, const QColor &color, int size);
QIcon icon(Kind kind, const QColor &color, int size = 24);

} // namespace LibraryIcons

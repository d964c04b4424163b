#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

// The line icons of the Annotations tab that the shared glyph sets lack,
// drawn as strokes on a 24-unit grid.
namespace AnnotationIcons {

enum Kind {
    note,           // a page with a folded corner and lines
    chat,           // a speech bubble
    addContext,     // a plus in a rounded square
    partialContext, // a rounded square half filled, with a plus
    inContext,      // a check in a rounded square
    dropDown,       // a small downward triangle
    palette,        // the empty state: a stack of cards
};

QPixmap pixmap(Kind kind, const QColor &color, int size);
QIcon icon(Kind kind, const QColor &color, int size = 24);

} // namespace AnnotationIcons

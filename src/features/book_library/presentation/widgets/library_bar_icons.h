#pragma once

#include <QColor>
#include <QIcon>

// The glyphs of the library's top bar, drawn as strokes on a 24-unit grid
// (no icon font is shipped).
namespace LibraryBarIcons {

enum Glyph { search, settings, account, back, menu, sort, person, calendar, clear, arrowUp, arrowDown, check };

QIcon icon(Glyph glyph, const QColor &color, int size = 24);

} // namespace LibraryBarIcons

#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QRectF>

class QPainter;

// The few icons of the standard icon font that the shared widgets show,
// drawn as vector paths (the icon font is not shipped). The enum values are
// the font's code points, so callers name icons as the font does.
namespace MaterialGlyphs {

enum Glyph {
    ContentCopy = 0xE190,
    Check = 0xE156,
    ChevronLeft = 0xF63A,
    ChevronRight = 0xF63B,
    Lightbulb = 0xE37C,
    MenuBook = 0xEA19,
    CloudUpload = 0xE2C3,
    CloudDownload = 0xE2C0,
    CloudOff = 0xE2C1,
    Delete = 0xE872,
    DeleteForever = 0xE92B,
    PushPin = 0xF10D,
    AutoStories = 0xE666,
    Tune = 0xE429,
    ErrorOutline = 0xE001,
    Close = 0xE5CD,
    Star = 0xE838,
    StarBorder = 0xE83A,
    Visibility = 0xE8F4,
    Schedule = 0xE8B5,
    CheckCircle = 0xE86C,
    Cloud = 0xE2BD,
    Computer = 0xE30A,
    MoreVert = 0xE5D4,
    FolderOpen = 0xE2C8,
    StickyNote2 = 0xF1FC,
    Edit = 0xE3C9,
    Note = 0xF3E8,
    Lock = 0xE3AE,
    Reflow = 0xEE93,
    TextSize = 0xE2BE,
    FormatQuote = 0xE244,
    ExpandMore = 0xE5CF,
    ExpandLess = 0xE5CE,
    Psychology = 0xEA4A,
    ShortText = 0xE261,
    Subject = 0xE8D2,
    Link = 0xE157,
    LinkOff = 0xE16F,
    Translate = 0xE8E2,
    StopCircle = 0xEF71,
    Refresh = 0xE5D5,
    Login = 0xEA77,
    FitScreen = 0xEA10,
};

// Paints the glyph into the square box (the font's 24-unit design grid is
// scaled to it).
void paint(QPainter &painter, const QRectF &box, Glyph glyph, const QColor &color);
// The glyph in a square of `size` logical pixels, drawn at twice the
// resolution for sharp edges on any screen.
QPixmap pixmap(Glyph glyph, int size, const QColor &color);
// An icon of the glyph at 1x and 2x; disabled, the colour at 38 %.
QIcon icon(Glyph glyph, int size, const QColor &color);

} // namespace MaterialGlyphs

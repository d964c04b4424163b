#pragma once

#include <QColor>
#include <QList>
#include <QRectF>
#include <QString>

#include <optional>

// Plain values of the chapter layout model (see layout_box.h).

// Four box edges in logical pixels (margins, padding).
struct BoxEdges
{
    qreal top = 0;
    qreal right = 0;
    qreal bottom = 0;
    qreal left = 0;

    bool operator==(const BoxEdges &) const = default;
    qreal horizontal() const { return left + right; }
    qreal vertical() const { return top + bottom; }
    bool isZero() const { return top == 0 && right == 0 && bottom == 0 && left == 0; }
};

// One solid border side.
struct BoxBorderSide
{
    qreal width = 1;
    QColor color = QColor(0, 0, 0);

    bool operator==(const BoxBorderSide &) const = default;
};

// What is painted behind a block: a background, a left border (book CSS) or
// a border on every side with rounded corners (preformatted blocks). Borders
// are drawn inside the box and push its content in, like padding.
struct BoxDecoration
{
    std::optional<QColor> background;
    std::optional<BoxBorderSide> leftBorder;
    std::optional<BoxBorderSide> allSides;
    qreal cornerRadius = 0;

    bool operator==(const BoxDecoration &) const = default;
    bool isEmpty() const { return !background && !leftBorder && !allSides; }
    BoxEdges borderInsets() const;
};

// A measurement atom for page breaking: a vertical extent in the tree's
// coordinates that no page break may cut (a text line, an inline object, a
// whole image, table or leaf box). top <= bottom.
struct LayoutAtom
{
    qreal top = 0;
    qreal bottom = 0;

    bool operator==(const LayoutAtom &) const = default;
};

// What a point of the laid-out tree hits.
enum class LayoutHitTarget {
    text,        // paragraph text (offset valid, may be a character without own offset)
    image,       // a raster or SVG picture (imageSource set)
    link,        // text inside a link (linkHref set, offset valid)
    highlight,   // a user highlight or saved look-up (decorationId set)
    aiSession,   // an AI-session anchor (decorationId "ai_session_…")
    bookMention, // a book mention (decorationId "book_mention_…")
    block,       // a block without text (table padding, empty box)
    copyButton,  // the copy button of a preformatted block (copyText set)
};

struct LayoutHit
{
    LayoutHitTarget target = LayoutHitTarget::block;
    QString nodeId;                // paragraph node id, empty outside any paragraph
    int offset = 0;                // paragraph offset (UTF-16, ruby readings left out)
    QString imageSource;           // resolved archive path of a hit picture
    bool imageOpenable = false;    // a tap would open the picture
    QString linkHref;              // the href of a hit link
    QString decorationId;          // id of the topmost mark under the point
    QString copyText;              // text a hit copy button copies
    QRectF boxRect;                // the hit leaf box, in tree coordinates

    bool operator==(const LayoutHit &) const = default;
};

// How the line under a mark is drawn (Qt's underline styles cannot set a
// thickness, so the paragraph draws these lines itself with a QPen).
enum class MarkLineStyle { none, solid, dashed, dotted };

// A mark drawn behind paragraph text: a highlight, the live selection, a
// search hit, the read-aloud sentence, an AI-session anchor, a book mention.
// Offsets are paragraph offsets, end exclusive; 999999 means "to the end".
// `id` is what a tap on the mark reaches; an empty id is not tappable (the
// builder puts the tap target of a segment here). A transparent or invalid
// colour paints no background.
struct LayoutMark
{
    QString id;
    int start = 0;
    int end = 0;
    QColor color;
    MarkLineStyle lineStyle = MarkLineStyle::none;
    QColor lineColor;
    qreal lineThickness = 0;

    bool operator==(const LayoutMark &) const = default;
};

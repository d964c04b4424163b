#pragma once

#include "features/book_mentions/book_connection_graph_model.h"

#include <QColor>
#include <QPen>
#include <QPixmap>

struct ColorScheme;

// The colours the connection graph gives its nodes, shared by the graph, its
// screen's legend, the Read Next list and the tooltip card so that a node
// looks the same wherever it is shown.
class BookConnectionStyle
{
public:
    // A book the user grew out of a mention (favoured and now in the library).
    static QColor favoredBook() { return QColor(0x43, 0xA0, 0x47); }
    // A mention the user marked as a favourite.
    static QColor favoredMention() { return QColor(0xDA, 0xA5, 0x20); }

    // The fill of a node: the favour colours win over the scheme's
    // primary (books) and secondary (mentions).
    static QColor nodeColor(const BookConnectionGraphModel::GraphNode &node, const ColorScheme &scheme);

    // The ink of a node's label: the scheme's text faded toward the surface
    // by `emphasis` (0..1), but never below 4.5:1 on the surface, so a
    // quiet label still reads. Opaque.
    static QColor labelInk(const ColorScheme &scheme, double emphasis);

    // A round dot of `diameter` logical pixels drawn at twice the resolution,
    // `margin` pixels clear of each edge (room for the outline's width).
    static QPixmap dot(const QColor &fill, int diameter, int margin = 1, const QPen &outline = QPen(Qt::NoPen));
};

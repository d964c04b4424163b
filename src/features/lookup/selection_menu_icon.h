#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

// The icons of the selection menu's actions, read-aloud button and back rows,
// drawn as vector paths into a square box.
namespace SelectionMenuIcon {

enum Icon { Copy, Note, Dictionary, Translate, AI, Delete, Speaker, Stop, Back };

void paint(QPainter &painter, const QRectF &box, Icon icon, const QColor &color);

} // namespace SelectionMenuIcon

/*
 * Holds a finished box with its colour and paints it. Rules and text are drawn as they are met in
 * the item list, while glyphs are gathered by pixel size and drawn after them.
 */
#include "shared/math/math_formula.h"

#include "shared/math/math_font.h"

#include <QGlyphRun>
#include <QPainter>

#include <map>

MathFormula::MathFormula(MathBox box, QColor color)
    : _box(std::move(box))
    , _color(std::move(color))
{
}

void MathFormula::paint(QPainter *painter, const QPointF &origin) const
{
    // This is nullptr when the font could not be loaded; glyphs are then skipped, but rules and
    // text still appear.
    const MathFont *font = MathFont::shared();
    const QPointF baseline = origin + QPointF(0, _box.height);
    painter->save();
    painter->setPen(_color);
    // Glyphs go out in one run per size.
    std::map<qreal, std::pair<QList<quint32>, QList<QPointF>>> runs;
    for (const MathPaintItem &item : _box.items) {
        switch (item.kind) {
        case MathPaintItem::Kind::glyph: {
            // Indices and positions are appended in step, because QGlyphRun pairs them by place in
            // the list.
            auto &run = runs[item.pixelSize];
            run.first.append(item.glyph);
            run.second.append(item.position);
            break;
        }
        case MathPaintItem::Kind::rule:
            painter->fillRect(item.rect.translated(baseline), _color);
            break;
        case MathPaintItem::Kind::text:
            painter->setFont(item.font);
            painter->drawText(baseline + item.position, item.text);
            break;
        }
    }
    if (font) {
        for (const auto &[pixelSize, run] : runs) {
            QGlyphRun glyphRun;
            glyphRun.setRawFont(font->rawFont(pixelSize));
            glyphRun.setGlyphIndexes(run.first);
            glyphRun.setPositions(run.second);
            painter->drawGlyphRun(baseline, glyphRun);
        }
    }
    painter->restore();
}

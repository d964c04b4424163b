/*
 * Draws a set of one-colour icons as vector shapes, with no image files or icon font. Each shape
 * is laid out on a 24 by 24 grid with y growing downwards, and paint() maps that grid onto the box
 * it is given, so one set of coordinates serves every size. The pixmap and icon functions go
 * through one helper, which paints into a transparent image at a chosen pixel ratio; paint() can
 * also draw straight onto a caller's painter. Nothing is cached or shared between calls, so every
 * call draws its glyph afresh.
 */
#include "shared/widgets/material_glyphs.h"

#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>

#include <cmath>

namespace MaterialGlyphs {

namespace {

// The cloud of the cloud glyphs, on the 24-unit grid.
QPainterPath cloudShape()
{
    // Runs clockwise from the lower left: up the left bulge, over the top at y = 5, down the right
    // side to (17.5, 19). Closing the subpath draws the flat base back to (7, 19). The outlined
    // and the filled cloud glyphs both use this path, so a change here alters all of them.
    QPainterPath cloud;
    cloud.moveTo(7, 19);
    cloud.cubicTo(3.5, 19, 2, 16.5, 2.5, 14.2);
    cloud.cubicTo(3, 12, 5, 11, 6.5, 11.2);
    cloud.cubicTo(7, 7.5, 9.5, 5, 13, 5);
    cloud.cubicTo(16.5, 5, 18.8, 7.5, 19, 10.5);
    cloud.cubicTo(21, 10.8, 22.2, 12.6, 22, 14.8);
    cloud.cubicTo(21.8, 17.2, 20, 19, 17.5, 19);
    cloud.closeSubpath();
    return cloud;
}

// The size is in logical pixels and the image holds size times dpr device pixels: size 24 at dpr 2
// gives 48 by 48 pixels that are still laid out as 24 by 24. As with any QPixmap, a
// QGuiApplication must exist first, so this cannot serve to initialise a static object.
QPixmap pixmapAt(Glyph glyph, int size, const QColor &color, qreal dpr)
{
    QPixmap image(QSize(size, size) * dpr);
    // Set before the painter opens, so the painter works in logical units and the box passed to
    // paint() is size by size whatever the ratio.
    image.setDevicePixelRatio(dpr);
    // A new pixmap's contents are undefined; without this fill, leftover pixels could show around
    // the glyph.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paint(painter, QRectF(0, 0, size, size), glyph, color);
    // The painter must let go of the pixmap before it is returned: the return value is made before
    // the local painter would be destroyed.
    painter.end();
    return image;
}

} // namespace

// Leaves the caller's painter as it was: pen, brush, transform and render hints are all covered by
// the save here and the restore at the end. A box that is not square stretches the glyph, since
// width and height are scaled separately.
void paint(QPainter &painter, const QRectF &box, Glyph glyph, const QColor &color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Moving comes before scaling so that the offset stays in the caller's units. For a 48 by 48
    // box at (10, 10), grid point (12, 12) lands at 10 + 12 × 2 = 34 on both axes.
    painter.translate(box.topLeft());
    painter.scale(box.width() / 24.0, box.height() / 24.0);
    // The width is in grid units and scales with the glyph: 2 units become 4 in a 48-unit box.
    // Half of it falls on each side of a line, so outlined shapes reach 1 unit beyond their
    // coordinates and need that margin inside the grid.
    QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    // There is no default branch, so a value without a case draws nothing. Each case leaves by
    // break, never by return, because the restore after the switch must run.
    switch (glyph) {
    case ContentCopy: {
        // Two overlapping sheets: the front one outlined, the back one as an L.
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(8, 7, 12, 14), 1.5, 1.5);
        QPainterPath back;
        // The L stops at (16, 3) and (4, 17), leaving out the two edges that the front sheet would
        // cover.
        back.moveTo(16, 3);
        back.lineTo(5.5, 3);
        back.quadTo(4, 3, 4, 4.5);
        back.lineTo(4, 17);
        painter.drawPath(back);
        break;
    }
    case Check: {
        // The painter keeps its own copy of the pen, so a new width counts only once setPen is
        // called after it.
        pen.setWidthF(2.6);
        painter.setPen(pen);
        QPainterPath tick;
        tick.moveTo(4.5, 12.5);
        tick.lineTo(9.5, 17.5);
        tick.lineTo(19.5, 7);
        painter.drawPath(tick);
        break;
    }
    case ChevronLeft:
    case ChevronRight: {
        pen.setWidthF(2.4);
        painter.setPen(pen);
        QPainterPath chevron;
        // The two chevrons mirror each other about x = 12: 14.5 becomes 24 - 14.5 = 9.5, and the
        // tip moves from 8.5 to 15.5. Change both together.
        if (glyph == ChevronLeft) {
            chevron.moveTo(14.5, 6);
            chevron.lineTo(8.5, 12);
            chevron.lineTo(14.5, 18);
        } else {
            chevron.moveTo(9.5, 6);
            chevron.lineTo(15.5, 12);
            chevron.lineTo(9.5, 18);
        }
        painter.drawPath(chevron);
        break;
    }
    case Lightbulb: {
        // Bulb, neck and base.
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        QPainterPath bulb;
        bulb.addEllipse(QRectF(5, 2, 14, 14));
        QPainterPath neck;
        neck.addRoundedRect(QRectF(8.5, 12, 7, 5), 1, 1);
        // Bulb and neck overlap between y = 12 and 16. Merging them fills that area once; two
        // separate fills would show it darker in a translucent colour, such as the one icon() uses
        // for the disabled state.
        painter.drawPath(bulb.united(neck));
        painter.drawRoundedRect(QRectF(9, 18.2, 6, 1.8), 0.8, 0.8);
        painter.drawRoundedRect(QRectF(10, 20.8, 4, 1.6), 0.8, 0.8);
        break;
    }
    case MenuBook: {
        // An open book seen from above: two pages bending from the spine.
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        QPainterPath left;
        // The bottom edge repeats the top one 14 units lower (6.2 to 20.2, 5 to 19), which keeps
        // the page evenly high. The right page mirrors this one about x = 12, and the 1.6 units
        // left free between 11.2 and 12.8 form the spine.
        left.moveTo(11.2, 6.2);
        left.cubicTo(9, 4.6, 5.6, 4.2, 2.5, 5);
        left.lineTo(2.5, 19);
        left.cubicTo(5.6, 18.2, 9, 18.6, 11.2, 20.2);
        left.closeSubpath();
        QPainterPath right;
        right.moveTo(12.8, 6.2);
        right.cubicTo(15, 4.6, 18.4, 4.2, 21.5, 5);
        right.lineTo(21.5, 19);
        right.cubicTo(18.4, 18.2, 15, 18.6, 12.8, 20.2);
        right.closeSubpath();
        painter.drawPath(left);
        painter.drawPath(right);
        break;
    }
    case CloudUpload:
    case CloudDownload:
    case CloudOff: {
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        const QPainterPath cloud = cloudShape();
        painter.drawPath(cloud);
        // Shaft and arrow head are subpaths of one path, each begun with moveTo, so they are
        // stroked in one go. With no brush set, these open lines are not filled.
        QPainterPath mark;
        if (glyph == CloudUpload) {
            mark.moveTo(12, 16.5);
            mark.lineTo(12, 10);
            mark.moveTo(9.2, 12.6);
            mark.lineTo(12, 9.8);
            mark.lineTo(14.8, 12.6);
        } else if (glyph == CloudDownload) {
            mark.moveTo(12, 9.5);
            mark.lineTo(12, 16);
            mark.moveTo(9.2, 13.4);
            mark.lineTo(12, 16.2);
            mark.lineTo(14.8, 13.4);
        } else {
            mark.moveTo(3, 3);
            mark.lineTo(21, 21);
        }
        painter.drawPath(mark);
        break;
    }
    case Delete:
    case DeleteForever: {
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawLine(QPointF(4, 6.5), QPointF(20, 6.5));
        painter.drawLine(QPointF(9.5, 6.5), QPointF(10, 3.8));
        painter.drawLine(QPointF(10, 3.8), QPointF(14, 3.8));
        painter.drawLine(QPointF(14, 3.8), QPointF(14.5, 6.5));
        QPainterPath can;
        // The can is left open at the top, where the lid line at y = 6.5 already closes it.
        can.moveTo(6, 6.5);
        can.lineTo(7, 20.5);
        can.lineTo(17, 20.5);
        can.lineTo(18, 6.5);
        painter.drawPath(can);
        if (glyph == DeleteForever) {
            painter.drawLine(QPointF(9.8, 10.5), QPointF(14.2, 16.5));
            painter.drawLine(QPointF(14.2, 10.5), QPointF(9.8, 16.5));
        } else {
            painter.drawLine(QPointF(10, 10), QPointF(10, 17));
            painter.drawLine(QPointF(14, 10), QPointF(14, 17));
        }
        break;
    }
    case PushPin: {
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        QPainterPath pin;
        // Three subpaths: the cap, the body that widens from 5 units to 11 at y = 14, and the
        // needle below.
        pin.moveTo(8, 3.5);
        pin.lineTo(16, 3.5);
        pin.moveTo(9.5, 3.5);
        pin.lineTo(9.5, 10);
        pin.lineTo(6.5, 14);
        pin.lineTo(17.5, 14);
        pin.lineTo(14.5, 10);
        pin.lineTo(14.5, 3.5);
        pin.moveTo(12, 14);
        pin.lineTo(12, 21);
        painter.drawPath(pin);
        break;
    }
    case AutoStories: {
        // A book with a page turning over it.
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        QPainterPath book;
        // One continuous line: from the top of the spine around the left page to the foot, around
        // the right page and back to the top. The last lineTo then draws the spine itself.
        book.moveTo(12, 7);
        book.cubicTo(9.5, 5.2, 6, 5, 3, 6);
        book.lineTo(3, 19);
        book.cubicTo(6, 18, 9.5, 18.2, 12, 20);
        book.cubicTo(14.5, 18.2, 18, 18, 21, 19);
        book.lineTo(21, 6);
        book.cubicTo(18, 5, 14.5, 5.2, 12, 7);
        book.lineTo(12, 20);
        painter.drawPath(book);
        break;
    }
    case Tune: {
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        for (int i = 0; i < 3; ++i) {
            const double y = 6 + i * 6;
            // Knobs sit at x = 15, 8 and 12 on the lines y = 6, 12 and 18. The pen is still on, so
            // a knob of radius 2 shows with radius 3.
            const double knob = i == 1 ? 8 : (i == 0 ? 15 : 12);
            painter.drawLine(QPointF(3, y), QPointF(21, y));
            painter.setBrush(color);
            painter.drawEllipse(QPointF(knob, y), 2, 2);
            painter.setBrush(Qt::NoBrush);
        }
        break;
    }
    case ErrorOutline: {
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QRectF(3, 3, 18, 18));
        painter.drawLine(QPointF(12, 7.5), QPointF(12, 13));
        // The dot is filled without an outline; with the 2-unit pen still on, its radius would
        // grow from 1.3 to 2.3 and nearly close the gap to the bar.
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(QPointF(12, 16.5), 1.3, 1.3);
        break;
    }
    case Close: {
        pen.setWidthF(2.4);
        painter.setPen(pen);
        painter.drawLine(QPointF(6, 6), QPointF(18, 18));
        painter.drawLine(QPointF(18, 6), QPointF(6, 18));
        break;
    }
    case Star:
    case StarBorder: {
        // A five-pointed star; outer radius 10, inner 4.2, one point up.
        QPainterPath star;
        // Even steps give the outer points, odd ones the inner corners, 36° apart. The first angle
        // is -90°, which is up because y grows downwards: i = 0 gives (12, 2.6) and i = 5 gives
        // (12, 16.8).
        for (int i = 0; i < 10; ++i) {
            const double radius = i % 2 == 0 ? 10.0 : 4.2;
            const double angle = -M_PI / 2 + i * M_PI / 5;
            // The centre lies at 12.6 rather than 12 because the two lower points reach only about
            // 8.1 below it while the top one reaches 10 above. The star thus spans y = 2.6 to
            // about 20.7.
            const QPointF point(12 + radius * std::cos(angle), 12.6 + radius * std::sin(angle));
            if (i == 0)
                star.moveTo(point);
            else
                star.lineTo(point);
        }
        star.closeSubpath();
        if (glyph == Star) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(color);
        } else {
            pen.setWidthF(1.8);
            painter.setPen(pen);
            painter.setBrush(Qt::NoBrush);
        }
        painter.drawPath(star);
        break;
    }
    case Visibility: {
        // An eye: two arcs around a pupil.
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        QPainterPath eye;
        // A quadratic curve goes only halfway to its control point: with the control at y = 1.5
        // the upper lid peaks at (12 + 1.5) / 2 = 6.75, and the lower one at 17.25.
        eye.moveTo(2, 12);
        eye.quadTo(12, 1.5, 22, 12);
        eye.quadTo(12, 22.5, 2, 12);
        painter.drawPath(eye);
        painter.drawEllipse(QPointF(12, 12), 3.2, 3.2);
        break;
    }
    case Schedule: {
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QRectF(3, 3, 18, 18));
        QPainterPath hands;
        // Both hands are one line through the centre, so they meet there in a round join.
        hands.moveTo(12, 7);
        hands.lineTo(12, 12);
        hands.lineTo(15.5, 14.5);
        painter.drawPath(hands);
        break;
    }
    case CheckCircle: {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        QPainterPath disc;
        disc.addEllipse(QRectF(2, 2, 20, 20));
        // The stroker turns the tick into a closed shape 2.4 units wide, which is then cut out of
        // the disc. The background shows through the tick, so no second colour is needed.
        QPainterPathStroker stroker;
        stroker.setWidth(2.4);
        stroker.setCapStyle(Qt::RoundCap);
        stroker.setJoinStyle(Qt::RoundJoin);
        QPainterPath tick;
        tick.moveTo(7, 12.3);
        tick.lineTo(10.5, 15.8);
        tick.lineTo(17, 9);
        painter.drawPath(disc.subtracted(stroker.createStroke(tick)));
        break;
    }
    case Cloud: {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        const QPainterPath cloud = cloudShape();
        painter.drawPath(cloud);
        break;
    }
    case Computer: {
        // A screen on a stand.
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(3, 4, 18, 12), 1.5, 1.5);
        painter.drawLine(QPointF(12, 16), QPointF(12, 20));
        painter.drawLine(QPointF(7.5, 20), QPointF(16.5, 20));
        break;
    }
    case MoreVert: {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        // The dots stand 6.5 units apart around the middle of the grid.
        for (const double y : {5.5, 12.0, 18.5})
            painter.drawEllipse(QPointF(12, y), 2, 2);
        break;
    }
    case FolderOpen: {
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        QPainterPath folder;
        folder.moveTo(3, 18.5);
        folder.lineTo(3, 6);
        folder.lineTo(9, 6);
        folder.lineTo(11, 8);
        folder.lineTo(19, 8);
        folder.lineTo(19, 11);
        // Starts a second subpath for the front flap. The closeSubpath below closes only this one;
        // the back of the folder stays an open line that ends on the flap's upper edge at (19,
        // 11).
        folder.moveTo(3, 18.5);
        folder.lineTo(6, 11);
        folder.lineTo(22, 11);
        folder.lineTo(19, 18.5);
        folder.closeSubpath();
        painter.drawPath(folder);
        break;
    }
    case StickyNote2: {
        // A sheet with a folded corner and two lines.
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        QPainterPath sheet;
        sheet.moveTo(4, 4);
        sheet.lineTo(20, 4);
        sheet.lineTo(20, 14);
        sheet.lineTo(14, 20);
        sheet.lineTo(4, 20);
        sheet.closeSubpath();
        painter.drawPath(sheet);
        painter.drawLine(QPointF(8, 9), QPointF(16, 9));
        painter.drawLine(QPointF(8, 13), QPointF(12, 13));
        break;
    }
    case Edit: {
        // A pencil.
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        QPainterPath pencil;
        pencil.moveTo(4, 20);
        pencil.lineTo(4.8, 16);
        pencil.lineTo(15.5, 5.3);
        pencil.lineTo(18.7, 8.5);
        pencil.lineTo(8, 19.2);
        pencil.closeSubpath();
        painter.drawPath(pencil);
        // Marks off the blunt end. Both ends of the line lie on the pencil's long sides, 2 units
        // in x and in y from its corners, so it must move along with them.
        painter.drawLine(QPointF(13.5, 7.3), QPointF(16.7, 10.5));
        break;
    }
    case Note: {
        // A sheet with a folded corner and three lines of writing.
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        QPainterPath sheet;
        sheet.moveTo(4, 4);
        sheet.lineTo(20, 4);
        sheet.lineTo(20, 14.5);
        sheet.lineTo(14.5, 20);
        sheet.lineTo(4, 20);
        sheet.closeSubpath();
        // A second subpath draws the two inner edges of the fold; the slanted edge already belongs
        // to the sheet's outline.
        sheet.moveTo(20, 14.5);
        sheet.lineTo(14.5, 14.5);
        sheet.lineTo(14.5, 20);
        painter.drawPath(sheet);
        pen.setWidthF(1.6);
        painter.setPen(pen);
        painter.drawLine(QPointF(7.5, 8.5), QPointF(16.5, 8.5));
        painter.drawLine(QPointF(7.5, 12), QPointF(16.5, 12));
        // Shorter than the lines above it so that it stays clear of the fold, which starts at x =
        // 14.5.
        painter.drawLine(QPointF(7.5, 15.5), QPointF(11, 15.5));
        break;
    }
    case Lock: {
        // A padlock: filled body with a keyhole, shackle above.
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        QPainterPath shackle;
        shackle.moveTo(8, 10.5);
        shackle.lineTo(8, 7.5);
        // Qt counts angles counter-clockwise from three o'clock, so this starts at the left (180°)
        // and the negative sweep goes over the top to the right. A sweep of +180 would sag through
        // the bottom instead.
        shackle.arcTo(QRectF(8, 3, 8, 8), 180, -180);
        // Both legs end at 10.5, half a unit inside the body that starts at y = 10, so no gap
        // appears between them.
        shackle.lineTo(16, 10.5);
        painter.drawPath(shackle);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        QPainterPath body;
        body.addRoundedRect(QRectF(5, 10, 14, 11), 2, 2);
        QPainterPath hole;
        hole.addEllipse(QPointF(12, 15.5), 1.7, 1.7);
        // The keyhole is cut out of the body, not painted over it, and shows whatever lies behind.
        painter.drawPath(body.subtracted(hole));
        break;
    }
    case Reflow: {
        // Lines of text, the last one wrapping back with an arrow.
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawLine(QPointF(4, 6), QPointF(20, 6));
        painter.drawLine(QPointF(4, 18), QPointF(10, 18));
        QPainterPath wrap;
        wrap.moveTo(4, 12);
        wrap.lineTo(17, 12);
        wrap.cubicTo(19.5, 12, 20.5, 13.5, 20.5, 15);
        wrap.cubicTo(20.5, 16.8, 19.2, 18, 17, 18);
        // The wrapped line stops at x = 14 and the arrow tip at 13.8, short of the piece of text
        // that ends at x = 10 on the same height.
        wrap.lineTo(14, 18);
        wrap.moveTo(16, 15.8);
        wrap.lineTo(13.8, 18);
        wrap.lineTo(16, 20.2);
        painter.drawPath(wrap);
        break;
    }
    case TextSize: {
        // A large and a small capital T side by side.
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        // Each stem is centred under its bar, at x = 8 for the large T and 17.25 for the small
        // one, and both letters stand on y = 20.
        painter.drawRect(QRectF(2.5, 4, 11, 2.5));
        painter.drawRect(QRectF(6.75, 4, 2.5, 16));
        painter.drawRect(QRectF(13, 10, 8.5, 2.2));
        painter.drawRect(QRectF(16.15, 10, 2.2, 10));
        break;
    }
    case FormatQuote: {
        // Two closing quote marks: a dot with a tail each.
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        // Here x is the left edge of a mark: for x = 4 the block covers 4 to 11 and the tail
        // slants down to between 6 and 9 at y = 17.
        for (const double x : {4.0, 13.0}) {
            QPainterPath mark;
            mark.addRect(QRectF(x, 7, 7, 6));
            QPainterPath tail;
            tail.moveTo(x + 7, 12);
            tail.lineTo(x + 5, 17);
            tail.lineTo(x + 2, 17);
            tail.lineTo(x + 4, 12);
            tail.closeSubpath();
            // Block and tail overlap between y = 12 and 13; the union fills that strip once and as
            // one outline.
            painter.drawPath(mark.united(tail));
        }
        break;
    }
    case ExpandMore:
    case ExpandLess: {
        pen.setWidthF(2.4);
        painter.setPen(pen);
        QPainterPath chevron;
        // Since y grows downwards, ExpandMore has its tip at 15.5, below the ends at 8.5;
        // ExpandLess swaps the two values.
        const double tip = glyph == ExpandMore ? 15.5 : 8.5;
        const double ends = glyph == ExpandMore ? 8.5 : 15.5;
        chevron.moveTo(6, ends);
        chevron.lineTo(12, tip);
        chevron.lineTo(18, ends);
        painter.drawPath(chevron);
        break;
    }
    case Psychology: {
        // A head in profile with a small gear-like spark inside.
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        QPainterPath head;
        // The profile faces right, with the nose at (21, 14). The path begins and ends at y = 21
        // and is not closed, which leaves the neck open.
        head.moveTo(8, 21);
        head.lineTo(8, 17);
        head.cubicTo(4.5, 15, 3.5, 11.5, 4.5, 8.5);
        head.cubicTo(6, 4, 11, 2.5, 14.5, 3.5);
        head.cubicTo(18.5, 4.5, 20, 8, 19.5, 11);
        head.lineTo(21, 14);
        head.lineTo(19, 14.5);
        head.lineTo(19, 17.5);
        head.lineTo(16, 17.5);
        head.lineTo(16, 21);
        painter.drawPath(head);
        painter.drawEllipse(QPointF(12, 10), 2.2, 2.2);
        break;
    }
    case ShortText:
    case Subject: {
        // Lines of text: two short ones, or four of a paragraph.
        painter.setPen(pen);
        if (glyph == ShortText) {
            painter.drawLine(QPointF(4, 10), QPointF(20, 10));
            painter.drawLine(QPointF(4, 15), QPointF(14, 15));
        } else {
            painter.drawLine(QPointF(4, 5.5), QPointF(20, 5.5));
            painter.drawLine(QPointF(4, 10), QPointF(20, 10));
            painter.drawLine(QPointF(4, 14.5), QPointF(20, 14.5));
            painter.drawLine(QPointF(4, 19), QPointF(14, 19));
        }
        break;
    }
    case Link:
    case LinkOff: {
        // Two chain links; struck through when off.
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // A corner radius of 4 is half the height of 8, which rounds the ends fully. The two links
        // share the unit from x = 11.5 to 12.5.
        painter.drawRoundedRect(QRectF(2.5, 8, 10, 8), 4, 4);
        painter.drawRoundedRect(QRectF(11.5, 8, 10, 8), 4, 4);
        if (glyph == LinkOff)
            painter.drawLine(QPointF(4, 3.5), QPointF(20, 20.5));
        break;
    }
    case Translate: {
        // A character block and a Latin "A" beside it.
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawLine(QPointF(3, 5), QPointF(13, 5));
        painter.drawLine(QPointF(8, 3), QPointF(8, 5));
        QPainterPath glyphStroke;
        glyphStroke.moveTo(11, 5);
        glyphStroke.cubicTo(10, 9.5, 7, 13, 3.5, 15);
        glyphStroke.moveTo(5.5, 8);
        glyphStroke.cubicTo(7, 11, 9, 12.5, 11.5, 13.5);
        painter.drawPath(glyphStroke);
        QPainterPath letter;
        // The letter's two legs are one line through the apex; the bar needs its own moveTo, or it
        // would be joined to the right foot.
        letter.moveTo(12, 21);
        letter.lineTo(16.5, 10);
        letter.lineTo(21, 21);
        letter.moveTo(13.6, 17.5);
        letter.lineTo(19.4, 17.5);
        painter.drawPath(letter);
        break;
    }
    case StopCircle: {
        // A ring with a filled square in it.
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QPointF(12, 12), 9, 9);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawRoundedRect(QRectF(8.5, 8.5, 7, 7), 1, 1);
        break;
    }
    case Refresh: {
        // Most of a circle with an arrow head at its open end.
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // drawArc takes sixteenths of a degree, counter-clockwise from three o'clock. The arc runs
        // from 60° through 290° to 350°, leaving a 70° gap on the right. It starts near (16, 5.1),
        // where the arrow head sits; a change of start angle has to move the head too.
        painter.drawArc(QRectF(4, 4, 16, 16), 60 * 16, 290 * 16);
        QPainterPath head;
        head.moveTo(14.5, 3.2);
        head.lineTo(17.8, 5.4);
        head.lineTo(15.2, 8.6);
        painter.drawPath(head);
        break;
    }
    case Login: {
        // An arrow into an open door.
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        QPainterPath door;
        // The door frame is open on its left side, and the arrow passes through there to end at x
        // = 14.
        door.moveTo(13, 4);
        door.lineTo(19, 4);
        door.lineTo(19, 20);
        door.lineTo(13, 20);
        painter.drawPath(door);
        painter.drawLine(QPointF(4, 12), QPointF(14, 12));
        QPainterPath head;
        head.moveTo(10.5, 8.5);
        head.lineTo(14, 12);
        head.lineTo(10.5, 15.5);
        painter.drawPath(head);
        break;
    }
    case FitScreen: {
        // Four corners around a small square.
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // Each row holds the three points of one corner, with the bend in the middle. They are
        // drawn as open polylines, so the outer two points are not joined by a diagonal.
        const QPointF corners[4][3] = {{{4, 9}, {4, 4}, {9, 4}},
                                       {{15, 4}, {20, 4}, {20, 9}},
                                       {{20, 15}, {20, 20}, {15, 20}},
                                       {{9, 20}, {4, 20}, {4, 15}}};
        for (const auto &corner : corners)
            painter.drawPolyline(corner, 3);
        painter.drawRect(QRectF(8.5, 8.5, 7, 7));
        break;
    }
    }
    // Pairs with the save at the top; without it the caller would go on drawing in the 24-unit
    // grid.
    painter.restore();
}

QPixmap pixmap(Glyph glyph, int size, const QColor &color)
{
    // The ratio is fixed at 2, whatever the screen: size 20 gives 40 by 40 pixels shown as 20 by
    // 20.
    return pixmapAt(glyph, size, color, 2.0);
}

QIcon icon(Glyph glyph, int size, const QColor &color)
{
    // The disabled glyph is its colour at 38 % (disabled content in the
    // app's themes), so it dims on any surface. Left to Qt, the style would
    // derive it from the application's palette rather than the window's
    // theme: a light glyph on a dark card then stayed as light as an
    // enabled one.
    QColor disabled = color;
    // The factor multiplies the colour's own alpha instead of replacing it, so a colour that is
    // already translucent dims further: 0.5 becomes 0.19.
    disabled.setAlphaF(color.alphaF() * 0.38);
    QIcon result;
    // Puts four pixmaps into the icon, a normal and a disabled one for each ratio, so Qt can
    // choose the one that suits the screen. For size 20 these are 20 and 40 pixels wide.
    for (const qreal dpr : {1.0, 2.0}) {
        result.addPixmap(pixmapAt(glyph, size, color, dpr));
        result.addPixmap(pixmapAt(glyph, size, disabled, dpr), QIcon::Disabled);
    }
    return result;
}

} // namespace MaterialGlyphs

#pragma once

#include <QByteArray>
#include <QList>
#include <QSizeF>

#include <functional>

class QPainter;

// A PDF written by QPdfWriter at 72 dpi without margins: one page per size
// (points), `paint` called for each page with its index.
QByteArray writePdf(const QList<QSizeF> &pages, const std::function<void(QPainter &, int)> &paint);

// A one-page PDF (400 x 300 pt) written by hand, drawing `content` with
// Helvetica as /F1, whose text map reads "A" and "B" as themselves and "x" as
// U+20BB7 (a character QPdfWriter cannot map).
QByteArray handWrittenPdf(const QByteArray &content);

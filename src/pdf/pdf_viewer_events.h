#pragma once

#include <QPointF>
#include <QPointingDevice>

enum class PdfTapKind { single, doubleTap, longPress, secondary };

// A tap on the viewer: where, and on which page (0 and background set when
// it hit no page).
struct PdfTap
{
    PdfTapKind kind = PdfTapKind::single;
    QPointF localPosition;
    QPointF documentPosition;
    int pageNumber = 0;
    bool background = false;
};

enum class PdfPointerPhase { down, move, up, cancel };

struct PdfPointerEvent
{
    PdfPointerPhase phase = PdfPointerPhase::down;
    QPointF localPosition;
    QPointingDevice::PointerType pointerType = QPointingDevice::PointerType::Generic;
    Qt::MouseButtons buttons;
};

// Applied to a page with everything painted on it.
enum class PdfColorFilter { none, invert, redInk };

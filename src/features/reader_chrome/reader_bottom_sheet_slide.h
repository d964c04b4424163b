#pragma once

#include <QRect>

#include <functional>

class QWidget;

// How the readers show their layout sheets: a card that slides up from the
// bottom of a host (the reading area), 16 in from the edges and at most 640
// wide, stays at the bottom when the host is resized, and slides back down
// when it is closed.
class ReaderBottomSheetSlide
{
public:
    static constexpr int kSlideMs = 250;
    static constexpr int kMargin = 16;
    static constexpr int kMaxSheetWidth = 640;

    // The sheet's place at the bottom of its host.
    static QRect geometryFor(const QWidget *host, const QWidget *sheet);
    // Shows the sheet (a child of host) below the host and slides it up.
    static void slideIn(QWidget *host, QWidget *sheet);
    // Slides the sheet down out of the host, then deletes it; its Escape
    // key goes at once.
    static void slideOut(QWidget *sheet);
    // Escape calls onEscape while the sheet is up and the keyboard is
    // anywhere in its host: in the sheet, or on the page beside it (the
    // buttons that open sheets take no focus, so the page keeps it). A
    // keyboard outside the host is brought into the sheet.
    static void closeOnEscape(QWidget *host, QWidget *sheet, std::function<void()> onEscape);

    // The compact layout's modal form: a dimmed scrim over the host that
    // holds the sheet at its bottom; a tap on the scrim or Escape closes it
    // (the scrim and sheet are deleted, then onClosed is called). Answers
    // the scrim.
    static QWidget *showModal(QWidget *host, QWidget *sheet, std::function<void()> onClosed);
    // Closes a modal sheet as a tap on its scrim does.
    static void closeModal(QWidget *scrim);
};

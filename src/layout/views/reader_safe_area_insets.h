#pragma once

#include <QMarginsF>

class QWidget;

// How much of the window's system padding (notches, rounded corners, bars)
// a page must still avoid once the reader's own page padding is applied:
// the page padding already covers that much of it, so only the excess
// counts. Never negative.
struct ReaderSafeAreaInsets
{
    qreal left = 0;
    qreal top = 0;
    qreal right = 0;
    qreal bottom = 0;

    bool operator==(const ReaderSafeAreaInsets &) const = default;

    // The insets of the window holding `context` for the reader's horizontal
    // and vertical page padding.
    static ReaderSafeAreaInsets of(const QWidget *context, qreal horizontalPadding, qreal verticalPadding);
    // The same rule for a known window padding.
    static ReaderSafeAreaInsets fromWindowPadding(const QMarginsF &windowPadding, qreal horizontalPadding,
                                                  qreal verticalPadding);
    // The system padding of the window holding `context`. Desktop windows
    // have none: their frame is outside the client area and Qt 6.4 reports
    // no safe-area margins for them, so this is zero.
    static QMarginsF windowPadding(const QWidget *context);
};

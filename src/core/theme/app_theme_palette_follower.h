#pragma once

#include <QObject>

// Makes widgets added to a themed window take the theme's palette.
//
// Qt resolves no palette for a widget given a parent that is styled by a
// style sheet (every widget of a themed window is): such a widget keeps the
// application palette, light, whatever the window shows. And a dialog or
// pop-up is a window of its own, which never inherits a palette. One filter
// on the application, installed by AppTheme::apply, mends both when a widget
// gets its parent:
//  - a child widget without a palette of its own is told to inherit again
//    (an empty palette), which reaches its children too;
//  - a new window over a themed window gets that window's theme.
// It keeps no state: the theme is read from the window it lands in.
class AppThemePaletteFollower : public QObject
{
    Q_OBJECT
public:
    // Installs the filter on the application once.
    static void install();

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit AppThemePaletteFollower(QObject *parent);
};

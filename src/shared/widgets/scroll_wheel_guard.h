#pragma once

#include <QObject>

class QWidget;

// Keeps the mouse wheel for scrolling over a settings page or sheet. A
// slider, spin box or combo box there takes the wheel only while it has the
// focus, which a click or Tab gives it and the wheel does not; without it,
// the wheel goes on to the widgets around the control as it does over a
// label, so the page scrolls instead of a setting changing unseen.
//
// install() watches a widget and every widget below it, those added later
// included (a card that builds its controls when expanded, a page put into
// a scroll area). The guard is a child of the widget and goes with it.
class ScrollWheelGuard : public QObject
{
    Q_OBJECT
public:
    // Once per widget; a second call does nothing.
    static void install(QWidget *root);
    // The widget is one whose value the wheel changes.
    static bool isGuarded(const QWidget *widget);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit ScrollWheelGuard(QWidget *root);
    void _watch(QWidget *widget);
};

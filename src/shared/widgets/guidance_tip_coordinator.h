#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

class GuidanceTarget;
class QWidget;

// The first-use tips of one window. Of the targets of one task that could
// show their tip now (open task, on screen), one at a time shows it: a list
// of collapsed cards gets one tip, not a tip per card stacked over the next
// card. The tip goes to the first target, top to bottom, whose tip fits
// wholly inside the target's clip (else the window) on its own side or else
// the other, preferring a target its clip does not cut and a place that
// covers no other target of the window; the other targets keep their glow
// without a tip.
class GuidanceTipCoordinator : public QObject
{
public:
    // The window's coordinator, made on first use as a child of the window.
    static GuidanceTipCoordinator *of(QWidget *window);

    void add(GuidanceTarget *target);
    void remove(GuidanceTarget *target);
    // Chooses again which targets show their tips and places them.
    void update();

private:
    explicit GuidanceTipCoordinator(QWidget *window);

    QList<QPointer<GuidanceTarget>> _targets;
    bool _updating = false;
};

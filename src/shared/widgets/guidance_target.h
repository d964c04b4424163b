#pragma once

#include "services/guidance_service.h"

#include <QPointer>
#include <QWidget>

class QVariantAnimation;
class AppLocalizations;
class GuidanceTipCoordinator;

enum class TipPosition { above, below };

// Wraps a control that belongs to a guidance task. Until the task is done
// (and while showGuidance is on) it pulses a glow around the control and
// shows a small tip next to it, as long as the control is on screen. The
// glow pulses only while its window is the active one; in a window behind
// another it stays at rest, brightest, until the window is active again.
//
// The wrapped control decides the size. The glow grows beyond the control
// and the tip sits outside it, so both are drawn by overlay widgets on the
// window (siblings are never clipped by the control's parents); they follow
// the control on every animation frame and on its own moves and resizes,
// and they ignore the mouse. Of the targets of one task in a window only one
// shows its tip at a time, wholly inside its clip (GuidanceTipCoordinator).
// While a page, sheet or modal dialog covers the control, neither shows:
// the overlays would otherwise lie over what covers it.
class GuidanceTarget : public QWidget
{
    Q_OBJECT
public:
    GuidanceTarget(GuidanceService *service, GuidanceTaskId task, QWidget *child, bool showGuidance = true,
                   qreal borderRadius = 8, TipPosition tipPosition = TipPosition::below, QWidget *parent = nullptr);
    ~GuidanceTarget() override;

    QWidget *child() const { return _child; }
    GuidanceTaskId task() const { return _task; }
    void setTask(GuidanceTaskId task);
    bool showGuidance() const { return _showGuidance; }
    void setShowGuidance(bool show);
    qreal borderRadius() const { return _borderRadius; }
    void setBorderRadius(qreal radius);
    TipPosition tipPosition() const { return _tipPosition; }
    void setTipPosition(TipPosition position);
    // The glow and the tip are drawn only inside this widget (a scroll
    // view's viewport): a control scrolled partly out of view keeps them
    // inside the view instead of over what surrounds it, and a control
    // scrolled wholly out of it has none. By default the viewport of the
    // nearest scroll area around the control, else none.
    QWidget *clipWidget() const { return _clipWidget; }
    void setClipWidget(QWidget *widget);
    // The clip in force: the one set, else the enclosing scroll viewport.
    QWidget *effectiveClipWidget() const;

    // True while the glow and tip show: the task is open and guidance is
    // allowed. They pulse only in the active window.
    bool isGuidanceActive() const;
    // Current scale of the glow, 1.0 (rest size, brightest) to 1.18.
    qreal glowScale() const { return _scale; }
    bool isPulsing() const;
    // The tip for the task in this widget's app texts, English when there
    // are none; empty for tasks without a tip.
    QString tipText() const;
    static QString tipTextFor(GuidanceTaskId task, const AppLocalizations *texts);
    // Glow scale at a point of the 3.6 s forward-and-back cycle (0..1).
    static qreal glowScaleAtCycle(qreal cycle);

    // The overlays (for positioning checks and snapshots); null until the
    // guidance has been shown once. The tip is shown on one target of a task
    // at a time.
    QWidget *glowOverlay() const { return _glow; }
    QWidget *tipOverlay() const { return _tip; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class GuidanceTipCoordinator;

    void _refresh();
    void _placeOverlays();
    QWidget *_overlayHost();
    // Follows the moves of the widgets around the control (a scrolled
    // list moves its content, not the control).
    void _watchAncestors();
    // For the window's coordinator, in the overlays' host's coordinates.
    QRect _rectInHost() const;
    // The clip in force; a null rectangle for none.
    QRect _clipInHost() const;
    // Guidance shows: the task is open and the control in view.
    bool _isOnScreen() const;
    // Something else lies over the control: a page or sheet shown over the
    // window's content (the compact settings page), or a modal dialog.
    bool _isCovered() const;
    // Follows the shows and hides of the widgets laid over the window.
    void _watchWindowChild(QObject *child);
    // Not cut by its clip.
    bool _isWhollyInView() const;
    bool _wantsTip() const;
    // Where the tip's bubble fits inside the clip (else the window): on its
    // own side, then on the other; none when neither fits.
    QList<QRect> _tipPlaces() const;
    // Shows the bubble there, or hides it for a null rectangle.
    void _showTipAt(const QRect &box);

    QPointer<GuidanceService> _service;
    GuidanceTaskId _task;
    QWidget *_child;
    bool _showGuidance;
    qreal _borderRadius;
    TipPosition _tipPosition;
    qreal _scale = 1.0;
    QVariantAnimation *_animation;
    // Set when the pulse has run its cycles in the window in use; cleared
    // when the window loses activation or the target is hidden, so that the
    // next time the user comes to it the glow pulses again.
    bool _pulsed = false;
    QPointer<QWidget> _glow;
    QPointer<QWidget> _tip;
    QPointer<QWidget> _clipWidget;
    QPointer<GuidanceTipCoordinator> _coordinator;
    QList<QPointer<QWidget>> _watchedAncestors;
    bool _hasTip = false;
};

#pragma once

#include <QEasingCurve>
#include <QPointer>
#include <QWidget>

class QVariantAnimation;

// A widget laid over the reading area (its parent) at a place computed from
// the parent's size. The ones that slide in and out interpolate their place
// between the hidden and the shown position (250 ms, ease-in-out cubic);
// they stay in the tree while hidden, outside the visible area.
class ReaderOverlay : public QWidget
{
    Q_OBJECT
public:
    explicit ReaderOverlay(QWidget *parent);

    // Slides in (true) or out (false); the first call places it at once.
    void setShown(bool shown, bool animated = true);
    bool isShown() const { return _shown; }
    // 1.0 when fully in, 0.0 when fully out.
    qreal shownFraction() const { return _fraction; }

    // The slide's timing (250 ms ease-in-out cubic unless set).
    void setAnimation(int ms, const QEasingCurve &curve);

    // Puts the widget where it belongs now.
    void place();
    // Where it stands when fully shown inside a parent of the given size.
    QRect shownGeometry(const QSize &parentSize) const { return placement(parentSize, 1.0); }

protected:
    // The geometry inside a parent of the given size, for a fraction of 0
    // (hidden) to 1 (shown).
    virtual QRect placement(const QSize &parentSize, qreal shown) const = 0;
    // Called before each placement: an overlay whose size depends on the
    // parent's adjusts itself here.
    virtual void fitTo(const QSize &parentSize) { Q_UNUSED(parentSize); }
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool _shown = false;
    bool _placedOnce = false;
    qreal _fraction = 0.0;
    int _animationMs;
    QEasingCurve _curve;
    QPointer<QVariantAnimation> _animation;
};

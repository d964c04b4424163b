#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class QGraphicsOpacityEffect;
class QVariantAnimation;

// A tap target that is faint (0.35) until the pointer is over it (1.0),
// fading linearly over 150 ms between the two.
class HoverOpacityButton : public QWidget
{
    Q_OBJECT
public:
    static constexpr qreal kIdleOpacity = 0.35;
    static constexpr int kFadeMs = 150;

    HoverOpacityButton(QWidget *child, std::function<void()> onTap, QWidget *parent = nullptr);

    bool isHovered() const { return _hovered; }
    qreal opacity() const;
    QWidget *child() const { return _child; }

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void _fadeTo(qreal opacity);

    QWidget *_child;
    std::function<void()> _onTap;
    bool _hovered = false;
    QGraphicsOpacityEffect *_effect = nullptr;
    QPointer<QVariantAnimation> _animation;
};

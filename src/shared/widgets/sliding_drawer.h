#pragma once

#include <QEasingCurve>
#include <QPointer>
#include <QWidget>

#include <functional>

class QVariantAnimation;

// A drawer over its parent: a scrim (black, up to 54 %) over the whole
// parent and a panel sliding in from the left, at most kMaxWidth wide and
// leaving 56 px of the parent uncovered. A tap on the scrim closes it. It
// fills the parent, follows its size and starts closed (hidden).
class SlidingDrawer : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 304;
    static constexpr int kSlideMs = 250;

    // The panel's background, asked at every paint (it follows the theme).
    using PanelColor = std::function<QColor(const QWidget *panel)>;

    SlidingDrawer(PanelColor panelColor, const QEasingCurve &curve, QWidget *parent);

    void close();
    bool isOpen() const { return _open; }
    // Holds the drawer's content in a vertical layout without margins.
    QWidget *panel() const { return _panel; }

signals:
    void opened();
    void closed();

protected:
    // Shows the drawer and slides the panel in.
    void slideOpen();
    // After the panel has slid out and the drawer is hidden.
    virtual void closedFully() {}

    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _animateTo(qreal target);
    void _place();

    QWidget *_panel = nullptr;
    QEasingCurve _curve;
    bool _open = false;
    qreal _fraction = 0.0;
    QPointer<QVariantAnimation> _animation;
};

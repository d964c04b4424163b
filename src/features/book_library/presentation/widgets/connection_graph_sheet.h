#pragma once

#include <QWidget>

// A bottom sheet over the whole screen: a dimming barrier and a panel with
// rounded top corners and a 36 × 4 grab bar, 0.75 of the height at first;
// dragging the bar resizes it between 0.4 and 0.95. A tap on the barrier
// or Escape closes it (closed() once; the sheet deletes itself).
class ConnectionGraphSheet : public QWidget
{
    Q_OBJECT
public:
    static constexpr double kInitial = 0.75;
    static constexpr double kMinimum = 0.4;
    static constexpr double kMaximum = 0.95;

    // content is reparented into the panel; parent is the screen covered.
    ConnectionGraphSheet(QWidget *content, QWidget *parent);
    double extent() const { return _extent; }
    void dismiss();

signals:
    void closed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QRect _panelRect() const;
    void _place();

    QWidget *_content;
    double _extent = kInitial;
    bool _dragging = false;
    bool _closed = false;
};

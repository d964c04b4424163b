#pragma once

#include <QWidget>

#include <functional>

// A row of a reader panel's list (a search result, a highlight tile): a
// left click calls onTap, and the row tints itself with the on-surface
// colour at hoverOpacity while the mouse is over it.
class ReaderPanelTapRow : public QWidget
{
public:
    ReaderPanelTapRow(std::function<void()> onTap, double hoverOpacity, QWidget *parent = nullptr);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    std::function<void()> _onTap;
    double _hoverOpacity;
};

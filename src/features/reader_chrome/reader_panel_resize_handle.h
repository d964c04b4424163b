#pragma once

#include <QWidget>

// The 8 px strip between a side panel and the page that resizes the panel:
// a column-resize cursor, a 1 px divider in its middle, and the horizontal
// movement of each drag step (the reader clamps the width).
class ReaderPanelResizeHandle : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kWidth = 8;
    explicit ReaderPanelResizeHandle(QWidget *parent = nullptr);

signals:
    void dragUpdated(qreal deltaX);
    void dragEnded();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    bool _dragging = false;
    qreal _lastX = 0;
};

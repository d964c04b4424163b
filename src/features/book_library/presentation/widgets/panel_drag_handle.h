#pragma once

#include "features/reader_chrome/reader_panel_resize_handle.h"

class QVariantAnimation;

// The library's panel border: the reader's resize strip (8 px, resize
// cursor, dragUpdated per step) whose 1 px line widens to 4 px in the
// primary colour while hovered or dragged.
class PanelDragHandle : public ReaderPanelResizeHandle
{
    Q_OBJECT
public:
    explicit PanelDragHandle(QWidget *parent = nullptr);
    bool isActive() const { return _hovered || _dragging; }

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void _animate();

    bool _hovered = false;
    bool _dragging = false;
    QVariantAnimation *_animation;
};

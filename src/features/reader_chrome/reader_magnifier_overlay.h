#pragma once

#include "features/reader_chrome/magnifier_layout.h"

#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <optional>

class QTimer;

// The loupe over the page while a selection handle is dragged by touch: the
// page around the pointer at 1.5 times its size in a rounded frame. It lies
// over the page box (as a sibling, so the page can be grabbed without it),
// ignores the pointer and repaints at most once a frame.
class ReaderMagnifierOverlay : public QWidget
{
    Q_OBJECT
public:
    // pageBox: the reading area whose pixels are magnified.
    explicit ReaderMagnifierOverlay(QWidget *pageBox);

    // Nothing is shown unless a position is set and both flags hold.
    void setPosition(std::optional<QPointF> globalPosition);
    void setSelecting(bool selecting, bool byTouch);
    void setVertical(bool vertical);

    bool isShowing() const;
    // The magnifier in the page box's coordinates (valid while showing).
    std::optional<MagnifierLayout> currentLayout() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void _scheduleUpdate();
    void _apply();

    QPointer<QWidget> _pageBox;
    std::optional<QPointF> _position;
    bool _selecting = false;
    bool _byTouch = false;
    bool _vertical = false;
    QTimer *_frame = nullptr;
    QPixmap _source;
    std::optional<MagnifierLayout> _layout;
};

#pragma once

#include <QWidget>

// A sheet rising from the bottom of its host over a dimmed scrim: a child
// overlay, so it stays placed against the reader on every desktop. Its height
// is a fraction of the host's, changed by dragging the sheet's top edge
// between the given bounds. A tap on the scrim or close() removes it.
class ReaderAgentSheetOverlay : public QWidget
{
    Q_OBJECT
public:
    ReaderAgentSheetOverlay(QWidget *host, double initialFraction, double minFraction, double maxFraction);

    static constexpr int kCornerRadius = 20;
    static constexpr int kGripHeight = 14;

    // Where the sheet's content goes.
    QWidget *body() const { return _body; }
    QWidget *panel() const { return _panel; }
    double fraction() const { return _fraction; }
    void setFraction(double fraction);
    // Shows and raises it.
    void open();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void _place();

    QWidget *_panel = nullptr;
    QWidget *_grip = nullptr;
    QWidget *_body = nullptr;
    double _fraction;
    double _min;
    double _max;
    bool _dragging = false;
};

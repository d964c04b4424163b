#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

#include <optional>

// A small turning arc that says "busy". It turns only while shown, and lets
// clicks through to what lies below it.
class ProgressSpinner final : public QWidget
{
    Q_OBJECT
public:
    // size: the square's side in pixels; color: the arc's colour (the
    // palette's highlight colour when none).
    explicit ProgressSpinner(int size, std::optional<QColor> color = std::nullopt, QWidget *parent = nullptr);

    void setColor(const std::optional<QColor> &color);
    bool isTurning() const { return _timer.isActive(); }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QTimer _timer;
    std::optional<QColor> _color;
    int _angle = 0;
};

#pragma once

#include <QColor>
#include <QWidget>

#include <optional>

// A 6-high rounded usage bar. With a fraction it fills that share from the
// left with a gradient of the colour; without one (no limit) the whole
// track shows a cyan-blue-purple gradient with two soft glows.
class FancyProgressBar : public QWidget
{
    Q_OBJECT
public:
    static constexpr int barHeight = 6;
    // Room around the track for the glows.
    static constexpr int glowMargin = 3;

    FancyProgressBar(std::optional<double> fraction, QColor color, QWidget *parent = nullptr);

    std::optional<double> fraction() const { return _fraction; }
    QColor color() const { return _color; }
    void setValue(std::optional<double> fraction, const QColor &color);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::optional<double> _fraction;
    QColor _color;
};

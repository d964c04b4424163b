#pragma once

#include <QCheckBox>
#include <QColor>

// The on/off switch of the reader's settings sheets: a rounded track with a
// round knob at the left when off and at the right, on the accent track,
// when on. It paints itself: a style sheet can shape a check box's
// indicator into a pill but gives it no knob, so on and off differ only in
// the fill.
class ReaderSheetSwitch : public QCheckBox
{
    Q_OBJECT
public:
    explicit ReaderSheetSwitch(QWidget *parent = nullptr);

    // faint: the off track's outline and knob; knobOn: the knob on the
    // accent track.
    void setColors(const QColor &accent, const QColor &faint, const QColor &knobOn);

protected:
    bool hitButton(const QPoint &pos) const override;
    void paintEvent(QPaintEvent *event) override;

private:
    QColor _accent;
    QColor _faint;
    QColor _knobOn;
};

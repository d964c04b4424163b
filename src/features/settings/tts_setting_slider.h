#pragma once

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QSlider;

// One read-aloud value (speed, pitch or volume) on a slider of fixed steps,
// with its value shown to two decimals.
//
// Release rule: a press remembers the value it started from; the change-end
// action (the test sentence) runs on release only when the value really
// moved away from it, so a press on the current value, or a drag that comes
// back to where it started, plays nothing. Changes made outside a press
// (keyboard, wheel) only run the change action.
class TtsSettingSlider : public QWidget
{
    Q_OBJECT
public:
    TtsSettingSlider(const QString &label, double minimum, double maximum, int divisions, bool compact,
                     QWidget *parent = nullptr);

    std::function<void(double)> onChanged;
    std::function<void(double)> onChangeEnd;

    // The value from the settings; a value outside the range stays as it is
    // and shows clamped.
    void setValue(double value);
    double value() const { return _value; }
    double minimum() const { return _minimum; }
    double maximum() const { return _maximum; }
    int divisions() const { return _divisions; }
    double stepSize() const { return (_maximum - _minimum) / _divisions; }
    // The value of a slider step, rounded off the float noise (0.55, not
    // 0.55000000000000004).
    double valueAtStep(int step) const;
    int stepFor(double value) const;
    double clamped(double value) const;

    QSlider *slider() const { return _slider; }
    QString valueText() const;
    QString labelText() const;

    // The release rule's three events (the slider's press, value change and
    // release call them).
    void _handleChangeStart(double value);
    void _handleChanged(double value);
    void _handleChangeEnd(double value);

private:
    void _showValue();

    double _minimum;
    double _maximum;
    int _divisions;
    double _value;
    std::optional<double> _dragStartValue;
    bool _movedDuringDrag = false;
    QLabel *_label = nullptr;
    QLabel *_valueLabel = nullptr;
    QSlider *_slider = nullptr;
};

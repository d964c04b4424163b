/*
 * Maps a range of decimal values onto a slider that counts whole steps, and decides when a
 * finished drag is worth reporting. A left press goes through pressBegan, then any value changes,
 * then pressEnded, which call _handleChangeStart, _handleChanged and _handleChangeEnd. _value may
 * hold a number that lies between two steps or outside the range; it is only clamped when shown or
 * compared. Values set from code through setValue move the thumb without running onChanged.
 */
#include "features/settings/tts_setting_slider.h"

#include "core/theme/app_theme.h"
#include "core/theme/themed_style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

// Differences up to this size count as no movement. Steps are rounded to six decimals, so their
// rounding error stays far below it.
constexpr double kTtsSliderTolerance = 0.0001;

// A slider that jumps to where it is clicked (as touch sliders do) and says
// when a press begins, before the jump moves the value, and when it ends.
class TtsSliderControl final : public QSlider
{
public:
    explicit TtsSliderControl(QWidget *parent)
        : QSlider(Qt::Horizontal, parent)
    {
    }

    std::function<void()> pressBegan;
    std::function<void()> pressEnded;

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton) {
            QSlider::mousePressEvent(event);
            return;
        }
        // Has to run before the jump, or the start value would already be the clicked one and a
        // plain click would look unmoved on release.
        if (pressBegan)
            pressBegan();
        QStyleOptionSlider option;
        initStyleOption(&option);
        const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
        if (!handle.contains(event->position().toPoint())) {
            const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
            // The handle's left edge can travel the groove minus one handle width. With a groove
            // of 200 at x 0 and a handle of 18 the span is 182; a click at 100 gives 100 - 0 - 9 =
            // 91, half way, which is step 5 of 10.
            const int span = std::max(1, groove.width() - handle.width());
            const int x = int(event->position().x()) - groove.x() - handle.width() / 2;
            setValue(QStyle::sliderValueFromPosition(minimum(), maximum(), std::clamp(x, 0, span), span,
                                                     option.upsideDown));
        }
        // Called after the jump, when the handle has moved to the click, so the base class can
        // take hold of it and the same press can go on as a drag.
        QSlider::mousePressEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // The base class first clears its pressed state; setValue refuses to move the thumb while
        // that is set, so the end action has to come later.
        QSlider::mouseReleaseEvent(event);
        if (event->button() == Qt::LeftButton)
            if (pressEnded)
                pressEnded();
    }
};

} // namespace

// At least one division is kept, since the step calculations divide by that number. The maximum
// has to lie above the minimum for the same reason.
TtsSettingSlider::TtsSettingSlider(const QString &label, double minimum, double maximum, int divisions, bool compact,
                                   QWidget *parent)
    : QWidget(parent)
    , _minimum(minimum)
    , _maximum(maximum)
    , _divisions(std::max(1, divisions))
    , _value(minimum)
{
    _label = new QLabel(label, this);
    _valueLabel = new QLabel(this);
    _valueLabel->setObjectName(QStringLiteral("ttsSliderValue"));
    auto *control = new TtsSliderControl(this);
    _slider = control;
    _slider->setRange(0, _divisions);
    _slider->setSingleStep(1);
    _slider->setPageStep(1);
    _slider->setFocusPolicy(Qt::StrongFocus);
    const int track = compact ? 2 : 4;
    const int thumb = compact ? 12 : 18;
    ThemedStyle::set(
        _slider,
        QStringLiteral("QSlider { min-height: %3px; }"
                       "QSlider::groove:horizontal { height: %1px; background: {secondaryContainer}; border-radius: %2px; }"
                       "QSlider::sub-page:horizontal { height: %1px; background: {primary}; border-radius: %2px; }"
                       "QSlider::add-page:horizontal { height: %1px; background: {secondaryContainer}; border-radius: %2px; }"
                       "QSlider::handle:horizontal { width: %3px; height: %3px; margin: -%4px 0; border-radius: %5px;"
                       " background: {primary}; }")
            .arg(track)
            .arg(track / 2)
            .arg(thumb)
            .arg((thumb - track) / 2)
            .arg(thumb / 2));

    if (compact) {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        _label->setFixedWidth(65);
        _label->setStyleSheet(QStringLiteral("font-size: 13px;"));
        _valueLabel->setFixedWidth(36);
        _valueLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        ThemedStyle::set(_valueLabel, QStringLiteral("font-size: 12px; color: {onSurfaceVariant};"));
        row->addWidget(_label);
        row->addWidget(_slider, 1);
        row->addWidget(_valueLabel);
    } else {
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(4);
        auto *line = new QHBoxLayout();
        line->setContentsMargins(0, 0, 0, 0);
        _label->setStyleSheet(QStringLiteral("font-size: 14px; font-weight: 500;"));
        _valueLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        ThemedStyle::set(_valueLabel, QStringLiteral("font-size: 14px; color: {primary};"));
        line->addWidget(_label, 1);
        line->addWidget(_valueLabel);
        column->addLayout(line);
        column->addWidget(_slider);
    }

    control->pressBegan = [this] { _handleChangeStart(clamped(_value)); };
    connect(_slider, &QSlider::valueChanged, this, [this](int step) { _handleChanged(valueAtStep(step)); });
    control->pressEnded = [this] { _handleChangeEnd(clamped(_value)); };
    // The slider already stands at step 0, so this only fills in the value label.
    setValue(minimum);
}

double TtsSettingSlider::valueAtStep(int step) const
{
    // From 0.5 to 2.0 in 15 divisions, step 1 gives 0.5 + 1.5 * 1 / 15 = 0.6. A step outside 0 to
    // 15 is treated as the nearest end.
    const double raw = _minimum + (_maximum - _minimum) * std::clamp(step, 0, _divisions) / _divisions;
    return std::round(raw * 1e6) / 1e6;
}

int TtsSettingSlider::stepFor(double value) const
{
    // Picks the nearest step: in that same range 0.64 gives 0.14 / 1.5 * 15 = 1.4, so step 1.
    return int(std::lround((clamped(value) - _minimum) / (_maximum - _minimum) * _divisions));
}

double TtsSettingSlider::clamped(double value) const
{
    return std::clamp(value, _minimum, _maximum);
}

void TtsSettingSlider::setValue(double value)
{
    _value = value;
    const int step = stepFor(value);
    // Not while the user holds the thumb: the stored value follows the
    // drag, and moving the thumb under the hand would fight it.
    if (_slider->value() != step && !_slider->isSliderDown()) {
        // Blocked because valueChanged would replace a stored 0.64 with the step's 0.6 and pass
        // that on as a user's change.
        const QSignalBlocker quiet(_slider);
        _slider->setValue(step);
    }
    _showValue();
}

QString TtsSettingSlider::valueText() const
{
    return _valueLabel->text();
}

QString TtsSettingSlider::labelText() const
{
    return _label->text();
}

void TtsSettingSlider::_showValue()
{
    _valueLabel->setText(QString::number(clamped(_value), 'f', 2));
}

void TtsSettingSlider::_handleChangeStart(double value)
{
    _dragStartValue = value;
    _movedDuringDrag = false;
}

void TtsSettingSlider::_handleChanged(double value)
{
    // During a press, movement is measured from the start value; a keyboard or wheel step has none
    // and is measured from the previous value.
    const double reference = _dragStartValue ? *_dragStartValue : clamped(_value);
    if (std::abs(value - reference) > kTtsSliderTolerance)
        _movedDuringDrag = true;
    // Updated before onChanged runs, so an action that reads the value or calls setValue meets the
    // new state.
    _value = value;
    _showValue();
    if (onChanged)
        onChanged(value);
}

void TtsSettingSlider::_handleChangeEnd(double value)
{
    // Compares where the press ended with where it began, not the path between. If it began at
    // 0.64, between two steps, a drag out and back to step 1 ends at 0.6 and counts as a change.
    // The moved flag decides only when no start was recorded.
    const bool changed = _dragStartValue ? std::abs(value - *_dragStartValue) > kTtsSliderTolerance : _movedDuringDrag;
    // Cleared before the end action runs, so later keyboard steps are not measured against an old
    // press.
    _dragStartValue.reset();
    _movedDuringDrag = false;
    if (changed && onChangeEnd)
        onChangeEnd(value);
}

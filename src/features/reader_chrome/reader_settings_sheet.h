#pragma once

#include "core/utils/write_failure.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class AppLocalizations;
class QAbstractButton;
class QButtonGroup;
class ReaderSheetSwitch;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class ReaderSettingsManager;
class ThemeManager;

// The five numbers of one layout preset.
struct ReaderPresetValues
{
    double fontSize = 0;
    double lineSpacing = 0;
    double blockSpacing = 0;
    double horizontalPadding = 0;
    double verticalPadding = 0;
    bool operator==(const ReaderPresetValues &) const = default;
};

// The layout panel of the EPUB reader: theme, writing mode, three presets,
// five sliders, alignment and pagination. It keeps no state of its own: every
// control writes through the reader settings store (or the window's theme
// manager) and redraws from their values, so the page behind follows each
// change at once. A change that cannot be saved is told over the sheet, and
// its control shows the value in force again.
class ReaderSettingsSheet : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kRadius = 28;
    static constexpr int kMargin = 16;
    static constexpr double kBackgroundOpacity = 1.0;
    static constexpr double kPresetTolerance = 0.1;

    // A slider row: an integer QSlider over `divisions` steps from minimum.
    struct SliderRange
    {
        double minimum = 0;
        double maximum = 0;
        int divisions = 1;
        double step() const { return (maximum - minimum) / divisions; }
        bool operator==(const SliderRange &) const = default;
    };

    // key: the object name the reader finds the sheet by; hideWritingMode:
    // the book does not support vertical layout.
    ReaderSettingsSheet(ReaderSettingsManager &settings, ThemeManager &themes, const QString &key,
                        bool hideWritingMode, QWidget *parent = nullptr);

    // "Compact", "Normal", any other name meaning "Large".
    static ReaderPresetValues _getPresetValues(const QString &name, bool vertical);
    static bool presetMatches(const ReaderPresetValues &preset, const ReaderPresetValues &current);
    // "light", "dark", "true_dark_red" by their texts; any other id by itself.
    static QString _themePresetLabel(const QString &id, const AppLocalizations &texts);
    static SliderRange horizontalPaddingRange(bool vertical);
    static SliderRange verticalPaddingRange(bool vertical);
    static SliderRange fontSizeRange() { return {12, 40, 28}; }
    static SliderRange lineSpacingRange() { return {1.0, 2.5, 15}; }
    static SliderRange blockSpacingRange() { return {0, 3.0, 30}; }
    // The slider position of a value: clamped into the range, nearest step.
    static int sliderPosition(const SliderRange &range, double value);

    bool hidesWritingMode() const { return _hideWritingMode; }
    // The presets currently shown as selected ("Compact", "Normal", "Large").
    QStringList selectedPresets() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    using NumberSetter = std::optional<WriteFailure> (ReaderSettingsManager::*)(double);

    struct SliderRow
    {
        QSlider *slider = nullptr;
        QLabel *value = nullptr;
        SliderRange range;
    };

    bool _isVertical() const;
    ReaderPresetValues _currentValues() const;
    QWidget *_buildSliderRow(const QString &name, const QString &icon, const QString &label, SliderRow &row,
                             NumberSetter setter);
    void _applyPreset(const QString &name);
    void _tell(const std::optional<WriteFailure> &failure);
    QCoro::Task<> _chooseTheme(QString id);
    void _sync();
    void _syncSlider(SliderRow &row, const SliderRange &range, double value);
    void _syncTheme();
    void _restyle();

    ReaderSettingsManager &_settings;
    ThemeManager &_themes;
    bool _hideWritingMode = false;

    QComboBox *_theme = nullptr;
    QWidget *_writingModeRow = nullptr;
    QButtonGroup *_writingModes = nullptr;
    QList<std::pair<QString, QPushButton *>> _presetCards;
    SliderRow _fontSize;
    SliderRow _lineSpacing;
    SliderRow _blockSpacing;
    SliderRow _horizontalPadding;
    SliderRow _verticalPadding;
    QWidget *_alignmentRow = nullptr;
    QComboBox *_alignment = nullptr;
    QWidget *_paginationRow = nullptr;
    ReaderSheetSwitch *_pagination = nullptr;
    bool _syncing = false;
};

#pragma once

#include "core/theme/reader_theme_palette.h"

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

class BetaBadge;
class BoolNotifier;
class DoubleNotifier;
class QCheckBox;
class QComboBox;
class QLabel;
class QSlider;
class ThemeManager;

// The layout settings sheet of the PDF reader: the app theme, the lock of
// the page scale (page mode only), the reflowed-text mode and, while it is
// on, its font size.
//
// The sheet keeps no value of its own: the three settings are the screen's
// notifiers and the theme is the window's ThemeManager, so it shows their
// current values also when they change elsewhere. A control hands the new
// value to the screen's callback and then shows the notifier's value again
// (the screen does not take a value it could not save). A theme that could
// not be saved is told over the sheet.
class PdfSettingsSheet : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kFontSizeMin = 12;
    static constexpr int kFontSizeMax = 28;
    static constexpr int kFontSizeDivisions = 16;

    struct Callbacks
    {
        std::function<void(bool)> onLockModeChanged;
        std::function<void(bool)> onReflowModeChanged;
        std::function<void(double)> onReflowFontSizeChanged;
    };

    // key: the object name the screen finds the sheet by (may be empty).
    PdfSettingsSheet(ThemeManager &themes, BoolNotifier &lockMode, BoolNotifier &reflowMode,
                     DoubleNotifier &reflowFontSize, Callbacks callbacks, const QString &key = QString(),
                     QWidget *parent = nullptr);

    // The reading palette of the current theme, as the sheet draws with it.
    ReaderThemePalette readerPalette() const;

    QComboBox *themeField() const { return _theme; }
    QWidget *lockRow() const { return _lockRow; }
    QCheckBox *lockSwitch() const { return _lockSwitch; }
    QCheckBox *reflowSwitch() const { return _reflowSwitch; }
    BetaBadge *betaBadge() const { return _badge; }
    QWidget *fontSizeRow() const { return _fontRow; }
    QSlider *fontSizeSlider() const { return _fontSlider; }
    QLabel *fontSizeValue() const { return _fontValue; }

protected:
    void changeEvent(QEvent *event) override;

private:
    QWidget *_buildThemeSwitcher();
    QWidget *_buildSwitchRow(const QString &name, int glyph, QWidget *title, QCheckBox *&toggle, QLabel *&icon);
    QWidget *_buildReflowFontSizeSlider();
    void _sync();
    void _syncTheme();
    void _restyle();
    QCoro::Task<> _chooseTheme(QString id);

    ThemeManager &_themes;
    BoolNotifier &_lockMode;
    BoolNotifier &_reflowMode;
    DoubleNotifier &_reflowFontSize;
    Callbacks _callbacks;

    QWidget *_card = nullptr;
    QWidget *_handle = nullptr;
    QLabel *_title = nullptr;
    QComboBox *_theme = nullptr;
    QLabel *_themeCaption = nullptr;
    QWidget *_lockRow = nullptr;
    QCheckBox *_lockSwitch = nullptr;
    QLabel *_lockIcon = nullptr;
    QCheckBox *_reflowSwitch = nullptr;
    QLabel *_reflowIcon = nullptr;
    BetaBadge *_badge = nullptr;
    QWidget *_fontRow = nullptr;
    QLabel *_fontIcon = nullptr;
    QSlider *_fontSlider = nullptr;
    QLabel *_fontValue = nullptr;
    bool _syncing = false;
    bool _restyling = false;
};

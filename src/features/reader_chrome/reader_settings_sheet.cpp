/*
 * Builds and runs the reader's layout settings panel: theme, writing mode, presets, five sliders,
 * alignment and pagination. A control writes straight to the settings store or the theme manager,
 * and their change signals redraw the panel through _sync or _syncTheme and _restyle, so the
 * widgets hold no settings of their own. While _sync moves the widgets, the _syncing flag keeps
 * the sliders and the switch from writing back what they are being shown. A write that fails ends
 * in _tell, which puts the controls back to the stored values before it reports. The writing mode
 * picks the preset numbers and padding ranges and decides whether the alignment and pagination
 * rows show.
 */
#include "features/reader_chrome/reader_settings_sheet.h"

#include "features/reader_chrome/reader_sheet_switch.h"
#include "reader_stores/reader_settings_manager.h"
#include "core/theme/reader_theme_palette.h"
#include "core/theme/reader_theme_preset.h"
#include "core/theme/reader_theme_preset_icon.h"
#include "shared/settings_texts.h"
#include "l10n/app_localizations.h"
#include "services/theme_manager.h"
#include "shared/widgets/setting_save_failure.h"
#include "shared/widgets/scroll_wheel_guard.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// These strings are the values written to and compared with the store, and they also end the
// segments' object names; they are not display text.
const QString kHorizontal = QStringLiteral("horizontal-tb");
const QString kVertical = QStringLiteral("vertical-rl");
// Card order from left to right. Each name is also the key for presetText and _getPresetValues,
// where a name other than the first two counts as Large.
const QStringList kPresetNames = {QStringLiteral("Compact"), QStringLiteral("Normal"), QStringLiteral("Large")};
// Order of the entries in the alignment list. The strings are kept as item data, which is what
// goes to setTextAlign and what _sync searches for.
const QStringList kAlignments = {QStringLiteral("default"), QStringLiteral("left"), QStringLiteral("justify"),
                                 QStringLiteral("center"), QStringLiteral("right")};

QString presetText(const QString &name, const AppLocalizations &t)
{
    if (name == QLatin1String("Compact"))
        return t.readerPresetCompact();
    if (name == QLatin1String("Normal"))
        return t.readerPresetNormal();
    return t.readerPresetLarge();
}

// A value with no branch of its own, "default" included, gets the default text, so a new entry in
// kAlignments needs a branch here too.
QString alignmentText(const QString &value, const AppLocalizations &t)
{
    if (value == QLatin1String("left"))
        return t.readerTextAlignLeft();
    if (value == QLatin1String("justify"))
        return t.readerTextAlignJustify();
    if (value == QLatin1String("center"))
        return t.readerTextAlignCenter();
    if (value == QLatin1String("right"))
        return t.readerTextAlignRight();
    return t.readerTextAlignDefault();
}

} // namespace

// The numbers are font size, line spacing, block spacing, horizontal padding and vertical padding,
// in that order. Each preset has one set per writing mode, so Normal is 20 / 1.4 / 1.2 / 84 / 44
// in vertical and 22 / 1.7 / 1.6 / 120 / 30 in horizontal text. Both _applyPreset and the matching
// in _sync read them from here, which is why a card just applied in full can show as selected.
ReaderPresetValues ReaderSettingsSheet::_getPresetValues(const QString &name, bool vertical)
{
    if (name == QLatin1String("Compact"))
        return vertical ? ReaderPresetValues{18, 1.25, 0.9, 56, 32} : ReaderPresetValues{20, 1.5, 1.2, 80, 20};
    if (name == QLatin1String("Normal"))
        return vertical ? ReaderPresetValues{20, 1.4, 1.2, 84, 44} : ReaderPresetValues{22, 1.7, 1.6, 120, 30};
    return vertical ? ReaderPresetValues{24, 1.6, 1.5, 112, 56} : ReaderPresetValues{26, 1.9, 2.0, 160, 40};
}

// All five values have to agree. The comparison allows for rounding in stored doubles; a
// difference of exactly kPresetTolerance no longer matches, and neither does a NaN.
bool ReaderSettingsSheet::presetMatches(const ReaderPresetValues &p, const ReaderPresetValues &c)
{
    const auto near = [](double a, double b) { return std::abs(a - b) < kPresetTolerance; };
    return near(p.fontSize, c.fontSize) && near(p.lineSpacing, c.lineSpacing) &&
           near(p.blockSpacing, c.blockSpacing) && near(p.horizontalPadding, c.horizontalPadding) &&
           near(p.verticalPadding, c.verticalPadding);
}

// An id without a translated name is shown as it is, so a theme unknown to this list still gets a
// readable entry.
QString ReaderSettingsSheet::_themePresetLabel(const QString &id, const AppLocalizations &t)
{
    if (id == QLatin1String("light"))
        return t.readerThemeLight();
    if (id == QLatin1String("dark"))
        return t.readerThemeDark();
    if (id == QLatin1String("true_dark_red"))
        return t.readerThemeTrueDarkBeta();
    return id;
}

// Minimum, maximum and number of divisions. Both modes give 2 per division (160 / 80 and 240 /
// 120), so the even paddings of the presets fall exactly on a slider position.
ReaderSettingsSheet::SliderRange ReaderSettingsSheet::horizontalPaddingRange(bool vertical)
{
    return vertical ? SliderRange{0, 160, 80} : SliderRange{0, 240, 120};
}

// Again 2 per division in both modes: 100 / 50 and 80 / 40.
ReaderSettingsSheet::SliderRange ReaderSettingsSheet::verticalPaddingRange(bool vertical)
{
    return vertical ? SliderRange{0, 100, 50} : SliderRange{0, 80, 40};
}

// Turns a stored value into a whole slider position from 0 to range.divisions, the reverse of the
// sum in the slider's handler. With 0 to 240 in 120 divisions, a padding of 120 gives position 60,
// and 300 is first cut to 240 and gives 120.
int ReaderSettingsSheet::sliderPosition(const SliderRange &range, double value)
{
    // Has to come before the clamp: a NaN passes through std::clamp unchanged and lround has no
    // defined result for it. Infinity also lands on the minimum, even when it is positive.
    if (!std::isfinite(value))
        value = range.minimum;
    const double clamped = std::clamp(value, range.minimum, range.maximum);
    // Rounds instead of truncating: a value written as position times step may come back a hair
    // low, say 59.9999 steps, and truncation would pull the slider back to 59 in the middle of a
    // drag.
    return std::clamp(int(std::lround((clamped - range.minimum) / range.step())), 0, range.divisions);
}

// Builds the rows from top to bottom, then connects the store, then fills everything in. The
// settings store and theme manager are held by reference and must outlive the sheet. With
// hideWritingMode the mode buttons are never made and _writingModes stays null, which _sync allows
// for.
ReaderSettingsSheet::ReaderSettingsSheet(ReaderSettingsManager &settings, ThemeManager &themes, const QString &key,
                                         bool hideWritingMode, QWidget *parent)
    : QWidget(parent)
    , _settings(settings)
    , _themes(themes)
    , _hideWritingMode(hideWritingMode)
{
    setObjectName(key);
    // Lets what lies behind show through the rounded corners and the partly transparent fill drawn
    // in paintEvent.
    setAttribute(Qt::WA_TranslucentBackground);
    ScrollWheelGuard::install(this);
    const AppLocalizations &t = settingsTexts(parent ? parent : this);

    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(16); // elevation 8
    shadow->setOffset(0, 4);
    shadow->setColor(QColor(0, 0, 0, 70));
    setGraphicsEffect(shadow);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 12, 20, 20);
    layout->setSpacing(12);

    // 1. The grab handle.
    auto *handle = new QWidget(this);
    handle->setObjectName(QStringLiteral("ReaderSettingsGrabHandle"));
    handle->setFixedSize(32, 4);
    layout->addWidget(handle, 0, Qt::AlignHCenter);

    // 2. Title and theme.
    {
        auto *row = new QHBoxLayout;
        auto *title = new QLabel(t.readerLayoutSettingsTitle(), this);
        title->setObjectName(QStringLiteral("ReaderSettingsTitle"));
        title->setStyleSheet(QStringLiteral("font-size: 17px; font-weight: 600;"));
        row->addWidget(title, 1);
        auto *box = new QWidget(this);
        box->setFixedWidth(190);
        auto *boxLayout = new QHBoxLayout(box);
        boxLayout->setContentsMargins(0, 0, 0, 0);
        boxLayout->addWidget(new QLabel(t.theme(), box));
        _theme = new QComboBox(box);
        _theme->setObjectName(QStringLiteral("ReaderSettingsTheme"));
        _theme->setIconSize(QSize(18, 18));
        boxLayout->addWidget(_theme, 1);
        row->addWidget(box);
        layout->addLayout(row);
        // The activated signal comes only from a user's choice, not from setCurrentIndex, so
        // refilling the list in _syncTheme cannot start a theme change.
        connect(_theme, &QComboBox::activated, this, [this](int index) {
            const QString id = _theme->itemData(index).toString();
            if (id.isEmpty())
                return;
            // The coroutine starts running at this call and carries on after the task object goes
            // out of scope; the result is handled inside _chooseTheme.
            auto run = _chooseTheme(id);
        });
    }

    // 3. Writing mode.
    if (!_hideWritingMode) {
        _writingModeRow = new QWidget(this);
        _writingModeRow->setObjectName(QStringLiteral("ReaderSettingsWritingModeRow"));
        auto *row = new QHBoxLayout(_writingModeRow);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        _writingModes = new QButtonGroup(this);
        _writingModes->setExclusive(true);
        const QList<std::pair<QString, QString>> modes = {{kHorizontal, t.readerWritingModeHorizontal()},
                                                          {kVertical, t.readerWritingModeVertical()}};
        for (const auto &[mode, text] : modes) {
            auto *segment = new QPushButton(text, _writingModeRow);
            segment->setObjectName(QStringLiteral("ReaderSettingsWritingMode_") + mode);
            segment->setCheckable(true);
            // The click handler and _sync read the mode from this property, so neither depends on
            // the button's order or text.
            segment->setProperty("mode", mode);
            segment->setMinimumHeight(32);
            _writingModes->addButton(segment);
            row->addWidget(segment, 1);
        }
        // Reacts to clicks only, so the setChecked calls in _sync do not write to the store and no
        // _syncing test is needed.
        connect(_writingModes, &QButtonGroup::buttonClicked, this, [this](QAbstractButton *button) {
            _tell(_settings.setWritingMode(button->property("mode").toString()));
        });
        layout->addWidget(_writingModeRow);
    }

    // 4. Presets.
    {
        auto *row = new QHBoxLayout;
        row->setSpacing(10);
        for (const QString &name : kPresetNames) {
            auto *card = new QPushButton(presetText(name, t), this);
            card->setObjectName(QStringLiteral("ReaderSettingsPreset") + name);
            card->setMinimumHeight(48);
            connect(card, &QPushButton::clicked, this, [this, name] { _applyPreset(name); });
            _presetCards.append({name, card});
            row->addWidget(card, 1);
        }
        layout->addLayout(row);
    }

    // 5. and 6. Sliders.
    layout->addWidget(_buildSliderRow(QStringLiteral("FontSize"), QStringLiteral("Aa"), t.pdfReflowFontSizeLabel(),
                                      _fontSize, &ReaderSettingsManager::setFontSize));
    layout->addWidget(_buildSliderRow(QStringLiteral("LineSpacing"), QStringLiteral("↕"), t.readerLineHeightLabel(),
                                      _lineSpacing, &ReaderSettingsManager::setLineSpacing));
    layout->addWidget(_buildSliderRow(QStringLiteral("BlockSpacing"), QStringLiteral("¶"),
                                      t.readerParagraphSpacingLabel(), _blockSpacing,
                                      &ReaderSettingsManager::setBlockSpacing));
    layout->addWidget(_buildSliderRow(QStringLiteral("HorizontalPadding"), QStringLiteral("↔"), t.readerHPaddingLabel(),
                                      _horizontalPadding, &ReaderSettingsManager::setHorizontalPadding));
    // A single-stroke arrow: the double-stroke one is drawn in hairlines
    // that fade to nothing in true dark.
    layout->addWidget(_buildSliderRow(QStringLiteral("VerticalPadding"), QStringLiteral("↨"), t.readerVPaddingLabel(),
                                      _verticalPadding, &ReaderSettingsManager::setVerticalPadding));

    // 7. Alignment.
    {
        _alignmentRow = new QWidget(this);
        _alignmentRow->setObjectName(QStringLiteral("ReaderSettingsAlignmentRow"));
        auto *row = new QHBoxLayout(_alignmentRow);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(new QLabel(t.readerTextAlignLabel(), _alignmentRow), 1);
        _alignment = new QComboBox(_alignmentRow);
        _alignment->setObjectName(QStringLiteral("ReaderSettingsAlignment"));
        for (const QString &value : kAlignments)
            _alignment->addItem(alignmentText(value, t), value);
        row->addWidget(_alignment);
        // As with the theme list, activated is not sent when _sync sets the index.
        connect(_alignment, &QComboBox::activated, this, [this](int index) {
            const QString value = _alignment->itemData(index).toString();
            if (!value.isEmpty())
                _tell(_settings.setTextAlign(value));
        });
        layout->addWidget(_alignmentRow);
    }

    // 8. Pagination.
    {
        _paginationRow = new QWidget(this);
        _paginationRow->setObjectName(QStringLiteral("ReaderSettingsPaginationRow"));
        auto *row = new QHBoxLayout(_paginationRow);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(new QLabel(t.pagination(), _paginationRow), 1);
        _pagination = new ReaderSheetSwitch(_paginationRow);
        _pagination->setObjectName(QStringLiteral("ReaderSettingsPagination"));
        row->addWidget(_pagination);
        // Unlike the signals of the lists and mode buttons, toggled also fires when _sync calls
        // setChecked, hence the test of _syncing.
        connect(_pagination, &QCheckBox::toggled, this, [this](bool on) {
            if (!_syncing)
                _tell(_settings.setHorizontalPaginationEnabled(on));
        });
        layout->addWidget(_paginationRow);
    }

    // Every control redraws from the store.
    for (auto signal : {&ReaderSettingsManager::fontSizeChanged, &ReaderSettingsManager::lineSpacingChanged,
                        &ReaderSettingsManager::blockSpacingChanged, &ReaderSettingsManager::horizontalPaddingChanged,
                        &ReaderSettingsManager::verticalPaddingChanged})
        connect(&_settings, signal, this, &ReaderSettingsSheet::_sync);
    connect(&_settings, &ReaderSettingsManager::writingModeChanged, this, &ReaderSettingsSheet::_sync);
    connect(&_settings, &ReaderSettingsManager::textAlignChanged, this, &ReaderSettingsSheet::_sync);
    connect(&_settings, &ReaderSettingsManager::horizontalPaginationEnabledChanged, this, &ReaderSettingsSheet::_sync);
    // A theme change touches only the theme list and the colours, so the sliders and other values
    // are left alone.
    connect(&_themes, &ThemeManager::themeIdChanged, this, [this] {
        _syncTheme();
        _restyle();
    });
    // Must stay after all rows are built, since these calls use _theme, _pagination, the sliders
    // and the alignment row without null checks. No card has its "selected" property yet; _sync
    // sets it and restyles once more if a preset matches.
    _syncTheme();
    _restyle();
    _sync();
}

// Makes one line of icon, label, slider and number, and stores the slider and number label in
// `row` for _syncSlider to fill. The range is not set here, because for the paddings it changes
// with the writing mode. `setter` is the store method that receives each new value.
QWidget *ReaderSettingsSheet::_buildSliderRow(const QString &name, const QString &icon, const QString &label,
                                              SliderRow &row, NumberSetter setter)
{
    auto *widget = new QWidget(this);
    widget->setObjectName(QStringLiteral("ReaderSettings") + name + QStringLiteral("Row"));
    auto *layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto *iconLabel = new QLabel(icon, widget);
    iconLabel->setFixedSize(18, 18);
    // Arrow glyphs are hairlines; bold keeps their strokes at full colour.
    QFont iconFont = iconLabel->font();
    iconFont.setBold(true);
    iconLabel->setFont(iconFont);
    iconLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(iconLabel);
    auto *text = new QLabel(label, widget);
    text->setFixedWidth(80);
    layout->addWidget(text);
    row.slider = new QSlider(Qt::Horizontal, widget);
    row.slider->setObjectName(QStringLiteral("ReaderSettings") + name + QStringLiteral("Slider"));
    // The slider counts divisions, not units of the setting, so arrow and page keys both move by
    // one division; Qt's default page step would jump ten.
    row.slider->setSingleStep(1);
    row.slider->setPageStep(1);
    layout->addWidget(row.slider, 1);
    row.value = new QLabel(widget);
    row.value->setObjectName(QStringLiteral("ReaderSettings") + name + QStringLiteral("Value"));
    row.value->setFixedWidth(36);
    // Demi-bold: thin 12 px digits stay under 4.5:1 on true dark's black.
    QFont valueFont = row.value->font();
    valueFont.setWeight(QFont::DemiBold);
    row.value->setFont(valueFont);
    row.value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(row.value);
    // The handler keeps this pointer after the call returns, so `row` must live as long as the
    // sheet; the callers pass its members. Reading the range through it at signal time picks up
    // the one for the current writing mode.
    SliderRow *target = &row;
    // Each step of a drag goes to the store at once.
    connect(row.slider, &QSlider::valueChanged, this, [this, target, setter](int position) {
        if (_syncing)
            return;
        // Position back to value: with a range of 0 to 240 and a step of 2, position 60 stores 0 +
        // 60 * 2 = 120.
        _tell((_settings.*setter)(target->range.minimum + position * target->range.step()));
    });
    return widget;
}

// Any stored mode other than "vertical-rl" is treated as horizontal.
bool ReaderSettingsSheet::_isVertical() const
{
    return _settings.writingMode() == kVertical;
}

// Takes the values as stored, not as rounded by the sliders, so preset matching is not affected by
// slider steps. The order has to follow the fields of ReaderPresetValues.
ReaderPresetValues ReaderSettingsSheet::_currentValues() const
{
    return {_settings.fontSize(), _settings.lineSpacing(), _settings.blockSpacing(), _settings.horizontalPadding(),
            _settings.verticalPadding()};
}

// Reads the marks left by the last _sync, in card order. The list is empty when the current values
// fit no preset.
QStringList ReaderSettingsSheet::selectedPresets() const
{
    QStringList names;
    for (const auto &[name, card] : _presetCards)
        if (card->property("selected").toBool())
            names.append(name);
    return names;
}

// Writes the five values one after another and stops at the first failure. If block spacing fails,
// the new font size and line spacing remain with the old block spacing and paddings, so possibly
// no card is selected afterwards.
void ReaderSettingsSheet::_applyPreset(const QString &name)
{
    // The store puts each value into the set of its current writing mode.
    const ReaderPresetValues values = _getPresetValues(name, _isVertical());
    const std::pair<NumberSetter, double> steps[] = {
        {&ReaderSettingsManager::setFontSize, values.fontSize},
        {&ReaderSettingsManager::setLineSpacing, values.lineSpacing},
        {&ReaderSettingsManager::setBlockSpacing, values.blockSpacing},
        {&ReaderSettingsManager::setHorizontalPadding, values.horizontalPadding},
        {&ReaderSettingsManager::setVerticalPadding, values.verticalPadding},
    };
    for (const auto &[setter, value] : steps) {
        // The rest would fail the same way: the values saved so far stay.
        if (const std::optional<WriteFailure> failure = (_settings.*setter)(value)) {
            _tell(failure);
            return;
        }
    }
}

// Takes the result of a store write, where an empty optional means it was saved. The controls are
// put right first, so they already show the stored value when the message appears.
void ReaderSettingsSheet::_tell(const std::optional<WriteFailure> &failure)
{
    if (!failure)
        return;
    // The store kept the value in force: the control that moved shows it
    // again.
    _sync();
    SettingSaveFailure::tell(this, *failure);
}

// The id is taken by value because the coroutine outlives the caller's local string; a reference
// would dangle after the first suspension.
QCoro::Task<> ReaderSettingsSheet::_chooseTheme(QString id)
{
    QPointer<ReaderSettingsSheet> self(this);
    ThemeManager *themes = &_themes;
    const std::optional<WriteFailure> failure = co_await themes->setThemeId(id);
    // The sheet may be destroyed during the wait, so `self` is tested before any member is
    // touched. After a success there is nothing to do here: themeIdChanged refreshes the list and
    // the colours.
    if (!self || !failure)
        co_return;
    // _tell only runs _sync, which leaves the theme list alone, so the list is set back to the
    // theme in force here.
    _syncTheme();
    _tell(failure);
}

// The range has to be set before the value, because QSlider cuts a value to its current range:
// going from 80 to 120 divisions, position 100 would otherwise stop at 80. The label shows the
// stored value itself, so it can differ from the slider when that value lies outside the range or
// between steps.
void ReaderSettingsSheet::_syncSlider(SliderRow &row, const SliderRange &range, double value)
{
    row.range = range;
    row.slider->setRange(0, range.divisions);
    row.slider->setValue(sliderPosition(range, value));
    row.value->setText(QString::number(value, 'f', 1));
}

// Redraws every control except the theme list from the store. Runs once at construction, after
// each change signal of the settings and after a failed write.
void ReaderSettingsSheet::_sync()
{
    // setRange, setValue and setChecked below can send change signals; while this is set, their
    // handlers return without writing. It is a plain flag, not a counter, so nothing before the
    // reset may call _sync again.
    _syncing = true;
    const bool vertical = _isVertical();
    // In an exclusive group Qt ignores unchecking the checked button, but checking the other one
    // releases it, so the loop gives the right result in either order.
    if (_writingModes)
        for (QAbstractButton *segment : _writingModes->buttons())
            segment->setChecked(segment->property("mode").toString() == (vertical ? kVertical : kHorizontal));
    const ReaderPresetValues current = _currentValues();
    bool presetChanged = false;
    for (const auto &[name, card] : _presetCards) {
        const bool selected = presetMatches(_getPresetValues(name, vertical), current);
        // A card never marked has no such property and reads as false, so only real changes count
        // and the costly restyling is skipped while a slider moves between values that select the
        // same cards.
        if (card->property("selected").toBool() != selected) {
            card->setProperty("selected", selected);
            presetChanged = true;
        }
    }
    _syncSlider(_fontSize, fontSizeRange(), current.fontSize);
    _syncSlider(_lineSpacing, lineSpacingRange(), current.lineSpacing);
    _syncSlider(_blockSpacing, blockSpacingRange(), current.blockSpacing);
    _syncSlider(_horizontalPadding, horizontalPaddingRange(vertical), current.horizontalPadding);
    _syncSlider(_verticalPadding, verticalPaddingRange(vertical), current.verticalPadding);
    // Alignment and pagination are offered for horizontal text only. Their values are still
    // updated below, so they are current when the rows come back.
    _alignmentRow->setVisible(!vertical);
    _paginationRow->setVisible(!vertical);
    // A stored alignment missing from the list gives -1, which leaves the box with no selection.
    const int alignment = _alignment->findData(_settings.textAlign());
    _alignment->setCurrentIndex(alignment);
    _pagination->setChecked(_settings.horizontalPaginationEnabled());
    _syncing = false;
    if (presetChanged)
        _restyle();
}

// Refills the whole list, so labels and icons are made anew, and then selects the theme in force.
void ReaderSettingsSheet::_syncTheme()
{
    const AppLocalizations &t = settingsTexts(parentWidget() ? parentWidget() : this);
    // Clearing and adding items moves the current index, and these passing states should not be
    // sent out as changes.
    const QSignalBlocker block(_theme);
    _theme->clear();
    for (const ReaderThemePreset &preset : ReaderThemePreset::all())
        _theme->addItem(readerThemePresetIcon(preset), _themePresetLabel(preset.id, t), preset.id);
    const QString current = _themes.themeId();
    // A current theme that is not among the presets gets an entry of its own, without an icon, so
    // the box can still show it.
    if (_theme->findData(current) < 0)
        _theme->addItem(_themePresetLabel(current, t), current);
    _theme->setCurrentIndex(_theme->findData(current));
}

// Applies the current theme's colours to the child widgets and shows which cards are selected. It
// reads the cards' "selected" property, so _sync must have updated that before calling.
void ReaderSettingsSheet::_restyle()
{
    const ReaderThemePalette palette = ReaderThemePalette::resolve(parentWidget() ? parentWidget() : this,
                                                                   _themes.themeId());
    const QString text = palette.text.name();
    const QString secondary = palette.secondaryText.name();
    const QString accent = palette.accent.name();
    // HexArgb keeps the border's alpha, which the plain name() used for the other colours drops.
    QString border = palette.border.name(QColor::HexArgb);
    QString sheet = QStringLiteral("QLabel, QCheckBox { color: %1; background: transparent; }"
                                   "#ReaderSettingsGrabHandle { background: %2; border-radius: 2px; }"
                                   "QPushButton { color: %1; background: transparent; border: 1px solid %3;"
                                   " border-radius: 12px; padding: 6px; }"
                                   "QPushButton[selected=\"true\"] { border: 2px solid %4; font-weight: 600; }"
                                   "QPushButton:checked { background: %4; color: %5; border-color: %4; }"
                                   // The drop-down lists open as windows of their own and
                                   // would otherwise keep the style's light list colours.
                                   "QComboBox QAbstractItemView { background: %6; color: %1;"
                                   " selection-background-color: %4; selection-color: %5; }")
                        .arg(text, secondary, border, accent, palette.background.name(), palette.surface.name());
    setStyleSheet(sheet);
    // The style sheet gives no colours for the switch's own drawing, so they are handed over
    // directly; the last one is the surface colour in dark themes and white otherwise.
    _pagination->setColors(palette.accent, palette.secondaryText, palette.isDark ? palette.surface : QColor(Qt::white));
    for (const auto &[name, card] : _presetCards) {
        // Qt does not re-evaluate a selector such as [selected="true"] when the property changes,
        // so the card is polished again to get the right border and weight.
        card->style()->unpolish(card);
        card->style()->polish(card);
        auto *effect = qobject_cast<QGraphicsDropShadowEffect *>(card->graphicsEffect());
        const bool selected = card->property("selected").toBool();
        // The shadow is made only when missing, so repeated calls do not replace it.
        if (selected && !effect) {
            effect = new QGraphicsDropShadowEffect(card);
            effect->setBlurRadius(10);
            effect->setOffset(0, 2);
            effect->setColor(QColor(0, 0, 0, 50));
            card->setGraphicsEffect(effect);
        } else if (!selected && effect) {
            // Setting a null effect also deletes the old one, which the card owns.
            card->setGraphicsEffect(nullptr);
        }
    }
    update();
}

// Draws the rounded, partly transparent background and its border, which the style sheet does not
// cover. The palette is resolved on each paint, so the update() at the end of _restyle is enough
// to show a new theme.
void ReaderSettingsSheet::paintEvent(QPaintEvent *)
{
    const ReaderThemePalette palette = ReaderThemePalette::resolve(parentWidget() ? parentWidget() : this,
                                                                   _themes.themeId());
    QColor background = palette.surface;
    background.setAlphaF(kBackgroundOpacity);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half-pixel inset puts the 1 px line on whole pixels, as the pen is centred on the path:
    // for a width of 400 the edges lie at 0.5 and 399.5, and the strokes fill 0 to 1 and 399 to
    // 400.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    painter.fillPath(path, background);
    painter.setPen(QPen(palette.border, 1));
    painter.drawPath(path);
}

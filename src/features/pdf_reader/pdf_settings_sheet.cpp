/*
 * Builds the sheet as a translucent frame around a rounded, shadowed card and keeps its controls
 * in step with the notifiers and the theme manager. A user's change goes out through a callback,
 * or through _chooseTheme for the theme; _sync and _syncTheme then copy the stored values back
 * into the controls. _restyle puts the palette's colours on the finished widgets. These three use
 * the member widgets without null checks, so the constructor builds every row before it first
 * calls them. _syncing and _restyling stop the sheet's own updates from coming back as user input
 * or as another restyle.
 */
#include "features/pdf_reader/pdf_settings_sheet.h"

#include "core/theme/app_theme.h"
#include "core/utils/bool_notifier.h"
#include "core/utils/double_notifier.h"
#include "core/theme/reader_theme_preset.h"
#include "core/theme/reader_theme_preset_icon.h"
#include "features/reader_chrome/beta_badge.h"
#include "features/reader_chrome/reader_settings_sheet.h"
#include "features/reader_chrome/reader_sheet_switch.h"
#include "shared/settings_texts.h"
#include "l10n/app_localizations.h"
#include "services/theme_manager.h"
#include "shared/widgets/material_glyphs.h"
#include "shared/widgets/setting_save_failure.h"
#include "shared/widgets/scroll_wheel_guard.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QSlider>
#include <QStylePainter>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The sheet's surface: the palette's panel colour, rounded, over a shadow.
// The colour is read when painting, so it follows the window's theme even
// when the theme reaches the window after the sheet heard of the change.
class PdfSettingsCard : public QWidget
{
public:
    PdfSettingsCard(std::function<QColor()> fill, QWidget *parent) : QWidget(parent), _fill(std::move(fill)) {}

protected:
    // Only the rounded shape is filled, so the corners stay transparent. The drop shadow set on
    // the card is made from the painted pixels and follows the same outline.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), ReaderSettingsSheet::kRadius, ReaderSettingsSheet::kRadius);
        painter.fillPath(path, _fill());
    }

private:
    // Called at every paint and must not be empty. The sheet passes a lambda that captures the
    // sheet itself, so the card must not outlive it; as its child it is destroyed with it.
    std::function<QColor()> _fill;
};

// The theme field: the pop-up shows each preset's swatch and label, the
// closed field the label alone, with a drop-down arrow in the accent colour.
class PdfThemeCombo : public QComboBox
{
public:
    using QComboBox::QComboBox;
    // The arrow is painted by hand and is no part of the style sheet, so a new colour needs its
    // own repaint.
    void setArrowColor(const QColor &color)
    {
        _arrow = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QStylePainter painter(this);
        QStyleOptionComboBox option;
        initStyleOption(&option);
        // Only this copy of the option loses its icon and the space kept for it; the items hold on
        // to theirs, which the pop-up list draws.
        option.currentIcon = QIcon();
        option.iconSize = QSize();
        painter.drawComplexControl(QStyle::CC_ComboBox, option);
        painter.drawControl(QStyle::CE_ComboBoxLabel, option);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(_arrow);
        // The centre lies 16 pixels from the right edge, within the 28 pixels the style sheet
        // gives the drop-down. In a field 150 wide and 40 high it is (134, 20): the top edge runs
        // from 129 to 139 at 17.5 and the tip is at 23.
        const QPointF c(width() - 16, height() / 2.0);
        painter.drawPolygon(QPolygonF({c + QPointF(-5, -2.5), c + QPointF(5, -2.5), c + QPointF(0, 3)}));
    }

private:
    QColor _arrow;
};

QString pdfSheetColor(const QColor &color)
{
    // The alpha goes into the text as "#AARRGGBB", which style sheets understand. The accent at
    // 0.2 opacity starts with "#33"; the plain "#RRGGBB" form would make it opaque.
    return color.name(QColor::HexArgb);
}

QPixmap pdfSheetGlyph(int glyph, int size, const QColor &color)
{
    return MaterialGlyphs::pixmap(MaterialGlyphs::Glyph(glyph), size, color);
}

} // namespace

PdfSettingsSheet::PdfSettingsSheet(ThemeManager &themes, BoolNotifier &lockMode, BoolNotifier &reflowMode,
                                   DoubleNotifier &reflowFontSize, Callbacks callbacks, const QString &key,
                                   QWidget *parent)
    : QWidget(parent), _themes(themes), _lockMode(lockMode), _reflowMode(reflowMode), _reflowFontSize(reflowFontSize),
      _callbacks(std::move(callbacks))
{
    setObjectName(key.isEmpty() ? QStringLiteral("PdfSettingsSheet") : key);
    // Leaves the margin around the card see-through, so the shadow falls on what lies behind the
    // sheet.
    setAttribute(Qt::WA_TranslucentBackground);
    ScrollWheelGuard::install(this);
    const AppLocalizations &t = settingsTexts(parent ? parent : this);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(ReaderSettingsSheet::kMargin, ReaderSettingsSheet::kMargin, ReaderSettingsSheet::kMargin,
                              ReaderSettingsSheet::kMargin);
    _card = new PdfSettingsCard(
        [this] {
            QColor fill = readerPalette().surface;
            fill.setAlphaF(ReaderSettingsSheet::kBackgroundOpacity);
            return fill;
        },
        this);
    _card->setObjectName(QStringLiteral("PdfSettingsCard"));
    auto *shadow = new QGraphicsDropShadowEffect(_card);
    shadow->setBlurRadius(16); // elevation 8
    shadow->setOffset(0, 4);
    shadow->setColor(QColor(0, 0, 0, 70));
    _card->setGraphicsEffect(shadow);
    outer->addWidget(_card);

    auto *column = new QVBoxLayout(_card);
    column->setContentsMargins(20, 12, 20, 20);
    column->setSpacing(0);
    // The card cannot become smaller than its rows need, also after _sync has swapped the lock row
    // for the font size row.
    column->setSizeConstraint(QLayout::SetMinimumSize);

    // 1. The drag handle.
    _handle = new QWidget(_card);
    _handle->setObjectName(QStringLiteral("PdfSettingsHandle"));
    _handle->setFixedSize(32, 4);
    column->addWidget(_handle, 0, Qt::AlignHCenter);
    column->addSpacing(20);

    // 2. Title and theme.
    auto *header = new QHBoxLayout;
    header->setSpacing(12);
    _title = new QLabel(t.readerLayoutSettingsTitle(), _card);
    _title->setObjectName(QStringLiteral("PdfSettingsTitle"));
    // _restyle's style sheet names this size and weight again for the title, since its general
    // QLabel rule of 14 pixels would override the font set here. Change both together; the same
    // goes for the theme caption and the font size labels.
    QFont titleFont = _title->font();
    titleFont.setPixelSize(16);
    titleFont.setWeight(QFont::Bold);
    _title->setFont(titleFont);
    // Between the contents and AI panels the reading area can be narrower
    // than title and theme side by side: the title wraps, the box shrinks.
    _title->setWordWrap(true);
    header->addWidget(_title, 1);
    // Title and theme box have equal stretch and share the row, but the box stays between its own
    // limits of 120 and 190 pixels.
    header->addWidget(_buildThemeSwitcher(), 1);
    column->addLayout(header);
    column->addSpacing(12);

    // 3. The scale lock (page mode only).
    auto *lockLabel = new QLabel(t.pdfLockScaling(), _card);
    lockLabel->setObjectName(QStringLiteral("PdfSettingsLockLabel"));
    lockLabel->setWordWrap(true);
    // Also sets _lockSwitch and _lockIcon, which are passed by reference; the connection below
    // needs the switch.
    _lockRow = _buildSwitchRow(QStringLiteral("Lock"), MaterialGlyphs::Lock, lockLabel, _lockSwitch, _lockIcon);
    column->addWidget(_lockRow);
    // clicked comes from the user only, not from setChecked, so _sync can set the switch without
    // calling the callback again. If the screen changes its notifier later, the notifier's own
    // signal runs _sync once more.
    connect(_lockSwitch, &QCheckBox::clicked, this, [this](bool on) {
        if (_callbacks.onLockModeChanged)
            _callbacks.onLockModeChanged(on);
        _sync();
    });

    // 4. Space, 5. the reflow mode with its badge.
    column->addSpacing(8);
    auto *reflowTitle = new QWidget(_card);
    auto *titleRow = new QHBoxLayout(reflowTitle);
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->setSpacing(6);
    auto *reflowLabel = new QLabel(t.pdfReflowModeLabel(), reflowTitle);
    reflowLabel->setObjectName(QStringLiteral("PdfSettingsReflowLabel"));
    reflowLabel->setWordWrap(true);
    titleRow->addWidget(reflowLabel);
    _badge = new BetaBadge(readerPalette().accent, reflowTitle);
    titleRow->addWidget(_badge, 0, Qt::AlignVCenter);
    // Takes up the spare width, so the badge stays beside the label and does not drift towards the
    // switch.
    titleRow->addStretch(1);
    column->addWidget(_buildSwitchRow(QStringLiteral("Reflow"), MaterialGlyphs::Reflow, reflowTitle, _reflowSwitch,
                                      _reflowIcon));
    // Works like the lock switch. When the notifier takes the new mode, _sync also exchanges the
    // lock row and the font size row.
    connect(_reflowSwitch, &QCheckBox::clicked, this, [this](bool on) {
        if (_callbacks.onReflowModeChanged)
            _callbacks.onReflowModeChanged(on);
        _sync();
    });
    column->addWidget(_buildReflowFontSizeSlider());

    // _sync only copies values into the controls, so it does no harm when it runs twice for one
    // click: once from the notifier and once from the click handler.
    connect(&_lockMode, &BoolNotifier::changed, this, &PdfSettingsSheet::_sync);
    connect(&_reflowMode, &BoolNotifier::changed, this, &PdfSettingsSheet::_sync);
    connect(&_reflowFontSize, &DoubleNotifier::changed, this, &PdfSettingsSheet::_sync);
    connect(&_themes, &ThemeManager::themeIdChanged, this, [this] {
        _syncTheme();
        _restyle();
    });
    // The window's colours change after the id ("light" and "dark" follow them).
    connect(&_themes, &ThemeManager::themeModeChanged, this, &PdfSettingsSheet::_restyle);
    // The first fill. From here on the same three methods run on changes, so they must stay
    // repeatable.
    _syncTheme();
    _restyle();
    _sync();
}

// Worked out anew at each call, against the parent if there is one, so that no colour is kept from
// an earlier theme.
ReaderThemePalette PdfSettingsSheet::readerPalette() const
{
    return ReaderThemePalette::resolve(parentWidget() ? parentWidget() : this, _themes.themeId());
}

// Needs _card, and leaves the field empty: _syncTheme fills in the presets, now and after each
// change of theme.
QWidget *PdfSettingsSheet::_buildThemeSwitcher()
{
    const AppLocalizations &t = settingsTexts(parentWidget() ? parentWidget() : this);
    auto *box = new QWidget(_card);
    box->setObjectName(QStringLiteral("PdfSettingsThemeBox"));
    box->setMinimumWidth(120);
    box->setMaximumWidth(190);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    _themeCaption = new QLabel(t.theme(), box);
    _themeCaption->setObjectName(QStringLiteral("PdfSettingsThemeCaption"));
    QFont caption = _themeCaption->font();
    caption.setPixelSize(11);
    _themeCaption->setFont(caption);
    layout->addWidget(_themeCaption);
    // _restyle casts _theme back to PdfThemeCombo without a check, so the field has to be created
    // as this type.
    _theme = new PdfThemeCombo(box);
    _theme->setObjectName(QStringLiteral("PdfSettingsTheme"));
    _theme->setIconSize(QSize(18, 18));
    // The field asks for room for four characters and an icon instead of the longest preset label,
    // so the box can shrink to its 120 pixels.
    _theme->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    _theme->setMinimumContentsLength(4);
    layout->addWidget(_theme);
    // activated is sent only when the user picks an item, so refilling the list in _syncTheme
    // never stores a theme.
    connect(_theme, &QComboBox::activated, this, [this](int index) {
        const QString id = _theme->itemData(index).toString();
        if (id.isEmpty())
            return;
        // Stores the choice and notifies every reader surface, this sheet too.
        auto started = _chooseTheme(id);
    });
    return box;
}

// Creates the icon label and the switch and hands them back through the two references. The name
// goes into the object names: "Lock" gives "PdfSettingsLockRow" and "PdfSettingsLockSwitch". The
// icon has no picture until _restyle draws it in the accent colour.
QWidget *PdfSettingsSheet::_buildSwitchRow(const QString &name, int glyph, QWidget *title, QCheckBox *&toggle,
                                           QLabel *&icon)
{
    auto *row = new QWidget(_card);
    row->setObjectName(QStringLiteral("PdfSettings") + name + QStringLiteral("Row"));
    // The property does not choose the picture: _restyle names each row's glyph itself, so another
    // glyph has to be entered there too.
    row->setProperty("glyph", glyph);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(16);
    icon = new QLabel(row);
    icon->setFixedSize(24, 24);
    layout->addWidget(icon);
    // The title was made as a child of the card or with it as parent; as a child of the row it is
    // shown and hidden with the row.
    title->setParent(row);
    layout->addWidget(title, 1);
    // _restyle casts the switches back to ReaderSheetSwitch without a check, so the type must
    // stay.
    toggle = new ReaderSheetSwitch(row);
    toggle->setObjectName(QStringLiteral("PdfSettings") + name + QStringLiteral("Switch"));
    toggle->setCursor(Qt::PointingHandCursor);
    layout->addWidget(toggle);
    return row;
}

QWidget *PdfSettingsSheet::_buildReflowFontSizeSlider()
{
    const AppLocalizations &t = settingsTexts(parentWidget() ? parentWidget() : this);
    // The row and the 8 pixels below it come and go together.
    _fontRow = new QWidget(_card);
    _fontRow->setObjectName(QStringLiteral("PdfSettingsFontSizeRow"));
    auto *layout = new QHBoxLayout(_fontRow);
    layout->setContentsMargins(0, 4, 0, 8);
    layout->setSpacing(0);
    _fontIcon = new QLabel(_fontRow);
    _fontIcon->setFixedSize(18, 18);
    layout->addWidget(_fontIcon);
    layout->addSpacing(12);
    auto *label = new QLabel(t.pdfReflowFontSizeLabel(), _fontRow);
    label->setObjectName(QStringLiteral("PdfSettingsFontSizeLabel"));
    label->setFixedWidth(80);
    QFont medium = label->font();
    medium.setWeight(QFont::Medium);
    label->setFont(medium);
    layout->addWidget(label);
    _fontSlider = new QSlider(Qt::Horizontal, _fontRow);
    _fontSlider->setObjectName(QStringLiteral("PdfSettingsFontSizeSlider"));
    // The slider counts divisions, not pixels of text: positions 0 to 16 stand for sizes 12 to 28.
    // One step is (28 - 12) / 16 = 1, so position 4 means size 16.
    _fontSlider->setRange(0, kFontSizeDivisions);
    _fontSlider->setSingleStep(1);
    // Without this, page keys and clicks on the groove would move by the slider's default page
    // step of 10 positions.
    _fontSlider->setPageStep(1);
    layout->addWidget(_fontSlider, 1);
    _fontValue = new QLabel(_fontRow);
    _fontValue->setObjectName(QStringLiteral("PdfSettingsFontSizeValue"));
    // A fixed width keeps the slider's length the same when the number beside it changes.
    _fontValue->setFixedWidth(32);
    _fontValue->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont bold = _fontValue->font();
    bold.setWeight(QFont::Bold);
    _fontValue->setFont(bold);
    layout->addWidget(_fontValue);
    // Each step of a drag goes to the screen at once.
    connect(_fontSlider, &QSlider::valueChanged, this, [this](int position) {
        // _sync moves the slider as well, and that must not count as a choice. A stored size of 40
        // puts the slider at its end, 28; without this check the 28 would be reported to the
        // screen as a new size.
        if (_syncing)
            return;
        const ReaderSettingsSheet::SliderRange range{double(kFontSizeMin), double(kFontSizeMax), kFontSizeDivisions};
        if (_callbacks.onReflowFontSizeChanged)
            _callbacks.onReflowFontSizeChanged(range.minimum + position * range.step());
        // A size that could not be saved is not taken: the slider goes back.
        _sync();
    });
    return _fontRow;
}

// Takes the id by value because the coroutine goes on after the combo's handler has returned and
// its string is gone.
QCoro::Task<> PdfSettingsSheet::_chooseTheme(QString id)
{
    // The sheet can be closed while the theme is being stored; after the wait, members may be used
    // only if this pointer is still set.
    QPointer<PdfSettingsSheet> self(this);
    ThemeManager *themes = &_themes;
    const std::optional<WriteFailure> failure = co_await themes->setThemeId(id);
    // Success needs nothing more here: the change of the theme id reaches the sheet through its
    // connection to themeIdChanged.
    if (!self || !failure)
        co_return;
    // The field already shows the item the user picked. Refilling it selects the stored theme
    // again before the failure is told.
    _syncTheme();
    SettingSaveFailure::tell(this, *failure);
}

// Values flow only from the notifiers to the controls here. It may be called at any time after
// construction, also when nothing changed.
void PdfSettingsSheet::_sync()
{
    // Held until the end because setValue below sends valueChanged, whose handler would otherwise
    // call the callback and then _sync again.
    _syncing = true;
    const bool reflow = _reflowMode.value();
    {
        const QSignalBlocker lockBlock(_lockSwitch);
        const QSignalBlocker reflowBlock(_reflowSwitch);
        _lockSwitch->setChecked(_lockMode.value());
        _reflowSwitch->setChecked(reflow);
    }
    // One of the two rows is visible at a time: the scale lock in page mode, the font size in
    // reflow mode.
    _lockRow->setVisible(!reflow);
    _fontRow->setVisible(reflow);
    const ReaderSettingsSheet::SliderRange range{double(kFontSizeMin), double(kFontSizeMax), kFontSizeDivisions};
    const double size = _reflowFontSize.value();
    // A stored size outside the range sits at its end; the label keeps it.
    _fontSlider->setValue(ReaderSettingsSheet::sliderPosition(range, size));
    // lround gives no usable result for NaN or infinity, so the label is then empty. Otherwise it
    // shows the stored size rounded: 14.6 reads "15", and 40 reads "40" although the slider ends
    // at 28.
    const QString shown = std::isfinite(size) ? QString::number(std::lround(size)) : QString();
    _fontValue->setText(shown);
    // The slider's own value label.
    _fontSlider->setToolTip(shown);
    _syncing = false;
}

void PdfSettingsSheet::_syncTheme()
{
    const AppLocalizations &t = settingsTexts(parentWidget() ? parentWidget() : this);
    // Clearing and refilling move the current index several times; listeners of the field hear of
    // none of these steps.
    const QSignalBlocker block(_theme);
    _theme->clear();
    for (const ReaderThemePreset &preset : ReaderThemePreset::all())
        _theme->addItem(readerThemePresetIcon(preset), ReaderSettingsSheet::_themePresetLabel(preset.id, t), preset.id);
    // A theme id that is not among the presets gives index -1, which leaves the field without a
    // selection.
    _theme->setCurrentIndex(_theme->findData(_themes.themeId()));
}

// Colours reach the widgets in two ways: through the card's style sheet, and by direct calls for
// what the sheet cannot colour, which are the glyph pixmaps, the badge, the combo's arrow and the
// switches. A new coloured part has to join one of them.
void PdfSettingsSheet::_restyle()
{
    const ReaderThemePalette palette = readerPalette();
    const ColorScheme scheme = AppTheme::of(parentWidget() ? parentWidget() : this).colorScheme;
    // Changing styles can itself send palette changes to the sheet; the flag keeps changeEvent
    // from starting another restyle inside this one.
    _restyling = true;
    const QString text = pdfSheetColor(palette.text);
    const QString accent = pdfSheetColor(palette.accent);
    const QString faint = pdfSheetColor(palette.border);
    QColor overlay = palette.accent;
    overlay.setAlphaF(0.2);
    const QString handle = pdfSheetColor(scheme.outlineVariant.isValid() ? scheme.outlineVariant : palette.border);
    // %1 is the text colour, %2 the accent, %3 the border, %4 the pale accent, %5 the drag handle
    // and %6 the surface. The slider's knob is 12 pixels on a 4 pixel groove, so it overhangs by 4
    // on each side. Hovered, its border of 4 makes it 20, and the margin of -8 keeps it centred.
    _card->setStyleSheet(
        QStringLiteral(
            "QLabel { color: %1; background: transparent; font-size: 14px; }"
            "#PdfSettingsTitle { font-size: 16px; font-weight: 700; }"
            "#PdfSettingsThemeCaption { color: %2; font-size: 11px; }"
            "#PdfSettingsFontSizeLabel { font-weight: 500; }"
            "#PdfSettingsFontSizeValue { font-weight: 700; }"
            "#PdfSettingsHandle { background: %5; border-radius: 2px; }"
            "QComboBox { color: %1; background: transparent; border: 1px solid %3; border-radius: 4px;"
            " padding: 8px 12px; font-size: 14px; }"
            "QComboBox:focus, QComboBox:on { border: 1px solid %2; }"
            "QComboBox::drop-down { border: none; width: 28px; }"
            "QComboBox::down-arrow { image: none; width: 0; height: 0; }"
            "QComboBox QAbstractItemView { color: %1; background: %6; selection-background-color: %4;"
            " selection-color: %1; outline: none; }"
            "QSlider::groove:horizontal { height: 4px; background: %3; border-radius: 2px; }"
            "QSlider::sub-page:horizontal { height: 4px; background: %2; border-radius: 2px; }"
            "QSlider::handle:horizontal { background: %2; width: 12px; height: 12px; margin: -4px 0;"
            " border-radius: 6px; }"
            "QSlider::handle:horizontal:hover, QSlider::handle:horizontal:pressed { border: 4px solid %4;"
            " margin: -8px -4px; }")
            .arg(text, accent, faint, pdfSheetColor(overlay), handle, pdfSheetColor(palette.surface)));
    // The pixmaps have their colour baked in, so a new accent means drawing them again.
    _lockIcon->setPixmap(pdfSheetGlyph(MaterialGlyphs::Lock, 24, palette.accent));
    _reflowIcon->setPixmap(pdfSheetGlyph(MaterialGlyphs::Reflow, 24, palette.accent));
    _fontIcon->setPixmap(pdfSheetGlyph(MaterialGlyphs::TextSize, 18, palette.accent));
    _badge->setAccent(palette.accent);
    static_cast<PdfThemeCombo *>(_theme)->setArrowColor(palette.accent);
    const QColor thumbOn = palette.isDark ? palette.surface : QColor(Qt::white);
    // Off, the track and knob take the secondary text colour: in the border
    // colour they hardly stood out from the sheet.
    for (QCheckBox *toggle : {_lockSwitch, _reflowSwitch})
        static_cast<ReaderSheetSwitch *>(toggle)->setColors(palette.accent, palette.secondaryText, thumbOn);
    // The card computes its fill while painting, so it has to be told to repaint when only that
    // colour has changed.
    _card->update();
    update();
    _restyling = false;
}

// Palette changes that arrive before the card exists are passed over; the constructor styles the
// sheet at its end anyway. The base class gets every event, handled here or not.
void PdfSettingsSheet::changeEvent(QEvent *event)
{
    // A theme applied to the window arrives as a new palette.
    if (event->type() == QEvent::PaletteChange && !_restyling && _card)
        _restyle();
    QWidget::changeEvent(event);
}

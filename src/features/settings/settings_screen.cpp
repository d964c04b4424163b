/*
 * Shows one settings page at a time behind a choice of tabs, either in a frameless dialog or as a
 * page laid over the window. show() picks the form, creates the screen and stays suspended until
 * it closes. The constructor builds the frame for that form and then calls _showPage(), which
 * needs _pageScroll to exist. Later choices in the side list or the chips go through
 * setSelectedIndex() to _showPage(), which swaps the page and updates the navigation from
 * _selectedIndex. Widgets of the form not built stay null, so the shared methods test for them.
 */
#include "features/settings/settings_screen.h"

#include "core/theme/app_theme.h"
#include "core/theme/themed_style.h"
#include "platform/window_compositing.h"
#include "core/theme/check_is_mobile.h"
#include "features/settings/about_config_view.h"
#include "features/settings/account_config_view.h"
#include "features/settings/ai_config_view.h"
#include "features/settings/dictionary_config_view.h"
#include "features/settings/general_config_view.h"
#include "features/settings/hosted_config_view.h"
#include "shared/settings_texts.h"
#include "core/utils/signal_waiter.h"
#include "features/settings/tts_config_view.h"
#include "features/settings/ui_config_view.h"
#include "l10n/app_localizations.h"
#include "services/theme_manager.h"
#include "shared/widgets/scroll_wheel_guard.h"

#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>


namespace {

QFrame *divider(Qt::Orientation orientation, QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setProperty("themeRole", "divider");
    line->setFrameShape(orientation == Qt::Horizontal ? QFrame::HLine : QFrame::VLine);
    line->setFrameShadow(QFrame::Plain);
    return line;
}

// The fading arrow over the right end of the chip strip.
class ScrollArrow final : public QWidget
{
public:
    explicit ScrollArrow(QWidget *parent)
        : QWidget(parent)
    {
        // The arrow lies over the chips, so clicks must pass through it to the chip below.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFixedWidth(40);
    }
    void paintEvent(QPaintEvent *) override
    {
        const QColor surface = AppTheme::of(this).colorScheme.surface;
        QPainter p(this);
        QLinearGradient g(0, 0, width(), 0);
        // Both ends use the surface colour and differ only in opacity, from 0 to 0.95, so the
        // chips seem to fade into the background.
        QColor from = surface;
        from.setAlphaF(0);
        QColor to = surface;
        to.setAlphaF(0.95);
        g.setColorAt(0, from);
        g.setColorAt(1, to);
        p.fillRect(rect(), g);
        p.setPen(AppTheme::of(this).colorScheme.onSurfaceVariant);
        QFont f = font();
        f.setPixelSize(20);
        p.setFont(f);
        p.drawText(rect().adjusted(0, 0, -4, 0), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("›"));
    }
};

} // namespace

// A null context ends the coroutine at once with nothing opened. Otherwise the widget is created
// as a child of the context's window, not of the context itself.
QCoro::Task<> SettingsScreen::show(QWidget *context, SettingsDependencies deps, int initialTabIndex,
                                   std::optional<QString> autoOpenPromptManagerForId)
{
    if (!context)
        co_return;
    QWidget *window = context->window();
    if (checkIsMobile(context)) {
        // A full page over the window's content.
        auto *screen = new SettingsScreen(deps, true, initialTabIndex, autoOpenPromptManagerForId, window);
        screen->setAttribute(Qt::WA_DeleteOnClose);
        // The screen is a child of the window, so the window's own rectangle, which starts at 0,
        // 0, covers it completely.
        screen->setGeometry(window->rect());
        screen->setAutoFillBackground(true);
        // Named with its class to call the plain widget method and not the static coroutine of the
        // same name.
        screen->QWidget::show();
        screen->raise();
        // The screen can be deleted while the coroutine waits. If it still exists, close() also
        // deletes it, through WA_DeleteOnClose.
        QPointer<SettingsScreen> guard(screen);
        co_await SignalWaiter<SettingsScreen>{screen, &SettingsScreen::closeRequested};
        if (guard)
            guard->close();
        co_return;
    }
    auto *dialog = new QDialog(window);
    dialog->setObjectName(QStringLiteral("settingsDialog"));
    // A dialog is a window of its own: it inherits no theme, neither now
    // nor when one is chosen on its UI page.
    AppTheme::apply(dialog, AppTheme::of(window));
    if (deps.themes) {
        ThemeManager *themes = deps.themes;
        // The dialog is the connection's context object, so the connection ends with it and the
        // lambda never sees a deleted dialog.
        QObject::connect(themes, &ThemeManager::themeIdChanged, dialog, [dialog](const QString &themeId) {
            AppTheme::apply(dialog, AppTheme::forThemeId(themeId));
        });
    }
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowFlag(Qt::FramelessWindowHint);
    // The rounded frame floats over the window only with a compositor;
    // without one the dialog is the opaque panel itself.
    const bool translucent = WindowCompositing::makeTranslucentIfPossible(dialog);
    auto *layout = new QVBoxLayout(dialog);
    // The margins leave see-through space around the fixed 850 by 650 screen, which makes the
    // dialog 930 by 698. Without translucency that space would be a visible frame, so the margins
    // are zero.
    layout->setContentsMargins(translucent ? QMargins(40, 24, 40, 24) : QMargins());
    auto *screen = new SettingsScreen(deps, false, initialTabIndex, autoOpenPromptManagerForId, dialog);
    layout->addWidget(screen);
    QObject::connect(screen, &SettingsScreen::closeRequested, dialog, &QDialog::accept);
    // open() returns at once and makes the dialog window-modal; the coroutine does the waiting,
    // without a nested event loop.
    dialog->open();
    // The wait is for `finished` because Escape rejects the dialog without any closeRequested from
    // the screen.
    co_await SignalWaiter<QDialog, int>{dialog, &QDialog::finished};
}

// A tab index out of range is clamped, not refused: -1 opens the general page (0) and 12 opens the
// about page (6). The frame is built before the first _showPage(), which puts its page into
// _pageScroll.
SettingsScreen::SettingsScreen(SettingsDependencies deps, bool isMobile, int initialTabIndex,
                               std::optional<QString> autoOpenPromptManagerForId, QWidget *parent)
    : QWidget(parent)
    , _deps(std::move(deps))
    , _isMobile(isMobile)
    , _selectedIndex(std::clamp(initialTabIndex, 0, tabCount - 1))
    , _autoOpenPromptManagerForId(std::move(autoOpenPromptManagerForId))
{
    setObjectName(QStringLiteral("settingsScreen"));
    // Every page's sliders and boxes let the wheel scroll the page.
    ScrollWheelGuard::install(this);
    if (isMobile)
        _buildMobile();
    else
        _buildDesktop();
    _showPage();
    // Made under a themed window's style sheet, the screen and what it built
    // kept the application palette: an empty one makes the screen inherit
    // the theme, and the change reaches everything inside.
    if (parent)
        setPalette(QPalette());
}

// Names the side list entries, the chips and the desktop page title, so a tab reads the same in
// each place. An index outside the tabs gives an empty string.
QString SettingsScreen::tabLabel(int index) const
{
    const AppLocalizations &t = settingsTexts(this);
    switch (index) {
    case general: return t.generalTab();
    case ui: return t.uiTab();
    case tts: return t.ttsTab();
    case ai: return t.aiTab();
    case dictionary: return t.dictionaryTitle();
    case account: return t.account();
    case about: return t.about();
    default: return {};
    }
}

void SettingsScreen::_buildDesktop()
{
    setFixedSize(850, 650);
    // paintEvent() fills only a rounded shape in a translucent dialog; the corners it leaves out
    // must show what is behind.
    setAttribute(Qt::WA_TranslucentBackground);
    const AppLocalizations &t = settingsTexts(this);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto *side = new QWidget(this);
    side->setFixedWidth(240);
    auto *sideLayout = new QVBoxLayout(side);
    sideLayout->setContentsMargins(16, 24, 16, 16);
    sideLayout->setSpacing(16);
    auto *title = new QLabel(t.settings(), side);
    title->setStyleSheet(QStringLiteral("font-size: 22px; font-weight: 700; padding-left: 8px;"));
    sideLayout->addWidget(title);
    _sideList = new QListWidget(side);
    _sideList->setObjectName(QStringLiteral("settingsSideList"));
    _sideList->setFrameShape(QFrame::NoFrame);
    _sideList->setSpacing(2);
    // Roles, not colours: the labels follow a live theme switch.
    ThemedStyle::set(_sideList,
                     QStringLiteral("QListWidget { background: transparent; outline: none; }"
                                    "QListWidget::item { border-radius: 12px; padding: 10px 12px; font-size: 14px;"
                                    " font-weight: 500; color: {onSurface}; }"
                                    "QListWidget::item:selected { background: {primaryContainer/0.4}; color: {primary};"
                                    " font-weight: 700; }"
                                    "QListWidget::item:hover:!selected { background: {onSurface/0.055}; }"));
    for (int i = 0; i < tabCount; ++i) {
        auto *item = new QListWidgetItem(tabLabel(i), _sideList);
        QFont f = item->font();
        f.setPixelSize(14);
        item->setFont(f);
    }
    // Selected before the signal is connected, so building the list does not call
    // setSelectedIndex().
    _sideList->setCurrentRow(_selectedIndex);
    connect(_sideList, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0)
            setSelectedIndex(row);
    });
    sideLayout->addWidget(_sideList, 1);
    row->addWidget(side);
    row->addWidget(divider(Qt::Vertical, this));

    auto *right = new QWidget(this);
    auto *rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->setSpacing(0);
    auto *header = new QHBoxLayout();
    header->setContentsMargins(24, 16, 12, 16);
    // Left empty here; _showPage() sets the text at the end of construction and on each change of
    // tab.
    _pageTitle = new QLabel(right);
    _pageTitle->setObjectName(QStringLiteral("settingsPageTitle"));
    _pageTitle->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 700;"));
    auto *close = new QToolButton(right);
    close->setObjectName(QStringLiteral("settingsClose"));
    close->setText(QStringLiteral("✕"));
    close->setAutoRaise(true);
    close->setFixedSize(36, 36);
    connect(close, &QToolButton::clicked, this, &SettingsScreen::closeRequested);
    header->addWidget(_pageTitle, 1);
    header->addWidget(close);
    rightLayout->addLayout(header);
    rightLayout->addWidget(divider(Qt::Horizontal, right));
    _pageScroll = new QScrollArea(right);
    _pageScroll->setFrameShape(QFrame::NoFrame);
    _pageScroll->setWidgetResizable(true);
    _pageScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The card's own rounded background shows through the page, so the
    // lower right corner stays round. Not by a style sheet: its transparent
    // background would reach the page's fields and buttons too.
    _pageScroll->setAutoFillBackground(false);
    _pageScroll->viewport()->setAutoFillBackground(false);
    rightLayout->addWidget(_pageScroll, 1);
    row->addWidget(right, 1);
}

// Stacks the app bar, the chip strip and the page area. _sideList and _pageTitle stay null in this
// form, and _showPage() skips them.
void SettingsScreen::_buildMobile()
{
    const AppLocalizations &t = settingsTexts(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *appBar = new QHBoxLayout();
    appBar->setContentsMargins(8, 8, 16, 8);
    auto *back = new QToolButton(this);
    back->setObjectName(QStringLiteral("settingsBack"));
    back->setText(QStringLiteral("←"));
    back->setAutoRaise(true);
    back->setFixedSize(40, 40);
    connect(back, &QToolButton::clicked, this, &SettingsScreen::closeRequested);
    auto *title = new QLabel(t.settings(), this);
    title->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 500;"));
    appBar->addWidget(back);
    appBar->addWidget(title, 1);
    layout->addLayout(appBar);

    _chipScroll = new QScrollArea(this);
    _chipScroll->setObjectName(QStringLiteral("settingsChipStrip"));
    _chipScroll->setFixedHeight(48);
    _chipScroll->setFrameShape(QFrame::NoFrame);
    _chipScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _chipScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Made without a parent because the scroll area takes ownership in setWidget().
    auto *strip = new QWidget();
    auto *chips = new QHBoxLayout(strip);
    chips->setContentsMargins(16, 6, 16, 6);
    chips->setSpacing(8);
    for (int i = 0; i < tabCount; ++i) {
        auto *chip = new QPushButton(tabLabel(i), strip);
        chip->setCheckable(true);
        ThemedStyle::set(chip, QStringLiteral("QPushButton { border: 1px solid {outlineVariant}; border-radius: 8px;"
                                              " padding: 6px 12px; }"
                                              "QPushButton:checked { background: {secondaryContainer};"
                                              " color: {onSecondaryContainer}; border-color: {secondaryContainer}; }"));
        connect(chip, &QPushButton::clicked, this, [this, i] { setSelectedIndex(i); });
        chips->addWidget(chip);
        _chips.append(chip);
    }
    _chipScroll->setWidget(strip);
    _chipScroll->setWidgetResizable(false);
    // The scroll area does not resize the strip, so it keeps the size its chips need. The part
    // wider than the viewport becomes the scroll range on which the arrow depends.
    strip->adjustSize();
    layout->addWidget(_chipScroll);
    // A child of the scroll area and not of the strip, so it stays at the right edge while the
    // chips move beneath it.
    _arrow = new ScrollArrow(_chipScroll);
    _arrow->hide();
    QScrollBar *bar = _chipScroll->horizontalScrollBar();
    // Metrics and offsets change during layout; decide after it.
    const auto later = [this] { QTimer::singleShot(0, this, [this] { _updateScrollArrow(); }); };
    connect(bar, &QScrollBar::valueChanged, this, later);
    connect(bar, &QScrollBar::rangeChanged, this, later);

    layout->addWidget(divider(Qt::Horizontal, this));
    _pageScroll = new QScrollArea(this);
    _pageScroll->setFrameShape(QFrame::NoFrame);
    _pageScroll->setWidgetResizable(true);
    _pageScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(_pageScroll, 1);
}

// Compares the scroll position with the arrow's state and touches the widget only when that
// changes. With a maximum of 120 the arrow shows at offsets up to 114 and is hidden from 115 on.
void SettingsScreen::_updateScrollArrow()
{
    if (!_chipScroll)
        return;
    const QScrollBar *bar = _chipScroll->horizontalScrollBar();
    const bool wanted = scrollArrowWanted(bar->maximum(), bar->value());
    if (wanted != _showScrollArrow) {
        _showScrollArrow = wanted;
        _placeArrow();
    }
}

// Puts the arrow at the right end over the full height of the strip: in a strip 400 pixels wide,
// the 40-pixel arrow starts at 360. Raising it keeps it above the viewport, which is its sibling.
void SettingsScreen::_placeArrow()
{
    if (!_arrow)
        return;
    _arrow->setGeometry(_chipScroll->width() - _arrow->width(), 0, _arrow->width(), _chipScroll->height());
    _arrow->setVisible(_showScrollArrow);
    _arrow->raise();
}

void SettingsScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (_chipScroll) {
        // Needed at once and directly, because _updateScrollArrow() moves the arrow only when its
        // visibility changes, while a new width moves the right edge in any case. Whether it is
        // wanted is decided in the next turn of the event loop, when the scroll range has settled.
        _placeArrow();
        QTimer::singleShot(0, this, [this] { _updateScrollArrow(); });
    }
}

// There are three cases: the mobile page fills its rectangle with the surface colour, a dialog
// without translucency fills it with the panel colour, and a translucent dialog gets a panel with
// corners of radius 24.
void SettingsScreen::paintEvent(QPaintEvent *)
{
    const ColorScheme scheme = AppTheme::of(this).colorScheme;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (_isMobile) {
        p.fillRect(rect(), scheme.surface);
        return;
    }
    // A theme that sets no surfaceContainerHigh colour falls back to its surface colour.
    const QColor panel = scheme.surfaceContainerHigh.isValid() ? scheme.surfaceContainerHigh : scheme.surface;
    // Asks the window and not this widget, since _buildDesktop() sets the attribute on the screen
    // in either case.
    if (!window()->testAttribute(Qt::WA_TranslucentBackground)) {
        p.fillRect(rect(), panel); // no compositor: no transparent corners
        return;
    }
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 24, 24);
    p.fillPath(path, panel);
}

// Ignores an index out of range and the one already selected. The second test keeps the current
// page and its state, and also stops the echo when _showPage() moves the side list and its signal
// comes back here.
void SettingsScreen::setSelectedIndex(int index)
{
    if (index < 0 || index >= tabCount || index == _selectedIndex)
        return;
    // Must be stored before _showPage(), which reads it to choose the page and to update the
    // navigation.
    _selectedIndex = index;
    _showPage();
}

// Creates the new page first, then takes out the old one and brings the title, the side list and
// the chips in line. Each page starts with this screen as its parent and passes to the scroll area
// in setWidget().
void SettingsScreen::_showPage()
{
    // Only the right-hand page is rebuilt; its state ends with it.
    QWidget *page = nullptr;
    switch (_selectedIndex) {
    case general: page = new GeneralConfigView(_deps, _isMobile, this); break;
    case ui: page = new UIConfigView(_deps, _isMobile, this); break;
    case tts:
        if (_deps.tts)
            page = new TTSConfigView(*_deps.tts, _isMobile, this);
        else // a screen given no speech manager (only some tests)
            page = new HostedConfigView(QStringLiteral("ttsConfigView"), tabLabel(tts), _isMobile, this);
        break;
    case ai:
        if (_deps.aiConfig)
            // The prompt manager opens by itself only the first time.
            page = new AIConfigView(_deps, _isMobile, std::exchange(_autoOpenPromptManagerForId, std::nullopt), this);
        else // a screen given no AI services (only some tests)
            page = new HostedConfigView(QStringLiteral("aiConfigView"), tabLabel(ai), _isMobile, this);
        break;
    case dictionary:
        if (_deps.dictionaries)
            page = new DictionaryConfigView(*_deps.dictionaries, _isMobile, this);
        else // a screen given no dictionaries (only some tests)
            page = new HostedConfigView(QStringLiteral("dictionaryConfigView"), tabLabel(dictionary), _isMobile, this);
        break;
    case account: page = new AccountConfigView(_deps, _isMobile, this); break;
    // The index is kept between 0 and 6, so only the about page gets here.
    default: page = new AboutConfigView(_isMobile, this); break;
    }
    // setWidget() would delete the previous page immediately. Taking it out first allows
    // deleteLater(), so a page whose own signal led to this change is not destroyed while its code
    // is still running.
    QWidget *old = _pageScroll->takeWidget();
    if (old)
        old->deleteLater();
    _pageScroll->setWidget(page);
    // Likewise a page made later, on a change of page.
    page->setPalette(QPalette());
    if (!_isMobile)
        page->setAutoFillBackground(false);
    // Held in a QPointer, so currentPage() gives null once the page has been destroyed.
    _page = page;
    if (_pageTitle)
        _pageTitle->setText(tabLabel(_selectedIndex));
    if (_sideList && _sideList->currentRow() != _selectedIndex)
        _sideList->setCurrentRow(_selectedIndex);
    // The list of chips is empty in the desktop form, so the loop does nothing there.
    for (int i = 0; i < _chips.size(); ++i)
        _chips[i]->setChecked(i == _selectedIndex);
}

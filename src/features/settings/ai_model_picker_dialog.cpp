/*
 * Shows a modal picker in which a tab chooses the provider and a row chooses the model. The
 * constructor builds the fixed frame once: title, refresh button, tab scroller and list box.
 * Clicks change nothing here directly but go to the view, and the signals of the view or the
 * config then lead to _rebuild, which reads the state again and replaces tabs and list. _tabs,
 * _rows, _fetch, _options and _state describe the latest rebuild, so a button pointer taken from
 * the dialog is good only until the next one.
 */
#include "features/settings/ai_model_picker_dialog.h"

#include "core/theme/app_theme.h"
#include "core/theme/themed_style.h"
#include "core/utils/svg_icon.h"
#include "features/settings/ai_config_view.h"
#include "shared/settings_texts.h"
#include "l10n/app_localizations.h"
#include "services/ai_config_manager.h"
#include "shared/widgets/material_glyphs.h"
#include "shared/widgets/progress_spinner.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The fill is left as %1, since the colour comes from the theme when the icon is drawn. Adjacent
// literals join with nothing between them, so the space before a cut is part of the path data and
// has to stay.
const QByteArray kRefreshSvg = QByteArrayLiteral(
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="%1" d="M17.65 6.35C16.2 4.9 14.21 )"
    R"(4 12 4c-4.42 0-7.99 3.58-7.99 8s3.57 8 7.99 8c3.73 0 6.84-2.55 7.73-6h-2.08c-.82 2.33-3.04 4-5.65 4-3.31 )"
    R"(0-6-2.69-6-6s2.69-6 6-6c1.66 0 3.14.69 4.22 1.78L13 11h7V4l-2.35 2.35z"/></svg>)");
const QByteArray kCloudOffSvg = QByteArrayLiteral(
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="%1" d="M19.35 10.04C18.67 6.59 )"
    R"(15.64 4 12 4c-1.48 0-2.85.43-4.01 1.17l1.46 1.46C10.21 6.23 11.08 6 12 6c3.04 0 5.5 2.46 5.5 5.5v.5H19c1.66 )"
    R"(0 3 1.34 3 3 0 1.13-.64 2.11-1.56 2.62l1.45 1.45C23.16 18.16 24 16.68 24 15c0-2.64-2.05-4.78-4.65-4.96zM3 )"
    R"(5.27l2.75 2.74C2.56 8.15 0 10.77 0 14c0 3.31 2.69 6 6 6h11.73l2 2L21 20.73 4.27 4 3 5.27zM7.73 10l8 8H6c-2.21 )"
    R"(0-4-1.79-4-4s1.79-4 4-4h1.73z"/></svg>)");

} // namespace

// Compared with the whole model name in _rebuildList, so a name with an added suffix gets no star.
const QString AIModelPickerDialog::recommendedGoogleModel = QStringLiteral("gemini-3.1-flash-lite");

// Both references are kept and used by each rebuild, so the view and the config have to outlive
// the dialog. Texts and theme are looked up through the view, which need not be the dialog's
// parent.
AIModelPickerDialog::AIModelPickerDialog(AIConfigView &view, AIConfigManager &config, QWidget *parent)
    : QDialog(parent)
    , _view(view)
    , _config(config)
{
    setObjectName(QStringLiteral("aiModelPicker"));
    const AppLocalizations &t = settingsTexts(&view);
    const ColorScheme scheme = AppTheme::of(&view).colorScheme;
    setWindowTitle(t.selectAiModel());
    setFixedWidth(dialogWidth);
    setModal(true);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);

    auto *titleRow = new QHBoxLayout();
    auto *title = new QLabel(t.selectAiModel(), this);
    ThemedStyle::set(title, QStringLiteral("font-size: 18px; font-weight: 700; color: {onSurface};"));
    titleRow->addWidget(title, 1);
    _refresh = new QToolButton(this);
    _refresh->setObjectName(QStringLiteral("refreshModelsButton"));
    _refresh->setAutoRaise(true);
    _refresh->setFixedSize(32, 32);
    _refresh->setIconSize(QSize(20, 20));
    _refresh->setToolTip(t.refreshModels());
    _refresh->setIcon(QIcon(svgIconPixmap(kRefreshSvg, 20, scheme.onSurfaceVariant, devicePixelRatioF())));
    _refreshSpinner = new ProgressSpinner(18, scheme.primary, _refresh);
    // Placed by hand, as the button has no layout: 18 pixels in a button of 32 leave 14, so 7 on
    // each side.
    _refreshSpinner->move(7, 7);
    _refreshSpinner->hide();
    // The provider is asked for at the click, because this button stays while the tabs change.
    // Nothing waits for the result; the dialog redraws when the view signals a change.
    connect(_refresh, &QToolButton::clicked, this, [this] {
        auto run = _view._refreshProviderModels(_view.pickerProvider());
    });
    titleRow->addWidget(_refresh);
    column->addLayout(titleRow);

    _tabScroll = new QScrollArea(this);
    _tabScroll->setObjectName(QStringLiteral("providerTabs"));
    _tabScroll->setFrameShape(QFrame::NoFrame);
    // The strip keeps the size that adjustSize gives it in _rebuildTabs, so it can be wider than
    // the viewport and scroll sideways.
    _tabScroll->setWidgetResizable(false);
    _tabScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    _tabScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Room for a tab of the minimum height 32, its margins of 4 above and below and the 6 pixel
    // scroll bar: 46 of the 52.
    _tabScroll->setFixedHeight(52);
    ThemedStyle::set(_tabScroll,
                     QStringLiteral("QScrollArea { background: transparent; }"
                                    "QScrollBar:horizontal { height: 6px; background: transparent; border: none; }"
                                    "QScrollBar::handle:horizontal { background: {outlineVariant}; border-radius: 3px;"
                                    " min-width: 24px; }"
                                    "QScrollBar::add-line, QScrollBar::sub-line { width: 0; border: none; }"
                                    "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }"));
    _tabScroll->viewport()->setAutoFillBackground(false);
    column->addWidget(_tabScroll);

    auto *listFrame = new QScrollArea(this);
    listFrame->setObjectName(QStringLiteral("modelList"));
    listFrame->setFixedHeight(listHeight);
    // Unlike the tab strip, the host is stretched to the viewport, which gives the stretches in
    // _rebuildList spare height to share out.
    listFrame->setWidgetResizable(true);
    listFrame->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    listFrame->setFrameShape(QFrame::NoFrame);
    ThemedStyle::set(listFrame, QStringLiteral("QScrollArea#modelList { border: 1px solid {outlineVariant}; border-radius: 8px; }"));
    _listHost = new QWidget();
    _listHost->setObjectName(QStringLiteral("modelListHost"));
    _listLayout = new QVBoxLayout(_listHost);
    _listLayout->setContentsMargins(0, 0, 0, 0);
    _listLayout->setSpacing(0);
    listFrame->setWidget(_listHost);
    column->addWidget(listFrame);

    // One action may raise both signals. A rebuild starts from scratch, so the second merely draws
    // the same state again.
    connect(&view, &AIConfigView::modelStateChanged, this, &AIModelPickerDialog::_rebuild);
    connect(&config, &AIConfigManager::changed, this, &AIModelPickerDialog::_rebuild);
    // Has to come last, since it uses the button, the spinner, the tab scroller and the list
    // layout made above.
    _rebuild();
}

// With providers A, B and C of which only B is configured, the order is B, A, C.
QList<AIProvider> AIModelPickerDialog::tabOrder() const
{
    QList<AIProvider> configured;
    QList<AIProvider> others;
    for (AIProvider provider : AIProviders::all())
        (_view.isConfigured(provider) ? configured : others) << provider;
    return configured + others;
}

// Finds the button by the name stored as a property in _rebuildTabs; null if no tab has it.
QPushButton *AIModelPickerDialog::tab(AIProvider provider) const
{
    for (QPushButton *button : _tabs)
        if (button->property("provider").toString() == AIProviders::name(provider))
            return button;
    return nullptr;
}

// The name alone is enough, as the rows shown belong to a single provider. In the states without
// rows the result is null.
QPushButton *AIModelPickerDialog::row(const QString &modelName) const
{
    for (QPushButton *button : _rows)
        if (button->property("modelName").toString() == modelName)
            return button;
    return nullptr;
}

void AIModelPickerDialog::_rebuild()
{
    const AIProvider chosen = _view.pickerProvider();
    const bool configured = _view.isConfigured(chosen);
    const bool loading = _view.isLoadingModels(chosen);
    _refresh->setVisible(configured);
    _refresh->setEnabled(!loading);
    // The icon is emptied while loading so that the spinner stands alone on the button. Afterwards
    // it is drawn anew, because a finished pixmap would keep the colour of an earlier theme.
    _refresh->setIcon(loading ? QIcon()
                              : QIcon(svgIconPixmap(kRefreshSvg, 20, AppTheme::of(&_view).colorScheme.onSurfaceVariant,
                                                    devicePixelRatioF())));
    _refreshSpinner->setVisible(configured && loading);
    _rebuildTabs();
    _rebuildList();
}

void AIModelPickerDialog::_rebuildTabs()
{
    // Read before the strip is exchanged, as the new strip would otherwise start at its left end
    // after each redraw.
    const int scrolled = _tabScroll->horizontalScrollBar()->value();
    _tabs.clear();
    auto *strip = new QWidget();
    auto *row = new QHBoxLayout(strip);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(8);
    const AIProvider chosen = _view.pickerProvider();
    for (AIProvider provider : tabOrder()) {
        auto *button = new QPushButton(AIProviders::displayName(provider), strip);
        button->setObjectName(QStringLiteral("providerTab"));
        button->setProperty("provider", AIProviders::name(provider));
        const bool isChosen = provider == chosen;
        const bool configured = _view.isConfigured(provider);
        button->setCursor(configured ? Qt::PointingHandCursor : Qt::ArrowCursor);
        button->setMinimumHeight(32);
        ThemedStyle::set(button,
                         isChosen ? QStringLiteral("QPushButton { border: 1px solid {primary}; border-radius: 16px;"
                                                   " padding: 6px 14px; color: {primary}; background: {primary/0.12};"
                                                   " font-weight: 700; }")
                                  : QStringLiteral("QPushButton { border: 1px solid {outlineVariant}; border-radius: 16px;"
                                                   " padding: 6px 14px; color: {onSurface}; background: transparent;"
                                                   " font-weight: 400; }"));
        // The effect fades border and text together and belongs to the button. Disabling is what
        // stops the click, since the connection below is made for unconfigured tabs too.
        if (!configured) {
            auto *fade = new QGraphicsOpacityEffect(button);
            fade->setOpacity(0.45);
            button->setGraphicsEffect(fade);
            button->setEnabled(false);
        }
        connect(button, &QPushButton::clicked, this, [this, provider] { _view._setPickerProvider(provider); });
        row->addWidget(button);
        _tabs << button;
    }
    // The scroll area does not resize the strip, so it must take its size here, once all the
    // buttons are in it.
    strip->adjustSize();
    // setWidget would delete the previous strip at once, and with it a tab whose click may have
    // led here. Taking it out first allows it to be deleted later.
    if (QWidget *old = _tabScroll->takeWidget())
        old->deleteLater();
    _tabScroll->setWidget(strip);
    // Must follow setWidget, which switches the automatic background on.
    strip->setAutoFillBackground(false); // the dialog's background shows through
    // The bar limits the value to its new range: an old position of 120 becomes 80 if the new
    // strip scrolls only that far.
    _tabScroll->horizontalScrollBar()->setValue(scrolled);
}

// Empties the list, collects the chosen provider's options, then shows the first state that fits:
// not configured, loading, empty, models. The first three return early, so the rows at the end can
// count on a configured provider with at least one option.
void AIModelPickerDialog::_rebuildList()
{
    const AppLocalizations &t = settingsTexts(&_view);
    const ColorScheme scheme = AppTheme::of(&_view).colorScheme;
    while (QLayoutItem *item = _listLayout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // Out of the tree at once, so that lookups by name find only
            // the new widgets; deleted later, as a click may be running.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        // Deleting a layout item leaves its widget alive, which is why the widget is dealt with
        // separately above. Stretches have no widget and end here.
        delete item;
    }
    // These still point to the widgets just removed, and must be reset before a return below
    // leaves row() or fetchButton() with an old button.
    _rows.clear();
    _fetch = nullptr;
    _options.clear();

    const AIProvider chosen = _view.pickerProvider();
    const QString name = AIProviders::displayName(chosen);
    for (const AIModelOption &option : _config.getCombinedModelOptions())
        if (option.provider == chosen)
            _options << option;

    // Equal stretches above and below share the free height, which puts the content in the middle.
    const auto centred = [this](QWidget *content) {
        _listLayout->addStretch(1);
        _listLayout->addWidget(content, 0, Qt::AlignHCenter);
        _listLayout->addStretch(1);
    };
    if (!_view.isConfigured(chosen)) {
        _state = ListState::notConfigured;
        auto *box = new QWidget(_listHost);
        auto *column = new QVBoxLayout(box);
        column->setSpacing(8);
        auto *icon = new QLabel(box);
        icon->setPixmap(svgIconPixmap(kCloudOffSvg, 32, scheme.onSurfaceVariant, devicePixelRatioF()));
        column->addWidget(icon, 0, Qt::AlignHCenter);
        auto *text = new QLabel(t.providerNotConfigured(name), box);
        text->setObjectName(QStringLiteral("modelListMessage"));
        ThemedStyle::set(text, QStringLiteral("color: {onSurfaceVariant};"));
        column->addWidget(text, 0, Qt::AlignHCenter);
        centred(box);
        return;
    }
    // The large spinner is only for a list with nothing to show. When known models are fetched
    // again, the rows stay and just the refresh button shows the loading.
    if (_options.isEmpty() && _view.isLoadingModels(chosen)) {
        _state = ListState::loading;
        auto *spinner = new ProgressSpinner(28, scheme.primary, _listHost);
        spinner->setObjectName(QStringLiteral("modelListSpinner"));
        centred(spinner);
        return;
    }
    if (_options.isEmpty()) {
        _state = ListState::empty;
        auto *box = new QWidget(_listHost);
        auto *column = new QVBoxLayout(box);
        column->setSpacing(10);
        auto *text = new QLabel(t.noModelsFound(), box);
        text->setObjectName(QStringLiteral("modelListMessage"));
        ThemedStyle::set(text, QStringLiteral("color: {onSurfaceVariant};"));
        column->addWidget(text, 0, Qt::AlignHCenter);
        _fetch = new QPushButton(t.fetchModels(), box);
        _fetch->setObjectName(QStringLiteral("fetchModelsButton"));
        _fetch->setCursor(Qt::PointingHandCursor);
        ThemedStyle::set(_fetch, QStringLiteral("QPushButton { border: 1px solid {outline}; border-radius: 16px;"
                                                " padding: 6px 16px; color: {primary}; background: transparent; }"));
        // The provider can be captured here, unlike for the refresh button, because this button is
        // replaced whenever the tab changes.
        connect(_fetch, &QPushButton::clicked, this, [this, chosen] { auto run = _view._refreshProviderModels(chosen); });
        column->addWidget(_fetch, 0, Qt::AlignHCenter);
        centred(box);
        return;
    }
    _state = ListState::models;
    const AIConfig current = _config.currentConfig();
    const QColor check = scheme.primary;
    for (int i = 0; i < _options.size(); ++i) {
        const AIModelOption option = _options[i];
        // Lines go between rows, not before the first: three models get two lines.
        if (i > 0) {
            auto *line = new QFrame(_listHost);
            line->setFrameShape(QFrame::HLine);
            line->setFrameShadow(QFrame::Plain);
            line->setFixedHeight(1);
            ThemedStyle::set(line, QStringLiteral("background: {outlineVariant}; border: none;"));
            _listLayout->addWidget(line);
        }
        // The provider counts too, as two providers may offer a model of the same name.
        const bool isCurrent = option.provider == current.provider && option.modelName == current.modelName;
        auto *button = new QPushButton(option.modelName, _listHost);
        button->setObjectName(QStringLiteral("modelRow"));
        button->setProperty("modelName", option.modelName);
        button->setProperty("current", isCurrent);
        button->setCursor(Qt::PointingHandCursor);
        button->setMinimumHeight(40);
        // The inserted part holds colour names in braces as well, so it must be filled in before
        // ThemedStyle gets the text. The right padding of 40 keeps the name clear of the tick,
        // which takes 18 plus a margin of 12.
        ThemedStyle::set(button,
                         QStringLiteral("QPushButton { text-align: left; border: none; padding: 8px 40px 8px 12px; %1 }"
                                        "QPushButton:hover { background: {onSurface/0.07}; }")
                             .arg(isCurrent ? QStringLiteral("color: {primary}; background: {primary/0.11}; font-weight: 700;")
                                            : QStringLiteral("color: {onSurface}; background: transparent; font-weight: 400;")));
        const bool starred = option.provider == AIProvider::googleAI && option.modelName == recommendedGoogleModel;
        button->setProperty("starred", starred);
        if (starred) {
            button->setIcon(MaterialGlyphs::icon(MaterialGlyphs::Star, 16, QColor(0xF5, 0xB4, 0x00)));
            button->setIconSize(QSize(16, 16));
        }
        if (isCurrent) {
            // The layout lies on the button and holds only the tick, pushed right by the stretch.
            // The tick ignores the mouse, so a click on it still reaches the row.
            auto *trail = new QHBoxLayout(button);
            trail->setContentsMargins(0, 0, 12, 0);
            trail->addStretch(1);
            auto *mark = new QLabel(button);
            mark->setObjectName(QStringLiteral("currentModelCheck"));
            mark->setPixmap(MaterialGlyphs::pixmap(MaterialGlyphs::Check, 18, check));
            mark->setAttribute(Qt::WA_TransparentForMouseEvents);
            mark->setStyleSheet(QStringLiteral("background: transparent;"));
            trail->addWidget(mark);
        }
        // The lambda owns a copy of the option, since a rebuild during the choice clears _options.
        connect(button, &QPushButton::clicked, this, [this, option] { chooseOption(option); });
        _listLayout->addWidget(button);
        _rows << button;
    }
    // Keeps a short list at the top: three rows of 40 and two lines take 122 of the 200 pixels.
    _listLayout->addStretch(1);
}

// Hands the choice to the view and closes with the accepted result at once, without waiting for
// the view to finish. The option is not checked against the rows shown.
void AIModelPickerDialog::chooseOption(const AIModelOption &option)
{
    auto run = _view._chooseModel(option);
    accept();
}

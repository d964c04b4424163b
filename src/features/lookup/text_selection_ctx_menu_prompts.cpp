// The selection menu's AI prompts page: the user's enabled reading
// templates, the model switcher, the answer-setting chips, the prompt manager
// and the Chat entry. The page sends nothing to an AI itself: a chosen
// template and the Chat entry go to the host.
#include "features/lookup/text_selection_ctx_menu.h"

#include "core/theme/app_theme.h"
#include "core/theme/themed_style.h"
#include "features/lookup/menu_icon_button.h"
#include "l10n/app_localizations.h"
#include "services/ai_config_manager.h"
#include "services/ai_prompt_template_localization.h"
#include "services/general_settings_manager.h"
#include "services/reader_ai_prompt_templates.h"
#include "shared/widgets/manage_prompts_dialog.h"
#include "shared/widgets/material_glyphs.h"
#include "shared/widgets/scheme_colors.h"
#include "shared/widgets/setting_save_failure.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {

// A chip's flip of an AI preference; one that cannot be saved is told over
// the menu (the manager keeps the value in force).
QCoro::Task<> savePreferenceFlip(GeneralSettingsManager *settings, bool contextAware, bool on, QPointer<QWidget> where)
{
    // Stays empty when the save succeeds; a value means the preference was not stored.
    std::optional<WriteFailure> failure;
    // The flag picks which of the two preferences is written; "on" is the new value, not a request
    // to flip.
    if (contextAware)
        failure = co_await settings->setContextAware(on);
    else
        failure = co_await settings->setBriefAiResponses(on);
    // The menu can be closed while the save is pending, which leaves "where" null; the failure is
    // then dropped, as there is no widget to show it over.
    if (failure && where)
        SettingSaveFailure::tell(where, *failure);
}

// Looks up a translated text through a pointer to its getter, so one helper serves all the plain
// labels here. Where no localizations are found for the widget, the English text is used, read as
// UTF-8.
QString msg(const QWidget *widget, QString (AppLocalizationsMessages::*getter)() const, const char *english)
{
    const AppLocalizations *texts = AppLocalizations::of(widget);
    return texts ? (texts->*getter)() : QString::fromUtf8(english);
}

// The chips' small glyphs.
enum ChipIcon { contextIcon, briefIcon, immersiveIcon };

// The glyphs are drawn on a 24 by 24 grid and scaled to the box. In the chip's 14 pixel box the
// scale is about 0.58, so the 2.2 wide pen comes out near 1.3 pixels.
void paintChipIcon(QPainter &painter, const QRectF &box, int icon, const QColor &color)
{
    // Paired with the restore at the end: without it the scaled coordinates and the pen would
    // carry over into the chip's label.
    painter.save();
    // The move comes before the scaling so that the box's corner is taken in the caller's pixels
    // and not in grid units.
    painter.translate(box.topLeft());
    painter.scale(box.width() / 24.0, box.height() / 24.0);
    painter.setPen(QPen(color, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    switch (icon) {
    case contextIcon: // lines of a passage
        // The lines lie at 5, 9.7, 14.4 and 19.1; the last one stops at 14 instead of 20, like the
        // end of a paragraph.
        for (int i = 0; i < 4; ++i)
            painter.drawLine(QPointF(4, 5 + i * 4.7), QPointF(i == 3 ? 14 : 20, 5 + i * 4.7));
        break;
    case briefIcon: // a short bar under a long one
        painter.drawLine(QPointF(4, 8), QPointF(20, 8));
        painter.drawLine(QPointF(4, 15), QPointF(12, 15));
        break;
    case immersiveIcon: // a globe
        painter.drawEllipse(QRectF(3, 3, 18, 18));
        // The narrow ellipse spans 8 to 16 and shares the circle's centre at 12, which makes it
        // read as a meridian.
        painter.drawEllipse(QRectF(8, 3, 8, 18));
        painter.drawLine(QPointF(3, 12), QPointF(21, 12));
        break;
    }
    painter.restore();
}

// A toggle chip: a rounded box whose colours ease between the two states.
class ToggleChip : public QAbstractButton
{
public:
    // The state is fixed when the chip is built. A click does not flip it; a rebuild of the page
    // replaces the chip with one in the new state.
    ToggleChip(const QString &label, int icon, bool active, QWidget *parent)
        : QAbstractButton(parent), _icon(icon), _active(active)
    {
        setText(label);
        setCursor(Qt::PointingHandCursor);
        setProperty("active", active);
        QFont font = this->font();
        // The font has to be set before the measuring below, since the fixed size is worked out
        // from it.
        font.setPixelSize(11);
        setFont(font);
        const QFontMetrics metrics(font);
        // Width is padding 8, icon 14, gap 4, the label, padding 8 and 2 for the border: a label
        // 40 wide gives 76. Height is the taller of icon and text plus 10, so text 13 high gives
        // 24.
        setFixedSize(8 + 14 + 4 + metrics.horizontalAdvance(label) + 8 + 2, std::max(14, metrics.height()) + 8 + 2);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const SchemeColors scheme = SchemeColors::of(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset centres the one-pixel border on whole pixels; on the bare rectangle
        // half of the line would fall outside the widget.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const QColor fill = _active ? SchemeColors::withOpacity(scheme.primary, 0.12) : QColor(Qt::transparent);
        const QColor border = _active ? SchemeColors::withOpacity(scheme.primary, 0.40)
                                      : SchemeColors::withOpacity(scheme.onSurface, 0.15);
        const QColor content = _active ? scheme.primary : scheme.onSurface;
        painter.setPen(QPen(border, 1));
        painter.setBrush(fill);
        painter.drawRoundedRect(box, 16, 16);
        const qreal iconTop = (height() - 14) / 2.0;
        // The 9 is one pixel of border plus the padding of 8. The label then starts at 9 + 14 + 4
        // = 27, which is also what is taken off its width; these numbers must change together with
        // the fixed size in the constructor.
        paintChipIcon(painter, QRectF(9, iconTop, 14, 14), _icon, content);
        painter.setPen(content);
        painter.setFont(font());
        painter.drawText(QRectF(9 + 14 + 4, 0, width() - 27, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }

private:
    int _icon;
    bool _active;
};

// A prompt row: icon 18 in the template's colour, 12 of space, the label.
class PromptMenuItem : public QAbstractButton
{
public:
    // The row has a fixed height and takes whatever width the page offers. It keeps its icon and
    // colour for painting and also exposes them as properties, so they can be read without access
    // to the class.
    PromptMenuItem(PromptTemplateStyle::Icon icon, const QColor &color, const QString &label, QWidget *parent)
        : QAbstractButton(parent), _icon(icon), _color(color)
    {
        setText(label);
        setCursor(Qt::PointingHandCursor);
        // Makes Qt repaint the row when the pointer enters or leaves; the hover tint in paintEvent
        // depends on that.
        setAttribute(Qt::WA_Hover);
        setProperty("iconKind", int(icon));
        setProperty("iconColor", QVariant::fromValue<quint32>(color.rgba()));
        const QFontMetrics metrics(font());
        // Leaves 12 above and below the taller of icon and text: text 16 high gives 18 + 24 = 42.
        setFixedHeight(std::max(18, metrics.height()) + 24);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const SchemeColors scheme = SchemeColors::of(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A pressed row gets the stronger tint even though the pointer is over it as well.
        if (underMouse() || isDown())
            painter.fillRect(rect(), SchemeColors::withOpacity(scheme.onSurface, isDown() ? 0.10 : 0.05));
        PromptTemplateStyle::paint(painter, QRectF(16, (height() - 18) / 2.0, 18, 18), _icon, _color);
        painter.setPen(scheme.onSurface);
        painter.setFont(font());
        // The label starts at 46 and ends 16 before the right edge, so a row 300 wide leaves it
        // 238; a longer name is cut with an ellipsis.
        const QRectF labelBox(16 + 18 + 12, 0, width() - (16 + 18 + 12) - 16, height());
        painter.drawText(labelBox, Qt::AlignVCenter | Qt::AlignLeft,
                         QFontMetrics(font()).elidedText(text(), Qt::ElideRight, int(labelBox.width())));
    }

private:
    PromptTemplateStyle::Icon _icon;
    QColor _color;
};

} // namespace

// --- data -------------------------------------------------------------------------------

quint32 TextSelectionCtxMenu::_getPromptColor(const QString &name)
{
    return PromptTemplateStyle::colorForName(name);
}

PromptTemplateStyle::Icon TextSelectionCtxMenu::_getPromptIcon(const QString &name)
{
    return PromptTemplateStyle::iconForName(name);
}

QString TextSelectionCtxMenu::providerLabel(AIProvider provider)
{
    return AIProviders::displayName(provider);
}

// Both halves are needed: the store supplies the templates and the host's callback gives a tap
// somewhere to go. Without either one, _buildPromptsMenu answers nullptr.
bool TextSelectionCtxMenu::_hasPromptsPage() const
{
    return _services.promptTemplates && bool(_params.onPromptSelected);
}

// Hooks the page up to the managers and starts the first load. Meant to run once for a menu: a
// second call would add the connections again and each change would rebuild twice. The connections
// end with the menu.
void TextSelectionCtxMenu::_connectPromptsPage()
{
    if (_services.aiConfigManager)
        connect(_services.aiConfigManager, &AIConfigManager::changed, this, &TextSelectionCtxMenu::_onModelChanged);
    if (_services.generalSettings) {
        // The chips read the flags on every build; their notifiers rebuild
        // the page that shows them.
        auto follow = [this] {
            if (_menuState == MenuState::prompts)
                _rebuild();
        };
        connect(_services.generalSettings, &GeneralSettingsManager::briefAiResponsesChanged, this, follow);
        connect(_services.generalSettings, &GeneralSettingsManager::contextAwareChanged, this, follow);
    }
    // Not awaited: the task goes on by itself and brings its result in through _rebuild.
    _loadPrompts();
}

// Rebuilds whichever page is shown, unlike the chip flags above, because the model's name appears
// on more than the prompts page.
void TextSelectionCtxMenu::_onModelChanged()
{
    _rebuild();
}

// Replaces the template list and ends the loading state. With no store the list ends up empty, and
// the flag is still cleared, so the page does not stay on its spinner.
QCoro::Task<> TextSelectionCtxMenu::_loadPrompts()
{
    QPointer<TextSelectionCtxMenu> self(this);
    QList<AIPromptTemplate> loaded;
    if (ReaderAIPromptTemplates *store = _services.promptTemplates)
        loaded = co_await store->loadPrompts(true);
    // The menu may have been deleted during the wait; no member can be touched before this check.
    if (!self)
        co_return;
    // Only templates of the "reading" category are kept, and removing the others leaves the order
    // as it was.
    loaded.removeIf([](const AIPromptTemplate &t) { return t.category != QLatin1String("reading"); });
    _prompts = loaded;
    _isLoadingPrompts = false;
    // The other pages show no templates, so they are left alone; they read the new list when the
    // prompts page is next built.
    if (_menuState == MenuState::prompts)
        _rebuild();
}

// Loads the templates, then opens the manager over them. The list is not narrowed to the "reading"
// category as the page's own is, so the dialog also holds templates that the page leaves out.
QCoro::Task<> TextSelectionCtxMenu::_showManagePromptsDialog()
{
    QPointer<TextSelectionCtxMenu> self(this);
    ReaderAIPromptTemplates *store = _services.promptTemplates;
    if (!store)
        co_return;
    const QList<AIPromptTemplate> all = co_await store->loadPrompts();
    // Checked before window() and the members are used, since the menu can go while the templates
    // load.
    if (!self)
        co_return;
    // The dialog belongs to the window and can outlive the menu, so the callback holds the menu
    // through a QPointer and not through "this".
    auto onSave = [self, store](QList<AIPromptTemplate> list) {
        // The coroutine takes its values as parameters because those are copied into its frame.
        // Captures would live in the lambda object, which is gone as soon as this statement ends,
        // while the save may still be waiting.
        [](QPointer<TextSelectionCtxMenu> self, ReaderAIPromptTemplates *store,
           QList<AIPromptTemplate> list) -> QCoro::Task<> {
            const std::optional<WriteFailure> failure = co_await store->savePrompts(list);
            if (!self)
                co_return;
            // The dialog keeps the edits; the menu shows what is stored.
            if (failure && self->_managePromptsDialog)
                self->_managePromptsDialog->showSaveFailure(*failure);
            // The reload follows a failed save as well as a good one.
            co_await self->_loadPrompts();
        }(self, store, list);
    };
    // Over the whole window; a click outside does not close it.
    auto *dialog = new ManagePromptsDialog(all, onSave, std::nullopt, window());
    // The dialog frees itself when it closes, and _managePromptsDialog then turns null without any
    // clean-up here.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    _managePromptsDialog = dialog;
    // open() returns at once, unlike exec(), so no nested event loop runs while the dialog is up.
    dialog->open();
}

ManagePromptsDialog *TextSelectionCtxMenu::managePromptsDialog() const
{
    return _managePromptsDialog;
}

void TextSelectionCtxMenu::_openAISettings()
{
    if (_services.openAISettings)
        _services.openAISettings(this);
}

// --- page ---------------------------------------------------------------------------------

QWidget *TextSelectionCtxMenu::_buildPromptsMenu()
{
    if (!_hasPromptsPage())
        return nullptr;
    // Created without a parent; whoever asked for the page has to place it and so take ownership.
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("promptsPage"));
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Until the first load ends the page is the spinner alone, without the back row, the templates
    // or the Chat entry. The rebuild at the end of _loadPrompts puts the full page in its place.
    if (_isLoadingPrompts) {
        auto *spinner = new QProgressBar(page);
        spinner->setObjectName(QStringLiteral("promptsLoading"));
        // An empty range turns the bar into a busy indicator that shows no progress value.
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedSize(48, 4);
        layout->addSpacing(24);
        layout->addWidget(spinner, 0, Qt::AlignCenter);
        layout->addSpacing(24);
        return page;
    }
    layout->addWidget(_buildBackRow(page));
    layout->addWidget(_buildDivider(page));
    for (const AIPromptTemplate &promptTemplate : std::as_const(_prompts)) {
        // The handler keeps its own copy of the template, so a later load that replaces _prompts
        // cannot change or invalidate what this row hands over.
        const AIPromptTemplate chosen = promptTemplate;
        QWidget *item = _buildMenuItem(_getPromptIcon(promptTemplate.icon),
                                       QColor::fromRgba(_getPromptColor(promptTemplate.color)),
                                       AIPromptTemplateLocalization::getLocalizedName(this, promptTemplate),
                                       [this, chosen] {
                                           // The callback is looked up at the click and not when
                                           // the row is built, so one replaced through setParams
                                           // in the meantime is the one that runs.
                                           if (_params.onPromptSelected)
                                               _params.onPromptSelected(chosen);
                                       },
                                       page);
        // Makes each row findable by its template: the id "abc" gives "prompt_abc".
        item->setObjectName(QStringLiteral("prompt_") + promptTemplate.id);
        layout->addWidget(item);
    }
    // Reached both when the store holds nothing and when no loaded template is in the "reading"
    // category. The back row stays above and the Chat entry below, so the page remains usable.
    if (_prompts.isEmpty()) {
        auto *empty = new QLabel(msg(this, &AppLocalizationsMessages::noActivePrompts, "No active prompts available."),
                                 page);
        empty->setObjectName(QStringLiteral("noActivePrompts"));
        empty->setWordWrap(true);
        empty->setContentsMargins(16, 16, 16, 16);
        layout->addWidget(empty);
    }
    layout->addWidget(_buildChatChoiceItem(page));
    return page;
}

// Two lines: back, model and manage on the first, the three chips on the second. It is rebuilt
// with the page, which is how the model name and the chips' states are brought up to date.
QWidget *TextSelectionCtxMenu::_buildBackRow(QWidget *parent)
{
    auto *row = new QWidget(parent);
    row->setObjectName(QStringLiteral("promptsBackRow"));
    auto *column = new QVBoxLayout(row);
    column->setContentsMargins(8, 4, 8, 4);
    column->setSpacing(0);

    auto *first = new QHBoxLayout;
    first->setSpacing(4);
    auto *back = new MenuIconButton(MenuIconButton::Icon::back, msg(this, &AppLocalizationsMessages::back, "Back"),
                                    18, row);
    back->setObjectName(QStringLiteral("promptsBack"));
    connect(back, &QToolButton::clicked, this, [this] { _updateMenuState(MenuState::main); });
    first->addWidget(back);
    // The stretch gives the switcher all the width the two icon buttons leave.
    first->addWidget(_buildAIModelSwitcher(row), 1);
    auto *manage = new MenuIconButton(MenuIconButton::Icon::manage,
                                      msg(this, &AppLocalizationsMessages::managePromptsTooltip, "Manage Prompts"), 18,
                                      row);
    manage->setObjectName(QStringLiteral("managePrompts"));
    // The returned task is dropped on purpose: it keeps running, and the dialog opens once the
    // templates have arrived.
    connect(manage, &QToolButton::clicked, this, [this] { _showManagePromptsDialog(); });
    first->addWidget(manage);
    column->addLayout(first);

    auto *chips = new QHBoxLayout;
    chips->setContentsMargins(4, 0, 4, 2);
    chips->setSpacing(8);
    chips->addWidget(_buildContextToggle(row));
    chips->addWidget(_buildBriefModeToggle(row));
    chips->addWidget(_buildImmersiveModeToggle(row));
    // Takes up the spare width so that the chips stay together on the left at their fixed sizes.
    chips->addStretch(1);
    column->addLayout(chips);
    return row;
}

// Takes one of two forms: a link to the AI settings while no model is usable, else a button with a
// menu of models. Both are drawn from the configuration at build time; a change reaches them
// through _onModelChanged, which builds the page anew.
QWidget *TextSelectionCtxMenu::_buildAIModelSwitcher(QWidget *parent)
{
    const SchemeColors scheme = SchemeColors::of(this);
    const AIConfig config = _services.aiConfigManager ? _services.aiConfigManager->currentConfig() : AIConfig{};
    // A configuration marked as set up but without a model name still counts as unusable, as the
    // button would have no model to show.
    if (!config.isConfigured || config.modelName.isEmpty()) {
        auto *configure = new QToolButton(parent);
        configure->setObjectName(QStringLiteral("configureModel"));
        configure->setText(msg(this, &AppLocalizationsMessages::configureModel, "Configure model"));
        configure->setAutoRaise(true);
        configure->setCursor(Qt::PointingHandCursor);
        ThemedStyle::set(configure, QStringLiteral("QToolButton { padding: 6px 8px; color: {primary}; border: none; }"));
        connect(configure, &QToolButton::clicked, this, [this] { _openAISettings(); });
        return configure;
    }

    // Shared by the button and the menu entries so that both name a model alike: model "m" of a
    // provider shown as "P" reads "m (P)".
    auto label = [](const QString &model, AIProvider provider) {
        return model + QStringLiteral(" (") + providerLabel(provider) + QStringLiteral(")");
    };
    auto *button = new QToolButton(parent);
    button->setObjectName(QStringLiteral("modelSwitcher"));
    button->setToolTip(msg(this, &AppLocalizationsMessages::changeAiModel, "Change AI Model"));
    button->setText(label(config.modelName, config.provider));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setIcon(PromptTemplateStyle::icon(PromptTemplateStyle::Icon::sparkles, 14, scheme.primary));
    button->setAutoRaise(true);
    // A click opens the menu straight away, so the button needs no click handler of its own.
    button->setPopupMode(QToolButton::InstantPopup);
    // The button's own width hint is ignored, so a long model name cannot push the menu wider; the
    // row's stretch decides the width.
    button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    QFont font = button->font();
    font.setWeight(QFont::Medium);
    button->setFont(font);

    // Owned by the button, because setMenu does not take ownership; the menu goes when a rebuild
    // deletes the old page.
    auto *menu = new QMenu(button);
    menu->setObjectName(QStringLiteral("modelMenu"));
    const QIcon check = MaterialGlyphs::icon(MaterialGlyphs::Check, 16, scheme.primary);
    QPointer<AIConfigManager> manager(_services.aiConfigManager);
    for (const AIModelOption &option : _services.aiConfigManager->getCombinedModelOptions()) {
        QAction *action = menu->addAction(label(option.modelName, option.provider));
        // Provider and name must both match: two providers may offer a model of the same name, and
        // only one entry should be ticked.
        const bool active = option.provider == config.provider && option.modelName == config.modelName;
        if (active) {
            QFont bold = action->font();
            bold.setBold(true);
            action->setFont(bold);
            action->setIcon(check);
        }
        action->setProperty("active", active);
        // The entry carries a whole configuration, so choosing a model can switch the provider
        // along with it.
        const AIConfig chosen = option.config;
        QPointer<QWidget> where(this);
        // Nothing is redrawn here. The tick and the button's label move only when the manager
        // reports the change, so a failed update leaves them on the model in force.
        connect(action, &QAction::triggered, this, [manager, chosen, where] {
            if (manager)
                [](QPointer<AIConfigManager> manager, AIConfig chosen, QPointer<QWidget> where) -> QCoro::Task<> {
                    // As with saving templates, manager, configuration and widget are parameters,
                    // so they last through the wait after the click handler has returned.
                    const std::optional<WriteFailure> failure = co_await manager->updateConfig(chosen);
                    // The model in force stays; the menu says why.
                    if (failure && where)
                        SettingSaveFailure::tell(where, *failure);
                }(manager, chosen, where);
        });
    }
    button->setMenu(menu);
    return button;
}

// Builds a chip that only reports clicks. The callers decide the state it shows and what a tap
// does, and a null onTap makes the tap do nothing.
QWidget *TextSelectionCtxMenu::_buildToggleChip(const QString &objectName, const QString &label, int icon,
                                                bool active, const QString &tooltip, std::function<void()> onTap,
                                                QWidget *parent)
{
    auto *chip = new ToggleChip(label, icon, active, parent);
    chip->setObjectName(objectName);
    chip->setToolTip(tooltip);
    connect(chip, &QAbstractButton::clicked, this, [onTap] {
        if (onTap)
            onTap();
    });
    return chip;
}

QWidget *TextSelectionCtxMenu::_buildContextToggle(QWidget *parent)
{
    GeneralSettingsManager *settings = _services.generalSettings;
    // Without a settings manager the chip shows context as on, whereas the brief chip shows off; a
    // tap then changes nothing.
    const bool active = settings ? settings->contextAware() : true;
    // The tap writes the opposite of the state captured at build time. The chip keeps its look
    // until contextAwareChanged rebuilds the page, so it never shows a value that was not
    // accepted.
    return _buildToggleChip(QStringLiteral("contextChip"),
                            msg(this, &AppLocalizationsMessages::aiContextToggle, "Context"), contextIcon, active,
                            active ? msg(this, &AppLocalizationsMessages::aiContextOn, "Context on")
                                   : msg(this, &AppLocalizationsMessages::aiContextOff, "Context off"),
                            [settings, active, where = QPointer<QWidget>(this)] {
                                if (settings)
                                    savePreferenceFlip(settings, true, !active, where);
                            },
                            parent);
}

// Works like the context chip but passes false to savePreferenceFlip, which selects the
// brief-answers preference; briefAiResponsesChanged brings the redraw.
QWidget *TextSelectionCtxMenu::_buildBriefModeToggle(QWidget *parent)
{
    GeneralSettingsManager *settings = _services.generalSettings;
    const bool active = settings && settings->briefAiResponses();
    return _buildToggleChip(QStringLiteral("briefChip"), msg(this, &AppLocalizationsMessages::aiBriefToggle, "Brief"),
                            briefIcon, active,
                            active ? msg(this, &AppLocalizationsMessages::aiBriefModeOn, "Brief mode on")
                                   : msg(this, &AppLocalizationsMessages::aiBriefModeOff, "Brief mode off"),
                            [settings, active, where = QPointer<QWidget>(this)] {
                                if (settings)
                                    savePreferenceFlip(settings, false, !active, where);
                            },
                            parent);
}

// Unlike the other two chips this one has no stored preference behind it: the state comes from the
// host in _params, and a tap only asks the host to toggle.
QWidget *TextSelectionCtxMenu::_buildImmersiveModeToggle(QWidget *parent)
{
    const AppLocalizations *texts = AppLocalizations::of(this);
    const bool active = _params.isImmersiveMode;
    QString tooltip;
    if (active) {
        // With no language given, the tooltip is still built, with an empty name in its place.
        const QString language = _params.immersiveLanguage.value_or(QString());
        tooltip = texts ? texts->immersiveReadingEnabled(language)
                        : QStringLiteral("Immersive mode on — AI responses will now be in: ") + language
                    + QLatin1Char('.');
    } else {
        // Turns a locale name into the hyphenated form of a language tag for display: "pt_BR"
        // becomes "pt-BR". Where no localizations are found the tag is "en", to match the English
        // fallback text.
        const QString tag = (texts ? texts->localeName() : QStringLiteral("en")).replace(QLatin1Char('_'),
                                                                                          QLatin1Char('-'));
        tooltip = texts ? texts->immersiveReadingDisabled(tag)
                        : QStringLiteral("Immersive mode off — AI responses now follow the UI language: ") + tag
                    + QLatin1Char('.');
    }
    return _buildToggleChip(QStringLiteral("immersiveChip"),
                            msg(this, &AppLocalizationsMessages::aiImmersiveToggle, "Immersive"), immersiveIcon,
                            active, tooltip,
                            [this] {
                                // Read at the click, so a callback renewed through setParams is
                                // the one used; with none given the tap does nothing.
                                if (_params.onToggleImmersiveMode)
                                    _params.onToggleImmersiveMode();
                            },
                            parent);
}

// Shared by the template rows and the Chat entry, so both get the same height, hover tint and
// click handling.
QWidget *TextSelectionCtxMenu::_buildMenuItem(PromptTemplateStyle::Icon icon, const QColor &color,
                                              const QString &label, std::function<void()> onTap, QWidget *parent)
{
    auto *item = new PromptMenuItem(icon, color, label, parent);
    connect(item, &QAbstractButton::clicked, this, [onTap] {
        if (onTap)
            onTap();
    });
    return item;
}

// The divider sits in the same box as the entry, so the two are added as one widget and the line
// stays directly above Chat, whether template rows or the empty notice come before it.
QWidget *TextSelectionCtxMenu::_buildChatChoiceItem(QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(_buildDivider(box));
    // Chat is no template and has no colour of its own, so it takes the theme's primary colour.
    QWidget *item = _buildMenuItem(PromptTemplateStyle::Icon::chat, SchemeColors::of(this).primary,
                                   msg(this, &AppLocalizationsMessages::menuChat, "Chat"),
                                   [this] {
                                       if (_params.onChat)
                                           _params.onChat();
                                   },
                                   box);
    item->setObjectName(QStringLiteral("chatEntry"));
    layout->addWidget(item);
    return box;
}

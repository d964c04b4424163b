/*
 * Builds the reader's AI panel and keeps it in step with two sources: the Inputs snapshot the host
 * hands over, which is compared with the previous one, and the conversation manager, whose changed
 * signal updates the session cards and the embedded chat room. Prompt chips, a pending prompt and
 * typed questions start or continue sessions in that manager. The agent view, the tool test view
 * and the room are made when first shown. Delayed calls and resumed coroutines check a QPointer,
 * as the panel may close in between.
 */
#include "features/reader_ai/reader_side_panel.h"

#include "core/theme/app_theme.h"
#include "core/theme/themed_style.h"
#include "features/reader_chrome/chrome_icon_button.h"
#include "features/reader_chrome/reader_chrome_style.h"
#include "features/reader_chrome/book_language_dialog.h"
#include "features/lookup/translation_language_dialog.h"
#include "features/reader_ai/ai_chat_room.h"
#include "features/reader_ai/ai_session_card.h"
#include "features/reader_ai/epub_reader_agent_toolset.h"
#include "features/reader_ai/reader_tool_test_view.h"
#include "features/reader_ai/side_panel_card_state.h"
#include "l10n/app_localizations.h"
#include "services/ai_config_manager.h"
#include "services/ai_conversation_manager.h"
#include "services/ai_conversation_session.h"
#include "services/ai_service.h"
#include "services/reader_ai_prompt_templates.h"
#include "epub/epub_v2_resolver.h"
#include "epub/reader_utils.h"
#include "shared/widgets/ai_chat_send_action.h"
#include "services/ai_prompt_template_localization.h"
#include "services/general_settings_manager.h"
#include "services/target_tags.h"
#include "shared/widgets/ai_chat_input_box.h"
#include "shared/widgets/ai_chat_selection_context_preview.h"
#include "shared/widgets/ai_model_picker.h"
#include "shared/widgets/manage_prompts_dialog.h"
#include "shared/widgets/material_glyphs.h"
#include "shared/widgets/prompt_template_style.h"
#include "shared/widgets/write_failure_notice.h"

#include <QButtonGroup>
#include <QDebug>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>
#include <QWheelEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Stores the prompt manager's list; one the preferences file cannot take is
// told over the dialog (which keeps the edits), else over the panel.
QCoro::Task<> savePanelPrompts(ReaderAIPromptTemplates *store, QList<AIPromptTemplate> prompts,
                               QPointer<ManagePromptsDialog> dialog, QPointer<QWidget> panel)
{
    const std::optional<WriteFailure> failure = co_await store->savePrompts(prompts);
    if (!failure)
        co_return;
    // Both pointers are tested only now, after the write, because the dialog or the panel may have
    // closed while it ran. The dialog comes first: it is modal and would lie over a notice shown
    // on the panel.
    if (dialog)
        dialog->showSaveFailure(*failure);
    else if (panel)
        WriteFailureNotice::show(panel, AppLocalizations::ofOrEnglish(panel).saveFailedChange(), *failure);
}


// A prompt chip: a tint of the template's colour, the theme's text colour.
// A chip tinted with its prompt's own colour, its text in the theme's.
QString sidePanelChipRules(const QColor &color)
{
    QColor fill = color;
    fill.setAlphaF(0.12);
    QColor border = color;
    border.setAlphaF(0.4);
    // HexArgb keeps the alpha in the colour's text; the default format leaves it out and would
    // give solid fills. The placeholder in braces passes through arg() untouched, which replaces
    // only %1 and %2.
    return QStringLiteral("QToolButton { border-radius: 14px; padding: 4px 10px; font-weight: bold;"
                          " background: %1; border: 1px solid %2; color: {onSurface}; }")
        .arg(fill.name(QColor::HexArgb), border.name(QColor::HexArgb));
}

} // namespace

ReaderSidePanel::ReaderSidePanel(Inputs inputs, QWidget *parent) : ReaderSidePanel(std::move(inputs), Services(), parent)
{
}

// The widgets are built from top to bottom and the inputs applied last, because _applyInputs
// reaches into nearly all of them: the preview, the input, the talk bar, the card list and the
// mode bar. The preview and the question field exist only with general settings, and the model
// picker needs the config service as well, so the methods below test _preview and _input before
// use.
ReaderSidePanel::ReaderSidePanel(Inputs inputs, Services services, QWidget *parent)
    : QWidget(parent), _inputs(std::move(inputs)), _services(services)
{
    setObjectName(QStringLiteral("ReaderSidePanel"));
    const AppLocalizations *texts = AppLocalizations::of(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Mode switcher: shown only where the host gives the agent's tools.
    _modeBar = new QWidget(this);
    _modeBar->setObjectName(QStringLiteral("sidePanelModes"));
    auto *modeRow = new QHBoxLayout(_modeBar);
    modeRow->setContentsMargins(12, 8, 8, 4);
    modeRow->setSpacing(0);
    _modeGroup = new QButtonGroup(_modeBar);
    _modeGroup->setExclusive(true);
    // The mode on is filled with the theme's selected colour, as the app's
    // other segmented switches are; the default button look barely tells
    // checked from unchecked in the dark theme.
    ThemedStyle::set(
        _modeBar,
        QStringLiteral("QToolButton[segment=\"true\"] { border: 1px solid {outlineVariant}; border-left: none;"
                       " padding: 5px 12px; color: {onSurfaceVariant}; background: transparent; }"
                       "QToolButton[segment=\"true\"]:hover { background: {onSurface/0.08}; }"
                       "QToolButton[segment=\"true\"]:checked { background: {secondaryContainer};"
                       " color: {onSecondaryContainer}; font-weight: bold; }"
                       "QToolButton[edge=\"first\"], QToolButton[edge=\"only\"] { border-left: 1px solid {outlineVariant};"
                       " border-top-left-radius: 14px; border-bottom-left-radius: 14px; }"
                       "QToolButton[edge=\"last\"], QToolButton[edge=\"only\"] { border-top-right-radius: 14px;"
                       " border-bottom-right-radius: 14px; }"));
    // The ids are compared as plain strings in effectiveModeFor and offeredModes. A new mode needs
    // its id there too, else its segment stays hidden and asking for it shows the chat.
    const QList<QPair<QString, QString>> modes{
        {QStringLiteral("chat"), texts ? texts->sidePanelModeChat() : QStringLiteral("Chat")},
        {QStringLiteral("agent"), texts ? texts->sidePanelModeAgent() : QStringLiteral("Agent")},
        {QStringLiteral("tool_test"), texts ? texts->sidePanelModeToolTest() : QStringLiteral("Tool Test")}};
    for (const auto &mode : modes) {
        auto *segment = new QToolButton(_modeBar);
        segment->setCheckable(true);
        segment->setObjectName(QStringLiteral("sidePanelMode_") + mode.first);
        segment->setProperty("mode", mode.first);
        segment->setProperty("segment", true);
        segment->setCursor(Qt::PointingHandCursor);
        segment->setText(mode.first == QLatin1String("agent")
                             ? mode.second + QStringLiteral("  ") + (texts ? texts->sidePanelBetaBadge() : QStringLiteral("Beta"))
                             : mode.second);
        segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        _modeGroup->addButton(segment);
        modeRow->addWidget(segment);
        connect(segment, &QToolButton::clicked, this, [this, id = mode.first] { setMode(id); });
    }
    column->addWidget(_modeBar);

    _chatPage = new QWidget(this);
    auto *chat = new QVBoxLayout(_chatPage);
    chat->setContentsMargins(12, 8, 8, 12);
    chat->setSpacing(6);
    column->addWidget(_chatPage, 1);

    _header = new QWidget(_chatPage);
    auto *header = new QHBoxLayout(_header);
    header->setContentsMargins(0, 0, 0, 0);
    _count = new QLabel(_header);
    _count->setObjectName(QStringLiteral("sidePanelCount"));
    QFont bold = _count->font();
    bold.setBold(true);
    _count->setFont(bold);
    // Gives way to the buttons in a narrow panel, cut with an ellipsis.
    _count->setMinimumWidth(24);
    // A label does not cut its own text, so each resize comes back through eventFilter and runs
    // _elideCount again.
    _count->installEventFilter(this);
    header->addWidget(_count, 1);
    auto *settings = new ChromeIconButton(ReaderChromeStyle::Icon::AppSettings,
                                          texts ? texts->aiSettingsMenuEntry() : QStringLiteral("AI Settings..."), 18,
                                          _header);
    settings->setObjectName(QStringLiteral("sidePanelAISettings"));
    connect(settings, &QAbstractButton::clicked, this, &ReaderSidePanel::_openAISettings);
    _settings = settings;
    header->addWidget(settings);
    auto *clearAll = new QPushButton(texts ? texts->aiClearAll() : QStringLiteral("Clear All"), _header);
    clearAll->setObjectName(QStringLiteral("sidePanelClearAll"));
    clearAll->setFlat(true);
    // A text button as wide as its text: the platform style gives every
    // push button with text at least 80 pixels, which the title then lost
    // to an ellipsis while the button stood mostly empty.
    ThemedStyle::set(clearAll, QStringLiteral("QPushButton { border: none; padding: 4px 6px; background: transparent;"
                                              " color: {primary}; }"
                                              "QPushButton:hover { background: {onSurface/0.08}; border-radius: 6px; }"));
    connect(clearAll, &QPushButton::clicked, this, &ReaderSidePanel::_confirmClearAll);
    _clearAll = clearAll;
    header->addWidget(clearAll);
    auto *close = new ChromeIconButton(ReaderChromeStyle::Icon::Close, QString(), 18, _header);
    close->setObjectName(QStringLiteral("sidePanelCloseButton"));
    connect(close, &QAbstractButton::clicked, this, [this] {
        if (_inputs.onClose)
            _inputs.onClose();
    });
    _close = close;
    header->addWidget(close);
    chat->addWidget(_header);

    _scroll = new QScrollArea(_chatPage);
    _scroll->setFrameShape(QFrame::NoFrame);
    ThemedStyle::set(_scroll, ThemedStyle::transparentScrollArea());
    _scroll->setWidgetResizable(true);
    // With a resizable widget and no horizontal bar the cards are fitted to the panel's width
    // instead of running off sideways.
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _list = new QWidget(_scroll);
    _listLayout = new QVBoxLayout(_list);
    _listLayout->setContentsMargins(0, 0, 4, 0);
    _listLayout->setSpacing(8);
    _empty = new QLabel(texts ? texts->sidePanelEmptyHint()
                              : QStringLiteral("Select text to run AI prompts\nor ask a custom question."),
                        _list);
    _empty->setObjectName(QStringLiteral("sidePanelEmpty"));
    _empty->setAlignment(Qt::AlignCenter);
    QFont italic = _empty->font();
    italic.setItalic(true);
    _empty->setFont(italic);
    // The stretches above and below centre the hint in an empty list. Cards are inserted at index
    // 0, before both, so with cards present the stretches take up the free room below them.
    _listLayout->addStretch(1);
    _listLayout->addWidget(_empty);
    _listLayout->addStretch(1);
    _scroll->setWidget(_list);
    // The panel's surface shows through the list and the prompt row.
    _scroll->viewport()->setAutoFillBackground(false);
    _list->setAutoFillBackground(false);
    chat->addWidget(_scroll, 1);

    // Input area: chapter talk, the selection quote, the prompt bar and the
    // question field.
    _inputArea = new QFrame(_chatPage);
    _inputArea->setObjectName(QStringLiteral("sidePanelInputArea"));
    ThemedStyle::set(_inputArea, QStringLiteral("#sidePanelInputArea { border-top: 1px solid {outlineVariant}; }"));
    auto *area = new QVBoxLayout(_inputArea);
    area->setContentsMargins(0, 6, 0, 0);
    area->setSpacing(6);

    // Comes before the next line because it makes _talkBar, which is added to the area there.
    _buildChapterTalkCard(_inputArea);
    area->addWidget(_talkBar);

    if (_services.general) {
        _preview = new AIChatSelectionContextPreview(*_services.general, &ReaderUtils::joinPdfLines, _inputArea);
        _preview->setObjectName(QStringLiteral("sidePanelContextPreview"));
        // The close button only asks the host to drop the selection; the quote itself hides in
        // setSelection, when the host reports that there is none.
        _preview->setCloseCallback([this] { _clearSelection(); });
        area->addWidget(_preview);
    }

    auto *bar = new QHBoxLayout;
    bar->setSpacing(4);
    _promptScroll = new QScrollArea(_inputArea);
    _promptScroll->setObjectName(QStringLiteral("sidePanelPromptBar"));
    _promptScroll->setFrameShape(QFrame::NoFrame);
    _promptScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _promptScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _promptScroll->setWidgetResizable(true);
    _promptScroll->setFixedHeight(40);
    _promptRow = new QWidget(_promptScroll);
    _promptRow->setAutoFillBackground(false);
    _promptLayout = new QHBoxLayout(_promptRow);
    _promptLayout->setContentsMargins(0, 2, 0, 2);
    _promptLayout->setSpacing(6);
    // This stretch keeps the chips at the left and must remain the last item: _rebuildPromptBar
    // clears the row down to one item and inserts the chips in front of it.
    _promptLayout->addStretch(1);
    _promptScroll->setWidget(_promptRow);
    _promptScroll->viewport()->setAutoFillBackground(false);
    ThemedStyle::set(_promptScroll, ThemedStyle::transparentScrollArea());
    // The filter sits on the viewport, where wheel events over the chips arrive. With both scroll
    // bars switched off, the wheel is what brings chips beyond the right edge into view.
    _promptScroll->viewport()->installEventFilter(this);
    bar->addWidget(_promptScroll, 1);
    auto *manage = new QToolButton(_inputArea);
    manage->setAutoRaise(true);
    manage->setToolTip(texts ? texts->managePromptsTooltip() : QStringLiteral("Manage Prompts"));
    manage->setIcon(PromptTemplateStyle::icon(PromptTemplateStyle::Icon::edit, 18,
                                              ReaderChromeStyle::of(this).scheme.onSurfaceVariant));
    manage->setObjectName(QStringLiteral("sidePanelManagePrompts"));
    connect(manage, &QAbstractButton::clicked, this, &ReaderSidePanel::_showManagePromptsDialog);
    _manage = manage;
    bar->addWidget(manage);
    area->addLayout(bar);

    if (_services.general) {
        _input = new AIChatInputBox(*_services.general, _inputArea);
        _input->setObjectName(QStringLiteral("sidePanelQuestion"));
        _input->setSubmitCallback([this](const QString &) { submitQuestion(); });
        if (_services.config) {
            QPointer<ReaderSidePanel> self(this);
            _picker = new AIModelPicker(_services.config, [self] {
                if (self)
                    self->_openAISettings();
            });
            _picker->setObjectName(QStringLiteral("sidePanelModelPicker"));
            _input->setAccessory(_picker);
        }
        _send = new AIChatSendAction(_input);
        _send->setObjectName(QStringLiteral("sidePanelSend"));
        _send->setToolTip(texts ? texts->pressEnterToSend() : QStringLiteral("Press Enter to send"));
        connect(_send, &AIChatSendAction::sendClicked, this, &ReaderSidePanel::submitQuestion);
        _buildChapterEmbeddingSendProgress();
        area->addWidget(_input);
    }
    chat->addWidget(_inputArea);

    _cardState = new SidePanelCardState(this);
    // Wide layouts open a card's conversation in the panel itself.
    connect(this, &ReaderSidePanel::openChatSessionRequested, this, &ReaderSidePanel::openChatSession);
    if (_services.conversations) {
        // One notification serves both views: the first slot adds, removes and reorders cards, the
        // second drops a room whose session no longer exists.
        connect(_services.conversations, &AIConversationManager::changed, this, &ReaderSidePanel::_syncSessions);
        connect(_services.conversations, &AIConversationManager::changed, this, &ReaderSidePanel::_syncChatRoom);
    }
    // Compared with empty inputs, a talk target given at construction counts as new and starts its
    // talk; the flag makes a focus request above 0 count as well.
    _applyInputs(Inputs(), true);
    if (_services.prompts)
        _loadPrompts();
}

void ReaderSidePanel::setInputs(Inputs inputs)
{
    // Copied before the new inputs move in, since _applyInputs needs both states to see whether
    // the talk target or a focus request has changed.
    const Inputs previous = _inputs;
    _inputs = std::move(inputs);
    _applyInputs(previous, false);
}

void ReaderSidePanel::_applyInputs(const Inputs &previous, bool first)
{
    // The values are already in _inputs, so the assignments inside change nothing. The call is
    // made for its effects on the quote, the hint and the send button.
    setSelection(_inputs.selectedText, _inputs.contextText, _inputs.start, _inputs.end, _inputs.hasSelection);
    // A new target starts a talk; none ends it (the controllers stay).
    if (_inputs.chapterTalkTarget != previous.chapterTalkTarget) {
        if (_inputs.chapterTalkTarget) {
            _initChapterTalk();
            // The talk card and its question live in the chat.
            setMode(QStringLiteral("chat"));
        } else {
            _endChapterTalk();
        }
    }
    _refreshChapterTalkCard();
    if (_input) {
        _input->setImmersiveOn(_inputs.isImmersiveMode);
        _input->setImmersiveLanguage(_inputs.immersiveLanguage);
        QPointer<ReaderSidePanel> self(this);
        // The toggle is offered only when the host gives a callback, but a click calls whatever
        // callback the inputs hold at that moment, so later inputs never leave it with an outdated
        // one.
        _input->setImmersiveToggle(_inputs.onToggleImmersiveMode ? std::function<void()>([self] {
            if (self && self->_inputs.onToggleImmersiveMode)
                self->_inputs.onToggleImmersiveMode();
        })
                                                                 : std::function<void()>());
    }
    // The cards must be in step before the session focus request below is answered: it scrolls to
    // the card of the expanded session, which may have been made only by this sync.
    _syncLayout();
    _syncSessions();
    _syncChatRoom();
    // A new snapshot runs after the current turn: the reader is still in the
    // middle of handing it over.
    if (_inputs.activePrompt) {
        QPointer<ReaderSidePanel> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self)
                self->_startPendingPrompt();
        });
    } else {
        // With no prompt pending, the memory of the last one is dropped. The host can then hand
        // over the same prompt for the same range again and have it run.
        _startedPrompt.reset();
    }
    // The requests work as counters. At construction a value above 0 counts, later a changed one
    // does: going from 2 to 3 takes the focus once, while further inputs that still say 3 leave
    // the focus where the reader put it.
    if ((first && _inputs.chatFocusRequest > 0) || (!first && _inputs.chatFocusRequest != previous.chatFocusRequest))
        _focusInput();
    if ((first && _inputs.sessionFocusRequest > 0)
        || (!first && _inputs.sessionFocusRequest != previous.sessionFocusRequest)) {
        setMode(QStringLiteral("chat"));
        _scrollToExpanded();
    }
}

void ReaderSidePanel::_focusInput()
{
    if (!_input)
        return;
    _input->editor()->setFocus(Qt::OtherFocusReason);
    // The panel may have been created hidden; focus once it shows.
    QPointer<AIChatInputBox> input(_input);
    QTimer::singleShot(0, this, [input] {
        if (input)
            input->editor()->setFocus(Qt::OtherFocusReason);
    });
}

void ReaderSidePanel::setSelection(const QString &selectedText, const QString &contextText, bool hasSelection)
{
    // The range already held stays in force; only the texts and the flag are new.
    setSelection(selectedText, contextText, _inputs.start, _inputs.end, hasSelection);
}

// Stores the selection in the inputs and shows what depends on it. The quote needs more than a
// selection: its context must hold a tagged target. A selection whose context has no tags still
// changes the hint, but the quote stays hidden.
void ReaderSidePanel::setSelection(const QString &selectedText, const QString &contextText,
                                   const std::optional<SelectionPosition> &start,
                                   const std::optional<SelectionPosition> &end, bool hasSelection)
{
    _inputs.selectedText = selectedText;
    _inputs.contextText = contextText;
    _inputs.start = start;
    _inputs.end = end;
    _inputs.hasSelection = hasSelection;
    const AppLocalizations *texts = AppLocalizations::of(this);
    const QString target = targetTextOf(contextText);
    if (_preview) {
        if (hasSelection && !target.isEmpty()) {
            _preview->setTexts(target, contextText);
            _preview->show();
        } else {
            _preview->setTexts(QString(), std::nullopt);
            _preview->hide();
        }
    }
    if (_input)
        _input->setHintText(hasSelection ? (texts ? texts->sidePanelAskAboutSelectionHint()
                                                  : QStringLiteral("Ask AI about selection..."))
                                         : (texts ? texts->askAiAnything() : QStringLiteral("Ask AI anything...")));
    _applyThemeColors();
    // A selection lifts the talk's hold on the send button.
    _refreshSendControl();
}

void ReaderSidePanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    _applyThemeColors();
}

// Folds a burst of style and palette events into one refresh: the first queues it, and the flag
// turns the others away until it runs. The prompt layout is tested because such events can arrive
// while the constructor is still building the panel.
void ReaderSidePanel::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if ((event->type() != QEvent::StyleChange && event->type() != QEvent::PaletteChange) || _themeRefreshPending
        || !_promptLayout)
        return;
    // After the turn: the window is still handing its style to the children.
    _themeRefreshPending = true;
    QPointer<ReaderSidePanel> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        self->_themeRefreshPending = false;
        self->_applyThemeColors();
        self->_restylePromptChips();
    });
}

void ReaderSidePanel::_applyThemeColors()
{
    const SchemeColors scheme = ReaderChromeStyle::of(this).scheme;
    if (_empty) {
        // The secondary colour as it stands: any fading takes it below
        // 4.5:1 in true dark.
        QPalette palette = _empty->palette();
        palette.setColor(QPalette::WindowText, scheme.onSurfaceVariant);
        _empty->setPalette(palette);
    }
    if (_talkBar) {
        // A pixmap keeps the colour it was drawn with, so the icon has to be drawn again when the
        // theme changes.
        if (auto *icon = _talkBar->findChild<QLabel *>(QStringLiteral("sidePanelChapterTalkIcon")))
            icon->setPixmap(MaterialGlyphs::icon(MaterialGlyphs::MenuBook, 16, scheme.primary).pixmap(16, 16));
        _refreshChapterTalkCard();
    }
}

QString ReaderSidePanel::shownText() const
{
    // isHidden() asks for the preview's own state. isVisible() would also be false whenever the
    // panel around it is not on screen, and the hint would be returned instead of the quote.
    if (_preview && !_preview->isHidden())
        return _preview->shownTarget();
    return _input ? _input->hintText() : QString();
}

QList<AISessionCard *> ReaderSidePanel::cards() const
{
    QList<AISessionCard *> out;
    // Walks the layout instead of _cards, so the result has the order on screen, newest first. The
    // cast drops the stretches, whose widget is null, and the empty-list label.
    for (int i = 0; i < _listLayout->count(); ++i)
        if (auto *card = qobject_cast<AISessionCard *>(_listLayout->itemAt(i)->widget()))
            out << card;
    return out;
}

QList<AISessionCard *> ReaderSidePanel::visibleCards() const
{
    QList<AISessionCard *> out;
    for (AISessionCard *card : cards())
        if (!card->isHidden())
            out << card;
    return out;
}

AISessionCard *ReaderSidePanel::cardFor(const QString &sessionId) const
{
    return _cards.value(sessionId);
}

QString ReaderSidePanel::targetTextOf(const QString &contextText)
{
    // Unlike readerAIQuestionTarget, this does not fall back on the selected text: a context
    // without tags gives an empty string, which callers treat as no target.
    return TargetTags::first(contextText).value_or(QString());
}

QString ReaderSidePanel::chapterPathFromNodeId(const QString &nodeId)
{
    // Cuts at the last underscore, so underscores in the path itself survive: "part_1.xhtml_7"
    // gives "part_1.xhtml". An id without an underscore is returned whole.
    const qsizetype cut = nodeId.lastIndexOf(QLatin1Char('_'));
    return cut < 0 ? nodeId : nodeId.left(cut);
}

QString ReaderSidePanel::_selectionChapterPath() const
{
    return _inputs.start ? chapterPathFromNodeId(_inputs.start->nodeId) : _inputs.chapterPath;
}

// The immersive language goes first, then the interface language, then the answer language, in
// lower case. The result is empty when none of them is set; callers that start sessions then pass
// no language at all.
QString ReaderSidePanel::_answerLanguageCode() const
{
    if (_inputs.immersiveLanguage && !_inputs.immersiveLanguage->isEmpty())
        return _inputs.immersiveLanguage->toLower();
    return _inputs.uiLanguage.isEmpty() ? _inputs.answerLanguage.toLower() : _inputs.uiLanguage.toLower();
}

bool ReaderSidePanel::_contextAware() const
{
    return _services.general && _services.general->contextAware();
}

// Only tells the host. The panel's own inputs keep the selection until the host sends new ones, so
// code that runs after this call must not take hasSelection for false.
void ReaderSidePanel::_clearSelection()
{
    if (_services.clearSelection)
        _services.clearSelection();
}

void ReaderSidePanel::_openAISettings()
{
    if (_services.openAISettings)
        _services.openAISettings(this);
}

// --- modes and layout ------------------------------------------------------------------------

QString ReaderSidePanel::effectiveModeFor(const QString &mode, bool isAdmin, bool hasToolset)
{
    // The mode asked for and the mode shown are kept apart: _mode may stay "agent" while a book
    // offers no tools. The chat shows for that time, and the agent returns with the next tool set
    // without being asked for again.
    if (mode == QLatin1String("tool_test") && isAdmin)
        return mode;
    if (mode == QLatin1String("agent") && hasToolset)
        return mode;
    return QStringLiteral("chat");
}

QString ReaderSidePanel::effectiveMode() const
{
    const bool admin = _services.isAdmin && _services.isAdmin();
    return effectiveModeFor(_mode, admin, _inputs.agentToolset != nullptr);
}

QStringList ReaderSidePanel::offeredModes() const
{
    // An empty list means there is nothing to switch between, and _syncMode hides the whole
    // switcher.
    if (!_inputs.agentToolset)
        return {};
    QStringList modes{QStringLiteral("chat"), QStringLiteral("agent")};
    if (_services.isAdmin && _services.isAdmin())
        modes << QStringLiteral("tool_test");
    return modes;
}

void ReaderSidePanel::setMode(const QString &mode)
{
    if (_mode == mode)
        return;
    _mode = mode;
    _syncMode();
}

// Derives the visible parts anew from the mode, the tool set, the narrow layout and an open room.
// It keeps no state of its own, so it can be run after any change to one of these.
void ReaderSidePanel::_syncMode()
{
    const QStringList offered = offeredModes();
    const QString shown = effectiveMode();
    // A session's chat room takes the whole panel on wide layouts.
    const bool room = _chatRoom && !_inputs.isMobile;
    const bool switcher = !offered.isEmpty() && !_inputs.isMobile && !room;
    _modeBar->setVisible(switcher);
    QList<QAbstractButton *> visible;
    for (QAbstractButton *segment : _modeGroup->buttons()) {
        const QString id = segment->property("mode").toString();
        segment->setVisible(offered.contains(id));
        // The button group is exclusive: unchecking the checked segment by code has no effect, but
        // checking the shown one unchecks the other. The order of the segments in this loop
        // therefore does not matter.
        segment->setChecked(id == shown);
        if (offered.contains(id))
            visible << segment;
    }
    // The rounded ends go to the first and last segment shown.
    for (int i = 0; i < visible.size(); ++i) {
        // With chat and agent offered they are "first" and "last"; when the tool test joins them,
        // agent becomes "middle" and loses its rounded end. A lone segment is rounded on both
        // sides.
        const char *edge = visible.size() == 1 ? "only" : i == 0 ? "first" : i == visible.size() - 1 ? "last" : "middle";
        if (visible[i]->property("edge").toString() != QLatin1String(edge)) {
            visible[i]->setProperty("edge", QString::fromLatin1(edge));
            // Style rules that select on a property are not matched again when the property
            // changes, so the segment is polished anew. The comparison above spares that work when
            // the edge is the same.
            visible[i]->style()->unpolish(visible[i]);
            visible[i]->style()->polish(visible[i]);
        }
    }
    // The panel's close button heads the switcher while it shows (the chat's
    // header is hidden in the other modes), else ends the header.
    auto *target = static_cast<QHBoxLayout *>((switcher ? _modeBar : _header)->layout());
    // Moves the button only if it is not already the last item of the right row, so repeated syncs
    // leave it alone. A widget is hidden when it gets another parent, hence the show() at the end.
    if (_close->parentWidget() != target->parentWidget() || target->indexOf(_close) != target->count() - 1) {
        _close->setParent(target->parentWidget());
        target->addWidget(_close);
        _close->show();
    }
    // "room" is the name of no view, so both mode views are hidden while the room is open but stay
    // alive behind it.
    _syncModeViews(room ? QStringLiteral("room") : shown);
    if (_chatRoom)
        _chatRoom->setVisible(room);
    const bool chat = !room && (shown == QLatin1String("chat") || _inputs.isMobile);
    _chatPage->setVisible(chat);
}

// Makes the view for the shown mode on its first use and sets the visibility of both. Without a
// tool set nothing is made, and the pointers stay null.
void ReaderSidePanel::_syncModeViews(const QString &shown)
{
    // The views belong to one tool set: a new book's tools rebuild them.
    if (_modeViewsToolset != _inputs.agentToolset) {
        if (_agentView)
            _agentView->deleteLater();
        if (_toolTestView)
            _toolTestView->deleteLater();
        // deleteLater() leaves the old views alive until control returns to the event loop. The
        // pointers are cleared now so that the checks below see no view and make one for the new
        // tool set.
        _agentView = nullptr;
        _toolTestView = nullptr;
        _modeViewsToolset = _inputs.agentToolset;
    }
    auto *column = static_cast<QVBoxLayout *>(layout());
    if (shown == QLatin1String("agent") && !_agentView && _inputs.agentToolset) {
        QPointer<ReaderSidePanel> self(this);
        // A citation scrolls the reader to its paragraph; one without a
        // paragraph does nothing here.
        auto onCitation = [self](const AgentReference &reference) {
            // The inputs are read at the click, not when the view is made: the view outlives many
            // setInputs calls, and the jump must use the host's current callback.
            if (!self || !reference.nodeId || reference.nodeId->isEmpty() || !self->_inputs.onJumpToNode)
                return;
            self->_inputs.onJumpToNode(*reference.nodeId, 0);
        };
        _agentView = new ReaderAgentChatView(
            _inputs.agentToolset,
            _services.agentEnvironment ? _services.agentEnvironment() : ReaderAgentChatView::Environment(), onCitation,
            this);
        _agentView->setObjectName(QStringLiteral("sidePanelAgentView"));
        column->addWidget(_agentView, 1);
    }
    if (shown == QLatin1String("tool_test") && !_toolTestView && _inputs.agentToolset) {
        _toolTestView = new ReaderToolTestView(_inputs.agentToolset, this);
        _toolTestView->setObjectName(QStringLiteral("sidePanelToolTestView"));
        column->addWidget(_toolTestView, 1);
    }
    // A hidden view keeps its state: back in "Agent", the chat goes on.
    if (_agentView)
        _agentView->setVisible(shown == QLatin1String("agent"));
    if (_toolTestView)
        _toolTestView->setVisible(shown == QLatin1String("tool_test"));
}

ReaderToolTestView *ReaderSidePanel::toolTestView() const
{
    return _toolTestView.data();
}

AIChatRoom *ReaderSidePanel::chatRoom() const
{
    return _chatRoom.data();
}

QWidget *ReaderSidePanel::modeView() const
{
    // On wide layouts an open room covers the mode views, so none is reported. In chat mode the
    // result is null as well.
    if (_chatRoom && !_inputs.isMobile)
        return nullptr;
    const QString shown = effectiveMode();
    if (shown == QLatin1String("agent"))
        return _agentView;
    if (shown == QLatin1String("tool_test"))
        return _toolTestView;
    return nullptr;
}

// --- the embedded chat room -----------------------------------------------------------------

AIChatScreenServices ReaderSidePanel::_chatScreenServices() const
{
    // What the host set for the chat screen takes precedence, and only the gaps are filled from
    // the panel's own services.
    AIChatScreenServices services = _services.chatScreen;
    if (!services.conversations)
        services.conversations = _services.conversations;
    if (!services.config)
        services.config = _services.config;
    if (!services.general)
        services.general = _services.general;
    if (!services.openAISettings)
        services.openAISettings = _services.openAISettings;
    return services;
}

void ReaderSidePanel::openChatSession(const QString &sessionId)
{
    // The room is part of the test because an id can be held without one, as in the narrow layout.
    // Asking for that session again then tries once more to make the room.
    if (_openChatSessionId == sessionId && _chatRoom)
        return;
    _openChatSessionId = sessionId;
    _syncChatRoom();
}

void ReaderSidePanel::closeChatSession()
{
    if (!_openChatSessionId && !_chatRoom)
        return;
    _openChatSessionId.reset();
    _syncChatRoom();
}

// Looks the open id up on each run instead of keeping the session, so a deleted session or a
// change of book is noticed here. The id outlives the room: the narrow layout takes the room away
// but keeps the id, and the room opens again when the panel widens.
void ReaderSidePanel::_syncChatRoom()
{
    AIConversationManager *manager = _services.conversations;
    AIConversationSession *session = nullptr;
    if (_openChatSessionId && manager)
        for (AIConversationSession *candidate : manager->getSessionsForBook(_inputs.bookUuid))
            if (candidate->id() == *_openChatSessionId)
                session = candidate;
    if (_openChatSessionId && !session) {
        // Deleted (or another book's): back to the list once the manager's
        // notification is over.
        QPointer<ReaderSidePanel> self(this);
        const QString gone = *_openChatSessionId;
        QTimer::singleShot(0, this, [self, gone] {
            // The id is compared again when the call runs: if another session has been opened in
            // the meantime, that one must stay.
            if (self && self->_openChatSessionId == gone)
                self->closeChatSession();
        });
    }
    const AIChatScreenServices roomServices = _chatScreenServices();
    const bool roomWanted = session && !_inputs.isMobile && roomServices.conversations && roomServices.general;
    // A room belongs to one session, so another session needs another room. It is hidden at once
    // because its deletion waits for the event loop, and the pointer is cleared so that a new one
    // can be made below.
    if (_chatRoom && (!roomWanted || _chatRoom->session() != session)) {
        _chatRoom->hide();
        _chatRoom->deleteLater();
        _chatRoom = nullptr;
    }
    if (roomWanted && !_chatRoom) {
        QPointer<ReaderSidePanel> self(this);
        AIChatRoom::Options options;
        options.fullPage = false;
        options.onClose = [self] {
            if (self)
                self->closeChatSession();
        };
        // The room awaits the host's save, which files a word explanation as
        // a look-up itself.
        options.onSaveAsNote = _inputs.onSaveAsNote;
        _chatRoom = new AIChatRoom(session, roomServices, options, this);
        _chatRoom->setObjectName(QStringLiteral("sidePanelChatRoom"));
        static_cast<QVBoxLayout *>(layout())->addWidget(_chatRoom, 1);
    }
    // Runs in each case, even when no room was made or removed, and only after _chatRoom is
    // settled: the visibility of the chat, the switcher and the views depends on it.
    _syncMode();
}

void ReaderSidePanel::_syncLayout()
{
    // Narrow layouts show the one card only: no header, prompt bar or input.
    _inputArea->setVisible(!_inputs.isMobile);
}

// --- the session list ------------------------------------------------------------------------

void ReaderSidePanel::_syncSessions()
{
    if (!_services.conversations)
        return;
    const QList<AIConversationSession *> sessions = _services.conversations->getSessionsForBook(_inputs.bookUuid);
    QSet<QString> ids;
    for (AIConversationSession *session : sessions)
        ids.insert(session->id());
    // erase() hands back the next entry, so the iterator advances only in the other branch. An
    // entry whose card no longer exists is dropped too, and the loop below makes a new card for
    // its session.
    for (auto it = _cards.begin(); it != _cards.end();) {
        if (!ids.contains(it.key()) || !it.value()) {
            if (it.value())
                it.value()->deleteLater();
            it = _cards.erase(it);
        } else {
            ++it;
        }
    }
    for (AIConversationSession *session : sessions)
        if (!_cards.contains(session->id()))
            _cards.insert(session->id(), _makeCard(session));
    // Newest first, at the top of the list.
    for (qsizetype i = 0; i < sessions.size(); ++i)
        if (AISessionCard *card = _cards.value(sessions[i]->id())) {
            // The manager's list runs from oldest to newest, and each card in turn goes to the
            // top: A, B, C ends up as C, B, A. Taking the card out first keeps it from being in
            // the layout twice.
            _listLayout->removeWidget(card);
            _listLayout->insertWidget(0, card);
        }
    // The narrow layout shows one card: the expanded one, else the newest.
    AIConversationSession *single = nullptr;
    if (_inputs.isMobile) {
        for (AIConversationSession *session : sessions)
            if (session->isExpanded()) {
                single = session;
                break;
            }
        if (!single && !sessions.isEmpty())
            single = sessions.last();
    }
    for (AIConversationSession *session : sessions)
        if (AISessionCard *card = _cards.value(session->id())) {
            card->setNarrow(_inputs.isMobile);
            card->setSavesNotes(bool(_inputs.onSaveAsNote));
            card->setVisible(!_inputs.isMobile || session == single);
        }
    const AppLocalizations *texts = AppLocalizations::of(this);
    const int count = int(sessions.size());
    const QString countText =
        texts ? texts->aiConversationsCount(count) : QStringLiteral("AI Conversations (%1)").arg(count);
    // The count and what surrounds it ("(3)", "（3）") stay when the title
    // is cut: the count is what a reader looks for there.
    qsizetype countAt = countText.lastIndexOf(QString::number(count));
    // For "AI Conversations (3)" the search finds the 3 at index 18; the steps back over the
    // bracket and the space lead to 16, and " (3)" is kept. The last match is used, so the same
    // digits earlier in a title do no harm. A text that starts with its count gets no kept tail.
    if (countAt > 0 && countText.at(countAt - 1).isPunct())
        --countAt;
    if (countAt > 0 && countText.at(countAt - 1).isSpace())
        --countAt;
    // The full text and its tail are stored on the label because its own text may already be a
    // shortened one, from which _elideCount could not recover when the panel grows.
    _count->setProperty("fullText", countText);
    _count->setProperty("keptTail", countAt > 0 ? countText.mid(countAt) : QString());
    _count->setToolTip(countText);
    _elideCount();
    const bool headerItems = !sessions.isEmpty() && !_inputs.isMobile;
    _count->setVisible(headerItems);
    _settings->setVisible(headerItems);
    _clearAll->setVisible(headerItems);
    // The header stays on wide layouts even when the list is empty and its other items are hidden,
    // since it may hold the panel's close button.
    _header->setVisible(!_inputs.isMobile);
    _empty->setVisible(sessions.isEmpty() && !_inputs.isMobile);
}

void ReaderSidePanel::_scrollToExpanded()
{
    if (!_services.conversations)
        return;
    for (AIConversationSession *session : _services.conversations->getSessionsForBook(_inputs.bookUuid))
        if (session->isExpanded())
            if (AISessionCard *card = _cards.value(session->id())) {
                // Lays the list out at once. A card inserted earlier in the same turn has no final
                // position yet, and the scroll area would aim at its old geometry.
                _list->adjustSize();
                _scroll->ensureWidgetVisible(card, 0, 8);
                return;
            }
}

void ReaderSidePanel::_confirmClearAll()
{
    bool confirmed = false;
    if (_services.confirmClearAll) {
        confirmed = _services.confirmClearAll(this);
    } else {
        const AppLocalizations *texts = AppLocalizations::of(this);
        QMessageBox box(QMessageBox::Warning,
                        texts ? texts->aiClearAllConversationsTitle() : QStringLiteral("Clear All Conversations?"),
                        texts ? texts->aiClearAllConversationsContent()
                              : QStringLiteral("All AI conversations in this book will be deleted. This cannot be undone."),
                        QMessageBox::NoButton, this);
        box.addButton(texts ? texts->cancel() : QStringLiteral("Cancel"), QMessageBox::RejectRole);
        QPushButton *clear = box.addButton(texts ? texts->aiClearAll() : QStringLiteral("Clear All"),
                                           QMessageBox::DestructiveRole);
        clear->setObjectName(QStringLiteral("sidePanelClearAllConfirm"));
        ThemedStyle::set(clear, QStringLiteral("color: {error}; font-weight: bold;"));
        // A window of its own inherits no theme; applied once its buttons
        // exist, the reader's palette reaches them too.
        AppTheme::apply(&box, AppTheme::of(this));
        QPointer<ReaderSidePanel> self(this);
        box.exec();
        if (!self)
            return;
        // Only the destructive button confirms; Cancel, Escape or closing the box leaves the
        // conversations as they are.
        confirmed = box.clickedButton() == clear;
    }
    // Only this book's conversations: other open books and other books'
    // stored sessions stay.
    if (confirmed && _services.conversations)
        _services.conversations->clearSessionsForBook(_inputs.bookUuid);
}

// --- the prompt bar ---------------------------------------------------------------------------

QCoro::Task<> ReaderSidePanel::_loadPrompts()
{
    QPointer<ReaderSidePanel> self(this);
    // Copied to a local because the second save may resume after the panel has closed, when its
    // members can no longer be read.
    ReaderAIPromptTemplates *store = _services.prompts;
    QList<AIPromptTemplate> loaded;
    try {
        loaded = co_await store->loadPrompts();
    } catch (const std::exception &e) {
        // The load has failed and nothing is assigned, so the bar keeps what it showed. Nothing is
        // written either: the save below is reached only with a loaded list.
        qWarning() << "Failed to load prompts:" << e.what();
        co_return;
    }
    if (!self)
        co_return;
    _prompts = loaded;
    _rebuildPromptBar();
    // Stored once more so the reconciled defaults are kept, but only when
    // everything stored could be read: the list loaded without the unreadable
    // part would replace it.
    if (!store->storedPromptsReadable())
        co_return;
    try {
        co_await store->savePrompts(loaded);
    } catch (const std::exception &e) {
        qWarning() << "Failed to save prompts:" << e.what();
    }
}

void ReaderSidePanel::_rebuildPromptBar()
{
    // Stops at one item, the stretch. takeAt() hands over the layout item but not the widget in
    // it, so the two are deleted separately.
    while (_promptLayout->count() > 1) {
        QLayoutItem *item = _promptLayout->takeAt(0);
        if (item->widget())
            item->widget()->deleteLater();
        delete item;
    }
    int index = 0;
    for (const AIPromptTemplate &prompt : std::as_const(_prompts)) {
        // Disabled prompts and those of other categories get no chip but stay in _prompts, so the
        // manage dialog still receives the whole list. As index moves on only for chips made,
        // skipped prompts leave no gaps.
        if (!prompt.enabled || prompt.category != QLatin1String("reading"))
            continue;
        const QColor color = QColor::fromRgba(PromptTemplateStyle::colorForName(prompt.color));
        auto *chip = new QToolButton(_promptRow);
        chip->setObjectName(QStringLiteral("sidePanelPrompt_") + prompt.id);
        chip->setProperty("templateId", prompt.id);
        chip->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        chip->setIcon(PromptTemplateStyle::icon(PromptTemplateStyle::iconForName(prompt.icon), 14, color));
        chip->setIconSize(QSize(14, 14));
        chip->setText(AIPromptTemplateLocalization::getLocalizedName(this, prompt));
        ThemedStyle::set(chip, sidePanelChipRules(color));
        // The slot keeps a template of its own: prompt is a reference into _prompts, and that list
        // is replaced when prompts are loaded or edited.
        const AIPromptTemplate copy = prompt;
        connect(chip, &QToolButton::clicked, this, [this, copy] { triggerPrompt(copy); });
        _promptLayout->insertWidget(index++, chip);
    }
}

// Only the icon of the manage button is drawn again here, because it is in a theme colour. The
// icons of the chips have their prompt's own colour, whatever the theme.
void ReaderSidePanel::_restylePromptChips()
{
    const SchemeColors scheme = ReaderChromeStyle::of(this).scheme;
    if (auto *manage = qobject_cast<QToolButton *>(_manage))
        manage->setIcon(PromptTemplateStyle::icon(PromptTemplateStyle::Icon::edit, 18, scheme.onSurfaceVariant));
}

QStringList ReaderSidePanel::promptChipIds() const
{
    QStringList ids;
    for (int i = 0; i < _promptLayout->count(); ++i)
        if (QWidget *chip = _promptLayout->itemAt(i)->widget())
            ids << chip->property("templateId").toString();
    return ids;
}

QAbstractButton *ReaderSidePanel::promptChip(const QString &templateId) const
{
    for (int i = 0; i < _promptLayout->count(); ++i)
        if (auto *chip = qobject_cast<QAbstractButton *>(_promptLayout->itemAt(i)->widget()))
            if (chip->property("templateId").toString() == templateId && !chip->property("templateId").isNull())
                return chip;
    return nullptr;
}

// Shortens the title but keeps the count. If the label is 100 px wide and " (3)" takes 22, the
// title is cut to 78 px and the tail follows it in full. When not even an ellipsis fits, the count
// stands alone without its leading space.
void ReaderSidePanel::_elideCount()
{
    const QString full = _count->property("fullText").toString();
    const QString tail = _count->property("keptTail").toString();
    const QFontMetrics metrics = _count->fontMetrics();
    const int room = _count->width();
    // The hint asks for the whole text; the layout may give less.
    if (room <= 0 || room >= metrics.horizontalAdvance(full)) {
        _count->setText(full);
        return;
    }
    const int headRoom = room - metrics.horizontalAdvance(tail);
    const QString head = headRoom > 0 ? metrics.elidedText(full.chopped(tail.size()), Qt::ElideRight, headRoom)
                                      : QString();
    _count->setText(head.isEmpty() ? tail.trimmed() : head + tail);
}

// Watches three children: the prompt bar's viewport, the count and the talk's title. Each pointer
// is tested first because events arrive while the constructor is still making the later widgets.
bool ReaderSidePanel::eventFilter(QObject *watched, QEvent *event)
{
    // A wheel over the prompt bar scrolls it sideways.
    if (_promptScroll && watched == _promptScroll->viewport() && event->type() == QEvent::Wheel) {
        auto *wheel = static_cast<QWheelEvent *>(event);
        QScrollBar *bar = _promptScroll->horizontalScrollBar();
        // A vertical turn goes before a horizontal one, so an ordinary mouse wheel works. A step
        // of +120 with the bar at 50 would lead to -70 and is held at 0. The event is consumed, so
        // nothing behind the bar scrolls along.
        const int delta = wheel->angleDelta().y() != 0 ? wheel->angleDelta().y() : wheel->angleDelta().x();
        bar->setValue(std::clamp(bar->value() - delta, 0, bar->maximum()));
        return true;
    }
    if (_count && watched == _count && event->type() == QEvent::Resize)
        _elideCount();
    // The talk's title keeps to one line, cut with an ellipsis.
    if (_talkLabel && watched == _talkLabel && event->type() == QEvent::Resize) {
        // The cut is made from the stored full title, never from the text on the label, so a wider
        // panel brings the lost words back.
        const QString full = _talkLabel->property("fullText").toString();
        if (!full.isEmpty() && _talkLabel->width() > 20)
            _talkLabel->setText(_talkLabel->fontMetrics().elidedText(full, Qt::ElideRight, _talkLabel->width()));
    }
    return QWidget::eventFilter(watched, event);
}

void ReaderSidePanel::_showManagePromptsDialog()
{
    QPointer<ReaderSidePanel> self(this);
    // The dialog a failed save is told over, once it is made here.
    auto dialogOfSaves = std::make_shared<QPointer<ManagePromptsDialog>>();
    // The callback has to exist before the dialog that takes it, so it finds the dialog through
    // the shared holder, which is filled in further down. When the host shows its own manager the
    // holder stays empty, and a failed write is told over the panel.
    auto onSave = [self, dialogOfSaves](QList<AIPromptTemplate> prompts) {
        if (!self)
            return;
        self->_prompts = prompts;
        // The chips change at once, before the write has finished; a failed write brings up a
        // notice but does not bring the old chips back.
        self->_rebuildPromptBar();
        if (self->_services.prompts) {
            const QPointer<ManagePromptsDialog> dialog = *dialogOfSaves;
            const QPointer<QWidget> panel(self.data());
            savePanelPrompts(self->_services.prompts, prompts, dialog, panel);
        }
    };
    if (_services.managePrompts) {
        _services.managePrompts(_prompts, onSave, this);
        return;
    }
    auto *dialog = new ManagePromptsDialog(_prompts, onSave, std::nullopt, window());
    *dialogOfSaves = dialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    dialog->open();
}

// --- starting sessions ----------------------------------------------------------------------

void ReaderSidePanel::_startPendingPrompt()
{
    // Tested again because this runs from a timer: the host may have withdrawn the prompt between
    // queueing the call and now.
    if (!_inputs.activePrompt) {
        _startedPrompt.reset();
        return;
    }
    // The host can repeat a prompt in each set of inputs until it has been taken over. The prompt
    // together with the start of its range identifies a request: a repeat is ignored, while the
    // same prompt at another place runs.
    if (_startedPrompt == _inputs.activePrompt && _startedPromptStart == _inputs.start)
        return;
    // Noted before the prompt is triggered, since that call can lead the host to send new inputs
    // while it is still under way, and these must not start the prompt a second time.
    _startedPrompt = _inputs.activePrompt;
    _startedPromptStart = _inputs.start;
    triggerPrompt(*_inputs.activePrompt);
}

// Runs one prompt on the selection. The session is created first and its card shown, and only then
// is the template completed for the language and the prompt executed. Slow preparation thus has a
// visible session, and an error has a place to appear. Without a selection or a manager nothing
// happens.
QCoro::Task<> ReaderSidePanel::triggerPrompt(AIPromptTemplate promptTemplate)
{
    QPointer<ReaderSidePanel> self(this);
    if (!_inputs.hasSelection || !_services.conversations)
        co_return;
    AIConversationManager *manager = _services.conversations;
    // Taken before the first wait and before the selection is cleared, both of which can change
    // _inputs. The session is built from this copy, so its text, range and book belong together.
    const Inputs snapshot = _inputs;
    auto handled = [self] {
        if (self && self->_inputs.onPromptTakenOver)
            self->_inputs.onPromptTakenOver();
    };
    // The same range again shows its session, whatever the template.
    if (snapshot.start && snapshot.end)
        for (AIConversationSession *session : manager->getSessionsForBook(snapshot.bookUuid))
            if (session->start() && session->end() && *session->start() == *snapshot.start
                && *session->end() == *snapshot.end) {
                manager->expandSession(session->id());
                handled();
                _clearSelection();
                _scrollToExpanded();
                co_return;
            }

    QString language;
    // A translation takes the language remembered for the book, else the interface language, else
    // the answer language. With the interface in "en" and an English selection the dialog asks for
    // another target; a remembered "en" is taken as the reader's choice, without asking.
    if (promptTemplate.id == QLatin1String("translate")) {
        const bool remembered = snapshot.translationTargetLanguage && !snapshot.translationTargetLanguage->isEmpty();
        language = remembered ? snapshot.translationTargetLanguage->toLower()
                              : (snapshot.uiLanguage.isEmpty() ? snapshot.answerLanguage : snapshot.uiLanguage).toLower();
        if (!remembered) {
            // Translating into the text's own language is no use: ask.
            const std::optional<QString> source = BookLanguageDialog::detectReaderLanguageCode(snapshot.selectedText);
            if (source && source->toLower() == language) {
                QCoro::Task<std::optional<TranslationLanguageDecision>> asking =
                    TranslationLanguageDialog::show(this, *source);
                const std::optional<TranslationLanguageDecision> decision = co_await asking;
                // The dialog can stay open for long, and the panel may be gone when the answer
                // comes. From here on members are used again, so the coroutine has to end in that
                // case.
                if (!self)
                    co_return;
                if (!decision) {
                    // Cancelled: no session; the same prompt again asks again.
                    _startedPrompt.reset();
                    _startedPromptStart.reset();
                    handled();
                    co_return;
                }
                language = decision->languageCode.toLower();
                if (decision->rememberForBook && _inputs.onTranslationTargetLanguageChanged)
                    _inputs.onTranslationTargetLanguageChanged(language);
            }
        }
    } else {
        language = _answerLanguageCode();
        if (snapshot.immersiveLanguage && !snapshot.immersiveLanguage->isEmpty())
            language = snapshot.immersiveLanguage->toLower();
    }
    // An empty context stands for context switched off: the session then records none. The target
    // is still cut from the full snapshot further down, so the marked words reach the prompt
    // either way.
    const QString context = _contextAware() ? snapshot.contextText : QString();
    const QString chapter = snapshot.start ? chapterPathFromNodeId(snapshot.start->nodeId) : snapshot.chapterPath;
    QPointer<AIConversationSession> session = manager->startNewSessionDeferred(
        snapshot.bookUuid, chapter, context.isEmpty() ? std::nullopt : std::optional<QString>(context), snapshot.start,
        snapshot.end, language.isEmpty() ? std::nullopt : std::optional<QString>(language), promptTemplate.name,
        snapshot.selectedText);
    handled();
    _clearSelection();
    _scrollToExpanded();
    if (!session)
        co_return;
    // From here the work no longer depends on the panel: closing it lets the request go on. What
    // has to be alive for the prompt to be executed is the manager and the session, and these two
    // are tested after the wait.
    QPointer<AIConversationManager> managerGuard(manager);
    ReaderAIPromptTemplates *store = _services.prompts;
    GeneralSettingsManager *general = _services.general;
    try {
        const QString target = targetTextOf(snapshot.contextText);
        AIPromptTemplate completed = promptTemplate;
        if (store) {
            completed = co_await store->ensurePromptTemplateForLanguage(promptTemplate, language);
            // The completed template replaces its entry in the list, so the manage dialog, which
            // is opened with _prompts, receives the completed one. The panel is needed for this
            // step alone and may be gone.
            if (self)
                for (AIPromptTemplate &entry : self->_prompts)
                    if (entry.id == completed.id)
                        entry = completed;
        }
        if (!managerGuard || !session)
            co_return;
        const QString prompt = ReaderAIPromptTemplates::composePrompt(context, language, completed, target, general);
        managerGuard->executeSession(session, prompt);
    } catch (const std::exception &e) {
        // The error goes into the session, where the reader sees it. A chip's click starts this
        // coroutine without awaiting it, so an exception that left it would have no one to handle
        // it.
        if (managerGuard && session)
            managerGuard->failSessionImmediately(session, QString::fromUtf8(e.what()));
    }
}

// Sends the typed question along the first path that fits: the chapter talk when nothing is
// selected, the session that already has the selected range, the open conversation when nothing is
// selected, else a new session. The field is cleared only on paths that have passed the question
// on.
void ReaderSidePanel::submitQuestion()
{
    if (!_input)
        return;
    const QString text = _input->text().trimmed();
    if (text.isEmpty())
        return;
    // A selection takes precedence over the talk: the question then concerns the marked text and
    // goes to the manager like any other.
    if (_inputs.chapterTalkTarget && !_inputs.hasSelection) {
        // While the chapters embed or the model is missing the question waits
        // in the field.
        if (_chapterTalkSendBlocked())
            return;
        _triggerChapterTalkPrompt(text);
        return;
    }
    AIConversationManager *manager = _services.conversations;
    if (!manager)
        return;
    const QString target = targetTextOf(_inputs.contextText);
    QString prompt = text;
    // A selection whose context has no tagged target sends the bare question. The surrounding
    // context is added only when the setting allows it, while the target is sent regardless.
    if (_inputs.hasSelection && !target.isEmpty())
        prompt = QStringLiteral("Target content selected by user: ") + TargetTags::wrap(target)
                 + (_contextAware() ? QStringLiteral("\nSurrounding context:\n") + _inputs.contextText : QString())
                 + QStringLiteral("\n\nUser question / instruction:\n") + text;
    const QList<AIConversationSession *> sessions = manager->getSessionsForBook(_inputs.bookUuid);
    // A follow-up the manager refuses (an answer still running) keeps the
    // question in the field.
    auto followUp = [&](AIConversationSession *session) {
        // Expanded before the check for a running answer, so that after a refusal the reader at
        // least sees the conversation that is still busy.
        manager->expandSession(session->id());
        if (session->isGenerating())
            return false;
        manager->sendFollowUp(session->id(), prompt);
        _input->clear();
        return true;
    };
    if (_inputs.hasSelection && _inputs.start && _inputs.end) {
        for (AIConversationSession *session : sessions)
            if (session->start() && session->end() && *session->start() == *_inputs.start
                && *session->end() == *_inputs.end) {
                // The selection is dropped only once the question has gone out. After a refusal it
                // has to remain, as the waiting question would otherwise lose the text it is
                // about.
                if (followUp(session))
                    _clearSelection();
                _scrollToExpanded();
                return;
            }
    }
    if (!_inputs.hasSelection && !sessions.isEmpty()) {
        // The newest session is the default, as the list ends with it; an expanded one replaces
        // it, being the conversation the reader has open.
        AIConversationSession *targetSession = sessions.last();
        for (AIConversationSession *session : sessions)
            if (session->isExpanded()) {
                targetSession = session;
                break;
            }
        followUp(targetSession);
        _scrollToExpanded();
        return;
    }
    // Reached with a selection that matched no session's range, or without one when the book has
    // no sessions yet. The second case starts a general chat, which gets neither chapter, range,
    // selected text nor context.
    const bool selection = _inputs.hasSelection;
    const QString language = _answerLanguageCode();
    manager->startNewSession(
        _inputs.bookUuid, selection ? _selectionChapterPath() : QString(),
        language.isEmpty() ? std::nullopt : std::optional<QString>(language),
        selection ? QStringLiteral("Custom Select Prompt") : QStringLiteral("General Chat"), prompt,
        selection ? _inputs.selectedText : QString(),
        selection && _contextAware() ? std::optional<QString>(_inputs.contextText) : std::nullopt,
        selection ? _inputs.start : std::nullopt, selection ? _inputs.end : std::nullopt);
    _input->clear();
    if (selection)
        _clearSelection();
    _scrollToExpanded();
}

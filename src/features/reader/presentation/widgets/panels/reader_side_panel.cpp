/*
 * Shows the current selection, the book's AI sessions as a list of cards, and a question field.
 * State comes in through setInputs(), which refreshes the labels, matches the cards to the
 * conversation manager's sessions and then starts a prompt that is waiting. Sessions are created,
 * continued and deleted through the manager, and its changed signal brings the cards up to date.
 * Jumping, saving, signing in and closing are left to the callbacks in the inputs, each tested
 * before it is called.
 */
#include "features/reader/presentation/widgets/panels/reader_side_panel.h"

#include "features/reader/presentation/widgets/controls/chrome_icon_button.h"
#include "features/reader/presentation/widgets/controls/reader_chrome_style.h"
#include "features/reader/presentation/widgets/dialogs/book_language_dialog.h"
#include "features/reader/presentation/widgets/dialogs/translation_language_dialog.h"
#include "features/reader/presentation/widgets/panels/ai_session_card.h"
#include "l10n/app_localizations.h"
#include "services/ai_config_manager.h"
#include "services/ai_conversation_manager.h"
#include "services/ai_conversation_session.h"
#include "services/ai_service.h"
#include "services/reader_ai_prompt_templates.h"
#include "features/reader/data/services/resolvers/v2/reader_utils.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {


// The chapter's paragraph texts joined by blank lines.
QString plainTextOf(const ChapterTalkRequest &request)
{
    QStringList parts;
    for (const auto &paragraph : request.paragraphs)
        if (!paragraph.second.trimmed().isEmpty())
            parts << paragraph.second.trimmed();
    return parts.join(QStringLiteral("\n\n"));
}

} // namespace

ReaderSidePanel::ReaderSidePanel(Inputs inputs, QWidget *parent) : ReaderSidePanel(std::move(inputs), Services(), parent)
{
}

ReaderSidePanel::ReaderSidePanel(Inputs inputs, Services services, QWidget *parent)
    : QWidget(parent), _inputs(std::move(inputs)), _services(services)
{
    setObjectName(QStringLiteral("ReaderSidePanel"));
    const AppLocalizations *texts = AppLocalizations::of(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 8, 8, 12);
    column->setSpacing(6);

    auto *header = new QHBoxLayout;
    auto *title = new QLabel(texts ? texts->aiAssistant() : QStringLiteral("AI Assistant"), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    header->addWidget(title);
    _model = new QLabel(this);
    _model->setObjectName(QStringLiteral("sidePanelModel"));
    QPalette grey = _model->palette();
    grey.setColor(QPalette::WindowText, ReaderChromeStyle::of(this).scheme.onSurfaceVariant);
    _model->setPalette(grey);
    header->addWidget(_model, 1);
    // Whether the button exists is settled here, at construction. The click tests the handler
    // again because setInputs() can replace it later.
    if (_inputs.onOpenAgent) {
        auto *agent = new ChromeIconButton(ReaderChromeStyle::Icon::AskBook, QString(), 18, this);
        agent->setObjectName(QStringLiteral("sidePanelAgentButton"));
        connect(agent, &QAbstractButton::clicked, this, [this] {
            if (_inputs.onOpenAgent)
                _inputs.onOpenAgent();
        });
        header->addWidget(agent);
    }
    auto *close = new ChromeIconButton(ReaderChromeStyle::Icon::Close, QString(), 18, this);
    close->setObjectName(QStringLiteral("sidePanelCloseButton"));
    connect(close, &QAbstractButton::clicked, this, [this] {
        if (_inputs.onClose)
            _inputs.onClose();
    });
    _close = close;
    header->addWidget(close);
    column->addLayout(header);

    _text = new QLabel(this);
    _text->setObjectName(QStringLiteral("sidePanelSelection"));
    _text->setWordWrap(true);
    _text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    _text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _text->setMaximumHeight(90);
    column->addWidget(_text);

    _talkBar = new QWidget(this);
    auto *talkRow = new QHBoxLayout(_talkBar);
    talkRow->setContentsMargins(0, 0, 0, 0);
    _talkLabel = new QLabel(_talkBar);
    _talkLabel->setObjectName(QStringLiteral("sidePanelChapterTalk"));
    _talkLabel->setWordWrap(true);
    talkRow->addWidget(_talkLabel, 1);
    auto *stopTalk = new QPushButton(texts ? texts->stopTalkingToChapter() : QStringLiteral("Stop talking to chapter"),
                                     _talkBar);
    stopTalk->setObjectName(QStringLiteral("sidePanelStopChapterTalk"));
    connect(stopTalk, &QPushButton::clicked, this, [this] {
        if (_inputs.onChapterTalkClosed)
            _inputs.onChapterTalkClosed();
    });
    talkRow->addWidget(stopTalk);
    column->addWidget(_talkBar);

    _scroll = new QScrollArea(this);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _list = new QWidget(_scroll);
    _listLayout = new QVBoxLayout(_list);
    _listLayout->setContentsMargins(0, 0, 4, 0);
    _listLayout->setSpacing(8);
    _empty = new QLabel(texts ? texts->askAiAnything() : QStringLiteral("Ask AI anything..."), _list);
    _empty->setObjectName(QStringLiteral("sidePanelEmpty"));
    _empty->setAlignment(Qt::AlignCenter);
    _empty->setPalette(grey);
    _listLayout->addWidget(_empty);
    // The stretch has to stay the last item: it pushes the cards to the top, and _syncSessions()
    // inserts each card just before it.
    _listLayout->addStretch(1);
    _scroll->setWidget(_list);
    column->addWidget(_scroll, 1);

    auto *inputRow = new QHBoxLayout;
    _input = new QLineEdit(this);
    _input->setObjectName(QStringLiteral("sidePanelQuestion"));
    _input->setPlaceholderText(texts ? texts->aiTypeMessageHint() : QStringLiteral("Type a message..."));
    connect(_input, &QLineEdit::returnPressed, this, &ReaderSidePanel::submitQuestion);
    inputRow->addWidget(_input, 1);
    _send = new QPushButton(QStringLiteral("➤"), this);
    _send->setObjectName(QStringLiteral("sidePanelSend"));
    _send->setFixedWidth(36);
    connect(_send, &QPushButton::clicked, this, &ReaderSidePanel::submitQuestion);
    inputRow->addWidget(_send);
    column->addLayout(inputRow);

    if (_services.conversations)
        connect(_services.conversations, &AIConversationManager::changed, this, &ReaderSidePanel::_syncSessions);
    if (_services.config)
        connect(_services.config, &AIConfigManager::changed, this, &ReaderSidePanel::_updateModelLabel);
    // Comes last because it touches nearly all the widgets built above. Passing true keeps the
    // focus and scroll requests already in the inputs from being acted on while the panel is being
    // built.
    _applyInputs(Inputs(), true);
}

// Needs no panel, only a widget to find the translations with. A null config or a blank model name
// gives the text that asks the user to configure a model; otherwise the result is the provider's
// display name, a space and the model.
QString ReaderSidePanel::modelLabelText(const AIConfigManager *config, const QWidget *context)
{
    const AppLocalizations *texts = AppLocalizations::of(context);
    const QString configure = texts ? texts->configureModel() : QStringLiteral("Configure model");
    if (!config || config->activeModel().trimmed().isEmpty())
        return configure;
    return AIProviders::displayName(config->provider()) + QLatin1Char(' ') + config->activeModel();
}

void ReaderSidePanel::_updateModelLabel()
{
    _model->setText(modelLabelText(_services.config, this));
}

void ReaderSidePanel::setInputs(Inputs inputs)
{
    // The old inputs are kept for the comparison in _applyInputs(), which acts on a focus request
    // only when its counter has grown.
    const Inputs previous = _inputs;
    _inputs = std::move(inputs);
    _applyInputs(previous, false);
}

void ReaderSidePanel::_applyInputs(const Inputs &previous, bool first)
{
    // The values passed are the stored ones, so the fields stay as they are; the call is made for
    // the label text and colours that follow from them.
    setSelection(_inputs.selectedText, _inputs.contextText, _inputs.start, _inputs.end, _inputs.hasSelection);
    const AppLocalizations *texts = AppLocalizations::of(this);
    if (_inputs.chapterTalkTarget) {
        QString title = _inputs.chapterTalkTarget->tocItem.title;
        _talkLabel->setText(texts ? texts->talkToChapterActive(title) : QStringLiteral("Talking to chapter: ") + title);
    }
    _talkBar->setVisible(_inputs.chapterTalkTarget.has_value());
    _updateModelLabel();
    // Cards are matched before the prompt starts, so sessions the manager already has for this
    // book are listed first, even when the inputs have just switched books.
    _syncSessions();
    _startPendingPrompt();
    // Requests are counters, not flags: going from 3 to 4 takes the focus once, and later inputs
    // that still carry 4 leave it where the user put it. The session request below works the same
    // way.
    if (!first && _inputs.chatFocusRequest > previous.chatFocusRequest) {
        _input->setFocus(Qt::OtherFocusReason);
        // The panel may have been created hidden; focus once it shows.
        QPointer<QLineEdit> input(_input);
        QTimer::singleShot(0, this, [input] {
            if (input)
                input->setFocus(Qt::OtherFocusReason);
        });
    }
    if (!first && _inputs.sessionFocusRequest > previous.sessionFocusRequest)
        _scrollToExpanded();
}

void ReaderSidePanel::setSelection(const QString &selectedText, const QString &contextText, bool hasSelection)
{
    // Keeps the start and end positions already stored. Callers that have new positions need the
    // longer overload.
    setSelection(selectedText, contextText, _inputs.start, _inputs.end, hasSelection);
}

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
    // Has to follow the assignments above, because the label's colour depends on hasSelection.
    _applyThemeColors();
    _text->setText(hasSelection ? selectedText
                                : (texts ? texts->aiAskAboutSelectionHint() : QStringLiteral("Ask about the selected text...")));
}

void ReaderSidePanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Reads the scheme again whenever the panel appears, so colours set earlier do not outlast a
    // change of theme.
    _applyThemeColors();
}

void ReaderSidePanel::_applyThemeColors()
{
    const SchemeColors scheme = ReaderChromeStyle::of(this).scheme;
    for (QLabel *label : {_model, _empty}) {
        if (!label)
            continue;
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, scheme.onSurfaceVariant);
        label->setPalette(palette);
    }
    if (!_text)
        return;
    QPalette palette = _text->palette();
    // Selected text gets the full text colour, the hint that stands in for it the weaker one.
    palette.setColor(QPalette::WindowText, _inputs.hasSelection ? scheme.onSurface : scheme.onSurfaceVariant);
    _text->setPalette(palette);
}

QString ReaderSidePanel::shownText() const
{
    return _text->text();
}

QList<AISessionCard *> ReaderSidePanel::cards() const
{
    QList<AISessionCard *> out;
    // Walks the layout rather than the map, so the cards come back in the order shown, top to
    // bottom. The empty label fails the cast, and the stretch has no widget, which the cast turns
    // into null.
    for (int i = 0; i < _listLayout->count(); ++i)
        if (auto *card = qobject_cast<AISessionCard *>(_listLayout->itemAt(i)->widget()))
            out << card;
    return out;
}

AISessionCard *ReaderSidePanel::cardFor(const QString &sessionId) const
{
    // An id without a card gives null.
    return _cards.value(sessionId);
}

// --- the session list ------------------------------------------------------------------------

void ReaderSidePanel::_syncSessions()
{
    // Matches the cards to the book's sessions in three passes: drop cards whose session is gone,
    // create the missing ones, then put them all in order. Cards that stay are reused, so a change
    // in one session does not rebuild the others.
    if (!_services.conversations)
        return;
    const QList<AIConversationSession *> sessions = _services.conversations->getSessionsForBook(_inputs.bookUuid);
    QSet<QString> ids;
    for (AIConversationSession *session : sessions)
        ids.insert(session->id());
    for (auto it = _cards.begin(); it != _cards.end();) {
        if (!ids.contains(it.key()) || !it.value()) {
            // A card's own delete action calls the manager, and the resulting change can lead back
            // here while the card is still handling the click. Deferred deletion lets that handler
            // finish first.
            if (it.value())
                it.value()->deleteLater();
            // erase() already returns the next entry, so the iterator is advanced only in the
            // other branch.
            it = _cards.erase(it);
        } else {
            ++it;
        }
    }
    QPointer<ReaderSidePanel> self(this);
    for (int index = 0; index < sessions.size(); ++index) {
        AIConversationSession *session = sessions[index];
        if (_cards.contains(session->id()))
            continue;
        // The actions capture the id, not the session, and look the session up when they run, as
        // it may have been deleted by then. The panel is held through a QPointer for the same
        // reason.
        const QString id = session->id();
        AIConversationManager *manager = _services.conversations;
        AISessionCard::Actions actions;
        actions.onExpand = [manager, id] { manager->expandSession(id); };
        actions.onDelete = [manager, id] { manager->deleteSession(id); };
        actions.onSave = [self, manager, id] {
            AIConversationSession *s = manager->sessionById(id);
            if (!self || !s)
                return;
            const QString answer = s->latestAssistantText().trimmed();
            // A session with a lookup term goes to the dictionary handler. If that handler is not
            // set, the answer falls through to the note handler instead of being lost.
            if (s->dictionaryLookupTerm() && self->_inputs.onSaveAsDictionaryLookup)
                self->_inputs.onSaveAsDictionaryLookup(s, answer);
            else if (self->_inputs.onSaveAsNote)
                self->_inputs.onSaveAsNote(s, answer);
        };
        // Only a session with a start position gets a jump action, since there is no place to go
        // to otherwise.
        if (session->start())
            actions.onJump = [self, manager, id] {
                AIConversationSession *s = manager->sessionById(id);
                if (self && s && s->start() && self->_inputs.onJumpToNode)
                    self->_inputs.onJumpToNode(s->start()->nodeId, s->start()->offset);
            };
        actions.onSignIn = [self] {
            if (!self || !self->_inputs.onSignInRequested)
                return;
            const AppLocalizations *texts = AppLocalizations::of(self);
            self->_inputs.onSignInRequested(texts ? texts->aiSignInRequiredTitle()
                                                  : QStringLiteral("Sign in to use the free AI"));
        };
        auto *card = new AISessionCard(session, std::move(actions), _list);
        _cards.insert(id, card);
    }
    // Order as the manager lists them, newest at the bottom (above the stretch).
    for (AIConversationSession *session : sessions)
        if (AISessionCard *card = _cards.value(session->id())) {
            // Taking each card out and putting it back above the stretch sorts the list. With
            // label, B, A, stretch and the wanted order A, B: moving A changes nothing, then
            // moving B gives label, A, B, stretch.
            _listLayout->removeWidget(card);
            _listLayout->insertWidget(_listLayout->count() - 1, card);
        }
    _empty->setVisible(sessions.isEmpty());
}

void ReaderSidePanel::_scrollToExpanded()
{
    if (!_services.conversations)
        return;
    for (AIConversationSession *session : _services.conversations->getSessionsForBook(_inputs.bookUuid))
        if (session->isExpanded())
            if (AISessionCard *card = _cards.value(session->id())) {
                // A card added a moment ago has no final geometry yet. Sizing the list first gives
                // ensureWidgetVisible() a real position to scroll to.
                _list->adjustSize();
                _scroll->ensureWidgetVisible(card, 0, 8);
                return;
            }
}

// --- starting sessions ----------------------------------------------------------------------

void ReaderSidePanel::_startPendingPrompt()
{
    // Starts the active prompt once, however often the inputs are applied while it stays set.
    // Clearing the prompt forgets the last run, so the same prompt can be started again
    // afterwards.
    if (!_inputs.activePrompt) {
        _startedPrompt.reset();
        return;
    }
    // The start position is part of the key: the same prompt on a selection that begins elsewhere
    // counts as a new run.
    if (_startedPrompt == _inputs.activePrompt && _startedPromptStart == _inputs.start)
        return;
    // Recorded before anything starts, because the callbacks below may set new inputs and come
    // back here; the check above then stops a second session.
    _startedPrompt = _inputs.activePrompt;
    _startedPromptStart = _inputs.start;
    const AIPromptTemplate prompt = *_inputs.activePrompt;
    QString language = _inputs.answerLanguage;
    if (prompt.id == QLatin1String("translate")) {
        // The target for a translation is the language remembered for the book, then the interface
        // language, then the answer language. With none remembered, interface language "EN" and
        // text detected as "en", both sides compare as "en" and the user is asked.
        if (_inputs.translationTargetLanguage && !_inputs.translationTargetLanguage->isEmpty()) {
            language = _inputs.translationTargetLanguage->toLower();
        } else {
            if (!_inputs.uiLanguage.isEmpty())
                language = _inputs.uiLanguage.toLower();
            // Translating into the text's own language is no use: ask.
            const std::optional<QString> source = BookLanguageDialog::detectReaderLanguageCode(_inputs.selectedText);
            if (source && source->toLower() == language) {
                const Inputs snapshot = _inputs;
                const QString sourceCode = *source;
                // The coroutine runs on by itself and reports the prompt as taken over when the
                // dialog ends, so this path returns without doing so.
                _askTranslationLanguage(prompt, snapshot, sourceCode);
                return;
            }
        }
    }
    _startPromptSession(prompt, language, _inputs);
    if (_inputs.onPromptTakenOver)
        _inputs.onPromptTakenOver();
    _scrollToExpanded();
}

void ReaderSidePanel::_startPromptSession(const AIPromptTemplate &prompt, const QString &language,
                                          const Inputs &snapshot)
{
    if (!_services.conversations)
        return;
    const QString target = snapshot.selectedText.trimmed();
    // Everything is read from the snapshot, not from _inputs, which may have moved to another
    // selection while the language dialog was open.
    const QString composed =
        ReaderAIPromptTemplates::composePrompt(snapshot.contextText, language, prompt, target, _services.general);
    // The node where the selection starts decides the chapter; the snapshot's own chapter path is
    // used only when there is no start position.
    const QString chapter = snapshot.start ? chapterPathOfNodeId(snapshot.start->nodeId) : snapshot.chapterPath;
    _services.conversations->startNewSession(
        snapshot.bookUuid, chapter, language.isEmpty() ? std::nullopt : std::optional<QString>(language), prompt.name,
        composed, snapshot.selectedText,
        snapshot.contextText.isEmpty() ? std::nullopt : std::optional<QString>(snapshot.contextText), snapshot.start,
        snapshot.end);
}

// The parameters are taken by value on purpose. The caller returns while the dialog is still open,
// and references to its local variables would dangle after the first co_await.
QCoro::Task<> ReaderSidePanel::_askTranslationLanguage(AIPromptTemplate prompt, Inputs snapshot, QString sourceCode)
{
    QPointer<ReaderSidePanel> self(this);
    QCoro::Task<std::optional<TranslationLanguageDecision>> asking = TranslationLanguageDialog::show(this, sourceCode);
    const std::optional<TranslationLanguageDecision> decision = co_await asking;
    // The panel may be destroyed while the dialog is up, so no member may be touched before this
    // check.
    if (!self)
        co_return;
    if (decision) {
        const QString language = decision->languageCode.toLower();
        // The choice is passed on for the book only if the user asked for that; the session uses
        // it either way.
        if (decision->rememberForBook && _inputs.onTranslationTargetLanguageChanged)
            _inputs.onTranslationTargetLanguageChanged(language);
        _startPromptSession(prompt, language, snapshot);
    } else {
        // The same prompt chosen again on the same text asks again.
        _startedPrompt.reset();
        _startedPromptStart.reset();
    }
    // Cancelled, the run ends without a session; the snapshot goes either way.
    if (_inputs.onPromptTakenOver)
        _inputs.onPromptTakenOver();
    if (decision)
        _scrollToExpanded();
}

void ReaderSidePanel::submitQuestion()
{
    // A question takes one of three routes: a new chapter session while a chapter is the target, a
    // follow-up in the expanded session, or the onAskQuestion handler. A question of only spaces
    // is ignored and stays in the field.
    const QString question = _input->text().trimmed();
    if (question.isEmpty())
        return;
    _input->clear();
    AIConversationSession *expanded = nullptr;
    if (_services.conversations)
        for (AIConversationSession *session : _services.conversations->getSessionsForBook(_inputs.bookUuid))
            if (session->isExpanded())
                expanded = session;
    // A selection is new unless the expanded session covers exactly the same start and end.
    // Reselecting that session's passage therefore continues it, while moving either end sends the
    // question to onAskQuestion, even during a chapter talk. Without a selection this is false.
    const bool newRange = _inputs.hasSelection
                          && !(expanded && expanded->start() == _inputs.start && expanded->end() == _inputs.end);
    if (!newRange && _inputs.chapterTalkTarget) {
        _sendChapterTalk(question);
    } else if (!newRange && expanded && !expanded->isGenerating()) {
        _services.conversations->sendFollowUp(expanded->id(), question);
    } else if (_inputs.onAskQuestion) {
        _inputs.onAskQuestion(question);
    }
    _scrollToExpanded();
}

void ReaderSidePanel::_sendChapterTalk(const QString &question)
{
    if (!_services.conversations || !_inputs.chapterTalkTarget)
        return;
    const ChapterTalkTarget &target = *_inputs.chapterTalkTarget;
    // The chapter text goes with the question, cut to what one request takes.
    QString text;
    for (const ChapterTalkRequest &request : target.requests)
        text += (text.isEmpty() ? QString() : QStringLiteral("\n\n")) + plainTextOf(request);
    // The question is never cut, only the chapter text. A question of 100 characters leaves
    // inputLimit - 500 for the chapter, as 400 are held back for the labels and titles added
    // below.
    const int room = AIService::inputLimit - int(question.size()) - 400;
    if (text.size() > room)
        text = text.left(std::max(0, room));
    const QString bookTitle = target.requests.isEmpty() ? QString() : target.requests.first().bookTitle;
    const QString message = QStringLiteral("Book: ") + bookTitle + QStringLiteral("\nChapter: ") + target.tocItem.title
                            + QStringLiteral("\n\nChapter text:\n") + text
                            + QStringLiteral("\n\nUser question / instruction:\n") + question;
    const QString language = _inputs.answerLanguage;
    // The full message goes to the manager, with the chapter title in the place where prompt
    // sessions pass the selected text. No context or positions are given, as the question is about
    // the chapter as a whole.
    _services.conversations->startNewSession(_inputs.bookUuid, target.path,
                                             language.isEmpty() ? std::nullopt : std::optional<QString>(language),
                                             QStringLiteral("Chapter Talk"), message, target.tocItem.title);
}

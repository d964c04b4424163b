// The vocabulary view's AI definitions: one streamed answer per token key,
// its queue texts, pause, and the error display with its notices.
#include "features/book_library/presentation/widgets/book_corpus_collection_view.h"
#include "core/theme/themed_style.h"
#include "shared/markdown/app_streamdown.h"

#include "features/book_library/presentation/widgets/book_corpus_widgets.h"
#include "shared/widgets/expandable_details_widget.h"
#include "l10n/app_localizations.h"
#include "services/ai_answer_utils.h"
#include "services/ai_stream.h"
#include "services/reader_ai_prompt_templates.h"
#include "services/target_tags.h"
#include "shared/widgets/linkable_text.h"
#include "shared/widgets/material_glyphs.h"
#include "shared/widgets/scheme_colors.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using namespace BookCorpusWidgets;

namespace {

// Runs AI answers for looked-up terms and builds the panel that shows them. startAIGeneration
// turns a term into a prompt, opens a stream and lets its signals write into maps keyed by the
// trimmed term; _buildAiSection reads those maps back, so the two meet only through this shared
// state and a _rebuild() after each change. A generation counter per key guards the wait for the
// prompt templates, and the entry in _aiSubscriptions guards the streaming that follows. Errors
// travel as plain strings, and _buildUserFriendlyErrorWidget picks a sign-in notice, a credit
// notice or a general error box from their text.
constexpr int settingsAiTab = 3;

} // namespace

// Empty when no callback is set; the panel then shows a blank model label and compares saved
// definitions against an empty model name.
QString BookCorpusCollectionView::_modelName() const
{
    return _deps.activeModelName ? _deps.activeModelName() : QString();
}

// Restarting a key throws away its earlier answer and error. The work has two phases: preparing
// the prompt, which may suspend, and streaming, which is driven by signals after the coroutine has
// ended. A blank term ends it before any state is touched.
QCoro::Task<> BookCorpusCollectionView::startAIGeneration(QString term)
{
    // The view can be destroyed while the coroutine is suspended, so members may be used after the
    // co_await only once this pointer has been tested.
    QPointer<BookCorpusCollectionView> self(this);
    const QString key = term.trimmed();
    if (key.isEmpty())
        co_return;
    // Every start outdates the one before, also one still preparing its
    // prompt: only the newest request may fill the answer.
    const quint64 generation = ++_aiGeneration[key];
    // A stream still running for this key is cancelled and unregistered. It is released to
    // deleteLater() instead of being deleted here, because this call may come from within one of
    // its own signals.
    if (auto it = _aiSubscriptions.find(key); it != _aiSubscriptions.end()) {
        if (it->second) {
            it->second->cancel();
            it->second.release()->deleteLater();
        }
        _aiSubscriptions.erase(it);
    }
    _aiResponses.insert(key, QString());
    _aiGenerating.insert(key, true);
    _aiErrors.remove(key);
    // Membership means that the text in _aiResponses is not yet part of the answer, so queue
    // messages may replace it and the first chunk must clear it.
    _aiAwaitingFirstChunk.insert(key);
    _rebuild();

    std::unique_ptr<AiStream> stream;
    QString startError;
    try {
        const QString target = TargetTags::wrap(key);
        QList<AIPromptTemplate> templates = ReaderAIPromptTemplates::builtInTemplates();
        if (_deps.promptTemplates)
            templates = co_await _deps.promptTemplates->loadPrompts();
        // The self test has to come first, since reading _aiGeneration through a destroyed view
        // would be invalid. Example: a first start holds 1 and a second raises the counter to 2;
        // when the first resumes, 2 != 1 and it leaves without opening a stream.
        if (!self || _aiGeneration.value(key) != generation)
            co_return;
        // The built-in prompt is the fallback; the first loaded template with the same id replaces
        // it, so a list without that id still yields a usable prompt.
        AIPromptTemplate chosen = ReaderAIPromptTemplates::defaultPromptById(QStringLiteral("literacy_explain"));
        for (const AIPromptTemplate &candidate : templates)
            if (candidate.id == QLatin1String("literacy_explain")) {
                chosen = candidate;
                break;
            }
        QString language = _deps.uiLanguageCode ? _deps.uiLanguageCode().toLower() : QString();
        if (language.isEmpty())
            language = QStringLiteral("en");
        const QString prompt = ReaderAIPromptTemplates::composePrompt(target, language, chosen, key, _deps.generalSettings);
        // A missing callback and a null stream are both turned into exceptions, so they reach the
        // user by the same route as a failure while loading or composing the prompt.
        if (!_deps.startAiStream)
            throw std::runtime_error("No AI service is available in this window.");
        stream = _deps.startAiStream(prompt, language);
        if (!stream)
            throw std::runtime_error("No AI service is available in this window.");
    } catch (const std::exception &error) {
        startError = QString::fromUtf8(error.what());
    }
    // Repeated here because an exception from loadPrompts() jumps past the check inside the try
    // block. Without it, an outdated request could write its error over a newer one.
    if (!self || _aiGeneration.value(key) != generation)
        co_return;
    // The start failed before any signal could be connected, so the error and the end of
    // generating are recorded by hand, as the failed handler does later. The text is wrapped in an
    // AiError so that aiErrorText can word it like a stream error.
    if (!startError.isEmpty()) {
        const AiError failure{AiError::Kind::http, startError};
        _aiErrors.insert(key, _deps.aiErrorText ? _deps.aiErrorText(failure) : startError);
        _aiGenerating.insert(key, false);
        _rebuild();
        co_return;
    }

    AiStream *raw = stream.get();
    // True while this very stream is the registered one for the key. After a pause or restart the
    // entry is gone or holds another stream, and late signals from the old one are ignored. The
    // pointer is only compared, not dereferenced.
    auto current = [this, key, raw] {
        auto it = _aiSubscriptions.find(key);
        return it != _aiSubscriptions.end() && it->second.get() == raw;
    };
    // Called from the stream's own failed and finished signals, so the object must outlive the
    // emission: ownership is released and deletion is left to the event loop. Erasing the entry
    // also makes current() false for anything the stream emits afterwards.
    auto drop = [this, key] {
        if (auto it = _aiSubscriptions.find(key); it != _aiSubscriptions.end()) {
            if (it->second)
                it->second.release()->deleteLater();
            _aiSubscriptions.erase(it);
        }
    };
    connect(raw, &AiStream::status, this, [this, key, current](int ahead) {
        // Queue texts only stand in until the first piece of the answer.
        if (!current() || !_aiAwaitingFirstChunk.contains(key))
            return;
        // With 3 ahead the text is "Waiting in queue: 3 people ahead..."; 0 or less gives the
        // connecting text. It is stored in the answer's slot, so the panel shows it without a
        // branch of its own.
        _aiResponses.insert(key, ahead > 0 ? QStringLiteral("Waiting in queue: %1 people ahead...").arg(ahead)
                                           : QStringLiteral("Connecting to AI..."));
        _rebuild();
    });
    connect(raw, &AiStream::chunk, this, [this, key, current](const QString &piece) {
        if (!current())
            return;
        // remove() returns true only for the first chunk, so the queue text is cleared once and
        // later pieces append. "Connecting to AI..." followed by "Hel" and "lo" ends as "Hello".
        if (_aiAwaitingFirstChunk.remove(key))
            _aiResponses.insert(key, QString());
        _aiResponses[key] += piece;
        _rebuild();
    });
    connect(raw, &AiStream::failed, this, [this, key, current, drop](const AiError &error) {
        if (!current())
            return;
        // Text received before the failure stays in _aiResponses, but the panel tests for an error
        // first and shows that instead.
        _aiErrors.insert(key, _deps.aiErrorText ? _deps.aiErrorText(error) : error.text);
        _aiGenerating.insert(key, false);
        drop();
        _rebuild();
    });
    connect(raw, &AiStream::finished, this, [this, key, current, drop] {
        if (!current())
            return;
        _aiGenerating.insert(key, false);
        drop();
        _rebuild();
    });
    // Registration must come before start(): current() looks the stream up in this map, so a
    // signal emitted during start() would otherwise be dropped.
    _aiSubscriptions[key] = std::move(stream);
    raw->start();
}

// Stops the answer for one term and keeps what has arrived so far. It works in both phases:
// raising the generation stops a request still waiting for its templates, and cancelling the
// stream stops one already running.
void BookCorpusCollectionView::pauseAIGeneration(const QString &term)
{
    const QString key = term.trimmed();
    ++_aiGeneration[key];
    if (auto it = _aiSubscriptions.find(key); it != _aiSubscriptions.end()) {
        if (it->second) {
            it->second->cancel();
            it->second.release()->deleteLater();
        }
        _aiSubscriptions.erase(it);
    }
    _aiGenerating.insert(key, false);
    _rebuild();
}

// Does nothing without a callback. Standard exceptions are swallowed because this runs as a button
// slot and from a timer, where they must not escape into Qt's event loop.
void BookCorpusCollectionView::_triggerLoginPopup()
{
    if (!_deps.showLoginPopup)
        return;
    try {
        _deps.showLoginPopup(QStringLiteral("Please sign in to use AI features."));
    } catch (const std::exception &) {
        // The pop-up is a courtesy; the notice says the same.
    }
}

// Returns a new widget without a parent, which the caller must place or delete. Below the model
// name it shows one state, in this order: an error, a non-empty answer, a running request, or
// nothing more. Lookups succeed only if tokenKey gives the same text as the trimmed term used when
// generating.
QWidget *BookCorpusCollectionView::_buildAiSection(const AnalyzedToken &token)
{
    const AppLocalizations *texts = AppLocalizations::of(this);
    const SchemeColors colors = SchemeColors::of(this);
    const QString key = tokenKey(token);
    const QString model = _modelName();
    auto *section = new QWidget;
    section->setObjectName(QStringLiteral("corpusAiSection"));
    auto *column = new QVBoxLayout(section);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(6);

    auto *modelBox = new QFrame;
    modelBox->setObjectName(QStringLiteral("corpusAiModel"));
    ThemedStyle::set(modelBox, QStringLiteral("#corpusAiModel { background: {primary/0.12}; border: 1px solid {primary/0};"
                                              " border-radius: 6px; }"));
    auto *modelRow = new QHBoxLayout(modelBox);
    modelRow->setContentsMargins(6, 3, 8, 3);
    modelRow->setSpacing(4);
    auto *icon = new QLabel;
    icon->setPixmap(MaterialGlyphs::pixmap(MaterialGlyphs::Lightbulb, 12, colors.primary));
    modelRow->addWidget(icon);
    QLabel *name = label(model, 10, true);
    name->setObjectName(QStringLiteral("corpusAiModelName"));
    name->setWordWrap(false);
    modelRow->addWidget(name);
    column->addWidget(modelBox, 0, Qt::AlignLeft);
    auto *divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: %1;").arg(rgba(colors.outlineVariant, 1.0)));
    column->addWidget(divider);

    if (_aiErrors.contains(key)) {
        column->addWidget(_buildUserFriendlyErrorWidget(_aiErrors.value(key)));
        return section;
    }
    // This may also be a queue text, since those share the map with the real answer.
    const QString answer = _aiResponses.value(key);
    if (!answer.isEmpty()) {
        auto *row = new QHBoxLayout;
        auto *text = new AppStreamdown(QString());
        text->setObjectName(QStringLiteral("corpusAiAnswer"));
        QFont textFont = text->font();
        textFont.setPixelSize(12);
        text->setFont(textFont);
        text->setData(sanitizeAiResponse(answer));
        row->addWidget(text, 1);
        auto *copy = new QToolButton;
        copy->setObjectName(QStringLiteral("corpusAiCopy"));
        copy->setAutoRaise(true);
        copy->setToolTip(QStringLiteral("Copy AI response"));
        copy->setIcon(MaterialGlyphs::icon(MaterialGlyphs::ContentCopy, 16, colors.onSurfaceVariant));
        const QString keyText = token.baseForm.isEmpty() ? token.surface : token.baseForm;
        // The answer is captured by value, so the button copies the text as it stood when the
        // section was built. The word goes on the first line: the base form, or the surface form
        // when there is none.
        connect(copy, &QToolButton::clicked, this, [this, keyText, answer] {
            _copyToClipboard(keyText + QLatin1Char('\n') + sanitizeAiResponse(answer));
        });
        row->addWidget(copy, 0, Qt::AlignTop);
        bool saved = false;
        const QString search = _searchField ? _searchField->text() : QString();
        // The first record matching the token and the search text decides the star, even when its
        // definitions do not contain this answer; later records are not consulted.
        for (const DictionaryLookupSyncRecord &record : std::as_const(_allRecords))
            if (savedRecordMatchesLookupTarget(record, token, search)) {
                saved = isDefInRecord(record, model, answer);
                break;
            }
        auto *save = new QToolButton;
        save->setObjectName(QStringLiteral("corpusAiSave"));
        save->setAutoRaise(true);
        save->setProperty("saved", saved);
        save->setToolTip(texts ? texts->saveWord() : QStringLiteral("Save Word"));
        save->setIcon(MaterialGlyphs::icon(saved ? MaterialGlyphs::Star : MaterialGlyphs::StarBorder, 16,
                                           saved ? colors.primary : colors.onSurfaceVariant));
        connect(save, &QToolButton::clicked, this, [this, token] { toggleBookmark(token, {}); });
        row->addWidget(save, 0, Qt::AlignTop);
        column->addLayout(row);
    } else if (_aiGenerating.value(key)) {
        auto *row = new QHBoxLayout;
        auto *pause = new QToolButton;
        pause->setObjectName(QStringLiteral("corpusAiPause"));
        pause->setAutoRaise(true);
        pause->setText(QStringLiteral("❚❚"));
        pause->setToolTip(texts ? texts->pauseResponse() : QStringLiteral("Pause Response"));
        connect(pause, &QToolButton::clicked, this, [this, key] { pauseAIGeneration(key); });
        row->addWidget(pause);
        QLabel *generating = label(QStringLiteral("Generating AI response..."), 11, false, true);
        generating->setObjectName(QStringLiteral("corpusAiGenerating"));
        row->addWidget(generating);
        row->addStretch(1);
        column->addLayout(row);
    }
    return section;
}

// Chooses the widget from the error string. The sign-in code must match exactly, while the credit
// code is matched as a prefix, so text following it does not matter.
QWidget *BookCorpusCollectionView::_buildUserFriendlyErrorWidget(const QString &error)
{
    const AppLocalizations *texts = AppLocalizations::of(this);
    const SchemeColors colors = SchemeColors::of(this);
    if (error == QLatin1String("not_authenticated")) {
        // Deferred to the event loop so that the pop-up does not open in the middle of building
        // the panel. The check runs when the timer fires, so rebuilding with the same error does
        // not stack pop-ups when isLoginPopupShown reports an open one. With the view as context,
        // the timer is dropped if the view is destroyed.
        QTimer::singleShot(0, this, [this] {
            if (!_deps.isLoginPopupShown || !_deps.isLoginPopupShown())
                _triggerLoginPopup();
        });
        return _buildAuthOrCreditNoticeWidget(
            texts ? texts->aiSignInRequiredTitle() : QStringLiteral("Sign in to use the free AI"),
            texts ? texts->aiSignInRequiredBody() : QString(), true);
    }
    if (error.startsWith(QLatin1String("out_of_credits")))
        return _buildAuthOrCreditNoticeWidget(
            texts ? texts->outOfCreditsTitle() : QStringLiteral("Daily free AI credit limit reached."),
            texts ? texts->outOfCreditsBody() : QString(), false);

    const QColor red(0xD32F2F);
    // "Timeout\n\nDetails:code 500" gives "Timeout" as the message and "code 500" for the
    // expandable part. Without the marker the whole text is the single piece, so first() is valid
    // even for an empty error.
    const QStringList pieces = error.split(QStringLiteral("\n\nDetails:"));
    auto *box = new QFrame;
    box->setObjectName(QStringLiteral("corpusAiError"));
    box->setStyleSheet(tintedBoxStyle(QStringLiteral("corpusAiError"), red, 0.15, 0.3, 12));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(6);
    auto *message = new LinkableText(pieces.first());
    message->setObjectName(QStringLiteral("corpusAiErrorMessage"));
    LinkableText::Style style;
    style.font = message->font();
    style.font.setPixelSize(12);
    style.color = colors.onSurface;
    message->setStyle(style);
    LinkableText::Style linkStyle = style;
    linkStyle.font.setBold(true);
    linkStyle.underline = true;
    linkStyle.color = colors.primary;
    message->setLinkStyle(linkStyle);
    // Links inside the message name their own settings tab, whereas the button below always asks
    // for settingsAiTab.
    connect(message, &LinkableText::settingsRequested, this, [this](int tab) {
        if (_deps.openSettings)
            _deps.openSettings(tab);
    });
    column->addWidget(message);
    if (pieces.size() > 1)
        column->addWidget(new _ExpandableDetailsWidget(pieces[1], this));
    auto *open = new QPushButton(texts ? texts->openAiSettings() : QStringLiteral("Open AI Settings"));
    open->setObjectName(QStringLiteral("corpusOpenAiSettings"));
    ThemedStyle::set(open, QStringLiteral("QPushButton { background: {primary}; color: {onPrimary}; border: none;"
                                          " border-radius: 8px; padding: 6px 14px; }"));
    connect(open, &QPushButton::clicked, this, [this] {
        if (_deps.openSettings)
            _deps.openSettings(settingsAiTab);
    });
    column->addWidget(open, 0, Qt::AlignLeft);
    return box;
}

// Shared by the sign-in and the credit notice. withSignIn selects the icon and adds the sign-in
// button; the settings button appears in both. As with the other builders, the returned box has no
// parent yet.
QWidget *BookCorpusCollectionView::_buildAuthOrCreditNoticeWidget(const QString &title, const QString &body,
                                                                  bool withSignIn)
{
    const AppLocalizations *texts = AppLocalizations::of(this);
    const SchemeColors colors = SchemeColors::of(this);
    auto *box = new QFrame;
    box->setObjectName(QStringLiteral("corpusAiNotice"));
    ThemedStyle::set(box, QStringLiteral("#corpusAiNotice { background: {primary/0.15}; border: 1px solid {primary/0.3};"
                                         " border-radius: 12px; }"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(8);
    auto *row = new QHBoxLayout;
    auto *icon = new QLabel;
    icon->setPixmap(MaterialGlyphs::pixmap(withSignIn ? MaterialGlyphs::Lightbulb : MaterialGlyphs::Schedule, 16,
                                           colors.primary));
    row->addWidget(icon, 0, Qt::AlignTop);
    // Title and body become one text: "A" and "B" give "**A**", a blank line, then "B". An empty
    // body leaves just the title and the line breaks.
    auto *text = new LinkableText(QStringLiteral("**") + title + QStringLiteral("**\n\n") + body);
    text->setObjectName(QStringLiteral("corpusAiNoticeText"));
    connect(text, &LinkableText::settingsRequested, this, [this](int tab) {
        if (_deps.openSettings)
            _deps.openSettings(tab);
    });
    row->addWidget(text, 1);
    column->addLayout(row);
    auto *buttons = new QHBoxLayout;
    if (withSignIn) {
        auto *signIn = new QPushButton(texts ? texts->signIn() : QStringLiteral("Sign in"));
        signIn->setObjectName(QStringLiteral("corpusSignIn"));
        // A click goes straight to the pop-up, without the isLoginPopupShown check that the
        // automatic path makes.
        connect(signIn, &QPushButton::clicked, this, &BookCorpusCollectionView::_triggerLoginPopup);
        buttons->addWidget(signIn);
    }
    auto *open = new QPushButton(texts ? texts->openAiSettings() : QStringLiteral("Open AI Settings"));
    open->setObjectName(QStringLiteral("corpusOpenAiSettings"));
    open->setFlat(true);
    connect(open, &QPushButton::clicked, this, [this] {
        if (_deps.openSettings)
            _deps.openSettings(settingsAiTab);
    });
    buttons->addWidget(open);
    buttons->addStretch(1);
    column->addLayout(buttons);
    return box;
}

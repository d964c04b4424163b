/*
 * Shows one AI conversation as a card and keeps it in step with its session. The constructor
 * builds the widgets once, and after that _sync rewrites their texts, visibility and enabled
 * states from the session each time it signals a change. Clicks go out through the Actions
 * callbacks; the card itself never expands, saves or deletes anything. The session is held weakly,
 * so once it is gone _sync does nothing and the card keeps its last contents.
 */
#include "features/reader/presentation/widgets/panels/ai_session_card.h"

#include "features/reader/presentation/widgets/controls/reader_chrome_style.h"
#include "l10n/app_localizations.h"
#include "services/ai_conversation_session.h"
#include "features/reader/presentation/widgets/streamdown/app_streamdown.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QTextDocument>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Flattens line breaks and runs of spaces before cutting, so a multi-line text becomes one
// paragraph. The ellipsis comes on top of the limit: with length 160, a text of 200 characters
// gives 161.
QString elided(const QString &text, int length)
{
    const QString flat = text.simplified();
    return flat.size() > length ? flat.left(length) + QStringLiteral("…") : flat;
}

// Matches on the prefix, so a code followed by further detail still counts as a sign-in failure.
// No error gives false.
bool isSignInError(const std::optional<QString> &error)
{
    return error && error->startsWith(QStringLiteral("not_authenticated"));
}

} // namespace

AISessionCard::AISessionCard(AIConversationSession *session, Actions actions, QWidget *parent)
    : QWidget(parent), _session(session), _actions(std::move(actions))
{
    setObjectName(QStringLiteral("aiSessionCard"));
    // A plain QWidget subclass paints no style sheet background without this attribute. The
    // selector below names the card's object name, so the background does not spread to the child
    // widgets.
    setAttribute(Qt::WA_StyledBackground);
    const ReaderChromeStyle::Colors colors = ReaderChromeStyle::of(parent ? parent : this);
    setStyleSheet(QStringLiteral("#aiSessionCard { background: %1; border-radius: 8px; }")
                      .arg(colors.surfaceContainer.name(QColor::HexArgb)));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(10, 8, 10, 8);
    column->setSpacing(4);
    _title = new QLabel(this);
    _title->setObjectName(QStringLiteral("aiSessionTitle"));
    _title->setWordWrap(true);
    QFont bold = _title->font();
    bold.setBold(true);
    _title->setFont(bold);
    column->addWidget(_title);
    _passage = new QLabel(this);
    _passage->setObjectName(QStringLiteral("aiSessionPassage"));
    _passage->setWordWrap(true);
    QPalette grey = _passage->palette();
    grey.setColor(QPalette::WindowText, colors.scheme.onSurfaceVariant);
    _passage->setPalette(grey);
    column->addWidget(_passage);
    _status = new QLabel(this);
    _status->setObjectName(QStringLiteral("aiSessionStatus"));
    _status->setWordWrap(true);
    column->addWidget(_status);
    _answer = new AppStreamdown(QString(), this);
    _answer->setObjectName(QStringLiteral("aiSessionAnswer"));
    // The width is ignored so that a wide answer cannot stretch the card. The height is fixed
    // because _fitAnswer sets it by hand.
    _answer->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    column->addWidget(_answer);
    // The content height can change apart from _sync and resizeEvent, so the view's own signal
    // also triggers a new fit.
    connect(_answer, &StreamdownView::contentHeightChanged, this, [this] { _fitAnswer(); });

    const AppLocalizations *texts = AppLocalizations::of(this);
    _actionsRow = new QWidget(this);
    auto *row = new QHBoxLayout(_actionsRow);
    row->setContentsMargins(0, 0, 0, 0);
    // The sign-in button sits in the column, outside the actions row, because _sync shows it by
    // its own condition.
    _signIn = new QPushButton(texts ? texts->signIn() : QStringLiteral("Sign In"), this);
    _signIn->setObjectName(QStringLiteral("aiSessionSignIn"));
    connect(_signIn, &QPushButton::clicked, this, [this] {
        if (_actions.onSignIn)
            _actions.onSignIn();
    });
    column->addWidget(_signIn, 0, Qt::AlignLeft);
    row->addStretch(1);
    // The jump button exists only when a handler was given, which is why its click handler calls
    // onJump without the check the other buttons make.
    if (_actions.onJump) {
        auto *jump = new QPushButton(QStringLiteral("↗"), _actionsRow);
        jump->setObjectName(QStringLiteral("aiSessionJump"));
        jump->setFixedWidth(32);
        connect(jump, &QPushButton::clicked, this, [this] { _actions.onJump(); });
        row->addWidget(jump);
    }
    _save = new QPushButton(_actionsRow);
    _save->setObjectName(QStringLiteral("aiSessionSave"));
    connect(_save, &QPushButton::clicked, this, [this] {
        if (_actions.onSave)
            _actions.onSave();
    });
    row->addWidget(_save);
    _delete = new QPushButton(QStringLiteral("✕"), _actionsRow);
    _delete->setToolTip(texts ? texts->aiDeleteConversation() : QStringLiteral("Delete Conversation"));
    _delete->setFixedWidth(32);
    _delete->setObjectName(QStringLiteral("aiSessionDelete"));
    connect(_delete, &QPushButton::clicked, this, [this] {
        if (_actions.onDelete)
            _actions.onDelete();
    });
    row->addWidget(_delete);
    column->addWidget(_actionsRow);

    // The signal covers later changes only, so the call to _sync below fills in the state the
    // session already has.
    if (_session)
        connect(_session, &AIConversationSession::changed, this, &AISessionCard::_sync);
    _sync();
}

// Passes the session's response() through unchanged; _sync replaces coded failures with readable
// texts afterwards.
QString AISessionCard::conversationMarkdown(const AIConversationSession &session)
{
    return session.response();
}

// Gives the text after _sync has replaced coded failures. It is current even while the card is
// collapsed, since _sync sets the data before it decides on visibility.
QString AISessionCard::answerText() const
{
    return _answer->data();
}

// This is the shortened title from _sync, not the session's full question.
QString AISessionCard::titleText() const
{
    return _title->text();
}

void AISessionCard::_sync()
{
    if (!_session)
        return;
    const AppLocalizations *texts = AppLocalizations::of(this);
    _title->setText(elided(_session->questionTitle(), 160));
    const QString passage = _session->selectedText();
    _passage->setText(elided(passage, 200));
    _passage->setVisible(!passage.trimmed().isEmpty());
    const bool expanded = _session->isExpanded();
    const bool generating = _session->isGenerating();
    // An error counts only once generation has stopped, so one still stored while a new answer is
    // being generated does not mark the card as failed.
    const bool failed = _session->error().has_value() && !generating;
    QPalette palette = _status->palette();
    palette.setColor(QPalette::WindowText, failed ? QColor(0xD32F2F) : ReaderChromeStyle::of(this).scheme.onSurfaceVariant);
    _status->setPalette(palette);
    // The waiting text gives way as soon as the first visible answer text arrives. A failure is
    // summed up here only while the card is collapsed, because the expanded card shows it in the
    // answer area.
    if (generating && _session->latestAssistantText().trimmed().isEmpty())
        _status->setText(texts ? texts->aiGeneratingResponse() : QStringLiteral("Generating AI response..."));
    else if (failed && !expanded)
        _status->setText(elided(_session->latestAssistantText(), 160));
    else
        _status->clear();
    // An empty label is hidden so that it takes no line in the column.
    _status->setVisible(!_status->text().isEmpty());
    QString markdown = conversationMarkdown(*_session);
    // Coded failures become the user's texts.
    const QString trimmed = markdown.trimmed();
    // The sign-in code must be the whole text, while the credits code may have a tail that is
    // kept: "out_of_credits: x" becomes the localized title followed by ": x". Without
    // localizations both codes stay as they are.
    if (trimmed == QLatin1String("not_authenticated"))
        markdown = texts ? texts->aiSignInRequiredBody() : markdown;
    else if (trimmed.startsWith(QLatin1String("out_of_credits")) && texts)
        markdown = texts->outOfCreditsTitle() + trimmed.mid(QStringLiteral("out_of_credits").size());
    // The session also signals changes that leave the text alone, and those should not make the
    // view take in the same markdown again.
    if (_answer->data() != markdown) {
        _answer->setData(markdown);
        _fitAnswer();
    }
    _answer->setVisible(expanded && !markdown.trimmed().isEmpty());
    const bool lookup = _session->dictionaryLookupTerm().has_value();
    _save->setText(lookup ? (texts ? texts->aiSaveToVocabulary() : QStringLiteral("Save to Vocabulary"))
                          : (texts ? texts->aiSaveAsNote() : QStringLiteral("Save as Note")));
    // Saving needs a finished, successful, non-blank answer and both ends of the passage's range.
    // The failed check matters because the latest assistant text may then be an error message, as
    // the status line above shows.
    _save->setEnabled(!generating && !failed && _session->start() && _session->end()
                      && !_session->latestAssistantText().trimmed().isEmpty());
    _signIn->setVisible(expanded && failed && isSignInError(_session->error()));
    _actionsRow->setVisible(expanded);
}

// The lower bound of 40 keeps the measurement usable while the view has little or no width, for
// example before the first layout.
void AISessionCard::_fitAnswer()
{
    // As tall as its text: the panel's list scrolls, not each answer.
    _answer->setFixedHeight(_answer->heightForWidth(std::max(40, _answer->width())));
}

// A new width wraps the answer differently, so its fixed height has to be worked out again.
void AISessionCard::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _fitAnswer();
}

// Only a collapsed card reacts, so a press on an expanded one does not ask for expansion again.
// The base call leaves the event unaccepted, so parent widgets still get it.
void AISessionCard::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && _actions.onExpand && _session && !_session->isExpanded())
        _actions.onExpand();
    QWidget::mousePressEvent(event);
}

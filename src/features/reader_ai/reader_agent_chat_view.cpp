/*
 * Shows a chat about a book: it sends questions to a controller, turns the events that come back
 * into transcript entries and redraws the entry cards from them. The entry list is the single
 * source for drawing, copying and saving, so a change to it is followed by a rebuild of the cards.
 * A generation number ties events to the turn that asked for them; stopping, leaving or replacing
 * a conversation raises it, which makes late events fall away. An answer or a failure ends the
 * turn and saves the thread as JSON, and opening a stored thread decodes that JSON back into the
 * controller and the cards. Widget callbacks hold guarded pointers and often run one event-loop
 * pass later, because a rebuild replaces the widgets they came from.
 */
#include "features/reader_ai/reader_agent_chat_view.h"

#include "core/database/app_database.h"
#include "core/theme/themed_style.h"
#include "core/utils/clock.h"
#include "core/utils/log_categories.h"
#include "features/books/book_service.h"
#include "features/reader_chrome/reader_chrome_style.h"
#include "epub/epub_v2_resolver.h"
#include "features/reader_ai/epub_reader_agent_toolset.h"
#include "features/reader_ai/reader_agent_sheet_overlay.h"
#include "shared/markdown/app_streamdown.h"
#include "shared/widgets/elided_label.h"
#include "services/window_services.h"

#include <QApplication>
#include <QTextDocument>
#include <QClipboard>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QUuid>
#include <QVBoxLayout>

#include <algorithm>

using nlohmann::ordered_json;

namespace {

const QString kAgentPermissionTitle = QStringLiteral("Wants to read beyond your current position");
const QString kAgentAllowLabel = QStringLiteral("Allow whole book");
const QString kAgentDenyLabel = QStringLiteral("Only what I've read");
const QString kAgentEmptyHint =
    QStringLiteral("Ask things like \"find the paragraph where they first meet\" or \"who is Halvek and where do they "
                   "appear?\" — answers link straight back to the page.");

// Strings come out without their JSON quotes and integers as plain digits, so "ring" reads as ring
// and 3 as 3 inside a sentence. Other kinds of value fall back to agentJsonText.
QString agentChatJsonString(const ordered_json &value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_number_integer())
        return QString::number(value.get<qint64>());
    return agentJsonText(value);
}

// Gives UTF-8, the encoding the JSON library expects in its strings and its parser input.
std::string agentChatStd(const QString &text)
{
    return text.toStdString();
}

// The texts shown here come from the user, the model and stored threads. A QLabel left to detect
// the format would render text that looks like HTML, so plain text is forced and a tag shows up as
// typed.
QLabel *agentChatLabel(const QString &text, QWidget *parent, bool wrap = true)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(wrap);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The stored shapes, strictly: anything else is a thread that cannot be opened.
struct AgentChatDecodedThread
{
    // The history goes back to the controller through restoreFrom, while the transcript below
    // feeds the cards. They are stored apart because the transcript also holds errors, which have
    // no place as messages with an isUser flag.
    QList<ChatMessage> history;
    QList<AgentReference> refs;
    QList<ReaderAgentChatView::EntryPtr> transcript;
};

// Reads the three JSON columns that _persistThread writes and throws on the first value with a
// wrong shape. The parser throws as well on malformed text. The result is built in a local, so a
// failure halfway hands nothing back and openThread can leave the current conversation as it is.
AgentChatDecodedThread agentChatDecode(const AgentChatThread &thread)
{
    AgentChatDecodedThread out;
    const ordered_json history = ordered_json::parse(agentChatStd(thread.sessionHistoryJson));
    if (!history.is_array())
        throw std::runtime_error("session history is not a list");
    for (const ordered_json &item : history) {
        // Presence is tested before the subscript: on a const JSON object, operator[] with a
        // missing key is undefined behaviour rather than an exception.
        if (!item.is_object() || !item.contains("isUser") || !item["isUser"].is_boolean() || !item.contains("content")
            || !item["content"].is_string())
            throw std::runtime_error("a session history message has an unexpected shape");
        out.history << ChatMessage{item["isUser"].get<bool>(),
                                   QString::fromStdString(item["content"].get<std::string>())};
    }
    const ordered_json refs = ordered_json::parse(agentChatStd(thread.refsJson));
    if (!refs.is_object())
        throw std::runtime_error("references are not an object");
    // The object's keys are the reference ids. An ordered_json object keeps its insertion order,
    // so the references come back in the order in which they were saved.
    for (auto it = refs.begin(); it != refs.end(); ++it) {
        const ordered_json &value = it.value();
        if (!value.is_object())
            throw std::runtime_error("a reference has an unexpected shape");
        // For fields a reference must have. The message names the absent key, and openThread shows
        // it to the user in the error card.
        auto text = [&value](const char *key) -> QString {
            if (!value.contains(key) || !value[key].is_string())
                throw std::runtime_error(std::string("a reference lacks ") + key);
            return QString::fromStdString(value[key].get<std::string>());
        };
        AgentReference ref;
        ref.id = QString::fromStdString(it.key());
        ref.chapterPath = text("chapterPath");
        // Optional, unlike the other fields: _persistThread writes null for a reference without a
        // node, and null is no string, so nodeId stays unset.
        if (value.contains("nodeId") && value["nodeId"].is_string())
            ref.nodeId = QString::fromStdString(value["nodeId"].get<std::string>());
        ref.chapterTitle = text("chapterTitle");
        ref.snippet = text("snippet");
        out.refs << ref;
    }
    const ordered_json transcript = ordered_json::parse(agentChatStd(thread.transcriptJson));
    if (!transcript.is_array())
        throw std::runtime_error("transcript is not a list");
    for (const ordered_json &item : transcript) {
        if (!item.is_object() || !item.contains("text") || !item["text"].is_string())
            throw std::runtime_error("a transcript entry has an unexpected shape");
        auto entry = std::make_shared<ReaderAgentChatView::Entry>();
        const std::string type = item.contains("type") && item["type"].is_string() ? item["type"].get<std::string>()
                                                                                   : std::string();
        // Three kinds are told apart here, the ones _persistThread stores. A missing type, or one
        // other than answer and error, gives a User entry.
        entry->kind = type == "answer"  ? ReaderAgentChatView::Entry::Kind::Answer
                      : type == "error" ? ReaderAgentChatView::Entry::Kind::Error
                                        : ReaderAgentChatView::Entry::Kind::User;
        entry->text = QString::fromStdString(item["text"].get<std::string>());
        out.transcript << entry;
    }
    return out;
}

// The chrome's own icons: emoji glyphs are missing from many desktop fonts.
QLabel *agentChatChromeIcon(ReaderChromeStyle::Icon icon, int size, const QColor &color, QWidget *parent)
{
    // The pixmap holds device pixels but is painted in logical ones: at a ratio of 2, a 32-pixel
    // icon gets a 64 by 64 pixmap, while paintIcon still draws into a 32 by 32 rectangle. Without
    // the ratio the icon would look blurred on a dense screen.
    const qreal ratio = parent ? parent->devicePixelRatioF() : 1.0;
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the label takes the pixmap; a pixmap should not
        // be copied or shown while a painter is active on it.
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        ReaderChromeStyle::paintIcon(painter, QRectF(0, 0, size, size), icon, color);
    }
    auto *label = new QLabel(parent);
    label->setPixmap(pixmap);
    label->setFixedSize(size, size);
    return label;
}

// Auto-raise leaves the button flat until the mouse is over it. The glyph is the button's text, so
// its size follows the font, which _buildAnswer uses to make the copy mark smaller.
QToolButton *agentChatIconButton(const QString &glyph, const QString &tooltip, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setText(glyph);
    button->setToolTip(tooltip);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

// --- entries ----------------------------------------------------------------------------------

void ReaderAgentChatView::Entry::decide(bool allowed)
{
    // A request is answered once. A second call, from another click or from _denyUndecided after a
    // click, leaves the first decision standing and does not call respond again.
    if (decision)
        return;
    // Recorded before respond runs, so code reached from the callback already finds the request
    // decided.
    decision = allowed;
    if (respond)
        respond(allowed);
}

// --- construction -----------------------------------------------------------------------------

ReaderAgentChatView::Environment ReaderAgentChatView::environmentOf(WindowServices &window)
{
    // Gathers what the view needs from the window. The clock is kept by address, so the window's
    // services have to outlive the view. Without a book service, userId keeps its default.
    Environment env;
    env.agent = ReaderAgentController::windowDependencies(window);
    env.database = window.database();
    if (const BookService *books = window.bookService())
        env.userId = books->currentUserId();
    env.clock = &window.clock();
    return env;
}

// Builds the fixed frame of top bar, transcript and input row, then fills it. The body reads
// _toolset rather than the parameter, which has been moved from by then. A null toolset is
// accepted here and gives an empty book uuid, which turns saving off.
ReaderAgentChatView::ReaderAgentChatView(std::shared_ptr<EpubReaderAgentToolset> toolset, Environment environment,
                                         CitationTap onCitationTap, QWidget *parent)
    : QWidget(parent), _toolset(std::move(toolset)), _env(std::move(environment)),
      _onCitationTap(std::move(onCitationTap))
{
    setObjectName(QStringLiteral("readerAgentChatView"));
    _bookUuid = _toolset ? _toolset->book().uuid : QString();
    // The database and user only count for a book with a uuid.
    if (_bookUuid.isEmpty())
        _env.database = nullptr;
    _controller = new ReaderAgentController(_toolset, _env.agent, this);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    _topBar = new QWidget(this);
    _topBar->setObjectName(QStringLiteral("agentTopBar"));
    auto *topRow = new QHBoxLayout(_topBar);
    topRow->setContentsMargins(12, 4, 12, 4);
    _copyAll = new QPushButton(_topBar);
    _copyAll->setObjectName(QStringLiteral("agentCopyAll"));
    _copyAll->setFlat(true);
    _copyAll->setCursor(Qt::PointingHandCursor);
    connect(_copyAll, &QPushButton::clicked, this, &ReaderAgentChatView::copyAllTranscript);
    topRow->addWidget(_copyAll);
    topRow->addStretch(1);
    _newChat = new QPushButton(QStringLiteral("＋ New chat"), _topBar);
    _newChat->setObjectName(QStringLiteral("agentNewChat"));
    _newChat->setFlat(true);
    _newChat->setCursor(Qt::PointingHandCursor);
    connect(_newChat, &QPushButton::clicked, this, &ReaderAgentChatView::startNewChat);
    topRow->addWidget(_newChat);
    column->addWidget(_topBar);

    _scroll = new QScrollArea(this);
    _scroll->setObjectName(QStringLiteral("agentTranscriptScroll"));
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _list = new QWidget(_scroll);
    _list->setObjectName(QStringLiteral("agentTranscript"));
    _listLayout = new QVBoxLayout(_list);
    _listLayout->setContentsMargins(12, 8, 12, 8);
    _listLayout->setSpacing(10);
    _scroll->setWidget(_list);
    column->addWidget(_scroll, 1);
    // The scroll range grows after cards are added and again when answers settle their height.
    // While _followEnd is set, the view sticks to the new maximum; otherwise the reader's own
    // scroll position is left alone.
    connect(_scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int max) {
        if (_followEnd)
            _scroll->verticalScrollBar()->setValue(max);
    });

    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setObjectName(QStringLiteral("agentDivider"));
    column->addWidget(divider);

    auto *inputBar = new QWidget(this);
    auto *inputRow = new QHBoxLayout(inputBar);
    inputRow->setContentsMargins(12, 8, 12, 8);
    _input = new QPlainTextEdit(inputBar);
    _input->setObjectName(QStringLiteral("agentQuestion"));
    _input->setPlaceholderText(QStringLiteral("Ask about this book…"));
    // Tab moves on to the next control instead of putting a tab character into the question.
    _input->setTabChangesFocus(true);
    // Lets eventFilter see Return before the editor turns it into a line break.
    _input->installEventFilter(this);
    const int line = _input->fontMetrics().lineSpacing();
    _input->setMinimumHeight(line + 18);
    _input->setMaximumHeight(line * 4 + 18);
    _input->setFixedHeight(line + 18);
    // A QPlainTextEdit document reports its height in lines, not pixels. With a line spacing of
    // 17, three lines give 17 * 3 + 18 = 69 pixels; ten lines are clamped to four, giving 86, and
    // the editor scrolls from there.
    connect(_input, &QPlainTextEdit::textChanged, this, [this] {
        const int line = _input->fontMetrics().lineSpacing();
        const int lines = std::clamp(int(_input->document()->size().height()), 1, 4);
        _input->setFixedHeight(line * lines + 18);
    });
    inputRow->addWidget(_input, 1);
    _send = agentChatIconButton(QStringLiteral("➤"), QString(), inputBar);
    _send->setObjectName(QStringLiteral("agentSend"));
    connect(_send, &QToolButton::clicked, this, [this] { submit(_input->toPlainText()); });
    inputRow->addWidget(_send);
    _stop = agentChatIconButton(QStringLiteral("■"), QStringLiteral("Stop"), inputBar);
    _stop->setObjectName(QStringLiteral("agentStop"));
    connect(_stop, &QToolButton::clicked, this, &ReaderAgentChatView::stop);
    inputRow->addWidget(_stop);
    column->addWidget(inputBar);

    ReaderChromeStyle::applyThemePalette(this);
    // Returns early when nothing can be saved, so the _rebuild after it is what draws the first
    // empty state for a book without a uuid or a view without a database.
    _loadThreadHistory();
    _rebuild();
}

ReaderAgentChatView::~ReaderAgentChatView()
{
    // Closing ends the conversation's running turn: its late events and
    // saves would land in a view that is gone.
    ++_generation;
    // The controller is a child of this widget and is deleted after this body, so it can still be
    // called here. The generation has gone up already, so an event raised by cancelling is
    // dropped.
    _controller->cancel();
    _denyUndecided();
}

// Guards both writing and listing threads. A thread is filed under its book's uuid, so a database
// alone is not enough.
bool ReaderAgentChatView::canSave() const
{
    return _env.database && !_bookUuid.isEmpty();
}

// Used for the saved time and for the ages on the history cards, so an injected clock governs
// both. Without one, the system's UTC time is taken.
QDateTime ReaderAgentChatView::_now() const
{
    return _env.clock ? _env.clock->now() : QDateTime::currentDateTimeUtc();
}

// --- texts ------------------------------------------------------------------------------------

QString ReaderAgentChatView::summarizeToolResult(const ToolCallUi &call)
{
    // Turns one tool call into one line, used by the activity card and by the copied transcript.
    // For a tool named search, a query of ring, 3 matches and 2 withheld, it reads: search "ring"
    // — 3 matches (+2 unread, withheld).
    QString label = call.name;
    if (call.args.is_object() && call.args.contains("query"))
        label += QStringLiteral(" \"") + agentChatJsonString(call.args["query"]) + QStringLiteral("\"");
    // No result means the call is still running. This test has to come before the result is
    // dereferenced further down.
    if (!call.result)
        return QStringLiteral("Running ") + label + QStringLiteral("…");
    if (call.isError)
        return label + QStringLiteral(" failed");
    const ordered_json &r = *call.result;
    const QString head = label + QStringLiteral(" — ");
    if (!r.is_object())
        return head + QStringLiteral("done");
    // From here the first known key decides the wording, so the order of the tests matters for a
    // result with several of them: one with both match_count and status is reported by its
    // matches.
    if (r.contains("match_count")) {
        QString text = head + agentChatJsonString(r["match_count"]) + QStringLiteral(" matches");
        if (r.contains("unread_chapters") && r["unread_chapters"].is_object()
            && r["unread_chapters"].contains("withheld_match_count"))
            text += QStringLiteral(" (+") + agentChatJsonString(r["unread_chapters"]["withheld_match_count"])
                    + QStringLiteral(" unread, withheld)");
        return text;
    }
    if (r.contains("paragraphs") && r["paragraphs"].is_array())
        return head + QString::number(r["paragraphs"].size()) + QStringLiteral(" paragraphs");
    if (r.contains("highlight_count"))
        return head + agentChatJsonString(r["highlight_count"]) + QStringLiteral(" highlights");
    if (r.contains("chapters") && r["chapters"].is_array())
        return head + QString::number(r["chapters"].size()) + QStringLiteral(" chapters");
    if (r.contains("index_coverage"))
        return head + agentChatJsonString(r["index_coverage"]);
    if (r.contains("status"))
        return head + agentChatJsonString(r["status"]);
    return head + QStringLiteral("done");
}

QString ReaderAgentChatView::relativeTime(const QDateTime &then, const QDateTime &now)
{
    // Whole units, rounded down: 5400 seconds give 1h ago and 172800 give 2d ago. A time in the
    // future gives a negative difference and reads as Just now. From exactly seven days on, the
    // local calendar date is shown.
    const qint64 seconds = then.secsTo(now);
    if (seconds < 60)
        return QStringLiteral("Just now");
    if (seconds < 3600)
        return QString::number(seconds / 60) + QStringLiteral("m ago");
    if (seconds < 24 * 3600)
        return QString::number(seconds / 3600) + QStringLiteral("h ago");
    if (seconds < 7 * 24 * 3600)
        return QString::number(seconds / (24 * 3600)) + QStringLiteral("d ago");
    return then.toLocalTime().date().toString(QStringLiteral("yyyy-MM-dd"));
}

QString ReaderAgentChatView::threadTitle(const QString &question)
{
    // Cut at a code point, so a character outside the BMP is never split.
    const QString head = EpubReaderAgentToolset::leadingCodePoints(question, kTitleCodePoints);
    // The ellipsis is added when something was cut off, which shows in the head being shorter than
    // the question; a question that fits is returned unchanged.
    return head.size() < question.size() ? head + QStringLiteral("…") : head;
}

QString ReaderAgentChatView::buildFullTranscriptText(const QList<EntryPtr> &entries)
{
    // Plain text for the clipboard, in the order of the cards. Entries are parted by a blank line,
    // and trimming removes the one after the last. An empty list gives an empty string, which
    // copyAllTranscript takes as nothing to copy.
    QString out;
    for (const EntryPtr &e : entries) {
        switch (e->kind) {
        case Entry::Kind::User:
            out += QStringLiteral("You: ") + e->text + QStringLiteral("\n");
            break;
        case Entry::Kind::Commentary:
            out += QStringLiteral("Thinking: ") + e->text + QStringLiteral("\n");
            break;
        case Entry::Kind::Activity:
            for (const ToolCallUi &call : e->calls)
                out += QStringLiteral("Tool: ") + summarizeToolResult(call) + QStringLiteral("\n");
            break;
        case Entry::Kind::Plan:
            out += QStringLiteral("Plan:\n");
            // Steps below the completed count are ticked: with completed at 1 and three steps, the
            // marks are [x], [ ] and [ ].
            for (int i = 0; i < e->steps.size(); ++i)
                out += (i < e->completed ? QStringLiteral("[x] ") : QStringLiteral("[ ] ")) + e->steps[i]
                       + QStringLiteral("\n");
            break;
        case Entry::Kind::Permission:
            out += QStringLiteral("Permission requested: ") + e->title + QStringLiteral("\n") + e->reason
                   + QStringLiteral("\n");
            // An open request gets no verdict line, so the text does not claim an answer the user
            // has not given.
            if (e->decision)
                out += (*e->decision ? QStringLiteral("Allowed.") : QStringLiteral("Declined.")) + QStringLiteral("\n");
            break;
        case Entry::Kind::Answer:
            out += QStringLiteral("Assistant: ") + e->text + QStringLiteral("\n");
            break;
        case Entry::Kind::Error:
            out += QStringLiteral("Error: ") + e->text + QStringLiteral("\n");
            break;
        }
        out += QStringLiteral("\n");
    }
    return out.trimmed();
}

// --- turns ------------------------------------------------------------------------------------

void ReaderAgentChatView::submit(const QString &question)
{
    // Called by the send button and by Return. Blank text is ignored, and so is a question asked
    // while a turn runs; in both cases the input keeps its text, because it is cleared further
    // down, after the question is accepted.
    const QString q = question.trimmed();
    if (q.isEmpty() || _isBusy)
        return;
    auto entry = std::make_shared<Entry>();
    entry->kind = Entry::Kind::User;
    entry->text = q;
    _entries << entry;
    // Set before the rebuild, which reads it to show the Thinking row and to swap Send for Stop.
    _isBusy = true;
    _input->clear();
    _rebuild();
    _scrollToBottom();
    emit changed();
    // The turn starts after the user's entry is in the list, so its events are appended below the
    // question, and the plan search in applyEvent can use that entry as the start of the turn.
    _runTurn(q, ++_generation);
}

// The question is taken by value because the coroutine goes on after submit has returned, when a
// reference to its local would dangle. The generation is the one this turn was started with.
QCoro::Task<> ReaderAgentChatView::_runTurn(QString question, quint64 generation)
{
    QPointer<ReaderAgentChatView> self(this);
    QPointer<ReaderAgentController> controller(_controller);
    // Checks both that the view still exists and that its turn is still the current one. If a turn
    // started as 4 is stopped, _generation becomes 5 and the events of turn 4 no longer reach
    // applyEvent.
    ReaderAgentController::EventCallback onEvent = [self, generation](const AgentEvent &event) {
        if (self && self->_generation == generation)
            self->applyEvent(event);
    };
    QCoro::Task<> turn = controller->ask(question, onEvent);
    co_await turn;
    // The view may have been destroyed or have moved on during the wait. Whoever raised the
    // generation has already tidied up the turn, so ending it again here would disturb the next
    // one.
    if (!self || self->_generation != generation)
        co_return;
    // An answer or a failure has already cleared _isBusy in applyEvent. This covers an ask that
    // finishes with neither, which would otherwise leave the Thinking row up, and it avoids a
    // second turnEnded.
    if (self->_isBusy)
        self->_endTurn();
}

// Closes a turn that brought no final event. Nothing is saved on this path; _persistThread runs
// from applyEvent, after an answer or an error.
void ReaderAgentChatView::_endTurn()
{
    _isBusy = false;
    _rebuild();
    emit changed();
    emit turnEnded();
}

// Turns one controller event into a change of _entries, then redraws, scrolls and notifies. For a
// final event the busy flag falls before the redraw, the thread is saved after it, and turnEnded
// comes last, so its listeners find the view idle and the save already tried.
void ReaderAgentChatView::applyEvent(const AgentEvent &event)
{
    bool persist = false;
    bool ended = false;
    if (const auto *e = std::get_if<AgentCommentary>(&event)) {
        auto entry = std::make_shared<Entry>();
        entry->kind = Entry::Kind::Commentary;
        entry->text = e->text;
        _entries << entry;
    } else if (const auto *e = std::get_if<AgentPlanUpdate>(&event)) {
        // One plan card per turn, updated in place.
        EntryPtr plan;
        // Searches backwards and stops at the latest question. With the entries question, plan,
        // answer, question, a new plan finds the second question first and gets a card of its own,
        // leaving the earlier turn's plan as it was.
        for (qsizetype i = _entries.size() - 1; i >= 0; --i) {
            if (_entries[i]->kind == Entry::Kind::User)
                break;
            if (_entries[i]->kind == Entry::Kind::Plan) {
                plan = _entries[i];
                break;
            }
        }
        if (!plan) {
            plan = std::make_shared<Entry>();
            plan->kind = Entry::Kind::Plan;
            _entries << plan;
        }
        // The update replaces the whole list of steps, not just the count, so a plan that was
        // rewritten halfway shows its new steps.
        plan->steps = e->steps;
        plan->completed = e->completed;
    } else if (const auto *e = std::get_if<AgentPermissionRequest>(&event)) {
        auto entry = std::make_shared<Entry>();
        entry->kind = Entry::Kind::Permission;
        entry->title = kAgentPermissionTitle;
        entry->reason = e->reason;
        entry->allowLabel = kAgentAllowLabel;
        entry->denyLabel = kAgentDenyLabel;
        // Kept in the entry so that the card's buttons, stop, a new chat and the destructor can
        // all answer through decide.
        entry->respond = e->respond;
        _entries << entry;
    } else if (const auto *e = std::get_if<AgentToolCallStarted>(&event)) {
        // The plan card already shows this tool's effect through AgentPlanUpdate, so it gets no
        // activity row. The matching finish event is skipped too, since there is no row to
        // complete.
        if (e->name == QLatin1String("update_plan"))
            return;
        ToolCallUi call{e->name, e->args, std::nullopt, false};
        // Calls that follow one another share a block. Commentary or another entry in between
        // starts a new one, which keeps the order in which things happened.
        if (!_entries.isEmpty() && _entries.last()->kind == Entry::Kind::Activity) {
            _entries.last()->calls << call;
        } else {
            auto entry = std::make_shared<Entry>();
            entry->kind = Entry::Kind::Activity;
            entry->calls << call;
            _entries << entry;
        }
    } else if (const auto *e = std::get_if<AgentToolCallFinished>(&event)) {
        if (e->name == QLatin1String("update_plan"))
            return;
        // The oldest running call of that tool gets the result.
        bool matched = false;
        for (const EntryPtr &entry : std::as_const(_entries)) {
            if (entry->kind != Entry::Kind::Activity)
                continue;
            for (ToolCallUi &call : entry->calls)
                if (call.name == e->name && !call.result) {
                    call.result = e->result;
                    call.isError = e->isError;
                    matched = true;
                    break;
                }
            if (matched)
                break;
        }
    } else if (const auto *e = std::get_if<AgentAnswerReady>(&event)) {
        auto entry = std::make_shared<Entry>();
        entry->kind = Entry::Kind::Answer;
        entry->text = e->answer;
        _entries << entry;
        persist = ended = true;
    } else if (const auto *e = std::get_if<AgentFailed>(&event)) {
        auto entry = std::make_shared<Entry>();
        entry->kind = Entry::Kind::Error;
        entry->text = e->message;
        _entries << entry;
        persist = ended = true;
    }
    if (ended)
        _isBusy = false;
    _rebuild();
    _scrollToBottom();
    emit changed();
    if (persist)
        _persistThread();
    if (ended)
        emit turnEnded();
}

// Tells _rebuild to leave out the Thinking row while the turn waits for the user's choice. Once
// the request is decided or another entry follows it, the row comes back for as long as the turn
// runs.
bool ReaderAgentChatView::_permissionWaiting() const
{
    return !_entries.isEmpty() && _entries.last()->kind == Entry::Kind::Permission && !_entries.last()->decision;
}

// Declines the open requests so that whoever waits on respond gets an answer when the conversation
// ends. The decision is kept in the entry, so a stopped chat shows Declined. instead of live
// buttons.
void ReaderAgentChatView::_denyUndecided()
{
    for (const EntryPtr &entry : std::as_const(_entries))
        if (entry->kind == Entry::Kind::Permission && !entry->decision)
            entry->decide(false);
}

void ReaderAgentChatView::stop()
{
    if (!_isBusy)
        return;
    // Raised before cancel, so events sent while cancelling, or after it, are not added to the
    // transcript. The turn's coroutine then also leaves without ending the turn a second time.
    ++_generation;
    _controller->cancel();
    _denyUndecided();
    _endTurn();
}

void ReaderAgentChatView::startNewChat()
{
    // A running turn would add its events and history to the new
    // conversation and save them into it: stop it first.
    const bool wasBusy = _isBusy;
    ++_generation;
    _controller->cancel();
    _denyUndecided();
    _isBusy = false;
    // Comes after the cancel and the declined requests, so the old turn is finished off before its
    // history is thrown away. With no current thread id, the next save creates a new thread
    // instead of overwriting the one just left.
    _controller->reset();
    _currentThreadId.reset();
    _entries.clear();
    // This set holds raw entry addresses. It has to be emptied together with the entries, or a new
    // entry at a reused address would show the copied tick.
    _copiedEntries.clear();
    _loadThreadHistory();
    // Needed although _loadThreadHistory also redraws: that method returns at once when nothing
    // can be saved, and the old cards would stay.
    _rebuild();
    emit changed();
    if (wasBusy)
        emit turnEnded();
}

void ReaderAgentChatView::openThread(const AgentChatThread &thread)
{
    // Decoding comes before any change to the view. If it fails, the current conversation and its
    // running turn go on, with an error card added.
    AgentChatDecodedThread decoded;
    try {
        decoded = agentChatDecode(thread);
    } catch (const std::exception &error) {
        const QString message = QStringLiteral("Could not open the chat \"") + thread.title + QStringLiteral("\": ")
                                + QString::fromUtf8(error.what());
        qCWarning(lcAi).noquote() << QStringLiteral("Failed to open agent chat thread ") + thread.id
                                         + QStringLiteral(": ") + QString::fromUtf8(error.what());
        auto entry = std::make_shared<Entry>();
        entry->kind = Entry::Kind::Error;
        entry->text = message;
        // This error concerns another thread, so _persistThread leaves it out when the current
        // conversation is saved.
        entry->stored = false;
        _entries << entry;
        _rebuild();
        _scrollToBottom();
        emit changed();
        return;
    }
    const bool wasBusy = _isBusy;
    ++_generation;
    _controller->cancel();
    _denyUndecided();
    _isBusy = false;
    // Three states: no stored value stays unset, the text fiction is true, and other text is
    // false. _persistThread writes the same mapping the other way round.
    std::optional<bool> isFiction;
    if (thread.isFiction)
        isFiction = *thread.isFiction == QLatin1String("fiction");
    // Restored before the rebuild, because _buildAnswer looks up the citation markers of the old
    // answers in the controller's references.
    _controller->restoreFrom(decoded.history, isFiction, decoded.refs, thread.unreadAccessGranted);
    _entries = decoded.transcript;
    _copiedEntries.clear();
    // Further questions are saved under the same id and so update this thread rather than add a
    // copy.
    _currentThreadId = thread.id;
    _rebuild();
    _scrollToBottom();
    emit changed();
    if (wasBusy)
        emit turnEnded();
}

// --- threads ----------------------------------------------------------------------------------

void ReaderAgentChatView::_persistThread()
{
    // Writes the whole conversation after each answer or failure, not just the new part. A
    // conversation without a stored question is not saved, since the title comes from the first
    // one.
    if (!canSave())
        return;
    ordered_json transcript = ordered_json::array();
    QString firstQuestion;
    bool hasQuestion = false;
    for (const EntryPtr &e : std::as_const(_entries)) {
        if (!e->stored)
            continue;
        // Commentary, tool activity, plans and permission cards leave this null and are not
        // stored. A reopened thread therefore shows questions, answers and errors alone.
        const char *type = nullptr;
        if (e->kind == Entry::Kind::User) {
            type = "user";
            if (!hasQuestion)
                firstQuestion = e->text;
            hasQuestion = true;
        } else if (e->kind == Entry::Kind::Answer) {
            type = "answer";
        } else if (e->kind == Entry::Kind::Error) {
            type = "error";
        }
        if (type)
            transcript.push_back(ordered_json{{"type", type}, {"text", agentChatStd(e->text)}});
    }
    if (!hasQuestion)
        return;
    // Created at the first save and kept, so later turns of the conversation go to the same row.
    if (!_currentThreadId)
        _currentThreadId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    ordered_json history = ordered_json::array();
    // Taken from the controller, not from the cards: what the controller holds as its history may
    // differ from what is on screen, and restoreFrom needs it back in that form.
    for (const ChatMessage &m : _controller->sessionHistorySnapshot())
        history.push_back(ordered_json{{"isUser", m.isUser}, {"content", agentChatStd(m.content)}});
    ordered_json refs = ordered_json::object();
    for (const AgentReference &ref : _controller->references().refs())
        refs[agentChatStd(ref.id)] =
            ordered_json{{"chapterPath", agentChatStd(ref.chapterPath)},
                         {"nodeId", ref.nodeId ? ordered_json(agentChatStd(*ref.nodeId)) : ordered_json(nullptr)},
                         {"chapterTitle", agentChatStd(ref.chapterTitle)},
                         {"snippet", agentChatStd(ref.snippet)}};
    AgentChatThreadsCompanion others;
    others.userId = _env.userId;
    others.unreadAccessGranted = _controller->unreadAccessGranted();
    const std::optional<bool> fiction = _controller->isFiction();
    others.isFiction = fiction ? std::optional<QString>(*fiction ? QStringLiteral("fiction") : QStringLiteral("non-fiction"))
                               : std::optional<QString>();
    others.updatedAt = _now();
    // The dumps are evaluated inside the try as well, because dump can throw on text that is not
    // valid UTF-8. A failed save is logged and the chat carries on with its entries in memory.
    try {
        _env.database->upsertAgentChatThread(AgentChatThreadsCompanion::insert(
            *_currentThreadId, _bookUuid, threadTitle(firstQuestion), QString::fromStdString(history.dump()),
            QString::fromStdString(transcript.dump()), QString::fromStdString(refs.dump()), others));
    } catch (const std::exception &error) {
        qCWarning(lcAi).noquote() << QStringLiteral("Failed to save agent chat thread ") + *_currentThreadId
                                         + QStringLiteral(": ") + QString::fromUtf8(error.what());
    }
    // Brings the thread just saved into _threads, so it is there for the next empty state or the
    // list of all chats.
    _loadThreadHistory();
}

void ReaderAgentChatView::_loadThreadHistory()
{
    if (!canSave())
        return;
    try {
        _threads = _env.database->getAgentChatThreadsForBook(_bookUuid, _env.userId);
        // Stays unset while loading fails, and _buildEmptyState then shows the hint instead of
        // recent chats. After an earlier success, a failure leaves the previous list in place.
        _threadsLoaded = true;
    } catch (const std::exception &error) {
        qCWarning(lcAi).noquote() << QStringLiteral("Failed to load agent chat threads: ")
                                         + QString::fromUtf8(error.what());
    }
    _rebuild();
    emit changed();
}

// Lists the loaded threads in a sheet over the whole window and returns it already open. The cards
// are a snapshot of _threads; a thread saved later does not appear in an open sheet.
QWidget *ReaderAgentChatView::showAllThreads()
{
    QWidget *host = window();
    auto *overlay = new ReaderAgentSheetOverlay(host, 0.6, 0.3, 0.9);
    overlay->setObjectName(QStringLiteral("agentAllChats"));
    QWidget *body = overlay->body();
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(16, 16, 16, 12);
    auto *heading = agentChatLabel(QStringLiteral("All chats"), body);
    QFont bold = heading->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.15);
    heading->setFont(bold);
    column->addWidget(heading);
    auto *scroll = new QScrollArea(body);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto *list = new QWidget(scroll);
    auto *listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(0, 0, 0, 0);
    QPointer<ReaderAgentChatView> self(this);
    QPointer<ReaderAgentSheetOverlay> sheet(overlay);
    for (const AgentChatThread &thread : _threads) {
        // The thread is captured by value, since _threads may be replaced while the sheet is open.
        // Sheet and view are checked separately, as either can be gone by the time the delayed
        // click runs.
        listLayout->addWidget(_buildHistoryCard(thread, [self, sheet, thread] {
            if (sheet)
                sheet->close();
            if (self)
                self->openThread(thread);
        }));
    }
    listLayout->addStretch(1);
    scroll->setWidget(list);
    column->addWidget(scroll, 1);
    overlay->open();
    _allThreadsSheet = overlay;
    return overlay;
}

// --- copying and links ------------------------------------------------------------------------

void ReaderAgentChatView::copyAllTranscript()
{
    const QString text = buildFullTranscriptText(_entries);
    if (text.isEmpty())
        return;
    QApplication::clipboard()->setText(text);
    // The rebuild reads this flag to change the button's text, and the timer below sets it back
    // after kCopiedMs.
    _copiedAll = true;
    _rebuild();
    QPointer<ReaderAgentChatView> self(this);
    QTimer::singleShot(kCopiedMs, this, [self] {
        if (!self)
            return;
        self->_copiedAll = false;
        self->_rebuild();
    });
}

// Receives the links of an answer's markdown. Those with the citation scheme carry the reference
// id as their path: citation:abc looks up abc. Other schemes and unknown ids do nothing.
void ReaderAgentChatView::tapLink(const QUrl &url)
{
    if (url.scheme() != QLatin1String("citation"))
        return;
    const std::optional<AgentReference> ref = _controller->references().find(url.path());
    if (ref && _onCitationTap)
        _onCitationTap(*ref);
}

// --- drawing ----------------------------------------------------------------------------------

void ReaderAgentChatView::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        // The entries' icons are painted in the theme's colours.
        if (_listLayout)
            QTimer::singleShot(0, this, [self = QPointer<ReaderAgentChatView>(this)] {
                if (self)
                    self->_rebuild();
            });
    }
    QWidget::changeEvent(event);
}

bool ReaderAgentChatView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _input && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Return and the keypad's Enter send the question; with Shift held the key goes on to the
        // editor and breaks the line. The key counts as handled even if submit refuses, so no
        // stray line break appears during a running turn.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            && !(key->modifiers() & Qt::ShiftModifier)) {
            submit(_input->toPlainText());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Derives the visibility of the controls from the state, so _rebuild can call it after any change.
// Send and Stop take turns in the same place. A book with a uuid keeps its top bar even when the
// transcript is empty.
void ReaderAgentChatView::_updateInputBar()
{
    _send->setVisible(!_isBusy);
    _stop->setVisible(_isBusy);
    const bool hasEntries = !_entries.isEmpty();
    _copyAll->setVisible(hasEntries);
    _copyAll->setText(_copiedAll ? QStringLiteral("✓ Copied") : QStringLiteral("⧉ Copy all"));
    // Without a database nothing is saved, so there is no other chat to start.
    _newChat->setVisible(canSave());
    _topBar->setVisible(!(_bookUuid.isEmpty() && !hasEntries));
}

// Discards the cards and builds them anew from _entries. Cards keep no state of their own for that
// reason: a decision lives in the entry, and a copied mark in _copiedEntries.
void ReaderAgentChatView::_rebuild()
{
    if (!_listLayout)
        return;
    // Cards with style sheets of their own would otherwise draw their labels
    // in the application's colours rather than the window's theme.
    ThemedStyle::set(_list, QStringLiteral("QLabel { color: {onSurface}; }"));
    // Painting is held back while the list is taken apart, so the half-built state does not
    // flicker.
    _list->setUpdatesEnabled(false);
    while (QLayoutItem *item = _listLayout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // Hidden at once because deleteLater leaves the widget alive until control returns to
            // the event loop, and it would overlap the new cards. It is not deleted directly, as
            // the rebuild may have been set off from one of its own signals.
            w->hide();
            w->deleteLater();
        }
        // takeAt hands over the layout item but not the widget inside it, so the two are disposed
        // of separately.
        delete item;
    }
    if (_entries.isEmpty()) {
        _listLayout->addWidget(_buildEmptyState(), 1);
    } else {
        for (const EntryPtr &entry : std::as_const(_entries))
            _listLayout->addWidget(_buildEntry(entry));
        if (_isBusy && !_permissionWaiting()) {
            auto *row = new QWidget(_list);
            row->setObjectName(QStringLiteral("agentThinking"));
            auto *rowLayout = new QHBoxLayout(row);
            rowLayout->setContentsMargins(0, 0, 0, 0);
            auto *spinner = new QProgressBar(row);
            // A range from 0 to 0 makes the bar show endless motion instead of a percentage.
            spinner->setRange(0, 0);
            spinner->setTextVisible(false);
            spinner->setFixedSize(16, 6);
            rowLayout->addWidget(spinner);
            auto *label = agentChatLabel(QStringLiteral("Thinking…"), row);
            QFont italic = label->font();
            italic.setItalic(true);
            label->setFont(italic);
            ThemedStyle::set(label, QStringLiteral("color: {onSurfaceVariant};"));
            rowLayout->addWidget(label, 1);
            _listLayout->addWidget(row);
        }
        // Takes up the spare height, so a short transcript stays at the top with its cards at
        // their natural size.
        _listLayout->addStretch(1);
    }
    _list->setUpdatesEnabled(true);
    _updateInputBar();
}

// Permission and answer cards get the shared pointer because their buttons need to find the entry
// again later; activity and plan cards just read it while being built.
QWidget *ReaderAgentChatView::_buildEntry(const EntryPtr &entry)
{
    switch (entry->kind) {
    case Entry::Kind::User: {
        auto *row = new QWidget(_list);
        row->setObjectName(QStringLiteral("agentUserEntry"));
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->addStretch(1);
        auto *bubble = agentChatLabel(entry->text, row);
        bubble->setObjectName(QStringLiteral("agentUserBubble"));
        bubble->setTextInteractionFlags(Qt::TextSelectableByMouse);
        ThemedStyle::set(bubble, QStringLiteral("#agentUserBubble { background: {primaryContainer};"
                                                " color: {onPrimaryContainer}; border-radius: 16px; padding: 8px 12px; }"));
        // Four fifths of the view's width at the time of building, but at least 120 pixels: a
        // width of 400 gives 320, and one of 100 gives 120.
        bubble->setMaximumWidth(std::max(120, int(width() * 0.8)));
        rowLayout->addWidget(bubble);
        return row;
    }
    case Entry::Kind::Commentary: {
        auto *label = agentChatLabel(entry->text, _list);
        label->setObjectName(QStringLiteral("agentCommentaryEntry"));
        QFont italic = label->font();
        italic.setItalic(true);
        label->setFont(italic);
        ThemedStyle::set(label, QStringLiteral("color: {onSurfaceVariant};"));
        return label;
    }
    case Entry::Kind::Activity:
        return _buildActivity(*entry);
    case Entry::Kind::Plan:
        return _buildPlan(*entry);
    case Entry::Kind::Permission:
        return _buildPermission(entry);
    case Entry::Kind::Answer:
        return _buildAnswer(entry);
    case Entry::Kind::Error: {
        auto *card = agentChatLabel(entry->text, _list);
        card->setObjectName(QStringLiteral("agentErrorEntry"));
        ThemedStyle::set(card, QStringLiteral("#agentErrorEntry { background: {errorContainer}; color: {onErrorContainer};"
                                              " border-radius: 16px; padding: 10px 12px; }"));
        return card;
    }
    }
    // Reached when the kind is none of the enumerators above. An empty widget still gives the
    // layout in _rebuild something valid to add.
    return new QWidget(_list);
}

QWidget *ReaderAgentChatView::_buildActivity(const Entry &entry)
{
    auto *block = new QWidget(_list);
    block->setObjectName(QStringLiteral("agentActivityEntry"));
    auto *column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    // A row shows motion until its call has a result, then a tick or a warning sign. The change
    // comes from a rebuild after AgentToolCallFinished, not from updating the row.
    for (const ToolCallUi &call : entry.calls) {
        auto *row = new QWidget(block);
        row->setObjectName(QStringLiteral("agentToolCallRow"));
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        if (!call.result) {
            auto *spinner = new QProgressBar(row);
            spinner->setRange(0, 0);
            spinner->setTextVisible(false);
            spinner->setFixedSize(16, 6);
            rowLayout->addWidget(spinner);
        } else {
            auto *icon = agentChatLabel(call.isError ? QStringLiteral("⚠") : QStringLiteral("✓"), row, false);
            icon->setObjectName(call.isError ? QStringLiteral("agentToolErrorIcon") : QStringLiteral("agentToolDoneIcon"));
            icon->setFixedWidth(16);
            // The failure mark keeps its own red in every theme.
            ThemedStyle::set(icon, call.isError ? QStringLiteral("color: #d93025;") : QStringLiteral("color: {primary};"));
            rowLayout->addWidget(icon);
        }
        auto *text = agentChatLabel(summarizeToolResult(call), row);
        text->setObjectName(QStringLiteral("agentToolSummary"));
        ThemedStyle::set(text, QStringLiteral("color: {onSurfaceVariant};"));
        rowLayout->addWidget(text, 1);
        column->addWidget(row);
    }
    return block;
}

QWidget *ReaderAgentChatView::_buildPlan(const Entry &entry)
{
    auto *card = new QFrame(_list);
    card->setObjectName(QStringLiteral("agentPlanEntry"));
    ThemedStyle::set(card, QStringLiteral("#agentPlanEntry { border: 1px solid {outlineVariant}; border-radius: 12px; }"));
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(12, 10, 12, 10);
    auto *heading = agentChatLabel(QStringLiteral("☑  Plan"), card);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    column->addWidget(heading);
    for (int i = 0; i < entry.steps.size(); ++i) {
        auto *row = new QWidget(card);
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        // With completed at 2 and four steps, the first two are ticked and struck through, the
        // third is marked as current and the last stays open. When completed equals the number of
        // steps, none is current.
        const bool done = i < entry.completed;
        const bool current = i == entry.completed;
        auto *icon = agentChatLabel(done ? QStringLiteral("✓") : current ? QStringLiteral("▶") : QStringLiteral("○"),
                                    row, false);
        icon->setFixedWidth(16);
        ThemedStyle::set(icon, current ? QStringLiteral("color: {primary};") : QStringLiteral("color: {onSurfaceVariant};"));
        rowLayout->addWidget(icon);
        auto *text = agentChatLabel(entry.steps[i], row);
        text->setObjectName(QStringLiteral("agentPlanStep"));
        if (done) {
            QFont struck = text->font();
            struck.setStrikeOut(true);
            text->setFont(struck);
            ThemedStyle::set(text, QStringLiteral("color: {onSurfaceVariant};"));
        }
        rowLayout->addWidget(text, 1);
        column->addWidget(row);
    }
    return card;
}

QWidget *ReaderAgentChatView::_buildPermission(const EntryPtr &entry)
{
    auto *card = new QFrame(_list);
    card->setObjectName(QStringLiteral("agentPermissionEntry"));
    ThemedStyle::set(card,
                     QStringLiteral("#agentPermissionEntry { border: 1px solid {outlineVariant}; border-radius: 12px; }"));
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(12, 10, 12, 10);
    auto *title = agentChatLabel(QStringLiteral("🔒  ") + entry->title, card);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    column->addWidget(title);
    column->addWidget(agentChatLabel(entry->reason, card));
    // A decided request shows its outcome in place of the buttons, so it cannot be clicked again
    // after the rebuild.
    if (entry->decision) {
        auto *decided = agentChatLabel(*entry->decision ? QStringLiteral("Allowed.") : QStringLiteral("Declined."), card);
        decided->setObjectName(QStringLiteral("agentPermissionDecision"));
        ThemedStyle::set(decided, QStringLiteral("color: {onSurfaceVariant};"));
        column->addWidget(decided);
    } else {
        auto *buttons = new QHBoxLayout;
        auto *allow = new QPushButton(entry->allowLabel, card);
        allow->setObjectName(QStringLiteral("agentPermissionAllow"));
        ThemedStyle::set(allow, QStringLiteral("QPushButton { background: {primary}; color: {onPrimary}; border-radius: 16px;"
                                               " padding: 6px 14px; border: none; }"));
        auto *deny = new QPushButton(entry->denyLabel, card);
        deny->setObjectName(QStringLiteral("agentPermissionDeny"));
        ThemedStyle::set(deny, QStringLiteral("QPushButton { border: 1px solid {outlineVariant}; color: {primary};"
                                              " border-radius: 16px; padding: 6px 14px; background: transparent; }"));
        QPointer<ReaderAgentChatView> self(this);
        // Weak, so that a button waiting for deletion does not keep alive an entry whose
        // conversation has been cleared.
        std::weak_ptr<Entry> weak = entry;
        auto decideLater = [self, weak](bool allowed) {
            // The entry's card is rebuilt by the decision: act after the click.
            QTimer::singleShot(0, self, [self, weak, allowed] {
                if (!self)
                    return;
                if (EntryPtr e = weak.lock()) {
                    // The entry is decided before the redraw, so the rebuilt card shows the
                    // outcome and, if the turn still runs, the Thinking row returns. Should both
                    // buttons be clicked before this runs, the first choice counts.
                    e->decide(allowed);
                    self->_rebuild();
                    emit self->changed();
                }
            });
        };
        connect(allow, &QPushButton::clicked, this, [decideLater] { decideLater(true); });
        connect(deny, &QPushButton::clicked, this, [decideLater] { decideLater(false); });
        buttons->addWidget(allow);
        buttons->addWidget(deny);
        buttons->addStretch(1);
        column->addLayout(buttons);
    }
    return card;
}

QWidget *ReaderAgentChatView::_buildAnswer(const EntryPtr &entry)
{
    auto *card = new QFrame(_list);
    card->setObjectName(QStringLiteral("agentAnswerEntry"));
    // The chat's surface with a tenth of its text colour over it.
    ThemedStyle::set(card, QStringLiteral("#agentAnswerEntry { background: {onSurface/0.1}; border-radius: 16px; }"));
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(12, 10, 12, 6);
    // The markers become links when the card is built, using the references held at that moment.
    // The entry's own text is left as it was, which is also what the copy button puts on the
    // clipboard.
    auto *markdown = new AppStreamdown(citationMarkersToMarkdownLinks(entry->text, _controller->references()), card);
    markdown->setObjectName(QStringLiteral("agentAnswerText"));
    QPointer<ReaderAgentChatView> self(this);
    markdown->setLinkTapCallback([self](const QUrl &url) {
        if (self)
            self->tapLink(url);
    });
    column->addWidget(markdown);
    auto *copyRow = new QHBoxLayout;
    copyRow->addStretch(1);
    // The tick is looked up on every build, so it survives rebuilds caused by other events during
    // the time it should show.
    const bool copied = _copiedEntries.contains(entry.get());
    auto *copy = agentChatIconButton(copied ? QStringLiteral("✓") : QStringLiteral("⧉"), QString(), card);
    copy->setObjectName(QStringLiteral("agentAnswerCopy"));
    QFont small = copy->font();
    small.setPixelSize(15);
    copy->setFont(small);
    std::weak_ptr<Entry> weak = entry;
    connect(copy, &QToolButton::clicked, this, [self, weak] {
        EntryPtr e = weak.lock();
        if (!self || !e || e->text.isEmpty())
            return;
        QApplication::clipboard()->setText(e->text);
        self->_copiedEntries.insert(e.get());
        // The rebuild replaces the very button whose click is being handled, so it waits for the
        // next pass of the event loop.
        QTimer::singleShot(0, self, [self] {
            if (self)
                self->_rebuild();
        });
        QTimer::singleShot(kCopiedMs, self, [self, weak] {
            if (!self)
                return;
            // If the entry is gone, there is nothing to take out: the places that replace _entries
            // also clear _copiedEntries.
            if (EntryPtr e = weak.lock())
                self->_copiedEntries.remove(e.get());
            self->_rebuild();
        });
    });
    copyRow->addWidget(copy);
    column->addLayout(copyRow);
    return card;
}

QWidget *ReaderAgentChatView::_buildEmptyState()
{
    const ReaderChromeStyle::Colors colors = ReaderChromeStyle::of(this);
    auto *box = new QWidget(_list);
    auto *column = new QVBoxLayout(box);
    // Recent chats need a successful load and at least one thread. Otherwise the hint with example
    // questions is shown, as it is without a database.
    if (_threadsLoaded && !_threads.empty()) {
        box->setObjectName(QStringLiteral("agentRecentChats"));
        column->setContentsMargins(0, 8, 0, 0);
        column->addWidget(agentChatChromeIcon(ReaderChromeStyle::Icon::History, 32, colors.scheme.primary, box));
        auto *heading = agentChatLabel(QStringLiteral("Recent chats"), box);
        QFont bold = heading->font();
        bold.setBold(true);
        heading->setFont(bold);
        column->addWidget(heading);
        QPointer<ReaderAgentChatView> self(this);
        for (size_t i = 0; i < _threads.size() && i < size_t(kRecentThreads); ++i) {
            // A copy, because the card's callback may run after _threads has been reloaded. The
            // threads are taken in the order the database returned them.
            const AgentChatThread thread = _threads[i];
            column->addWidget(_buildHistoryCard(thread, [self, thread] {
                if (self)
                    self->openThread(thread);
            }));
        }
        // Offered when there are more threads than the cards above show, so a list of exactly
        // kRecentThreads has no such button.
        if (_threads.size() > size_t(kRecentThreads)) {
            auto *all = new QPushButton(QStringLiteral("View all"), box);
            all->setObjectName(QStringLiteral("agentViewAll"));
            all->setFlat(true);
            ThemedStyle::set(all, QStringLiteral("color: {primary};"));
            connect(all, &QPushButton::clicked, this, [this] { showAllThreads(); });
            column->addWidget(all, 0, Qt::AlignLeft);
        }
        column->addStretch(1);
        return box;
    }
    box->setObjectName(QStringLiteral("agentEmptyState"));
    column->addStretch(1);
    column->addWidget(agentChatChromeIcon(ReaderChromeStyle::Icon::AskBook, 40, colors.scheme.primary, box), 0,
                      Qt::AlignHCenter);
    auto *hint = agentChatLabel(kAgentEmptyHint, box);
    hint->setAlignment(Qt::AlignCenter);
    ThemedStyle::set(hint, QStringLiteral("color: {onSurfaceVariant};"));
    column->addWidget(hint);
    column->addStretch(1);
    return box;
}

// Used by the empty state and by the sheet of all chats, which differ in what onOpen does. The
// card is made without a parent; adding it to a layout in the caller gives it one.
QWidget *ReaderAgentChatView::_buildHistoryCard(const AgentChatThread &thread, std::function<void()> onOpen)
{
    const ReaderChromeStyle::Colors colors = ReaderChromeStyle::of(this);
    auto *card = new QPushButton;
    card->setObjectName(QStringLiteral("agentThreadCard"));
    card->setCursor(Qt::PointingHandCursor);
    ThemedStyle::set(card, QStringLiteral("#agentThreadCard { border: 1px solid {outlineVariant}; border-radius: 12px;"
                                          " background: transparent; text-align: left; }"));
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(12, 10, 12, 10);
    row->addWidget(agentChatChromeIcon(ReaderChromeStyle::Icon::AskBook, 16, colors.scheme.onSurfaceVariant, card));
    auto *texts = new QVBoxLayout;
    // One line cut with an ellipsis at the card's width: a label of the
    // whole title would make the card as wide as the title and the list
    // would cut it mid-letter.
    auto *title = new ElidedLabel(card);
    title->setFullText(thread.title);
    title->setObjectName(QStringLiteral("agentThreadTitle"));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    texts->addWidget(title);
    auto *when = agentChatLabel(relativeTime(thread.updatedAt, _now()), card, false);
    when->setObjectName(QStringLiteral("agentThreadTime"));
    ThemedStyle::set(when, QStringLiteral("color: {onSurfaceVariant};"));
    texts->addWidget(when);
    row->addLayout(texts, 1);
    // A push button works out its size from its own text and icon, not from a layout placed inside
    // it, so the height is set by hand. Lines of 16 and 15 pixels give 16 + 15 + 24 = 55.
    card->setMinimumHeight(title->sizeHint().height() + when->sizeHint().height() + 24);
    connect(card, &QPushButton::clicked, this, [onOpen = std::move(onOpen)] {
        // The card goes with the list it opens: act after the click.
        QTimer::singleShot(0, qApp, onOpen);
    });
    return card;
}

// Glides to the end after new entries. It starts one event-loop pass later and first forces the
// pending layouts; without that, the maximum read below would still belong to the old content.
void ReaderAgentChatView::_scrollToBottom()
{
    QPointer<ReaderAgentChatView> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self || !self->_scroll)
            return;
        // The new entries' layout first, so the end is where they end.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QScrollBar *bar = self->_scroll->verticalScrollBar();
        auto *animation = new QPropertyAnimation(bar, "value", bar);
        animation->setDuration(kScrollMs);
        animation->setEasingCurve(QEasingCurve::OutCubic);
        animation->setStartValue(bar->value());
        animation->setEndValue(bar->maximum());
        // Answers measure their height once laid out: the end moves with them.
        self->_followEnd = true;
        QPointer<QPropertyAnimation> running(animation);
        // The animation is the context object, so this connection ends when the animation deletes
        // itself.
        connect(bar, &QScrollBar::rangeChanged, animation, [running](int, int max) {
            if (running)
                running->setEndValue(max);
        });
        connect(animation, &QAbstractAnimation::finished, self, [self] {
            if (!self)
                return;
            // The final jump makes up for growth the animation missed. _followEnd stays set for
            // another kScrollMs to catch late changes of height and is then released, so the
            // reader can scroll up without being pulled back.
            QScrollBar *bar = self->_scroll->verticalScrollBar();
            bar->setValue(bar->maximum());
            QTimer::singleShot(kScrollMs, self, [self] {
                if (self)
                    self->_followEnd = false;
            });
        });
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    });
}

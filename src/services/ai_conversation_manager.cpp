/*
 * Keeps a list of AI chat sessions, runs an answer stream for each and stores them as JSON rows in
 * the database. Starting, following up and regenerating prepare the session's messages, mark it as
 * generating and end in _run, which connects a stream; the stream's signals then lead to _save or
 * to _fail, which saves too. A session's current stream pointer decides whose signals count, so a
 * run is detached by clearing that pointer first. Stored rows are loaded book by book into the
 * same list. Database errors are caught and logged, and those of writes are also reported by
 * signal or return value.
 */
#include "services/ai_conversation_manager.h"

#include "core/database/app_database.h"
#include "core/database/database_error.h"
#include "core/utils/log_categories.h"
#include "services/ai_conversation_session.h"
#include "services/ai_stored_failure.h"
#include "services/ai_stream.h"
#include "services/general_settings_manager.h"
#include "services/think_controller.h"

#include <QDateTime>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <exception>
#include <utility>

namespace {

using ordered_json = nlohmann::ordered_json;

// "ch1.xhtml#p3" and "ch1.xhtml" both give "ch1.xhtml", so places within one chapter file compare
// as equal.
QString cutFragment(const QString &path)
{
    const int hash = path.indexOf(QLatin1Char('#'));
    return hash < 0 ? path : path.left(hash);
}

// Unset text becomes null and not "", so optionalText can tell the two apart when the row is read
// back.
ordered_json textOrNull(const std::optional<QString> &text)
{
    return text ? ordered_json(text->toStdString()) : ordered_json(nullptr);
}

// No position is written as null, which positionOf reads back as none. The two optional members
// may be null as well; positionOf checks their type and leaves them unset.
ordered_json positionJson(const std::optional<SelectionPosition> &p)
{
    if (!p)
        return nullptr;
    ordered_json o;
    o["nodeId"] = p->nodeId.toStdString();
    o["offset"] = p->offset;
    o["character"] = textOrNull(p->character);
    o["charIndex"] = p->charIndex ? ordered_json(*p->charIndex) : ordered_json(nullptr);
    return o;
}

// {"nodeId", "offset", ...} of a stored session; none when absent or null.
// Raises when the object is there without its two required fields.
std::optional<SelectionPosition> positionOf(const nlohmann::json &session, const char *key)
{
    const auto it = session.find(key);
    if (it == session.end() || it->is_null())
        return std::nullopt;
    SelectionPosition position;
    // at() raises when the key is missing and get() when the type is wrong. sessionFromRecord lets
    // both through, so one malformed position makes loadSessionsForBook skip the whole row.
    position.nodeId = QString::fromStdString(it->at("nodeId").get<std::string>());
    position.offset = it->at("offset").get<int>();
    if (const auto c = it->find("character"); c != it->end() && c->is_string())
        position.character = QString::fromStdString(c->get<std::string>());
    if (const auto i = it->find("charIndex"); i != it->end() && i->is_number_integer())
        position.charIndex = i->get<int>();
    return position;
}

// Treats a missing key, null and a value of another type alike, as none. Fields a row can't do
// without are read with at() instead, which raises.
std::optional<QString> optionalText(const nlohmann::json &o, const char *key)
{
    const auto it = o.find(key);
    if (it == o.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

} // namespace

const QString AIConversationManager::emptyStreamError =
    QStringLiteral("The AI service ended the stream without returning any response.");

AIConversationManager::AIConversationManager(QObject *parent)
    : QObject(parent)
{
}

AIConversationManager::~AIConversationManager() = default;

// With no callback set, or one that answers an empty id, the user is "guest", so a new session
// gets an owner id that is not empty and its row is found again under the same id.
QString AIConversationManager::currentUserId() const
{
    const QString id = _currentUserId ? _currentUserId() : QString();
    return id.isEmpty() ? QStringLiteral("guest") : id;
}

// --- the stored form ----------------------------------------------------------------------

QString AIConversationManager::sessionJson(const AIConversationSession &session)
{
    // The keys here must match those sessionFromRecord reads; rows already stored depend on them
    // too.
    ordered_json json;
    json["promptTemplateName"] = session.promptTemplateName().toStdString();
    json["promptText"] = session.promptText().toStdString();
    json["selectedText"] = session.selectedText().toStdString();
    json["contextText"] = textOrNull(session.contextText());
    json["start"] = positionJson(session.start());
    json["end"] = positionJson(session.end());
    json["dictionaryLookupTerm"] = textOrNull(session.dictionaryLookupTerm());
    json["dictionaryLookupModelName"] = textOrNull(session.dictionaryLookupModelName());
    json["languageCode"] = textOrNull(session.languageCode());
    json["isMultiTurnChat"] = session.isMultiTurnChat();
    // Made an array from the start, so a session without messages is stored as [] and not as null.
    ordered_json messages = ordered_json::array();
    for (const ChatMessage &m : session.messages()) {
        ordered_json o;
        o["isUser"] = m.isUser;
        o["content"] = m.content.toStdString();
        // A key of its own, written only for a failed answer: readers that
        // know only the two keys above still read the row.
        if (m.error)
            o["error"] = m.error->toStdString();
        messages.push_back(o);
    }
    json["messages"] = messages;
    return QString::fromStdString(json.dump());
}

// Raises when the text is not JSON, the root is not an object or a required field is malformed, so
// callers must catch. Id, book, owner and chapter come from the row's columns and the rest from
// its JSON, where optional fields of the wrong type are read as unset.
AIConversationSession *AIConversationManager::sessionFromRecord(const AiChatSessionRecord &row, QObject *parent)
{
    const nlohmann::json json = nlohmann::json::parse(row.sessionJson.toStdString());
    if (!json.is_object())
        throw std::runtime_error("not an object");
    // Everything is read before the session exists, so a failure leaks nothing.
    const std::optional<SelectionPosition> start = positionOf(json, "start");
    const std::optional<SelectionPosition> end = positionOf(json, "end");
    QList<ChatMessage> messages;
    // A missing or null list gives a session without messages; anything else that is not a list
    // fails the row.
    if (const auto list = json.find("messages"); list != json.end() && !list->is_null()) {
        if (!list->is_array())
            throw std::runtime_error("\"messages\" is not a list");
        // An answer kept before errors had a key of their own gives its error
        // up here, so notes, copies and history take its text alone.
        for (const auto &m : *list)
            messages << AiStoredFailure::fromReaderAnswer(
                ChatMessage{m.at("isUser").get<bool>(), QString::fromStdString(m.at("content").get<std::string>()),
                            optionalText(m, "error")});
    }
    // A row without a chapter gives an empty path, and _store turns an empty path back into none.
    auto *session = new AIConversationSession(row.id, row.chapterPath.value_or(QString()), start, end, parent);
    session->setBookUuid(row.bookUuid);
    session->setOwnerUserId(row.userId);
    session->setPromptTemplateName(optionalText(json, "promptTemplateName").value_or(QString()));
    session->setPromptText(optionalText(json, "promptText").value_or(QString()));
    session->setSelectedText(optionalText(json, "selectedText").value_or(QString()));
    session->setContextText(optionalText(json, "contextText"));
    session->setDictionaryLookup(optionalText(json, "dictionaryLookupTerm"), optionalText(json, "dictionaryLookupModelName"));
    session->setLanguageCode(optionalText(json, "languageCode"));
    if (const auto multi = json.find("isMultiTurnChat"); multi != json.end() && multi->is_boolean() && multi->get<bool>())
        session->markAsMultiTurnChat();
    session->setMessages(messages);
    return session;
}

// --- loading and queries ----------------------------------------------------------------

void AIConversationManager::loadSessionsForBook(const QString &bookUuid)
{
    // Adds to the list and takes nothing out of it, so sessions of other books stay. Without a
    // database or a book id it does nothing and sends no signal.
    if (!_database || bookUuid.isEmpty())
        return;
    std::vector<AiChatSessionRecord> rows;
    try {
        rows = _database->getAiChatSessionRecordsForBook(bookUuid, currentUserId());
    } catch (const std::exception &e) {
        qCWarning(lcAi).noquote() << QStringLiteral("Failed to load saved AI chat sessions for ") + bookUuid +
                                         QStringLiteral(": ") + QString::fromUtf8(e.what());
        return;
    }
    bool added = false;
    for (const AiChatSessionRecord &row : rows) {
        // The listed session wins over its stored row, as it may be generating or hold text that
        // is not saved yet. This also makes loading the same book twice harmless to the list: the
        // second call adds no duplicates.
        if (sessionById(row.id))
            continue;
        AIConversationSession *session = nullptr;
        // Caught row by row, so one unreadable session doesn't keep the rest of the book from
        // loading.
        try {
            session = sessionFromRecord(row, this);
        } catch (const std::exception &e) {
            qCWarning(lcAi).noquote() << QStringLiteral("Failed to restore AI chat session ") + row.id +
                                             QStringLiteral(": ") + QString::fromUtf8(e.what());
            continue;
        }
        // Connected only once the session is filled, so changes made while restoring it don't
        // reach listeners; a single changed() after the loop covers the whole batch.
        connect(session, &AIConversationSession::changed, this, &AIConversationManager::changed);
        _sessions.append(session);
        added = true;
    }
    if (added)
        emit changed();
}

// An entry turns null when its session is destroyed, so it is tested before use. A session without
// a book matches no id, not even an empty one.
QList<AIConversationSession *> AIConversationManager::getSessionsForBook(const QString &bookUuid) const
{
    QList<AIConversationSession *> out;
    for (const QPointer<AIConversationSession> &session : _sessions)
        if (session && session->bookUuid() == bookUuid)
            out << session.data();
    return out;
}

// The fragment is cut on both sides, because a loaded row may still carry one: asking for
// "c2.xhtml#n1" finds a session stored with "c2.xhtml#n7". Sessions without a chapter are left
// out, even when the wanted path is empty.
QList<AIConversationSession *> AIConversationManager::getSessionsForChapter(const QString &bookUuid,
                                                                            const QString &chapterPath) const
{
    QList<AIConversationSession *> out;
    const QString wanted = cutFragment(chapterPath);
    for (AIConversationSession *session : getSessionsForBook(bookUuid))
        if (!session->chapterPath().isEmpty() && cutFragment(session->chapterPath()) == wanted)
            out << session;
    return out;
}

AIConversationSession *AIConversationManager::sessionById(const QString &sessionId) const
{
    for (const QPointer<AIConversationSession> &session : _sessions)
        if (session && session->id() == sessionId)
            return session;
    return nullptr;
}

// Compares addresses and reads nothing through the argument. Callers of the deferred start keep a
// session pointer while they prepare the prompt, and the session may have been removed from the
// list in the meantime.
bool AIConversationManager::_isListed(const AIConversationSession *session) const
{
    for (const QPointer<AIConversationSession> &s : _sessions)
        if (s && s.data() == session)
            return true;
    return false;
}

// Collapses the other sessions in the same pass, so at most one stays expanded. An id that is not
// listed collapses them all.
void AIConversationManager::expandSession(const QString &sessionId)
{
    for (const QPointer<AIConversationSession> &session : std::as_const(_sessions))
        if (session)
            session->setExpanded(session->id() == sessionId);
}

// Works in one direction only: a session that is already expanded stays so, and an unknown id
// changes nothing.
void AIConversationManager::toggleSessionExpanded(const QString &sessionId)
{
    const AIConversationSession *session = sessionById(sessionId);
    if (session && !session->isExpanded())
        expandSession(sessionId);
}

// --- starting ------------------------------------------------------------------------------

AIConversationSession *AIConversationManager::_makeSession(const QString &bookUuid, const QString &chapterPath,
                                                           const std::optional<SelectionPosition> &start,
                                                           const std::optional<SelectionPosition> &end)
{
    // The new session will be the expanded one, so the listed ones are collapsed first. It is not
    // put in the list here: the caller fills it and must append it before telling changed() or
    // calling _run.
    for (const QPointer<AIConversationSession> &s : std::as_const(_sessions))
        if (s)
            s->setExpanded(false);
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    auto *session = new AIConversationSession(id, cutFragment(chapterPath), start, end, this);
    session->setBookUuid(bookUuid.isEmpty() ? std::nullopt : std::optional<QString>(bookUuid));
    session->setOwnerUserId(currentUserId());
    session->setExpanded(true);
    // Set even for a deferred session that has no stream yet, so sendFollowUp and saveSession turn
    // it away until its answer has ended.
    session->setGenerating(true);
    connect(session, &AIConversationSession::changed, this, &AIConversationManager::changed);
    return session;
}

// startNewSession and executeSession store the result as the prompt text and as the first user
// message, so an added instruction is also saved with the session. Follow-ups don't pass through
// here and are sent as typed.
QString AIConversationManager::_withBriefInstruction(const QString &prompt,
                                                     const std::optional<QString> &languageCode) const
{
    if (_general && _general->briefAiResponses())
        return GeneralSettingsManager::appendBriefAiInstruction(prompt, languageCode);
    return prompt;
}

AIConversationSession *AIConversationManager::startNewSession(
    const QString &bookUuid, const QString &chapterPath, const std::optional<QString> &languageCode,
    const QString &promptTemplateName, const QString &promptText, const QString &selectedText,
    const std::optional<QString> &contextText, const std::optional<SelectionPosition> &start,
    const std::optional<SelectionPosition> &end)
{
    AIConversationSession *session = _makeSession(bookUuid, chapterPath, start, end);
    const QString prompt = _withBriefInstruction(promptText, languageCode);
    session->setLanguageCode(languageCode);
    session->setPromptTemplateName(promptTemplateName);
    session->setPromptText(prompt);
    session->setSelectedText(selectedText);
    session->setContextText(contextText);
    // The empty assistant message is where the answer goes: the handlers in _run replace or extend
    // the latest assistant text.
    session->setMessages({ChatMessage{true, prompt}, ChatMessage{false, QString()}});
    _sessions.append(session);
    emit changed();
    // Comes last because _run may fail at once when it gets no stream; _fail then tells changed()
    // and saves, and by then the session must be complete and listed.
    _run(session);
    return session;
}

// Shows a session before its prompt is known: listed, expanded and generating, but without
// messages or a stream. The caller must go on with executeSession or failSessionImmediately, or it
// stays generating until it is stopped or removed.
AIConversationSession *AIConversationManager::startNewSessionDeferred(
    const QString &bookUuid, const QString &chapterPath, const std::optional<QString> &contextText,
    const std::optional<SelectionPosition> &start, const std::optional<SelectionPosition> &end,
    const std::optional<QString> &languageCode, const QString &promptTemplateName, const QString &selectedText,
    const std::optional<QString> &dictionaryLookupTerm, const std::optional<QString> &dictionaryLookupModelName)
{
    AIConversationSession *session = _makeSession(bookUuid, chapterPath, start, end);
    session->setLanguageCode(languageCode);
    session->setPromptTemplateName(promptTemplateName);
    session->setSelectedText(selectedText);
    session->setContextText(contextText);
    session->setDictionaryLookup(dictionaryLookupTerm, dictionaryLookupModelName);
    _sessions.append(session);
    emit changed();
    return session;
}

void AIConversationManager::executeSession(AIConversationSession *session, const QString &prompt)
{
    if (!session || !_isListed(session))
        return;
    const QString withBrief = _withBriefInstruction(prompt, session->languageCode());
    session->setPromptText(withBrief);
    // Replaces the whole message list, so this is meant for the first question of a session and
    // not for later turns.
    session->setMessages({ChatMessage{true, withBrief}, ChatMessage{false, QString()}});
    session->setGenerating(true);
    emit changed();
    _run(session);
}

void AIConversationManager::failSessionImmediately(AIConversationSession *session, const QString &error)
{
    if (!session || !_isListed(session))
        return;
    // The text is wrapped as an HTTP error so the service can word it for the user as it does for
    // a failed stream; without a service the raw text is shown. The session's error keeps the raw
    // text in both cases.
    const QString message = _aiService ? _aiService->userMessageForError(AiError{AiError::Kind::http, error}) : error;
    _fail(session, error, message);
}

void AIConversationManager::sendFollowUp(const QString &sessionId, const QString &text)
{
    AIConversationSession *session = sessionById(sessionId);
    const QString trimmed = text.trimmed();
    // A follow-up during a running answer is ignored, since a session holds one current stream.
    // Text that is blank after trimming is ignored too, without a signal.
    if (!session || session->isGenerating() || trimmed.isEmpty())
        return;
    session->markAsMultiTurnChat();
    // The order matters: _run asks the latest user message, and the pieces of the answer go into
    // the assistant message started after it.
    session->addUserMessage(trimmed);
    session->startAssistantMessage();
    session->setError(std::nullopt);
    session->setGenerating(true);
    emit changed();
    _run(session);
}

void AIConversationManager::regenerateSession(const QString &sessionId)
{
    AIConversationSession *session = sessionById(sessionId);
    if (!session)
        return;
    // A finished answer stays until the new one's first text, and stays
    // for good when the new one fails before any: a failed provider must
    // not take away an answer the user had. A run that is cut off here (a
    // regenerate of a running answer) leaves nothing worth keeping.
    const bool keep = session->holdsEarlierAnswer()
                      || (!session->isGenerating() && !session->latestAssistantText().trimmed().isEmpty());
    // Dropped before the messages are touched. With the stream pointer cleared, late signals of
    // the old run fail the check in the handlers of _run and can't write into the new answer.
    _dropStream(session);
    // Regenerating twice before any text arrives still keeps the answer: the session is generating
    // at the second call, but it holds the answer set aside by the first.
    if (keep)
        session->holdEarlierAnswer();
    else
        session->clearLatestAssistantMessage();
    session->setError(std::nullopt);
    session->setGenerating(true);
    if (!session->isExpanded())
        expandSession(sessionId);
    emit changed();
    _run(session);
}

void AIConversationManager::stopGeneration(const QString &sessionId)
{
    AIConversationSession *session = sessionById(sessionId);
    // The answer may have ended in the same turn as the click: a finished
    // session keeps its answer as it is.
    if (!session || !session->isGenerating())
        return;
    // Detached first, so no piece can arrive behind the stop mark or change an earlier answer that
    // is put back.
    _dropStream(session);
    session->setGenerating(false);
    session->setNotified(true);
    // A regenerate stopped before its first text: the earlier answer stays
    // as it was.
    if (session->holdsEarlierAnswer())
        session->restoreEarlierAnswer();
    else
        session->appendAssistantText(QStringLiteral("[Generation stopped by user]"));
    emit changed();
    _save(session);
}

void AIConversationManager::stopAllGenerating()
{
    // Ids are collected first because stopGeneration sends signals, and a listener may change
    // _sessions in the middle of a loop over it. Each id is looked up again, so a session that is
    // gone by then is passed over.
    QList<QString> running;
    for (const QPointer<AIConversationSession> &session : std::as_const(_sessions))
        if (session && session->isGenerating())
            running << session->id();
    for (const QString &id : std::as_const(running))
        stopGeneration(id);
}

void AIConversationManager::_dropStream(AIConversationSession *session)
{
    AiStream *stream = session->stream();
    if (!stream)
        return;
    // Cleared before cancel(), so a signal sent from inside cancel() already counts as coming from
    // an old stream. deleteLater() keeps the object alive until control returns to the event loop,
    // which matters when this is reached from one of its own signals.
    session->setStream(nullptr);
    stream->cancel();
    stream->deleteLater();
}

// Changes the list only: callers send changed() and delete the rows afterwards. Each session is
// disconnected before its stream is dropped, so its last changes don't reach listeners while it is
// going away.
void AIConversationManager::_remove(const QList<AIConversationSession *> &sessions)
{
    for (AIConversationSession *session : sessions) {
        _sessions.removeAll(session);
        disconnect(session, nullptr, this, nullptr);
        _dropStream(session);
        session->deleteLater();
    }
    // Clears out entries whose session was destroyed elsewhere, so deleteSession can call last()
    // without meeting a null one.
    _sessions.removeAll(nullptr);
}

void AIConversationManager::deleteSession(const QString &sessionId)
{
    AIConversationSession *session = sessionById(sessionId);
    if (!session)
        return;
    const bool wasExpanded = session->isExpanded();
    _remove({session});
    // When the expanded session goes, the one at the end of the list is opened in its place.
    // Deleting a collapsed session leaves the others as they are.
    if (wasExpanded && !_sessions.isEmpty())
        _sessions.last()->setExpanded(true);
    emit changed();
    // The list has changed already, so a failed delete doesn't bring the session back at once. Its
    // row is still there, though, and the next loadSessionsForBook for that book can restore it;
    // removeFailed tells listeners about it.
    if (_database) {
        try {
            _database->deleteAiChatSessionRecord(sessionId);
        } catch (const std::exception &e) {
            qCWarning(lcAi).noquote() << QStringLiteral("Failed to delete saved AI session ") + sessionId +
                                             QStringLiteral(": ") + QString::fromUtf8(e.what());
            emit removeFailed(DatabaseError::writeFailureOf(e));
        }
    }
}

void AIConversationManager::clearAll()
{
    QList<AIConversationSession *> all;
    for (const QPointer<AIConversationSession> &session : std::as_const(_sessions))
        if (session)
            all << session.data();
    _remove(all);
    emit changed();
    if (!_database)
        return;
    try {
        // Takes the current user's rows of every book; rows of other users in the same database
        // stay.
        _database->clearAiChatSessionRecordsForUser(currentUserId());
    } catch (const std::exception &e) {
        qCWarning(lcAi).noquote() << QStringLiteral("Failed to clear saved AI chat sessions: ") +
                                         QString::fromUtf8(e.what());
        emit removeFailed(DatabaseError::writeFailureOf(e));
    }
}

void AIConversationManager::clearSessionsForBook(const QString &bookUuid)
{
    // getSessionsForBook returns a list of its own, so _remove can take entries out of _sessions
    // while walking through it.
    _remove(getSessionsForBook(bookUuid));
    emit changed();
    if (!_database)
        return;
    try {
        _database->clearAiChatSessionRecordsForBook(bookUuid, currentUserId());
    } catch (const std::exception &e) {
        qCWarning(lcAi).noquote() << QStringLiteral("Failed to clear saved AI chat sessions for ") + bookUuid +
                                         QStringLiteral(": ") + QString::fromUtf8(e.what());
        emit removeFailed(DatabaseError::writeFailureOf(e));
    }
}

// --- the answer run --------------------------------------------------------------------------

void AIConversationManager::_run(AIConversationSession *session)
{
    const QString question = session->latestUserMessage();
    const QList<ChatMessage> history = session->historyBeforeLatestUser();
    std::unique_ptr<AiStream> stream;
    // A factory takes precedence over the service, and it is not told whether thinking is
    // disabled.
    if (_streamFactory) {
        stream = _streamFactory(question, history, session->languageCode());
    } else if (_aiService) {
        stream = _aiService->sendMessageStream(question, history, _think && _think->isThinkingDisabled(),
                                               session->languageCode());
    }
    // Reached when neither source is set and also when the source returned nothing. _fail clears
    // the generating state, so the session doesn't wait for an answer that can't come.
    if (!stream) {
        const QString text = QStringLiteral("AI service is not available");
        _fail(session, text, text);
        return;
    }
    AiStream *raw = stream.release();
    // From here the session owns the stream as its Qt parent, so destroying the session destroys a
    // running stream too. Until this call the stream has no owner, so nothing that can raise
    // should come between it and release().
    raw->setParent(session);
    session->setStream(raw);
    QPointer<AIConversationSession> guard(session);
    // Until the first piece the answer shows a queue notice, or the earlier
    // answer of a regenerate; that one gives way only to text that is not
    // blank (blank pieces wait in `held`).
    struct RunState
    {
        bool firstChunk = true;
        QString held;
    };
    // Shared through a pointer because each lambda holds its own copy of what it captures: with
    // plain copies the status and failure handlers would never learn that the first text has
    // arrived.
    auto state = std::make_shared<RunState>();
    // A notice is shown only while there is no text, since it replaces the whole answer. An ahead
    // of 2 gives "Waiting in queue: 2 people ahead...", and 0 gives "Connecting to AI...".
    connect(raw, &AiStream::status, session, [guard, raw, state](int ahead) {
        if (!guard || guard->stream() != raw || !state->firstChunk || guard->holdsEarlierAnswer())
            return;
        guard->replaceLatestAssistantText(ahead > 0
                                              ? QStringLiteral("Waiting in queue: %1 people ahead...").arg(ahead)
                                              : QStringLiteral("Connecting to AI..."));
    });
    // In a regenerate that receives a line break, a space and then "Hi", the first two wait in
    // held while the earlier answer stays visible. "Hi" releases that answer, and the new one
    // starts with all three pieces in order, so no leading blanks are lost. In other runs the
    // first piece is taken even when it is blank.
    connect(raw, &AiStream::chunk, session, [guard, raw, state](const QString &piece) {
        if (!guard || guard->stream() != raw)
            return;
        if (state->firstChunk) {
            if (guard->holdsEarlierAnswer()) {
                if (piece.trimmed().isEmpty()) {
                    state->held += piece;
                    return;
                }
                guard->releaseEarlierAnswer();
            }
            state->firstChunk = false;
            // Removes the queue notice, or the earlier answer just released, so the first piece
            // isn't added behind it.
            guard->replaceLatestAssistantText(QString());
            guard->appendAssistantChunk(std::exchange(state->held, QString()) + piece);
            return;
        }
        guard->appendAssistantChunk(piece);
    });
    // Only the session's current stream may end it (a cancelled one is silent,
    // but a regenerate must never be ended by the run it replaced).
    connect(raw, &AiStream::failed, session, [this, guard, raw, state](const AiError &error) {
        if (!guard || guard->stream() != raw)
            return;
        // Detached before _fail sends changed(), so a listener that starts a new run from there
        // doesn't find the ended stream still in place.
        guard->setStream(nullptr);
        // A queue notice is no part of the answer; the earlier answer of a
        // regenerate is, and the failure stands beside it.
        if (state->firstChunk && !guard->holdsEarlierAnswer())
            guard->replaceLatestAssistantText(QString());
        raw->deleteLater();
        _fail(guard, error.text, _aiService ? _aiService->userMessageForError(error) : error.text);
    });
    connect(raw, &AiStream::finished, session, [this, guard, raw] {
        if (!guard || guard->stream() != raw)
            return;
        guard->setStream(nullptr);
        raw->deleteLater();
        // A regenerate that sent no text failed, whatever the earlier answer.
        if (guard->holdsEarlierAnswer()) {
            _fail(guard, emptyStreamError, emptyStreamError);
            return;
        }
        if (guard->latestAssistantText().trimmed().isEmpty()) {
            _fail(guard, emptyStreamError, emptyStreamError);
            return;
        }
        guard->setGenerating(false);
        // Told before the row is written, so the finished answer shows even when saving fails;
        // saveFailed then follows.
        emit changed();
        _save(guard);
    });
    // Started only after the stream is registered and the handlers are connected, or a signal sent
    // from inside start() would be lost.
    raw->start();
}

// The common end of a run without a usable answer, including a run that never got a stream. It
// doesn't stop a stream itself, which is why the handlers in _run detach theirs before calling it.
void AIConversationManager::_fail(AIConversationSession *session, const QString &errorText,
                                  const QString &userMessage)
{
    // The earlier answer of a regenerate that failed before its first text
    // stays, with this failure beside it.
    session->releaseEarlierAnswer();
    session->setError(errorText);
    // The answer keeps the text that arrived (blank text is none) and, beside
    // it, the user's text for the failure: shown after the answer, never
    // copied, kept as a note or sent again with it.
    if (session->latestAssistantText().trimmed().isEmpty()) {
        // A deferred session that fails before executeSession has no messages at all, so one is
        // started here to carry the error. The same holds when the last message is the user's.
        if (session->messages().isEmpty() || session->messages().last().isUser)
            session->startAssistantMessage();
        session->replaceLatestAssistantText(QString());
    }
    session->setLatestAssistantError(userMessage);
    session->setGenerating(false);
    emit changed();
    _save(session);
}

// None means stored or nothing to store: an unknown id and a running answer give none as well. A
// failure goes to the caller alone, without saveFailed.
std::optional<WriteFailure> AIConversationManager::saveSession(const QString &sessionId)
{
    AIConversationSession *session = sessionById(sessionId);
    if (!session || session->isGenerating())
        return std::nullopt;
    return _store(session);
}

// For saves that end a run, where no caller waits for the result, so a failure goes out as a
// signal with the session's id.
void AIConversationManager::_save(AIConversationSession *session)
{
    const QString id = session->id();
    if (const std::optional<WriteFailure> failure = _store(session))
        emit saveFailed(id, *failure);
}

std::optional<WriteFailure> AIConversationManager::_store(AIConversationSession *session)
{
    // A failure without any text is kept too, so its error still shows.
    if (!_database || (!session->hasConversationContent() && !session->latestAssistantError()))
        return std::nullopt;
    AiChatSessionRecordsCompanion others;
    others.bookUuid = session->bookUuid();
    // Uses the owner recorded on the session, not the current user, so an answer that ends after a
    // change of user is still stored for the one who asked.
    others.userId = session->ownerUserId();
    others.chapterPath = session->chapterPath().isEmpty() ? std::nullopt : std::optional<QString>(session->chapterPath());
    others.updatedAt = QDateTime::currentDateTimeUtc();
    // The JSON is built inside the try as well, so an error while building it is reported like a
    // failed write. The row is keyed by the session id, so saving after a follow-up replaces the
    // earlier row instead of adding one.
    try {
        _database->upsertAiChatSessionRecord(
            AiChatSessionRecordsCompanion::insert(session->id(), sessionJson(*session), others));
    } catch (const std::exception &e) {
        qCWarning(lcAi).noquote() << QStringLiteral("Failed to save AI chat session ") + session->id() +
                                         QStringLiteral(": ") + QString::fromUtf8(e.what());
        return DatabaseError::writeFailureOf(e);
    }
    return std::nullopt;
}

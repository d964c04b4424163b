#include "services/ai_chat_service.h"

#include "core/utils/clock.h"
#include "core/utils/log_categories.h"
#include "services/ai_stored_failure.h"
#include "services/ai_stream.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QLockFile>
#include <QSaveFile>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace {

using ChatJson = nlohmann::ordered_json;

const QString kChatNewSessionTitle = QStringLiteral("New Chat");
// Local time without a zone suffix.
const QString kChatUpdatedAtFormat = QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz");

QString chatJsonString(const ChatJson &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        throw std::runtime_error(std::string("missing or invalid key \"") + key + "\"");
    return QString::fromStdString(it->get<std::string>());
}

AIChatSession chatSessionFromJson(const ChatJson &item)
{
    if (!item.is_object())
        throw std::runtime_error("a session is not an object");
    AIChatSession session;
    session.id = chatJsonString(item, "id");
    session.title = chatJsonString(item, "title");
    const auto messages = item.find("messages");
    if (messages == item.end() || !messages->is_array())
        throw std::runtime_error("missing or invalid key \"messages\"");
    for (const ChatJson &m : *messages) {
        if (!m.is_object())
            throw std::runtime_error("a message is not an object");
        const auto isUser = m.find("isUser");
        if (isUser == m.end() || !isUser->is_boolean())
            throw std::runtime_error("missing or invalid key \"isUser\"");
        std::optional<QString> error;
        if (const auto failure = m.find("error"); failure != m.end() && failure->is_string())
            error = QString::fromStdString(failure->get<std::string>());
        // An answer kept before errors had a key of their own gives its
        // error up here.
        session.messages.append(
            AiStoredFailure::fromLibraryAnswer(ChatMessage{isUser->get<bool>(), chatJsonString(m, "content"), error}));
    }
    const QString updatedAt = chatJsonString(item, "updatedAt");
    session.updatedAt = QDateTime::fromString(updatedAt, Qt::ISODateWithMs);
    if (!session.updatedAt.isValid())
        throw std::runtime_error("invalid \"updatedAt\": " + updatedAt.toStdString());
    return session;
}

ChatJson chatSessionToJson(const AIChatSession &session)
{
    ChatJson messages = ChatJson::array();
    for (const ChatMessage &message : session.messages) {
        ChatJson json{{"isUser", message.isUser}, {"content", message.content.toStdString()}};
        // Only a failed answer has the key; readers of the two keys above
        // still read the file.
        if (message.error)
            json["error"] = message.error->toStdString();
        messages.push_back(json);
    }
    return ChatJson{{"id", session.id.toStdString()},
                    {"title", session.title.toStdString()},
                    {"messages", messages},
                    {"updatedAt", session.updatedAt.toLocalTime().toString(kChatUpdatedAtFormat).toStdString()}};
}

} // namespace

QList<ChatMessage> AIChatSession::asHistory(const QList<ChatMessage> &turns)
{
    QList<ChatMessage> history;
    for (const ChatMessage &turn : turns)
        if (!turn.content.trimmed().isEmpty())
            history << ChatMessage{turn.isUser, turn.content};
    return history;
}

AIChatSession AIChatSession::copyWith(const std::optional<QString> &newTitle,
                                      const std::optional<QList<ChatMessage>> &newMessages,
                                      const QDateTime &newUpdatedAt) const
{
    return AIChatSession{id, newTitle.value_or(title), newMessages.value_or(messages), newUpdatedAt};
}

AIChatService::AIChatService(QString documentsFolder, QString userId, const Clock *clock, TimerSource *timers,
                             QObject *parent)
    : QObject(parent)
    , _documentsFolder(std::move(documentsFolder))
    , _clock(clock)
    , _timers(timers)
    , _userId(userId.isEmpty() ? QStringLiteral("guest") : std::move(userId))
{
    if (!_clock) {
        _ownClock = std::make_unique<SystemClock>();
        _clock = _ownClock.get();
    }
    if (!_timers) {
        _ownTimers = std::make_unique<SystemTimerSource>();
        _timers = _ownTimers.get();
    }
}

AIChatService::~AIChatService()
{
    // A held-back write of a streamed answer must not be lost.
    flushPendingWrite();
}

QString AIChatService::sessionsFileName(const QString &userId)
{
    static const QRegularExpression unsafe(QStringLiteral("[^a-zA-Z0-9_]"));
    QString safe = userId;
    safe.replace(unsafe, QStringLiteral("_"));
    return QStringLiteral("ai_chat_sessions_") + safe + QStringLiteral(".json");
}

QString AIChatService::sessionsFilePath(const QString &userId) const
{
    return QDir(_documentsFolder).filePath(sessionsFileName(userId));
}

QString AIChatService::titleFor(const QString &text)
{
    if (text.size() <= kTitleLength)
        return text;
    return cutAtCodePoint(text, kTitleLength) + QStringLiteral("...");
}

QDateTime AIChatService::_now() const
{
    return _clock->now().toLocalTime();
}

QString AIChatService::_nextSessionId() const
{
    // Two sessions made within one millisecond must not share an id.
    qint64 id = _clock->now().toMSecsSinceEpoch();
    while (_indexOf(QString::number(id)) >= 0)
        ++id;
    return QString::number(id);
}

int AIChatService::_indexOf(const QString &id) const
{
    for (int i = 0; i < _sessions.size(); ++i) {
        if (_sessions[i].id == id)
            return i;
    }
    return -1;
}

std::optional<AIChatSession> AIChatService::currentSession() const
{
    if (!_currentSessionId)
        return std::nullopt;
    const int index = _indexOf(*_currentSessionId);
    if (index >= 0)
        return _sessions[index];
    if (_sessions.isEmpty())
        return std::nullopt;
    return _sessions.first();
}

std::optional<AIChatSession> AIChatService::session(const QString &id) const
{
    const int index = _indexOf(id);
    return index >= 0 ? std::optional<AIChatSession>(_sessions[index]) : std::nullopt;
}

std::optional<QList<AIChatSession>> AIChatService::_readStored() const
{
    QFile file(sessionsFilePath(_userId));
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(file.errorString().toStdString());
    const QByteArray bytes = file.readAll();
    const ChatJson json = ChatJson::parse(bytes.constData(), bytes.constData() + bytes.size());
    if (!json.is_array())
        throw std::runtime_error("the file is not a JSON list");
    QList<AIChatSession> stored;
    for (const ChatJson &item : json)
        stored.append(chatSessionFromJson(item));
    return stored;
}

QCoro::Task<> AIChatService::loadSessions()
{
    if (_loaded)
        co_return;
    _fileUndecodable = false;
    _stored.clear();
    try {
        if (std::optional<QList<AIChatSession>> loaded = _readStored()) {
            std::stable_sort(loaded->begin(), loaded->end(), [](const AIChatSession &a, const AIChatSession &b) {
                return a.updatedAt > b.updatedAt;
            });
            _sessions = *loaded;
            for (const AIChatSession &session : std::as_const(_sessions))
                _stored.insert(session.id, session);
        }
    } catch (const std::exception &e) {
        _fileUndecodable = true;
        qCWarning(lcAi).noquote() << QStringLiteral("Error loading AI chat sessions: ") + QString::fromUtf8(e.what());
    }
    if (!_sessions.isEmpty() && _sessions.first().title == kChatNewSessionTitle && _sessions.first().messages.isEmpty())
        _currentSessionId = _sessions.first().id;
    else
        co_await createNewSession();
    _loaded = true;
    emit changed();
}

QCoro::Task<AIChatSession> AIChatService::createNewSession()
{
    const AIChatSession session{_nextSessionId(), kChatNewSessionTitle, {}, _now()};
    _sessions.prepend(session);
    _currentSessionId = session.id;
    _write();
    emit changed();
    co_return session;
}

QCoro::Task<> AIChatService::selectSession(const QString &id)
{
    const int index = _indexOf(id);
    if (index < 0)
        co_return;
    _currentSessionId = id;
    const AIChatSession chosen = _sessions.takeAt(index).copyWith(std::nullopt, std::nullopt, _now());
    _sessions.prepend(chosen);
    _write();
    emit changed();
}

QCoro::Task<> AIChatService::deleteSession(const QString &id)
{
    const bool wasCurrent = _currentSessionId == id;
    _sessions.erase(std::remove_if(_sessions.begin(), _sessions.end(),
                                   [&id](const AIChatSession &session) { return session.id == id; }),
                    _sessions.end());
    if (wasCurrent) {
        if (_sessions.isEmpty())
            _currentSessionId.reset();
        else
            _currentSessionId = _sessions.first().id;
    }
    if (_sessions.isEmpty()) {
        co_await createNewSession();
        co_return;
    }
    _write();
    emit changed();
}

QCoro::Task<> AIChatService::addMessageToCurrentSession(const ChatMessage &message)
{
    const std::optional<AIChatSession> current = currentSession();
    if (current)
        addMessageToSession(current->id, message);
    co_return;
}

bool AIChatService::addMessageToSession(const QString &sessionId, const ChatMessage &message)
{
    const int index = _indexOf(sessionId);
    if (index < 0)
        return false;
    const AIChatSession session = _sessions.takeAt(index);
    QList<ChatMessage> messages = session.messages;
    messages.append(message);
    QString title = session.title;
    if (title == kChatNewSessionTitle && message.isUser)
        title = titleFor(message.content);
    _sessions.prepend(session.copyWith(title, messages, _now()));
    // A new question is told again when it cannot be kept.
    if (message.isUser)
        _toldWriteFailure = false;
    _write();
    emit changed();
    return true;
}

QCoro::Task<> AIChatService::updateLastMessageInCurrentSession(const QString &content)
{
    const std::optional<AIChatSession> current = currentSession();
    if (current)
        updateLastMessageInSession(current->id, content, false);
    co_return;
}

bool AIChatService::updateLastMessageInSession(const QString &sessionId, const QString &content, bool coalesceWrite,
                                               const std::optional<QString> &error)
{
    const int index = _indexOf(sessionId);
    if (index < 0 || _sessions[index].messages.isEmpty())
        return false;
    QList<ChatMessage> messages = _sessions[index].messages;
    messages.last() = ChatMessage{messages.last().isUser, content, error};
    _sessions[index] = _sessions[index].copyWith(std::nullopt, messages, _now());
    if (!coalesceWrite) {
        _write();
    } else if (!_pendingWrite || !_pendingWrite->isActive()) {
        const QDateTime now = _clock->now();
        const qint64 sinceLast = _lastWrite.isValid() ? _lastWrite.msecsTo(now) : kStreamWriteInterval.count();
        if (sinceLast >= kStreamWriteInterval.count()) {
            _write();
        } else {
            _pendingWrite = _timers->startSingleShot(std::chrono::milliseconds(kStreamWriteInterval.count() - sinceLast),
                                                     [this] {
                                                         if (_write())
                                                             emit changed();
                                                     });
        }
    }
    emit changed();
    return true;
}

void AIChatService::flushPendingWrite()
{
    if (_pendingWrite && _pendingWrite->isActive() && _write())
        emit changed();
}

void AIChatService::_keepCorruptFileAside()
{
    const QString path = sessionsFilePath(_userId);
    _fileUndecodable = false;
    if (!QFileInfo::exists(path))
        return;
    const QString aside = path + QStringLiteral(".corrupt-") + _now().toString(QStringLiteral("yyyyMMddHHmmss"));
    if (QFile::exists(aside))
        QFile::remove(aside);
    if (QFile::rename(path, aside)) {
        qCWarning(lcAi).noquote() << QStringLiteral("Kept the undecodable AI chat sessions file as ") + aside;
    } else {
        // Writing over it would lose the conversations; keep it and skip.
        _fileUndecodable = true;
        throw std::runtime_error("could not move the undecodable file aside to " + aside.toStdString());
    }
}

namespace {

bool chatTurnsEqual(const AIChatSession &a, const AIChatSession &b)
{
    return a.title == b.title && a.messages == b.messages;
}

bool chatTurnsExtend(const QList<ChatMessage> &longer, const QList<ChatMessage> &shorter)
{
    return longer.size() >= shorter.size() && std::equal(shorter.begin(), shorter.end(), longer.begin());
}

} // namespace

// Three versions of a session meet here: this window's, the file's and the
// one both last agreed on (_stored). The side that changed the turns wins
// (a selection alone changes only the time, which takes the later of both);
// when both changed them, a conversation that only grew on one side takes the
// longer one, and two that went apart are both kept, the file's under a new
// id, so no turn is lost and an answer still streams into this window's id.
// A session in the file that this window never saw was added by another
// window; one this window saw and no longer has, it deleted. A session from
// the file whose turns another one already holds whole is not taken in, so
// two windows going on in one session do not pile up copies.
bool AIChatService::_mergeWithStored(const QList<AIChatSession> &stored)
{
    QHash<QString, AIChatSession> storedById;
    for (const AIChatSession &session : stored)
        storedById.insert(session.id, session);

    QList<AIChatSession> merged;
    QList<AIChatSession> added;
    for (const AIChatSession &ours : std::as_const(_sessions)) {
        const auto base = _stored.constFind(ours.id);
        const bool known = base != _stored.constEnd();
        const auto theirs = storedById.constFind(ours.id);
        if (theirs == storedById.constEnd()) {
            // Deleted elsewhere: gone here too, unless its turns changed here.
            if (!known || !chatTurnsEqual(ours, *base))
                merged.append(ours);
            continue;
        }
        const bool oursChanged = !known || !chatTurnsEqual(ours, *base);
        const bool theirsChanged = !known || !chatTurnsEqual(*theirs, *base);
        AIChatSession kept = ours;
        if (!theirsChanged || chatTurnsEqual(ours, *theirs) || chatTurnsExtend(ours.messages, theirs->messages)) {
            kept = ours;
        } else if (!oursChanged || chatTurnsExtend(theirs->messages, ours.messages)) {
            kept = *theirs;
        } else {
            added.append(*theirs);
            added.last().id.clear();
        }
        kept.updatedAt = std::max(ours.updatedAt, theirs->updatedAt);
        merged.append(kept);
    }
    for (const AIChatSession &theirs : stored) {
        if (!_stored.contains(theirs.id) && _indexOf(theirs.id) < 0)
            added.append(theirs);
    }
    std::stable_sort(added.begin(), added.end(), [](const AIChatSession &x, const AIChatSession &y) {
        return x.messages.size() > y.messages.size();
    });
    for (AIChatSession session : std::as_const(added)) {
        const bool held = !session.messages.isEmpty()
            && std::any_of(merged.begin(), merged.end(), [&](const AIChatSession &other) {
                   return chatTurnsExtend(other.messages, session.messages);
               });
        if (held)
            continue;
        if (session.id.isEmpty()) {
            qint64 id = _clock->now().toMSecsSinceEpoch();
            const auto taken = [&](const QString &candidate) {
                return storedById.contains(candidate)
                    || std::any_of(merged.begin(), merged.end(),
                                   [&](const AIChatSession &s) { return s.id == candidate; });
            };
            while (taken(QString::number(id)))
                ++id;
            session.id = QString::number(id);
        }
        // Newest first, as the file lists them.
        const auto at = std::find_if(merged.begin(), merged.end(),
                                     [&](const AIChatSession &s) { return s.updatedAt < session.updatedAt; });
        merged.insert(at, session);
    }

    if (merged == _sessions)
        return false;
    _sessions = merged;
    if (_sessions.isEmpty())
        _sessions.append(AIChatSession{_nextSessionId(), kChatNewSessionTitle, {}, _now()});
    if (_currentSessionId && _indexOf(*_currentSessionId) < 0)
        _currentSessionId = _sessions.first().id;
    return true;
}

bool AIChatService::_write()
{
    if (_pendingWrite) {
        _pendingWrite->cancel();
        _pendingWrite.reset();
    }
    _lastWrite = _clock->now();
    bool merged = false;
    try {
        QDir().mkpath(_documentsFolder);
        // The merge and the write are one step for other processes too: a
        // session another process writes between them would be lost.
        QLockFile lock(sessionsFilePath(_userId) + QStringLiteral(".lock"));
        lock.setStaleLockTime(30000);
        // lock() waits out a live holder; it fails only when the lock file
        // cannot be made.
        if (!lock.lock())
            throw std::runtime_error(lock.error() == QLockFile::PermissionError
                                         ? "no permission to create the sessions file's lock"
                                         : "the sessions file's lock could not be created");
        if (!_fileUndecodable) {
            try {
                if (const std::optional<QList<AIChatSession>> stored = _readStored())
                    merged = _mergeWithStored(*stored);
            } catch (const std::exception &e) {
                // Another window's file went bad since: keep it aside, as on loading.
                qCWarning(lcAi).noquote() << QStringLiteral("Error loading AI chat sessions: ")
                        + QString::fromUtf8(e.what());
                _fileUndecodable = true;
            }
        }
        if (_fileUndecodable)
            _keepCorruptFileAside();
        ChatJson json = ChatJson::array();
        for (const AIChatSession &session : std::as_const(_sessions))
            json.push_back(chatSessionToJson(session));
        const std::string bytes = json.dump();
        QSaveFile file(sessionsFilePath(_userId));
        // Unbuffered: a short write (a full disk) shows in write()'s count
        // here; through the buffer it could pass unnoticed into commit().
        if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            throw std::runtime_error(file.errorString().toStdString());
        if (file.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()))
            throw std::runtime_error(file.errorString().toStdString());
        if (!file.commit())
            throw std::runtime_error(file.errorString().toStdString());
        _stored.clear();
        for (const AIChatSession &session : std::as_const(_sessions))
            _stored.insert(session.id, session);
        _toldWriteFailure = false;
    } catch (const std::exception &e) {
        qCWarning(lcAi).noquote() << QStringLiteral("Error saving AI chat sessions: ") + QString::fromUtf8(e.what());
        if (!_toldWriteFailure) {
            _toldWriteFailure = true;
            emit saveFailed(WriteFailure::fromException(e, sessionsFilePath(_userId)));
        }
    }
    return merged;
}

// The effective id is the user id when one is given, else the previous id.
// A file named after the previous id moves to the user id's name when the
// previous id is not "guest", a user id is given and its file is absent (the
// e-mail named the file in older versions); a failure is logged and the
// switch goes on.
QCoro::Task<> AIChatService::reloadSessionsForUser(const QString &previousId, const std::optional<QString> &userId)
{
    const bool hasUserId = userId && !userId->isEmpty();
    const QString effective = hasUserId ? *userId : previousId;
    emit userSwitching();
    flushPendingWrite();
    if (previousId != QLatin1String("guest") && hasUserId) {
        const QString from = sessionsFilePath(previousId);
        const QString to = sessionsFilePath(*userId);
        if (from != to && QFileInfo::exists(from) && !QFileInfo::exists(to)) {
            QFile source(from);
            if (!source.rename(to))
                qCWarning(lcAi).noquote() << QStringLiteral("Failed to migrate chat sessions file: ") + source.errorString();
        }
    }
    _userId = effective;
    _loaded = false;
    _sessions.clear();
    _currentSessionId.reset();
    _fileUndecodable = false;
    _stored.clear();
    emit changed();
    co_await loadSessions();
}

/*
 * Runs AI answer streams and gathers their pieces into a state per user and title. Stream signals
 * change the state first and then raise that key's notifier, so a listener reads the new state
 * through stateOf. start replaces whatever ran under the key, and an ended stream is forgotten
 * while its state stays. Streams and notifiers are children of the cache.
 */
#include "features/book_mentions/book_mention_generation_cache.h"

#include "services/ai_stream.h"

BookMentionGenerationCache::~BookMentionGenerationCache()
{
    // Disconnected before the cancel, so a signal sent by cancelling cannot reach a cache that is
    // being destroyed. The streams themselves are deleted as its children.
    for (const QPointer<AiStream> &stream : std::as_const(_streams)) {
        if (stream) {
            stream->disconnect(this);
            stream->cancel();
        }
    }
}

QString BookMentionGenerationCache::keyFor(const QString &userId, const QString &titleKey)
{
    return userId + QStringLiteral("::") + titleKey;
}

BookMentionGenerationNotifier *BookMentionGenerationCache::notifierFor(const QString &userId, const QString &titleKey)
{
    const QString key = keyFor(userId, titleKey);
    // A reference into the hash, so the new notifier is stored by the assignment. Later calls for
    // the key return the same object, which lets listeners stay connected across several starts.
    BookMentionGenerationNotifier *&notifier = _notifiers[key];
    if (!notifier)
        notifier = new BookMentionGenerationNotifier(this);
    return notifier;
}

std::optional<BookMentionGenerationState> BookMentionGenerationCache::stateOf(const QString &userId,
                                                                              const QString &titleKey) const
{
    const auto it = _states.constFind(keyFor(userId, titleKey));
    if (it == _states.constEnd())
        return std::nullopt;
    return *it;
}

bool BookMentionGenerationCache::isGenerating(const QString &userId, const QString &titleKey) const
{
    const std::optional<BookMentionGenerationState> state = stateOf(userId, titleKey);
    return state && state->isGenerating;
}

void BookMentionGenerationCache::_raise(const QString &key)
{
    BookMentionGenerationNotifier *&notifier = _notifiers[key];
    if (!notifier)
        notifier = new BookMentionGenerationNotifier(this);
    notifier->raise();
}

void BookMentionGenerationCache::_forget(const QString &key, AiStream *stream)
{
    // The key may already hold a newer stream, which must stay. Deletion is deferred because this
    // runs inside a signal of the stream being dropped.
    if (_streams.value(key) == stream)
        _streams.remove(key);
    stream->disconnect(this);
    stream->deleteLater();
}

void BookMentionGenerationCache::start(std::function<void(const QString &)> onComplete, AiStream *stream,
                                       const QString &titleKey, const QString &userId)
{
    const QString key = keyFor(userId, titleKey);
    // The old stream is stopped even when no new one was given.
    if (QPointer<AiStream> old = _streams.take(key)) {
        // Silence it first: no piece of the old answer may land in the new one.
        old->disconnect(this);
        old->cancel();
        old->deleteLater();
    }
    if (!stream) {
        // Nothing will ever end this state: show it as failed at once.
        _states.insert(key, BookMentionGenerationState{false, QString(), QStringLiteral("No AI service is available.")});
        _raise(key);
        return;
    }
    // The fresh state clears the previous answer and error, and is announced before any piece can
    // arrive.
    _states.insert(key, BookMentionGenerationState{true, QString(), std::nullopt});
    _raise(key);
    stream->setParent(this);
    _streams.insert(key, stream);

    // Shared by the calls of the chunk handler and new for each start. With a queue message
    // showing, the pieces "Du" and "ne" give "Du" and then "Dune".
    auto receivedAny = std::make_shared<bool>(false);
    connect(stream, &AiStream::chunk, this, [this, key, receivedAny](const QString &piece) {
        BookMentionGenerationState &state = _states[key];
        if (!*receivedAny) {
            *receivedAny = true;
            state.text.clear(); // drops a queue message
        }
        state.text += piece;
        _raise(key);
    });
    // The text received before the failure stays in the state beside the error.
    connect(stream, &AiStream::failed, this, [this, key, stream](const AiError &error) {
        BookMentionGenerationState &state = _states[key];
        state.error = error.text;
        state.isGenerating = false;
        _forget(key, stream);
        _raise(key);
    });
    connect(stream, &AiStream::finished, this, [this, key, stream, onComplete = std::move(onComplete)]() {
        BookMentionGenerationState &state = _states[key];
        state.isGenerating = false;
        // Copied before listeners run, since one of them may start the key again and reset the
        // state. onComplete comes last, when the key is no longer generating.
        const QString text = state.text;
        _forget(key, stream);
        _raise(key);
        if (onComplete && !text.trimmed().isEmpty())
            onComplete(text);
    });
    // Started after the connections are made, so signals sent during start are not lost.
    stream->start();
}

void BookMentionGenerationCache::setQueueMessage(const QString &userId, const QString &titleKey,
                                                 const QString &message)
{
    const QString key = keyFor(userId, titleKey);
    const auto it = _states.find(key);
    // A message for a key that was never started is dropped rather than creating a state for it.
    if (it == _states.end())
        return;
    it->text = message;
    _raise(key);
}

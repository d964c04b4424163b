#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class AiStream;

// The running or last AI recommendation for one mentioned title.
struct BookMentionGenerationState
{
    bool isGenerating = false;
    // The answer so far, or a queue message before its first piece.
    QString text;
    std::optional<QString> error;

    bool operator==(const BookMentionGenerationState &) const = default;
};

// Tells the listeners of one title that its generation state moved on.
class BookMentionGenerationNotifier : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    int value() const { return _value; }
    void raise()
    {
        ++_value;
        emit changed();
    }

signals:
    void changed();

private:
    int _value = 0;
};

// Recommendation streams per "<userId>::<titleKey>", kept by the window so an
// answer goes on when the sheet that asked for it closes, and is shown again
// when the sheet reopens. A key's state stays after its stream ends until
// the next start for that key.
class BookMentionGenerationCache : public QObject
{
    Q_OBJECT
public:
    explicit BookMentionGenerationCache(QObject *parent = nullptr) : QObject(parent) {}
    ~BookMentionGenerationCache() override;

    static QString keyFor(const QString &userId, const QString &titleKey);

    // Created on first use.
    BookMentionGenerationNotifier *notifierFor(const QString &userId, const QString &titleKey);
    std::optional<BookMentionGenerationState> stateOf(const QString &userId, const QString &titleKey) const;
    bool isGenerating(const QString &userId, const QString &titleKey) const;

    // Takes the stream (not started yet) and runs it under the key, after
    // cancelling one still running there. onComplete gets the answer when
    // the stream finishes with more than white space.
    void start(std::function<void(const QString &)> onComplete, AiStream *stream, const QString &titleKey,
               const QString &userId);
    // Shown in place of the answer until its first piece arrives.
    void setQueueMessage(const QString &userId, const QString &titleKey, const QString &message);

private:
    void _raise(const QString &key);
    void _forget(const QString &key, AiStream *stream);

    QHash<QString, BookMentionGenerationState> _states;
    QHash<QString, BookMentionGenerationNotifier *> _notifiers;
    QHash<QString, QPointer<AiStream>> _streams;
};

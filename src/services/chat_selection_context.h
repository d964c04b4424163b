#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// What a chat screen quotes when the person asks about text selected inside
// the conversation: the selection itself (the target) and, when a message
// holds it, that message's text with the selection marked "<target>" (the
// context).
struct ChatSelectionContext
{
    std::optional<QString> context;
    std::optional<QString> target;

    bool operator==(const ChatSelectionContext &) const = default;

    // Searches the messages' visible texts from the oldest; the first that
    // contains the trimmed selection gives the context. A blank or missing
    // selection gives neither.
    static ChatSelectionContext find(const std::optional<QString> &selection, const QStringList &visibleTexts);
    // The part a question quotes: the context when one was found and the
    // context-aware switch is on, else the target ("" without one).
    QString quotedPart(bool contextAware) const;

    // A user turn as shown: the question of the quoted form, else the text; trimmed.
    static QString visibleUserText(const QString &text);
    // An answer as shown: without its thinking sections, trimmed.
    static QString visibleAnswerText(const QString &text);
};

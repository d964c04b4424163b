#pragma once

#include <QString>

#include <optional>

// A chat turn that quotes the reader's selection before the question:
//
//   Selected Context:
//   """
//   <context>
//   """
//
//   <question>
//
// The chat screens send a question with its selection in this form; the
// conversation views show only the question again.
struct SelectedContextMessage
{
    QString context;
    QString question;

    bool operator==(const SelectedContextMessage &) const = default;

    // The turn's text for a context and a question, as sent.
    static QString compose(const QString &context, const QString &question);
    // The context (the shortest that fits) and the trimmed question of a
    // turn in this form (outer white space ignored); none for any other text.
    static std::optional<SelectedContextMessage> parse(const QString &text);
    // The context with the target (trimmed) marked "<target>"…"</target>":
    // unchanged when it already holds a mark; else its first occurrence is
    // marked; else the marked target, a blank line and the context. A blank
    // context gives the marked target alone, a blank target the context.
    static QString markTarget(const QString &target, const QString &context);
};

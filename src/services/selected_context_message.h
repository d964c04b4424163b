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
};

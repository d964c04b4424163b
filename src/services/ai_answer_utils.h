#pragma once

#include <QString>

#include <optional>
#include <utility>

// Turning an AI answer into what the screens show, store and copy. An answer
// may carry the model's reasoning in "<think>" … "</think>" sections (also
// spelled "thinking", with attributes; unclosed while still streaming), the
// markup the prompt templates asked for ("<target>", context tags), and for
// book recommendations a leading {"score": N}. All pure functions.

// A recommendation's score (none when absent or unreadable) and its text.
struct ParsedBookRecommendation
{
    std::optional<int> score;
    QString text;

    bool operator==(const ParsedBookRecommendation &) const = default;
};

// (visible answer, thinking text).
std::pair<QString, QString> extractThinkingContent(const QString &text);
// The text without thinking sections, trimmed.
QString stripAiResponseThinkingTags(const QString &text);
// Also without the template tags (their content stays), trimmed.
QString stripAiResponseTemplateTags(const QString &text);
// As displayed: thinking removed, the target in bold, template tags removed.
QString sanitizeAiResponse(const QString &text);
ParsedBookRecommendation parseBookRecommendation(const QString &text);

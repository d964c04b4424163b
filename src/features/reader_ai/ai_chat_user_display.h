#pragma once

#include <QString>

#include <optional>

// What a chat screen shows for one user turn: the quoted passage (its
// selection marked "<target>"…"</target>"), if any, above the question.
struct AIChatUserDisplay
{
    std::optional<QString> quoteContext;
    QString question;

    bool operator==(const AIChatUserDisplay &) const = default;
};

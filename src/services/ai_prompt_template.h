#pragma once

#include <QString>

// One AI prompt of the reader's prompt list (a built-in or the user's own).
struct AIPromptTemplate
{
    QString id;
    QString name;
    QString icon = QStringLiteral("chat");
    QString color = QStringLiteral("blue");
    bool enabled = true;
    QString category = QStringLiteral("reading");

    bool operator==(const AIPromptTemplate &) const = default;
};

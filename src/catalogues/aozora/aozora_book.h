#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// One work of the Aozora Bunko catalogue, gathered from its rows (one row per
// author). Missing texts are empty; missing sizes are none.
struct AozoraBook
{
    QString workId;
    QString title;
    QString subtitle;
    QStringList authors; // family name + given name, in row order
    QString releaseDate;
    QString htmlFileUrl;
    std::optional<qint64> htmlFileSize;
    std::optional<qint64> contentCharacterCount;

    // "Unknown author" without authors, else the names joined by " / ".
    QString authorLabel() const;

    bool operator==(const AozoraBook &) const = default;
};

#pragma once

#include <QHashFunctions>
#include <QString>

#include <optional>

// A book's transient state ("idle", "opening", "syncing", "synced",
// "failed") with the error text that goes with it.
struct BookSyncStatusSnapshot
{
    QString state = QStringLiteral("idle");
    std::optional<QString> error;

    bool operator==(const BookSyncStatusSnapshot &) const = default;
};

inline size_t qHash(const BookSyncStatusSnapshot &snapshot, size_t seed = 0)
{
    return qHashMulti(seed, snapshot.state, snapshot.error.value_or(QString()), snapshot.error.has_value());
}

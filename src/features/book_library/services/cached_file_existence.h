#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>

#include <optional>

class Clock;

// Remembered answers to "does this book file exist?", so that filtering and
// painting the library never touch the disk. An answer counts for 5 minutes;
// after that, and for a path never checked, there is no answer. The window
// keeps one; whoever checks a file on disk records the result here.
class CachedFileExistence
{
public:
    static constexpr qint64 kFreshSeconds = 5 * 60;

    explicit CachedFileExistence(const Clock &clock);

    // The remembered answer when it is fresh; never touches the disk.
    std::optional<bool> cachedExists(const QString &path) const;
    void remember(const QString &path, bool exists);
    void forget(const QString &path);

private:
    struct Entry
    {
        bool exists = false;
        QDateTime checkedAt;
    };

    const Clock &_clock;
    QHash<QString, Entry> _entries;
};

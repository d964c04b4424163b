#pragma once

#include <QLockFile>
#include <QString>

#include <memory>

// The lock an open reading session holds for its whole life: a lock file
// named by the session's uuid. Reading-session rows carry no owner window,
// so start-up recovery finishes only the sessions whose lock it can take:
// a session of a live window (in this process or another) is held, the lock
// of a process that died is stale and taken over.
class ReadingSessionLock
{
public:
    // Takes the session's lock; none when another holder has it or the
    // folder cannot be written.
    static std::unique_ptr<ReadingSessionLock> tryTake(const QString &folder, const QString &sessionUuid);
    // The lock file of a session.
    static QString lockPath(const QString &folder, const QString &sessionUuid);

    ~ReadingSessionLock(); // releases and removes the lock file

private:
    explicit ReadingSessionLock(const QString &path);
    QLockFile _file;
};

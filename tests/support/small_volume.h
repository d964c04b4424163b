#pragma once

#include <QString>
#include <QTemporaryDir>

// A small file system of the test's own, for writes that fail the way a
// real disk makes them fail: a tmpfs of a few megabytes that can be filled
// to the last byte (ENOSPC, SQLITE_FULL) and covered with a read-only view
// of itself (EROFS, which root cannot write either).
//
// Mounting needs a mount namespace of the process's own. A program that
// uses SmallVolume enters one before any thread starts, with
// QUORVEL_PRIVATE_MOUNTS() at namespace scope in one of its sources; as
// root that is a plain mount namespace, otherwise a user namespace as well.
// Where the kernel allows neither, available() is false and
// unavailableReason() says why (tests skip with it).
class SmallVolume
{
public:
    // Enters the private mount namespace; answers whether it worked. Runs
    // once, at start (see QUORVEL_PRIVATE_MOUNTS).
    static bool enterPrivateMounts();
    static bool available();
    static QString unavailableReason();

    // Mounts a tmpfs of about `bytes` at a new temporary folder.
    explicit SmallVolume(qint64 bytes = 24 * 1024 * 1024);
    ~SmallVolume();
    SmallVolume(const SmallVolume &) = delete;
    SmallVolume &operator=(const SmallVolume &) = delete;

    bool isMounted() const { return _mounted; }
    QString path() const { return _dir.path(); }

    // Writes a filler file until nothing more fits: the volume is full to
    // the last byte. Answers the bytes written.
    qint64 fill();
    // Removes the filler: the space is free again.
    void release();
    // Covers the volume with a read-only view of itself: files opened from
    // now on cannot be written (those already open can). Off again with
    // false.
    void setReadOnly(bool readOnly);
    bool isReadOnly() const { return _readOnly; }
    // Free bytes on the volume.
    qint64 freeBytes() const;

private:
    QTemporaryDir _dir;
    bool _mounted = false;
    bool _readOnly = false;
};

// Enters the private mount namespace before main() (and before any
// thread): at namespace scope in one source of the test program.
#define QUORVEL_PRIVATE_MOUNTS()                                                                                       \
    namespace {                                                                                                        \
    [[maybe_unused]] const bool quorvelPrivateMounts = SmallVolume::enterPrivateMounts();                              \
    }

#pragma once

#include "core/utils/write_failure.h"

#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class WindowSharedState;

// Typed key-value preferences shared by every window of the process.
//
// One INI file ("preferences.ini" in the config folder). QSettings keeps no
// types in INI files, so every value is written with a one-letter type tag
// ("b:", "i:", "d:", "s:", "l:"); a getter of another type answers nullopt
// (and logs), which is how a caller tells a missing key from a wrong one.
// QSettings objects on one file share their cache inside a process, so a
// write through one window's store is seen at once by the others; stores
// that share a WindowSharedState also hear of it (changedElsewhere). Every
// write re-reads the file first, so a write of another process is neither
// written over with a stale copy nor taken for "unchanged"; updateString() does a
// read-modify-write of one value under a lock that other processes honour.
//
// A write that does not reach the file (the folder is read-only, the disk is
// full) is answered false, and writeFailed() and lastWriteFailure() say why.
// The store then keeps the value the file holds, which is the value in
// force: QSettings keeps an unsaved value in the cache the process's stores
// share (and would write it later), so the value read before the write is
// put back there, and no other window ever reads the one that was lost.
class PreferencesStore : public QObject
{
    Q_OBJECT
public:
    // Opens the default file in PlatformFolders::configFolder().
    explicit PreferencesStore(QObject *parent = nullptr);
    // Opens the given INI file (tests).
    explicit PreferencesStore(const QString &filePath, QObject *parent = nullptr);
    ~PreferencesStore() override;

    QString filePath() const;

    // Announces this store's writes there and re-emits other stores' writes
    // of the same file as changedElsewhere(). Null detaches.
    void shareWith(WindowSharedState *state);

    std::optional<bool> getBool(const QString &key) const;
    std::optional<qint64> getInt(const QString &key) const;
    std::optional<double> getDouble(const QString &key) const;
    std::optional<QString> getString(const QString &key) const;
    std::optional<QStringList> getStringList(const QString &key) const;

    // Each write answers whether the file holds the value now (true also
    // when it held it already).
    bool setBool(const QString &key, bool value);
    bool setInt(const QString &key, qint64 value);
    bool setDouble(const QString &key, double value);
    bool setString(const QString &key, const QString &value);
    bool setStringList(const QString &key, const QStringList &value);

    bool contains(const QString &key) const;
    bool remove(const QString &key);
    QStringList keys() const;
    // Re-reads the file (writes of other processes) and flushes pending writes.
    void reload();

    // Replaces the string under key with what change makes of the current
    // one (nullopt: absent or not a string), read afresh from the file while
    // a lock keeps other processes' updates out; change answering nullopt
    // removes the key. Answers false when the value did not reach the file
    // (the lock could not be had, or the file could not be written).
    bool updateString(const QString &key,
                      const std::function<std::optional<QString>(const std::optional<QString> &)> &change);
    // The same for a string list (nullopt: absent or not a list).
    bool updateStringList(const QString &key,
                          const std::function<std::optional<QStringList>(const std::optional<QStringList> &)> &change);

    // Why the last write through this store did not reach the file; none
    // when it did.
    std::optional<WriteFailure> lastWriteFailure() const { return _lastWriteFailure; }
    // How many writes through this store have failed: a caller that makes
    // several writes for one change compares it before and after.
    quint64 writeFailureCount() const { return _writeFailureCount; }

signals:
    // A write through this store.
    void changed(const QString &key);
    // A write through this store did not reach the file; the store holds
    // the value in force again.
    void writeFailed(const QString &key, const WriteFailure &failure);
    // A write of the same file through another store of the process.
    void changedElsewhere(const QString &key);

private:
    std::optional<QString> _raw(const QString &key, QChar tag) const;
    bool _update(const QString &key, QChar tag,
                 const std::function<std::optional<QString>(const std::optional<QString> &)> &change);
    bool _write(const QString &key, QChar tag, const QString &payload);
    // Runs change on the file's values under the lock and writes what it
    // changed (change answers whether it did); puts the value of key back
    // when the file could not be written. Announces a change that was
    // written, reports one that was not.
    bool _commit(const QString &key, const std::function<bool(QSettings &)> &change);
    void _fail(const QString &key, const WriteFailure &failure);

    void _announce(const QString &key);

    std::unique_ptr<QSettings> _settings;
    QPointer<WindowSharedState> _shared;
    QMetaObject::Connection _sharedConnection;
    std::optional<WriteFailure> _lastWriteFailure;
    quint64 _writeFailureCount = 0;
};

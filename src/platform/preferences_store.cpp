#include "platform/preferences_store.h"

#include "core/utils/log_categories.h"
#include "platform/platform_folders.h"
#include "platform/window_shared_state.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QThread>

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// QSettings re-reads the file in sync() only when its size or modification
// time (in milliseconds) differs from the version it read last; a version
// another process wrote in the same millisecond with the same size would be
// taken for the cached one, and written over. Every writer therefore writes
// under one lock and leaves a millisecond between versions. Answers why the
// lock could not be had, or nothing.
std::optional<QString> lockForWrite(const QString &fileName, QLockFile &lock)
{
    QDir().mkpath(QFileInfo(fileName).absolutePath());
    lock.setStaleLockTime(30000);
    // lock() waits out a live holder and takes over a stale one; it fails
    // only when the lock file cannot be made (a read-only folder, a full
    // disk).
    if (!lock.lock()) {
        const QString reason = lock.error() == QLockFile::PermissionError
                                   ? QStringLiteral("no permission to create the lock file beside %1")
                                   : QStringLiteral("the lock file beside %1 could not be created");
        return reason.arg(fileName);
    }
    const QFileInfo file(fileName);
    if (file.exists()) {
        // A file stamped ahead of this clock (copied in, or the clock set
        // back) already differs from any stamp this write gives it.
        const QDateTime last = file.lastModified();
        if (last <= QDateTime::currentDateTime()) {
            while (QDateTime::currentDateTime() <= last.addMSecs(1))
                QThread::msleep(1);
        }
    }
    return std::nullopt;
}

} // namespace

PreferencesStore::PreferencesStore(QObject *parent)
    : PreferencesStore(PlatformFolders::configFolder() + QStringLiteral("/preferences.ini"), parent)
{
}

PreferencesStore::PreferencesStore(const QString &filePath, QObject *parent)
    : QObject(parent)
    , _settings(std::make_unique<QSettings>(filePath, QSettings::IniFormat))
{
}

PreferencesStore::~PreferencesStore()
{
    _settings->sync();
}

QString PreferencesStore::filePath() const
{
    return _settings->fileName();
}

std::optional<QString> PreferencesStore::_raw(const QString &key, QChar tag) const
{
    const QVariant value = _settings->value(key);
    if (!value.isValid())
        return std::nullopt;
    const QString text = value.toString();
    if (text.size() < 2 || text.at(1) != QLatin1Char(':')) {
        qCWarning(lcPlatform) << "PreferencesStore: unreadable value for" << key;
        return std::nullopt;
    }
    if (text.at(0) != tag) {
        qCWarning(lcPlatform) << "PreferencesStore: value of" << key << "has type" << text.at(0)
                              << "not" << tag;
        return std::nullopt;
    }
    return text.mid(2);
}

void PreferencesStore::shareWith(WindowSharedState *state)
{
    QObject::disconnect(_sharedConnection);
    _shared = state;
    if (!state)
        return;
    _sharedConnection = connect(state, &WindowSharedState::preferenceWritten, this,
                                [this](const QString &filePath, const QString &key, const QObject *writer) {
                                    if (writer != this && filePath == _settings->fileName())
                                        emit changedElsewhere(key);
                                },
                                // After the writer's call has returned, not inside it.
                                Qt::QueuedConnection);
}

void PreferencesStore::_announce(const QString &key)
{
    emit changed(key);
    if (_shared)
        _shared->announcePreferenceWrite(_settings->fileName(), key, this);
}

void PreferencesStore::_fail(const QString &key, const WriteFailure &failure)
{
    qCWarning(lcPlatform).noquote() << QStringLiteral("Failed to write preference %1: ").arg(key) + failure.detail;
    _lastWriteFailure = failure;
    ++_writeFailureCount;
    emit writeFailed(key, failure);
}

bool PreferencesStore::_commit(const QString &key, const std::function<bool(QSettings &)> &change)
{
    const QString fileName = _settings->fileName();
    bool changed = false;
    std::optional<WriteFailure> failure;
    {
        // Not QSettings' own lock file: sync() takes that one inside.
        QLockFile lock(fileName + QStringLiteral(".update.lock"));
        if (const std::optional<QString> refused = lockForWrite(fileName, lock)) {
            _fail(key, WriteFailure::probe(fileName, *refused));
            return false;
        }
        // A QSettings of this write's own: status() keeps the first error an
        // object met for good, so only a fresh one tells whether this write
        // failed. It shares the process's cache of the file, and making it
        // reads what another process wrote since.
        QSettings writer(fileName, QSettings::IniFormat);
        const QVariant before = writer.value(key);
        changed = change(writer);
        if (changed) {
            writer.sync();
            if (writer.status() != QSettings::NoError) {
                // The cache would hand the lost value to every store of the
                // process and write it with the next write that works: the
                // value the file holds goes back in its place.
                if (before.isValid())
                    writer.setValue(key, before);
                else
                    writer.remove(key);
                const QString status = writer.status() == QSettings::FormatError ? QStringLiteral("format error")
                                                                                   : QStringLiteral("access error");
                failure =
                    WriteFailure::probe(fileName, QStringLiteral("%1 could not be written (%2)").arg(fileName, status));
            }
        }
    }
    if (failure) {
        _fail(key, *failure);
        return false;
    }
    _lastWriteFailure.reset();
    if (changed)
        _announce(key);
    return true;
}

bool PreferencesStore::_write(const QString &key, QChar tag, const QString &payload)
{
    const QString text = QString(tag) + QLatin1Char(':') + payload;
    return _commit(key, [&](QSettings &settings) {
        if (settings.value(key).toString() == text)
            return false;
        settings.setValue(key, text);
        return true;
    });
}

bool PreferencesStore::updateString(
    const QString &key, const std::function<std::optional<QString>(const std::optional<QString> &)> &change)
{
    return _update(key, QLatin1Char('s'), change);
}

bool PreferencesStore::updateStringList(
    const QString &key, const std::function<std::optional<QStringList>(const std::optional<QStringList> &)> &change)
{
    return _update(key, QLatin1Char('l'), [&](const std::optional<QString> &payload) -> std::optional<QString> {
        std::optional<QStringList> current;
        if (payload) {
            const QJsonDocument doc = QJsonDocument::fromJson(payload->toUtf8());
            if (doc.isArray()) {
                current = QStringList();
                for (const auto &item : doc.array())
                    current->append(item.toString());
            }
        }
        const std::optional<QStringList> next = change(current);
        if (!next)
            return std::nullopt;
        if (next == current)
            return payload;
        return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(*next)).toJson(QJsonDocument::Compact));
    });
}

bool PreferencesStore::_update(const QString &key, QChar tag,
                               const std::function<std::optional<QString>(const std::optional<QString> &)> &change)
{
    return _commit(key, [&](QSettings &settings) {
        // settings shares the cache _raw reads.
        const std::optional<QString> current = settings.contains(key) ? _raw(key, tag) : std::nullopt;
        const std::optional<QString> next = change(current);
        if (next == current && (next || !settings.contains(key)))
            return false;
        if (next)
            settings.setValue(key, QString(tag) + QLatin1Char(':') + *next);
        else
            settings.remove(key);
        return true;
    });
}

std::optional<bool> PreferencesStore::getBool(const QString &key) const
{
    const auto raw = _raw(key, QLatin1Char('b'));
    if (!raw)
        return std::nullopt;
    return *raw == QLatin1String("true");
}

std::optional<qint64> PreferencesStore::getInt(const QString &key) const
{
    const auto raw = _raw(key, QLatin1Char('i'));
    if (!raw)
        return std::nullopt;
    bool ok = false;
    const qint64 value = raw->toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

std::optional<double> PreferencesStore::getDouble(const QString &key) const
{
    const auto raw = _raw(key, QLatin1Char('d'));
    if (!raw)
        return std::nullopt;
    bool ok = false;
    const double value = raw->toDouble(&ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

std::optional<QString> PreferencesStore::getString(const QString &key) const
{
    return _raw(key, QLatin1Char('s'));
}

std::optional<QStringList> PreferencesStore::getStringList(const QString &key) const
{
    const auto raw = _raw(key, QLatin1Char('l'));
    if (!raw)
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(raw->toUtf8());
    if (!doc.isArray())
        return std::nullopt;
    QStringList list;
    for (const auto &item : doc.array())
        list.append(item.toString());
    return list;
}

bool PreferencesStore::setBool(const QString &key, bool value)
{
    return _write(key, QLatin1Char('b'), value ? QStringLiteral("true") : QStringLiteral("false"));
}

bool PreferencesStore::setInt(const QString &key, qint64 value)
{
    return _write(key, QLatin1Char('i'), QString::number(value));
}

bool PreferencesStore::setDouble(const QString &key, double value)
{
    return _write(key, QLatin1Char('d'), QString::number(value, 'g', 17));
}

bool PreferencesStore::setString(const QString &key, const QString &value)
{
    return _write(key, QLatin1Char('s'), value);
}

bool PreferencesStore::setStringList(const QString &key, const QStringList &value)
{
    return _write(key, QLatin1Char('l'),
           QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(value)).toJson(QJsonDocument::Compact)));
}

bool PreferencesStore::contains(const QString &key) const
{
    return _settings->contains(key);
}

bool PreferencesStore::remove(const QString &key)
{
    return _commit(key, [&](QSettings &settings) {
        if (!settings.contains(key))
            return false;
        settings.remove(key);
        return true;
    });
}

QStringList PreferencesStore::keys() const
{
    return _settings->allKeys();
}

void PreferencesStore::reload()
{
    _settings->sync();
}

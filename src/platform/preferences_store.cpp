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
// under one lock and leaves a millisecond between versions.
bool lockForWrite(QSettings &settings, QLockFile &lock, const QString &key)
{
    QDir().mkpath(QFileInfo(settings.fileName()).absolutePath());
    lock.setStaleLockTime(30000);
    // lock() waits out a live holder and takes over a stale one; it fails
    // only when the lock file cannot be made.
    if (!lock.lock()) {
        const QString reason = lock.error() == QLockFile::PermissionError
                                   ? QStringLiteral("no permission to create the lock file beside %1")
                                   : QStringLiteral("the lock file beside %1 could not be created");
        qCWarning(lcPlatform).noquote() << QStringLiteral("Failed to write preference %1: ").arg(key)
                                               + reason.arg(settings.fileName());
        return false;
    }
    const QFileInfo file(settings.fileName());
    if (file.exists()) {
        // A file stamped ahead of this clock (copied in, or the clock set
        // back) already differs from any stamp this write gives it.
        const QDateTime last = file.lastModified();
        if (last <= QDateTime::currentDateTime()) {
            while (QDateTime::currentDateTime() <= last.addMSecs(1))
                QThread::msleep(1);
        }
    }
    // Another process may have written since: read the file.
    settings.sync();
    return true;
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

void PreferencesStore::_write(const QString &key, QChar tag, const QString &payload)
{
    const QString text = QString(tag) + QLatin1Char(':') + payload;
    {
        QLockFile lock(_settings->fileName() + QStringLiteral(".update.lock"));
        if (!lockForWrite(*_settings, lock, key))
            return;
        if (_settings->value(key).toString() == text)
            return;
        _settings->setValue(key, text);
        _settings->sync();
    }
    _announce(key);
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
    // Not QSettings' own lock file: sync() takes that one inside.
    QLockFile lock(_settings->fileName() + QStringLiteral(".update.lock"));
    if (!lockForWrite(*_settings, lock, key))
        return false;
    const std::optional<QString> current = _settings->contains(key) ? _raw(key, tag) : std::nullopt;
    const std::optional<QString> next = change(current);
    if (next == current && (next || !_settings->contains(key)))
        return true;
    if (next)
        _settings->setValue(key, QString(tag) + QLatin1Char(':') + *next);
    else
        _settings->remove(key);
    _settings->sync();
    lock.unlock();
    _announce(key);
    return true;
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

void PreferencesStore::setBool(const QString &key, bool value)
{
    _write(key, QLatin1Char('b'), value ? QStringLiteral("true") : QStringLiteral("false"));
}

void PreferencesStore::setInt(const QString &key, qint64 value)
{
    _write(key, QLatin1Char('i'), QString::number(value));
}

void PreferencesStore::setDouble(const QString &key, double value)
{
    _write(key, QLatin1Char('d'), QString::number(value, 'g', 17));
}

void PreferencesStore::setString(const QString &key, const QString &value)
{
    _write(key, QLatin1Char('s'), value);
}

void PreferencesStore::setStringList(const QString &key, const QStringList &value)
{
    _write(key, QLatin1Char('l'),
           QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(value)).toJson(QJsonDocument::Compact)));
}

bool PreferencesStore::contains(const QString &key) const
{
    return _settings->contains(key);
}

void PreferencesStore::remove(const QString &key)
{
    {
        QLockFile lock(_settings->fileName() + QStringLiteral(".update.lock"));
        if (!lockForWrite(*_settings, lock, key))
            return;
        if (!_settings->contains(key))
            return;
        _settings->remove(key);
        _settings->sync();
    }
    _announce(key);
}

QStringList PreferencesStore::keys() const
{
    return _settings->allKeys();
}

void PreferencesStore::reload()
{
    _settings->sync();
}

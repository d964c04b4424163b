#include "platform/preferences_store.h"

#include "core/utils/log_categories.h"
#include "platform/platform_folders.h"

#include <QJsonArray>
#include <QJsonDocument>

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

void PreferencesStore::_write(const QString &key, QChar tag, const QString &payload)
{
    const QString text = QString(tag) + QLatin1Char(':') + payload;
    if (_settings->value(key).toString() == text)
        return;
    _settings->setValue(key, text);
    _settings->sync();
    emit changed(key);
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
    if (!_settings->contains(key))
        return;
    _settings->remove(key);
    _settings->sync();
    emit changed(key);
}

QStringList PreferencesStore::keys() const
{
    return _settings->allKeys();
}

void PreferencesStore::reload()
{
    _settings->sync();
}

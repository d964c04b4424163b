#pragma once

#include <QObject>
#include <QSettings>
#include <QStringList>

#include <memory>
#include <optional>

// Typed key-value preferences shared by every window of the process.
//
// One INI file ("preferences.ini" in the config folder). QSettings keeps no
// types in INI files, so every value is written with a one-letter type tag
// ("b:", "i:", "d:", "s:", "l:"); a getter of another type answers nullopt
// (and logs), which is how a caller tells a missing key from a wrong one.
// QSettings objects on one file share their cache inside a process, so a
// write through one window's store is seen at once by the others; reload()
// picks up writes of other processes.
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

    std::optional<bool> getBool(const QString &key) const;
    std::optional<qint64> getInt(const QString &key) const;
    std::optional<double> getDouble(const QString &key) const;
    std::optional<QString> getString(const QString &key) const;
    std::optional<QStringList> getStringList(const QString &key) const;

    void setBool(const QString &key, bool value);
    void setInt(const QString &key, qint64 value);
    void setDouble(const QString &key, double value);
    void setString(const QString &key, const QString &value);
    void setStringList(const QString &key, const QStringList &value);

    bool contains(const QString &key) const;
    void remove(const QString &key);
    QStringList keys() const;
    // Re-reads the file (writes of other processes) and flushes pending writes.
    void reload();

signals:
    void changed(const QString &key);

private:
    std::optional<QString> _raw(const QString &key, QChar tag) const;
    void _write(const QString &key, QChar tag, const QString &payload);

    std::unique_ptr<QSettings> _settings;
};

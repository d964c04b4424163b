#pragma once

#include "core/theme/theme_mode.h"
#include "core/utils/write_failure.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

class AppDatabase;

// The chosen theme of a window engine ("light", "dark", "true_dark_red").
// Kept in the database's settings under "appTheme"; "isDark" ("true"/"false")
// is written beside it for older versions, which knew only light and dark.
//
// Invariant: themeMode() is light exactly when themeId() is "light".
// One instance per window engine. It follows the stored choice: a write of
// the settings table (by this window, or by another one that the database
// object was told of) re-reads it, so a theme chosen in one window reaches
// the others.
class ThemeManager : public QObject
{
    Q_OBJECT
public:
    static const QStringList validThemeIds;

    explicit ThemeManager(QObject *parent = nullptr);

    QString themeId() const { return _themeId; }
    ThemeMode themeMode() const { return _themeMode; }

    // Keeps the database and applies the stored theme: "appTheme" when it
    // holds a valid id, else "isDark". Database errors reach the caller.
    QCoro::Task<> init(AppDatabase *database);
    // Stores the id ("light" for an invalid one) when it changed and a
    // database is known, then applies it. A choice that could not be stored
    // is not applied: the theme in force stays, and the answer says why.
    QCoro::Task<std::optional<WriteFailure>> setThemeId(const QString &themeId);

signals:
    void themeIdChanged(const QString &themeId);
    void themeModeChanged(ThemeMode themeMode);

private:
    void _apply(const QString &themeId);
    void _applyStored();

    AppDatabase *_database = nullptr;
    QMetaObject::Connection _databaseConnection;
    QString _themeId = QStringLiteral("light");
    ThemeMode _themeMode = ThemeMode::light;
};

#pragma once

#include "core/theme/theme_mode.h"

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
// One instance per window engine: a choice made in one window reaches another
// when that window next runs init().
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
    // Applies the id ("light" for an invalid one) and stores it when it
    // changed and a database is known.
    QCoro::Task<> setThemeId(const QString &themeId);

signals:
    void themeIdChanged(const QString &themeId);
    void themeModeChanged(ThemeMode themeMode);

private:
    void _apply(const QString &themeId);

    AppDatabase *_database = nullptr;
    QString _themeId = QStringLiteral("light");
    ThemeMode _themeMode = ThemeMode::light;
};

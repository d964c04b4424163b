/*
 * Holds the current theme and keeps it in step with the database settings. Stored values, choices
 * made here and table updates all pass through _apply(), which emits signals only for what really
 * changed. Until init() is given a database, a choice is applied without being stored.
 */
#include "services/theme_manager.h"

#include "core/theme/app_theme.h"
#include "core/database/app_database.h"
#include "core/database/database_error.h"
#include "core/utils/log_categories.h"

namespace {
const QString kAppTheme = QStringLiteral("appTheme");
const QString kIsDark = QStringLiteral("isDark");
} // namespace

const QStringList ThemeManager::validThemeIds{QStringLiteral("light"), QStringLiteral("dark"),
                                              QStringLiteral("true_dark_red")};

ThemeManager::ThemeManager(QObject *parent)
    : QObject(parent)
{
}

void ThemeManager::_apply(const QString &themeId)
{
    const ThemeMode mode = AppTheme::themeModeFor(themeId);
    // Id and mode are compared separately, so a new id with the same mode emits only
    // themeIdChanged.
    const bool idChanged = _themeId != themeId;
    const bool modeChanged = _themeMode != mode;
    // Both values are set before anyone hears of either, so a listener
    // never sees them disagree.
    _themeId = themeId;
    _themeMode = mode;
    if (idChanged)
        emit themeIdChanged(_themeId);
    if (modeChanged)
        emit themeModeChanged(_themeMode);
}

void ThemeManager::_applyStored()
{
    const std::optional<QString> stored = _database->getSetting(kAppTheme);
    if (stored && validThemeIds.contains(*stored)) {
        _apply(*stored);
        return;
    }
    // A missing "isDark" does not equal "true" and therefore gives light.
    _apply(_database->getSetting(kIsDark) == u"true" ? QStringLiteral("dark") : QStringLiteral("light"));
}

QCoro::Task<> ThemeManager::init(AppDatabase *database)
{
    // Dropping the old connection first keeps a repeated init() from listening to the previous
    // database or applying each update twice.
    QObject::disconnect(_databaseConnection);
    _database = database;
    if (!_database)
        co_return;
    _applyStored();
    const QString table = _database->settingEntries().actualTableName();
    _databaseConnection = connect(_database, &AppDatabase::tablesUpdated, this, [this, table](const QSet<QString> &tables) {
        if (!tables.contains(table))
            return;
        // In init() a read error may reach the caller, but here the code runs as a slot, and
        // exceptions must not escape into Qt's signal delivery. The current theme then stays.
        try {
            _applyStored();
        } catch (const std::exception &e) {
            qCWarning(lcConfig).noquote() << QStringLiteral("Failed to read the stored theme: ") + QString::fromUtf8(e.what());
        }
    });
}

QCoro::Task<std::optional<WriteFailure>> ThemeManager::setThemeId(const QString &themeId)
{
    const QString id = validThemeIds.contains(themeId) ? themeId : QStringLiteral("light");
    if (id == _themeId)
        co_return std::nullopt;
    if (_database) {
        // Stored before it is applied: every window restyles for a new
        // theme, and one that cannot be kept must not flash by.
        try {
            // One transaction keeps the two keys from disagreeing if the second write fails. For
            // "true_dark_red" the second key is "true".
            _database->transaction([&] {
                _database->saveSetting(kAppTheme, id);
                _database->saveSetting(kIsDark, id == u"light" ? QStringLiteral("false") : QStringLiteral("true"));
            });
        } catch (const std::exception &error) {
            const WriteFailure failure = DatabaseError::writeFailureOf(error);
            qCWarning(lcConfig).noquote() << QStringLiteral("Failed to save the theme: ") + failure.detail;
            co_return failure;
        }
    }
    // If the table update has already applied this id, nothing differs here and no signal is
    // repeated.
    _apply(id);
    co_return std::nullopt;
}

#include "core/theme/linux_fallback_fonts.h"

#include "core/utils/log_categories.h"

#include <QFont>
#include <QFontDatabase>

#include <mutex>

const QString LinuxFallbackFonts::bundledFamily = QStringLiteral("QuorvelLinuxFallbackNotoSans");

QStringList LinuxFallbackFonts::families()
{
    return {bundledFamily,
            QStringLiteral("Noto Sans CJK JP"),
            QStringLiteral("Noto Sans CJK KR"),
            QStringLiteral("Noto Sans CJK SC"),
            QStringLiteral("Noto Sans CJK TC"),
            QStringLiteral("Noto Sans")};
}

AppThemeData LinuxFallbackFonts::applyToTheme(AppThemeData theme)
{
    ensureBundledFontRegistered();
    theme.textTheme.fontFamilyFallback = families();
    theme.primaryTextTheme.fontFamilyFallback = families();
    return theme;
}

bool LinuxFallbackFonts::ensureBundledFontRegistered()
{
    // The font database is process-wide and the face never changes, so one
    // registration serves every window.
    static std::once_flag once;
    static bool registered = false;
    std::call_once(once, [] {
        const int id = QFontDatabase::addApplicationFont(
            QStringLiteral(":/fonts/QuorvelLinuxFallbackNotoSans-Regular.ttf"));
        const QStringList loaded = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
        if (loaded.isEmpty()) {
            qCWarning(lcApp) << "Failed to load the bundled fallback font:"
                             << ":/fonts/QuorvelLinuxFallbackNotoSans-Regular.ttf";
            return;
        }
        // The face carries its own family name; make the app's name for it
        // resolve to that face.
        QFont::insertSubstitution(bundledFamily, loaded.first());
        registered = true;
    });
    return registered;
}

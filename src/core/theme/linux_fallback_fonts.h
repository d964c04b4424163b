#pragma once

#include "core/theme/app_theme_data.h"

#include <QStringList>

// A font fallback list so that Chinese, Japanese and Korean text always finds
// a font. The first family is a Noto Sans face shipped among the app's
// resources under its own name, so the look does not depend on which Latin
// fonts a machine has; the CJK families come from the system's Noto fonts.
class LinuxFallbackFonts
{
public:
    static const QString bundledFamily;

    // "QuorvelLinuxFallbackNotoSans", "Noto Sans CJK JP", "Noto Sans CJK KR",
    // "Noto Sans CJK SC", "Noto Sans CJK TC", "Noto Sans".
    static QStringList families();

    // The same theme with the list applied to its text theme and its primary
    // text theme. Registers the bundled face on first use.
    static AppThemeData applyToTheme(AppThemeData theme);

    // Registers the bundled face with the font database under bundledFamily;
    // false when the resource could not be loaded. Safe to call repeatedly.
    static bool ensureBundledFontRegistered();
};

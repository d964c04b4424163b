#pragma once

#include <QList>
#include <QLocale>
#include <QString>

#include <optional>

// A language the app's texts can be shown in; "system" follows the
// operating system and has no locale of its own.
struct UILanguage
{
    QString code;
    QString displayName;
    std::optional<QLocale> locale;

    bool operator==(const UILanguage &) const = default;

    // "system", "ja", "en", "zh_Hans", "zh_Hant", "fr", in this order.
    static QList<UILanguage> all();
    // The first language with that code, or "system" when none has it.
    static UILanguage byCode(const std::optional<QString> &code);
};

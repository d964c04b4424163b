/*
 * Turns the choice into its preference name and back by exact, case-sensitive match, with ask as
 * the fallback both ways: for a missing or unknown name and for a value outside the enumerators.
 */
#include "services/mobi_conversion_choice.h"

QString mobiConversionChoiceName(MobiConversionChoice choice)
{
    switch (choice) {
    case MobiConversionChoice::ask:
        return QStringLiteral("ask");
    case MobiConversionChoice::always:
        return QStringLiteral("always");
    case MobiConversionChoice::never:
        return QStringLiteral("never");
    }
    return QStringLiteral("ask");
}

MobiConversionChoice mobiConversionChoiceFromName(const std::optional<QString> &name)
{
    if (name == u"always")
        return MobiConversionChoice::always;
    if (name == u"never")
        return MobiConversionChoice::never;
    return MobiConversionChoice::ask;
}

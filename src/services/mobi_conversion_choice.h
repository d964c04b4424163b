#pragma once

#include <QString>

#include <optional>

// What the import does with a MOBI or AZW file: ask each time, always
// convert to EPUB, never convert. Stored in preferences by name.
enum class MobiConversionChoice { ask, always, never };

QString mobiConversionChoiceName(MobiConversionChoice choice);
// The choice with that name; ask for any other value (and for none).
MobiConversionChoice mobiConversionChoiceFromName(const std::optional<QString> &name);

#pragma once

#include <QString>

namespace UuidUtils {
// A random version-4 UUID in the canonical lower-case 8-4-4-4-12 form.
QString v4();
// True for the canonical 36-character form (any version), case-insensitive.
bool isUuid(const QString &text);
} // namespace UuidUtils

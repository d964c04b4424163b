#pragma once

#include <QString>
#include <QStringView>

// Text for XML documents that this program writes (converted books, package
// documents). Characters that XML 1.0 does not allow (most C0 controls,
// U+FFFE, U+FFFF, unpaired surrogates) cannot be written in any form, not
// even as character references, so they are dropped: one stray control
// character in a title would otherwise make the whole document unreadable.
namespace XmlUtils {

// Whether the UCS-4 character may appear in an XML 1.0 document.
bool isXmlChar(char32_t c);

// Drops the characters XML does not allow and escapes "&", "<", ">" and the
// double quote (in this order of replacement), so the result fits both text
// content and double-quoted attribute values. No other entity is used.
QString escapeXmlText(QStringView text);

// The text with only the characters XML does not allow dropped.
QString withoutNonXmlChars(QStringView text);

} // namespace XmlUtils

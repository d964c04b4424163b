#include "core/utils/xml_utils.h"

namespace XmlUtils {

bool isXmlChar(char32_t c)
{
    if (c < 0x20)
        return c == 0x09 || c == 0x0A || c == 0x0D;
    if (c >= 0xD800 && c <= 0xDFFF)
        return false;
    return c != 0xFFFE && c != 0xFFFF && c <= 0x10FFFF;
}

namespace {

// Calls `take` with every character of `text` that XML allows, given as its
// UTF-16 code units (one, or a surrogate pair).
template <typename Take>
void forEachXmlChar(QStringView text, Take take)
{
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate()) {
            if (i + 1 < size && text[i + 1].isLowSurrogate()) {
                if (isXmlChar(QChar::surrogateToUcs4(c, text[i + 1])))
                    take(text.mid(i, 2));
                ++i;
            }
            continue; // an unpaired high surrogate is dropped
        }
        if (isXmlChar(c.unicode()))
            take(text.mid(i, 1));
    }
}

} // namespace

namespace {

// Nothing to escape or drop: the common case of running text.
bool isPlainXmlText(QStringView text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == '&' || u == '<' || u == '>' || u == '"' || (u >= 0xD800 && u <= 0xDFFF) || u >= 0xFFFE)
            return false;
    }
    return true;
}

} // namespace

QString escapeXmlText(QStringView text)
{
    if (isPlainXmlText(text))
        return text.toString();
    QString out;
    out.reserve(text.size() + text.size() / 8);
    forEachXmlChar(text, [&](QStringView unit) {
        switch (unit.front().unicode()) {
        case '&':
            out += QLatin1String("&amp;");
            break;
        case '<':
            out += QLatin1String("&lt;");
            break;
        case '>':
            out += QLatin1String("&gt;");
            break;
        case '"':
            out += QLatin1String("&quot;");
            break;
        default:
            out += unit;
        }
    });
    return out;
}

QString withoutNonXmlChars(QStringView text)
{
    QString out;
    out.reserve(text.size());
    forEachXmlChar(text, [&](QStringView unit) { out += unit; });
    return out;
}

} // namespace XmlUtils

/*
 * Classifies characters as CJK or word characters, mends line breaks in extracted text, and takes
 * paragraph node ids and paths apart. The CJK tests work on UTF-16 text: they put surrogate pairs
 * together first and then check one code point against fixed ranges. Line joining relies on them
 * to decide whether a break becomes a space or vanishes. Node ids are cut at their last
 * underscore, and their order compares the path before the number.
 */
#include "epub/reader_utils.h"

#include <QList>

#include <utility>

bool ReaderUtils::isCjkCodePoint(char32_t c)
{
    // CJK punctuation such as U+3002 and the full-width forms from U+FF01 lie outside these
    // ranges, so a line break beside them is judged by the character on its other side.
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x3040 && c <= 0x309F)
        || (c >= 0x30A0 && c <= 0x30FF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0x3100 && c <= 0x312F)
        || isSupplementaryKana(c) || isSupplementaryIdeograph(c);
}

bool ReaderUtils::isSupplementaryIdeograph(char32_t c)
{
    // Planes 2 and 3 hold nothing but CJK ideographs.
    return c >= 0x20000 && c <= 0x3FFFF;
}

bool ReaderUtils::isSupplementaryKana(char32_t c)
{
    return c >= 0x1B000 && c <= 0x1B16F;
}

int ReaderUtils::charLengthAt(QStringView text, qsizetype index)
{
    // An index outside the text and a lone surrogate both give 1, so a caller stepping by this
    // length moves on even through broken text.
    return index >= 0 && index + 1 < text.size() && text.at(index).isHighSurrogate()
                && text.at(index + 1).isLowSurrogate()
            ? 2
            : 1;
}

bool ReaderUtils::isCjkAt(QStringView text, qsizetype index)
{
    if (index < 0 || index >= text.size())
        return false;
    const QChar c = text.at(index);
    // Looks back first, so that the second half of a pair answers for the whole character. A lone
    // surrogate falls through to the last test, where its value, U+D800 to U+DFFF, is in no range.
    if (c.isLowSurrogate() && index > 0 && text.at(index - 1).isHighSurrogate())
        return isCjkCodePoint(QChar::surrogateToUcs4(text.at(index - 1), c));
    if (charLengthAt(text, index) == 2)
        return isCjkCodePoint(QChar::surrogateToUcs4(c, text.at(index + 1)));
    return isCjkCodePoint(c.unicode());
}

bool ReaderUtils::isCjkChar(const QString &text)
{
    // The first unit only: a text that starts with a low surrogate is broken,
    // not the second half of a character.
    if (text.isEmpty() || text.at(0).isLowSurrogate())
        return false;
    return isCjkAt(text, 0);
}

bool ReaderUtils::isWordChar(const QString &text)
{
    if (text.trimmed().isEmpty())
        return false;
    static const QString excluded = QString::fromUtf8(
        ".,!?;:\"()[]{}<>«»„“”‘’-–—/\\|*&^%$#@~`+=「」『』【】《》〈〉、。！？，：；");
    // One excluded character anywhere rejects the whole text: "well-known" fails on its hyphen.
    for (const QChar c : text) {
        if (excluded.contains(c))
            return false;
    }
    return true;
}

namespace {

const QString kOpenMarker = QStringLiteral("<target>");
const QString kCloseMarker = QStringLiteral("</target>");

bool isWhite(QChar c)
{
    return c.isSpace();
}

// Whether `marker` ends exactly at `end` (exclusive).
bool markerEndsAt(const QString &text, qsizetype end, const QString &marker)
{
    // The size test comes first so that the view never starts before the text.
    return end >= marker.size() && QStringView(text).mid(end - marker.size(), marker.size()) == marker;
}

bool markerStartsAt(const QString &text, qsizetype start, const QString &marker)
{
    return start + marker.size() <= text.size() && QStringView(text).mid(start, marker.size()) == marker;
}

} // namespace

QString ReaderUtils::joinPdfLines(const QString &text)
{
    if (text.isEmpty())
        return text;
    QList<std::pair<qsizetype, qsizetype>> breaks;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('\n')) {
            // A "\r\n" counts as one break that starts at the "\r".
            const qsizetype start = (i > 0 && text.at(i - 1) == QLatin1Char('\r')) ? i - 1 : i;
            breaks.append({start, i + 1});
        }
    }
    if (breaks.isEmpty())
        return text;

    QString out;
    out.reserve(text.size());
    qsizetype consumed = 0;
    for (const auto &[s, e] : std::as_const(breaks)) {
        // An earlier gap has already taken this break in. In "a\n\nb" the first break's gap spans
        // both newlines and sets consumed to 3, so the second, starting at 2, is skipped.
        if (s < consumed)
            continue;
        // Previous visible character, looking through white space and markers.
        QString previous;
        qsizetype p = s; // exclusive end of the unexamined text
        while (p > 0) {
            if (isWhite(text.at(p - 1))) {
                --p;
            } else if (markerEndsAt(text, p, kCloseMarker)) {
                p -= kCloseMarker.size();
            } else if (markerEndsAt(text, p, kOpenMarker)) {
                p -= kOpenMarker.size();
            } else {
                // A character beyond the BMP ends in its low surrogate.
                const bool pair = p >= 2 && ReaderUtils::charLengthAt(text, p - 2) == 2;
                previous = pair ? text.mid(p - 2, 2) : QString(text.at(p - 1));
                break;
            }
        }
        QString next;
        qsizetype q = e;
        while (q < text.size()) {
            if (isWhite(text.at(q))) {
                ++q;
            } else if (markerStartsAt(text, q, kOpenMarker)) {
                q += kOpenMarker.size();
            } else if (markerStartsAt(text, q, kCloseMarker)) {
                q += kCloseMarker.size();
            } else {
                next = text.mid(q, ReaderUtils::charLengthAt(text, q));
                break;
            }
        }
        // The gap to replace grows over white space only, unlike the scans above, so markers
        // beside it are copied to the output. It stops at consumed, because what lies before that
        // is already dealt with.
        qsizetype gapStart = s;
        while (gapStart > consumed && isWhite(text.at(gapStart - 1)))
            --gapStart;
        qsizetype gapEnd = e;
        while (gapEnd < text.size() && isWhite(text.at(gapEnd)))
            ++gapEnd;
        if (gapStart > consumed)
            out += QStringView(text).mid(consumed, gapStart - consumed);
        const qsizetype newlines = QStringView(text).mid(gapStart, gapEnd - gapStart).count(QLatin1Char('\n'));
        // At either edge of the text the missing neighbour is an empty string, which is not CJK,
        // so "a\n" becomes "a ".
        if (newlines >= 2)
            out += QLatin1String("\n\n");
        else if (!isCjkChar(previous) && !isCjkChar(next))
            out += QLatin1Char(' ');
        consumed = gapEnd;
    }
    out += QStringView(text).mid(consumed);
    return out;
}

namespace {

// Cuts "ch_1.xhtml_12" into "ch_1.xhtml" and 12. The returned view points into id, which must
// outlive it.
std::pair<QStringView, qint64> splitNodeId(const QString &id)
{
    const qsizetype underscore = id.lastIndexOf(QLatin1Char('_'));
    if (underscore < 0)
        return {QStringView(id), -1};
    bool ok = false;
    const qint64 index = QStringView(id).mid(underscore + 1).toLongLong(&ok);
    return {QStringView(id).left(underscore), ok ? index : 0};
}

} // namespace

int compareNodeIds(const QString &a, const QString &b)
{
    const auto [pathA, indexA] = splitNodeId(a);
    const auto [pathB, indexB] = splitNodeId(b);
    const int byPath = pathA.compare(pathB, Qt::CaseSensitive);
    if (byPath != 0)
        return byPath < 0 ? -1 : 1;
    // Numbers, not digits, are compared here, so "c_9" comes before "c_10"; the index -1 puts a
    // bare "c" ahead of "c_0".
    if (indexA != indexB)
        return indexA < indexB ? -1 : 1;
    return 0;
}

bool nodeIdLess(const QString &a, const QString &b)
{
    return compareNodeIds(a, b) < 0;
}

QString chapterPathOfNodeId(const QString &nodeId)
{
    const qsizetype underscore = nodeId.lastIndexOf(QLatin1Char('_'));
    return underscore < 0 ? nodeId : nodeId.left(underscore);
}

int paragraphIndexOfNodeId(const QString &nodeId)
{
    const qsizetype underscore = nodeId.lastIndexOf(QLatin1Char('_'));
    if (underscore < 0)
        return 0;
    bool ok = false;
    const int index = QStringView(nodeId).mid(underscore + 1).toInt(&ok);
    return ok ? index : 0;
}

QString pathWithoutFragment(const QString &path)
{
    const qsizetype hash = path.indexOf(QLatin1Char('#'));
    return hash < 0 ? path : path.left(hash);
}

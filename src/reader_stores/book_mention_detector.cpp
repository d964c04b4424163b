/*
 * Finds book titles in plain text and reports them as UTF-16 ranges. detect runs the bracket pass,
 * then the italic pass, which gives up its find if it overlaps a bracket mention, and sorts the
 * result. Both passes split a side title off at the first colon and apply the same length limit to
 * the part before it. The regular expressions are function statics, so each is compiled once, on
 * first use.
 */
#include "reader_stores/book_mention_detector.h"

#include <QSet>
#include <QStringList>

#include <algorithm>

namespace {

const QRegularExpression &latinLetter()
{
    static const QRegularExpression pattern(QStringLiteral("[A-Za-z\\x{00C0}-\\x{024F}]"));
    return pattern;
}

const QRegularExpression &edgeNonLetters()
{
    // One alternative for each end: "(Dune)," becomes "Dune", while the apostrophe inside
    // "Ender's" stays.
    static const QRegularExpression pattern(
        QStringLiteral("^[^A-Za-z\\x{00C0}-\\x{024F}]+|[^A-Za-z\\x{00C0}-\\x{024F}]+$"));
    return pattern;
}

const QRegularExpression &whitespace()
{
    static const QRegularExpression pattern(QStringLiteral("\\s+"));
    return pattern;
}

// Words a title may keep in lower case between its first and last word.
bool isMinorWord(const QString &lowerWord)
{
    static const QSet<QString> minor = {
        QStringLiteral("a"),   QStringLiteral("an"),   QStringLiteral("the"),  QStringLiteral("of"),
        QStringLiteral("and"), QStringLiteral("or"),   QStringLiteral("but"),  QStringLiteral("in"),
        QStringLiteral("on"),  QStringLiteral("at"),   QStringLiteral("to"),   QStringLiteral("for"),
        QStringLiteral("is"),  QStringLiteral("as"),   QStringLiteral("by"),   QStringLiteral("with"),
        QStringLiteral("from"), QStringLiteral("nor"), QStringLiteral("yet"),  QStringLiteral("so")};
    return minor.contains(lowerWord);
}

// Index of the first ":" or "：", -1 when neither occurs.
qsizetype firstColon(const QString &text)
{
    const qsizetype ascii = text.indexOf(QLatin1Char(':'));
    const qsizetype wide = text.indexOf(QChar(0xFF1A));
    if (ascii < 0)
        return wide;
    if (wide < 0)
        return ascii;
    return std::min(ascii, wide);
}

struct TitleParts
{
    QString title;
    std::optional<QString> sideTitle;
};

// "Dune: Part Two" gives "Dune" and "Part Two". "Dune:" gives no side title, and ": Part Two" an
// empty title, which titleLengthFits then rejects.
TitleParts splitAtColon(const QString &inner)
{
    const qsizetype colon = firstColon(inner);
    if (colon < 0)
        return {inner.trimmed(), std::nullopt};
    TitleParts parts{inner.left(colon).trimmed(), std::nullopt};
    const QString side = inner.mid(colon + 1).trimmed();
    if (!side.isEmpty())
        parts.sideTitle = side;
    return parts;
}

bool titleLengthFits(const QString &title)
{
    return !title.isEmpty() && title.size() <= BookMentionDetector::kMaxTitleLength;
}

} // namespace

QString bookMentionSourceName(BookMentionSource source)
{
    return source == BookMentionSource::italicTitle ? QStringLiteral("italicTitle") : QStringLiteral("titleBracket");
}

std::optional<BookMentionSource> bookMentionSourceFromName(const QString &name)
{
    if (name == QLatin1String("titleBracket"))
        return BookMentionSource::titleBracket;
    if (name == QLatin1String("italicTitle"))
        return BookMentionSource::italicTitle;
    return std::nullopt;
}

const QRegularExpression &BookMentionDetector::japaneseKanaRegex()
{
    static const QRegularExpression pattern(QStringLiteral("[\\x{3040}-\\x{309F}\\x{30A0}-\\x{30FF}\\x{31F0}-\\x{31FF}]"));
    return pattern;
}

QList<BookMentionRange> BookMentionDetector::detect(const QString &text, bool includeDoubleCornerBrackets,
                                                    bool isItalic, bool detectBrackets_)
{
    QList<BookMentionRange> out;
    if (text.isEmpty())
        return out;
    if (detectBrackets_)
        detectBrackets(text, includeDoubleCornerBrackets, out);
    // Runs second because it checks its range against those already in out.
    if (isItalic)
        _detectItalic(text, out);
    // The italic range is appended last but may start before a bracket one.
    if (out.size() > 1)
        std::stable_sort(out.begin(), out.end(),
                         [](const BookMentionRange &a, const BookMentionRange &b) { return a.start < b.start; });
    return out;
}

void BookMentionDetector::detectBrackets(const QString &text, bool includeDoubleCornerBrackets,
                                         QList<BookMentionRange> &out)
{
    const QChar doubleAngleOpen(0x300A), doubleAngleClose(0x300B);
    const QChar doubleCornerOpen(0x300E), doubleCornerClose(0x300F);
    auto closerOf = [&](QChar c) -> std::optional<QChar> {
        if (c == doubleAngleOpen)
            return doubleAngleClose;
        if (includeDoubleCornerBrackets && c == doubleCornerOpen)
            return doubleCornerClose;
        return std::nullopt;
    };

    const qsizetype length = text.size();
    qsizetype i = 0;
    while (i < length) {
        const QChar open = text[i];
        const std::optional<QChar> close = closerOf(open);
        if (!close) {
            ++i;
            continue;
        }
        const qsizetype closing = text.indexOf(*close, i + 1);
        if (closing < 0) {
            // An opener without a closer is plain text; the scan moves on by one unit, so later
            // pairs of the other kind are still found.
            ++i;
            continue;
        }
        const QString inner = text.mid(i + 1, closing - i - 1);
        // 《a《b》: leave the outer bracket so the inner pair is found next.
        if (inner.contains(open)) {
            ++i;
            continue;
        }
        const TitleParts parts = splitAtColon(inner);
        // In 看《Dune》 the opener is at 1 and the closer at 6, so the range is [1, 7) with six units
        // of text. The length limit applies to the title without brackets and side title.
        if (titleLengthFits(parts.title))
            out << BookMentionRange{int(i), int(closing + 1), text.mid(i, closing - i + 1), parts.sideTitle,
                                    BookMentionSource::titleBracket};
        // Skips past the closer even when the title did not fit, so a pair of the other kind
        // inside this one is not reported.
        i = closing + 1;
    }
}

bool BookMentionDetector::isTitleCase(const QString &title)
{
    if (!title.contains(latinLetter()))
        return false;
    const QStringList words = title.trimmed().split(whitespace(), Qt::SkipEmptyParts);
    if (words.isEmpty())
        return false;
    // "The Name of the Rose" passes, since "of" and "the" stand between the first and last word;
    // "War and peace" fails on its last word.
    for (int k = 0; k < words.size(); ++k) {
        QString word = words[k];
        word.remove(edgeNonLetters());
        // A word of digits or signs, such as "1984" or "&", has no case to judge.
        if (word.isEmpty())
            continue;
        const bool inner = k != 0 && k != words.size() - 1;
        if (inner && isMinorWord(word.toLower()))
            continue;
        const QChar first = word.front();
        // The second test refuses characters without case, such as ×, which lies inside the
        // accepted letter range and equals both its forms.
        if (first != first.toUpper() || first == first.toLower())
            return false;
    }
    return true;
}

void BookMentionDetector::_detectItalic(const QString &text, QList<BookMentionRange> &out)
{
    const TitleParts parts = splitAtColon(text.trimmed());
    if (!titleLengthFits(parts.title) || !isTitleCase(parts.title))
        return;
    // Looked up in the untrimmed text so that the offsets fit what the caller passed: "  Dune:
    // Part Two" gives [2, 6).
    const qsizetype at = text.indexOf(parts.title);
    if (at < 0)
        return;
    const int start = int(at);
    const int end = start + int(parts.title.size());
    // Ranges are half-open: a title that starts at 6 does not clash with a mention that ends at 6.
    for (const BookMentionRange &existing : std::as_const(out)) {
        if (existing.start < end && start < existing.end)
            return;
    }
    out << BookMentionRange{start, end, parts.title, parts.sideTitle, BookMentionSource::italicTitle};
}

/*
 * Finds book titles in a text by two independent rules: a search for title brackets and a test of
 * the whole text as an italic title. detect runs the rules asked for, gathers their ranges in one
 * list and sorts it by position. The code keeps no state between calls. Offsets count QString's
 * UTF-16 units in the text as passed in, while the title held in a range is trimmed.
 */
#include "features/book_mentions/book_mention_detector.h"

#include <QStringList>

#include <algorithm>

namespace {

// Titles longer than this are more likely quoted passages than names.
constexpr int kMaxTitleLength = 60;
constexpr int kMaxItalicWords = 12;

// Keeps brackets around mere punctuation, such as 『……』, from counting as a title.
bool hasLetterOrNumber(const QString &text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isLetterOrNumber(); });
}

// Words that a title-case title may keep in lower case.
bool isMinorWord(const QString &word)
{
    static const QStringList minor = {
        QStringLiteral("a"),   QStringLiteral("an"),  QStringLiteral("the"), QStringLiteral("and"),
        QStringLiteral("or"),  QStringLiteral("but"), QStringLiteral("nor"), QStringLiteral("of"),
        QStringLiteral("in"),  QStringLiteral("on"),  QStringLiteral("at"),  QStringLiteral("to"),
        QStringLiteral("for"), QStringLiteral("by"),  QStringLiteral("with"), QStringLiteral("from"),
        QStringLiteral("as"),  QStringLiteral("into"), QStringLiteral("upon"), QStringLiteral("de"),
        QStringLiteral("la"),  QStringLiteral("le"),  QStringLiteral("du"),  QStringLiteral("von"),
        QStringLiteral("van"), QStringLiteral("der"), QStringLiteral("et"),  QStringLiteral("vs")};
    return minor.contains(word.toLower());
}

bool isLatinLetter(QChar c)
{
    return c.isLetter() && (c.script() == QChar::Script_Latin);
}

} // namespace

QString bookMentionSourceName(BookMentionSource source)
{
    // These names are read back by bookMentionSourceFromName, so both functions must change
    // together.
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

// Matches hiragana, katakana and the small phonetic katakana. Kanji alone do not match, since
// Chinese text uses them too.
const QRegularExpression &BookMentionDetector::japaneseKanaRegex()
{
    static const QRegularExpression pattern(QStringLiteral("[\\x{3040}-\\x{309F}\\x{30A0}-\\x{30FF}\\x{31F0}-\\x{31FF}]"));
    return pattern;
}

QList<BookMentionRange> BookMentionDetector::detect(const QString &text, bool isJapanese, bool isItalic,
                                                    bool detectBrackets)
{
    QList<BookMentionRange> out;
    if (text.isEmpty())
        return out;
    if (detectBrackets)
        _detectBrackets(text, isJapanese, out);
    if (isItalic) {
        if (auto italic = _detectItalic(text))
            out << *italic;
    }
    // Each bracket kind is searched in its own pass, so outside Japanese 《A》『B』 is collected as B,
    // then A. On equal starts the stable sort keeps a bracket range before the italic one;
    // overlapping ranges are both kept.
    std::stable_sort(out.begin(), out.end(),
                     [](const BookMentionRange &a, const BookMentionRange &b) { return a.start < b.start; });
    return out;
}

void BookMentionDetector::_detectBrackets(const QString &text, bool isJapanese, QList<BookMentionRange> &out)
{
    struct Pair
    {
        QChar open;
        QChar close;
    };
    QList<Pair> pairs = {{QChar(0x300E), QChar(0x300F)}}; // 『』
    if (!isJapanese)
        pairs << Pair{QChar(0x300A), QChar(0x300B)} << Pair{QChar(0x3008), QChar(0x3009)}; // 《》 〈〉
    for (const Pair &pair : pairs) {
        qsizetype from = 0;
        while (true) {
            const qsizetype open = text.indexOf(pair.open, from);
            if (open < 0)
                break;
            // An opening bracket without a closing one ends the search for this kind, as no later
            // title of that kind could be closed either.
            const qsizetype close = text.indexOf(pair.close, open + 1);
            if (close < 0)
                break;
            // A nested opening bracket starts the title again.
            const qsizetype reopen = text.indexOf(pair.open, open + 1);
            // In 『A『B』 the bracket at 2 comes before the close at 4, so the search restarts there
            // and yields B with the range [2, 5).
            if (reopen >= 0 && reopen < close) {
                from = reopen;
                continue;
            }
            const QString inner = text.mid(open + 1, close - open - 1);
            const QString title = inner.trimmed();
            // The length limit applies to the trimmed title, but the range keeps the brackets and
            // inner spaces: "『 A 』" gives the title "A" with the range [0, 5).
            if (!title.isEmpty() && title.size() <= kMaxTitleLength && hasLetterOrNumber(title) &&
                !title.contains(QLatin1Char('\n')))
                out << BookMentionRange{int(open), int(close + 1), title, std::nullopt, BookMentionSource::titleBracket};
            from = close + 1;
        }
    }
}

// Accepts or refuses the text as a whole; it does not look for a title inside a longer italic
// sentence. “The Old Man and the Sea.” loses its quotes and full stop and gives the range [1, 24).
std::optional<BookMentionRange> BookMentionDetector::_detectItalic(const QString &text)
{
    // The title without surrounding spaces and trailing punctuation.
    int start = 0;
    int end = int(text.size());
    while (start < end && (text[start].isSpace() || text[start] == QLatin1Char('"') || text[start] == QChar(0x201C)))
        ++start;
    while (end > start) {
        const QChar c = text[end - 1];
        if (c.isSpace() || QStringLiteral(".,;:!?\"”’)").contains(c))
            --end;
        else
            break;
    }
    const QString title = text.mid(start, end - start);
    // Italic titles may have twice the bracket limit, 120 characters, but the word limit below
    // applies as well.
    if (title.size() < 2 || title.size() > kMaxTitleLength * 2)
        return std::nullopt;
    const QStringList words = title.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty() || words.size() > kMaxItalicWords)
        return std::nullopt;
    int latinLetters = 0;
    // One letter of another script refuses the whole text. Digits and punctuation are not letters,
    // so "Catch 22" passes, while "1984" fails the two-letter minimum below.
    for (QChar c : title) {
        if (c.isLetter()) {
            if (!isLatinLetter(c))
                return std::nullopt;
            ++latinLetters;
        }
    }
    if (latinLetters < 2)
        return std::nullopt;
    for (int i = 0; i < words.size(); ++i) {
        const QString &word = words[i];
        // Skips leading punctuation, so "(Part" is judged by its P. A word without letters or
        // digits, such as a lone dash, is accepted as it is.
        const auto firstLetter = std::find_if(word.begin(), word.end(), [](QChar c) { return c.isLetterOrNumber(); });
        if (firstLetter == word.end())
            continue;
        if (firstLetter->isUpper() || firstLetter->isDigit())
            continue;
        // Only inner minor words may stay in lower case.
        if (i == 0 || !isMinorWord(word))
            return std::nullopt;
    }
    return BookMentionRange{start, end, title, std::nullopt, BookMentionSource::italicTitle};
}

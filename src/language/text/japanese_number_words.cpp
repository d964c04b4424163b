#include "language/text/japanese_number_words.h"

#include <QStringView>

#include <algorithm>

namespace {

bool isFullWidthDigit(QChar c)
{
    return c.unicode() >= 0xFF10 && c.unicode() <= 0xFF19;
}

// The analyser cuts a kanji number into its characters (三 百 二 十), so
// the number is read here as one word: the sound changes of 三百 サンビャク
// or 八千 ハッセン need the whole of it. A month or a day of the month is
// read with its number as one word too: 4月 しがつ (the analyser gives 月 as
// ツキ), 5日 いつか, 20日 はつか (日 alone is ニチ). A count of days reads
// like the day of the month except for one: 一日 is いちにち unless a month
// comes before it (四月一日, 毎月一日), so 一日も早く, 1日1回 and 1日目 are
// counts.

const char16_t *const kMonthReadings[] = {u"イチガツ", u"ニガツ", u"サンガツ", u"シガツ", u"ゴガツ", u"ロクガツ",
                                         u"シチガツ", u"ハチガツ", u"クガツ", u"ジュウガツ", u"ジュウイチガツ",
                                         u"ジュウニガツ"};

const char16_t *const kDayReadings[] = {
    u"ツイタチ",       u"フツカ",         u"ミッカ",         u"ヨッカ",         u"イツカ",
    u"ムイカ",         u"ナノカ",         u"ヨウカ",         u"ココノカ",       u"トオカ",
    u"ジュウイチニチ", u"ジュウニニチ",   u"ジュウサンニチ", u"ジュウヨッカ",   u"ジュウゴニチ",
    u"ジュウロクニチ", u"ジュウシチニチ", u"ジュウハチニチ", u"ジュウクニチ",   u"ハツカ",
    u"ニジュウイチニチ", u"ニジュウニニチ", u"ニジュウサンニチ", u"ニジュウヨッカ", u"ニジュウゴニチ",
    u"ニジュウロクニチ", u"ニジュウシチニチ", u"ニジュウハチニチ", u"ニジュウクニチ", u"サンジュウニチ",
    u"サンジュウイチニチ"};

const char16_t *const kDigitReadings[] = {u"ゼロ", u"イチ", u"ニ",  u"サン", u"ヨン",
                                         u"ゴ",   u"ロク", u"ナナ", u"ハチ", u"キュウ"};

// The value of a digit: ASCII, full-width or a kanji numeral; -1 for none.
int digitValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (isFullWidthDigit(c))
        return u - 0xFF10;
    static constexpr char16_t kanji[] = u"〇一二三四五六七八九";
    for (int i = 0; i < 10; ++i)
        if (u == kanji[i])
            return i;
    return -1;
}

// The place a kanji multiplies by: 十 百 千 within a group of four
// digits, 万 億 for the groups; 0 for none.
long long placeValue(QChar c)
{
    switch (c.unicode()) {
    case u'十': return 10;
    case u'百': return 100;
    case u'千': return 1000;
    case u'万': return 10000;
    case u'億': return 100000000;
    default: return 0;
    }
}

bool isKanjiNumeral(QChar c)
{
    return placeValue(c) > 0 || (digitValue(c) >= 0 && c.unicode() > u'9' && !isFullWidthDigit(c));
}

bool isNumeral(QChar c)
{
    return placeValue(c) > 0 || digitValue(c) >= 0;
}

bool holdsPlace(const QString &run)
{
    return std::any_of(run.cbegin(), run.cend(), [](QChar c) { return placeValue(c) > 0; });
}

// The value of a run of numerals: digits by place below 100 (12, １２,
// 一二), or a number written with places (二十四, 三百二十, 一万五千);
// -1 for anything else (万一, 百百, 一二三).
long long numeralValue(const QString &run)
{
    if (!holdsPlace(run)) {
        if (run.size() > 2)
            return -1;
        long long value = 0;
        for (const QChar c : run)
            value = value * 10 + digitValue(c);
        return value;
    }
    long long total = 0;
    long long group = 0;
    long long lastPlace = 10000;
    long long lastGroup = 1000000000000LL;
    int digit = -1;
    for (const QChar c : run) {
        const long long place = placeValue(c);
        if (place == 0) {
            if (digit >= 0)
                return -1;
            digit = digitValue(c);
            continue;
        }
        if (place < 10000) {
            // Places fall within a group; 一 before 十 is not written.
            if (place >= lastPlace || digit == 0 || (place == 10 && digit == 1))
                return -1;
            group += (digit < 0 ? 1 : digit) * place;
            lastPlace = place;
        } else {
            if (digit >= 0)
                group += digit;
            if (group == 0 || place >= lastGroup)
                return -1;
            total += group * place;
            group = 0;
            lastPlace = 10000;
            lastGroup = place;
        }
        digit = -1;
    }
    if (digit >= 0)
        group += digit;
    return total + group;
}

QString digitReading(long long digit)
{
    return QString::fromUtf16(kDigitReadings[digit]);
}

// 1 to 9999 in katakana, with the sound changes of 百 and 千.
QString groupReading(long long value)
{
    QString out;
    const long long thousands = value / 1000;
    const long long hundreds = value / 100 % 10;
    const long long tens = value / 10 % 10;
    const long long units = value % 10;
    if (thousands == 3)
        out += QStringLiteral("サンゼン");
    else if (thousands == 8)
        out += QStringLiteral("ハッセン");
    else if (thousands > 0)
        out += (thousands == 1 ? QString() : digitReading(thousands)) + QStringLiteral("セン");
    if (hundreds == 3)
        out += QStringLiteral("サンビャク");
    else if (hundreds == 6)
        out += QStringLiteral("ロッピャク");
    else if (hundreds == 8)
        out += QStringLiteral("ハッピャク");
    else if (hundreds > 0)
        out += (hundreds == 1 ? QString() : digitReading(hundreds)) + QStringLiteral("ヒャク");
    if (tens > 0)
        out += (tens == 1 ? QString() : digitReading(tens)) + QStringLiteral("ジュウ");
    if (units > 0)
        out += digitReading(units);
    return out;
}

QString numberReading(long long value)
{
    if (value == 0)
        return digitReading(0);
    QString out;
    const long long oku = value / 100000000;
    const long long man = value / 10000 % 10000;
    if (oku > 0)
        out += groupReading(oku) + QStringLiteral("オク");
    if (man > 0)
        out += groupReading(man) + QStringLiteral("マン");
    if (value % 10000 > 0)
        out += groupReading(value % 10000);
    return out;
}

// A month just before the numeral (四月一日, 毎月1日), not a count of
// months (一か月一日, 1ヶ月1日).
bool followsAMonth(const QString &text, qsizetype start)
{
    if (start < 1 || text.at(start - 1) != u'月')
        return false;
    return start < 2 || !QStringView(u"かカヶケヵ箇个").contains(text.at(start - 2));
}

// The number words of text with their readings: dates ([numerals][月 or
// 日]), counts of days, and kanji numbers written with places. With tokens,
// a number is read only where it starts and ends between tokens, so a word
// of its own (三日月, 五月雨, 十分) keeps the analyser's reading; without
// them, only dates in digits are read (kanji numerals are then spelled out
// anyway).
QList<TextReading> numberReadings(const QString &text, const QList<AnalyzedToken> &tokens)
{
    const auto crossesAToken = [&tokens](int at) {
        for (const AnalyzedToken &token : tokens)
            if (token.start < at && token.end > at)
                return true;
        return false;
    };
    QList<TextReading> numbers;
    qsizetype at = 0;
    while (at < text.size()) {
        if (!isNumeral(text.at(at))) {
            ++at;
            continue;
        }
        const qsizetype start = at;
        bool kanji = false;
        while (at < text.size() && isNumeral(text.at(at)))
            kanji = isKanjiNumeral(text.at(at++)) || kanji;
        const QString run = text.mid(start, at - start);
        const bool counter = at < text.size() && (text.at(at) == u'月' || text.at(at) == u'日');
        const qsizetype end = counter ? at + 1 : at;
        if (kanji && tokens.isEmpty())
            continue;
        if (!tokens.isEmpty() && (crossesAToken(int(start)) || crossesAToken(int(end))))
            continue;
        const long long value = numeralValue(run);
        if (!counter) {
            // Digits need no reading of their own (espeak-ng reads them).
            if (kanji && run.size() > 1 && holdsPlace(run) && value > 0)
                numbers.append(TextReading{int(start), int(end), numberReading(value)});
            continue;
        }
        // A decimal or grouped number, or an ordinal (第一日), is no date.
        const QChar before = start > 0 ? text.at(start - 1) : QChar();
        if (QStringView(u".,．，第").contains(before))
            continue;
        QString reading;
        if (text.at(at) == u'月') {
            if (value >= 1 && value <= 12)
                reading = QString::fromUtf16(kMonthReadings[value - 1]);
        } else if (value == 1) {
            reading = followsAMonth(text, start) ? QString::fromUtf16(kDayReadings[0]) : QStringLiteral("イチニチ");
        } else if (value >= 2 && value <= 31) {
            reading = QString::fromUtf16(kDayReadings[value - 1]);
        } else if (value > 31 && kanji) {
            reading = numberReading(value) + QStringLiteral("ニチ");
        }
        if (!reading.isEmpty())
            numbers.append(TextReading{int(start), int(end), reading});
    }
    return numbers;
}

} // namespace

QList<TextReading> JapaneseNumberWords::find(const QString &text, const QList<AnalyzedToken> &tokens)
{
    return numberReadings(text, tokens);
}

QList<TextReading> JapaneseNumberWords::countedWords(const QString &text, const QList<LanguageSegment> &segments,
                                                     const QList<AnalyzedToken> &tokens)
{
    const auto segmentAt = [&segments](int at) -> const LanguageSegment * {
        for (const LanguageSegment &segment : segments)
            if (segment.start <= at && at < segment.end)
                return &segment;
        return nullptr;
    };
    QList<TextReading> words;
    for (const TextReading &word : numberReadings(text, tokens)) {
        const QChar last = text.at(word.end - 1);
        if (last != u'月' && last != u'日')
            continue;
        const LanguageSegment *counter = segmentAt(word.end - 1);
        const LanguageSegment *numerals = segmentAt(word.start);
        if (!counter || counter->language != DetectedLanguage::japanese || (numerals && numerals != counter))
            continue;
        const bool oneToken = std::any_of(tokens.cbegin(), tokens.cend(), [&word](const AnalyzedToken &token) {
            return token.start == word.start && token.end == word.end;
        });
        if (!oneToken)
            words.append(word);
    }
    return words;
}

QList<AnalyzedToken> JapaneseNumberWords::joinCounted(const QString &text, const QList<LanguageSegment> &segments,
                                                      const QList<AnalyzedToken> &tokens)
{
    const QList<TextReading> words = countedWords(text, segments, tokens);
    if (words.isEmpty())
        return tokens;
    QList<AnalyzedToken> joined;
    qsizetype next = 0;
    const auto appendWord = [&]() {
        const TextReading &word = words[next++];
        const QString surface = text.mid(word.start, word.end - word.start);
        joined.append({surface, QStringLiteral("名詞"), surface, word.reading, word.start, word.end});
    };
    for (const AnalyzedToken &token : tokens) {
        while (next < words.size() && words[next].end <= token.start)
            appendWord();
        // No token crosses a word's ends: one that starts inside is in it.
        if (next < words.size() && token.start >= words[next].start && token.end <= words[next].end)
            continue;
        joined.append(token);
    }
    while (next < words.size())
        appendWord();
    return joined;
}

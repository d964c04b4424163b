#include "language/speech/japanese_speech_text.h"

#include "language/language_detector.h"
#include "language/local_text_analyser_impl.h"
#include "epub/reader_utils.h"

#include <QPointer>

#include <algorithm>

namespace {

// By code points: a rare kanji of a name (U+20BB7) is a surrogate pair.
bool holdsKanji(const QString &text)
{
    for (const char32_t u : text.toUcs4()) {
        if ((u >= 0x4E00 && u <= 0x9FFF) || (u >= 0x3400 && u <= 0x4DBF) || (u >= 0xF900 && u <= 0xFAFF)
            || u == 0x3005 || ReaderUtils::isSupplementaryIdeograph(u))
            return true;
    }
    return false;
}

// The readings that fit the text, in order and not overlapping.
QList<TextReading> usableReadings(const QString &text, QList<TextReading> readings)
{
    std::stable_sort(readings.begin(), readings.end(),
                     [](const TextReading &a, const TextReading &b) { return a.start < b.start; });
    QList<TextReading> usable;
    int cursor = 0;
    for (const TextReading &reading : std::as_const(readings)) {
        if (reading.start < cursor || reading.start >= reading.end || reading.end > text.size()
            || reading.reading.trimmed().isEmpty())
            continue;
        usable.append(reading);
        cursor = reading.end;
    }
    return usable;
}

bool isFullWidthDigit(QChar c)
{
    return c.unicode() >= 0xFF10 && c.unicode() <= 0xFF19;
}

// A written part as is, but full-width digits as ASCII ones: espeak-ng's
// Japanese voice skips full-width digits without a sound.
void appendWritten(SpokenText &out, const QString &part)
{
    qsizetype cursor = 0;
    while (cursor < part.size()) {
        qsizetype end = cursor;
        const bool digits = isFullWidthDigit(part.at(cursor));
        while (end < part.size() && isFullWidthDigit(part.at(end)) == digits)
            ++end;
        const QString run = part.mid(cursor, end - cursor);
        if (!digits) {
            out.append(run, run);
        } else {
            QString ascii = run;
            for (QChar &c : ascii)
                c = QChar(u'0' + (c.unicode() - 0xFF10));
            out.append(run, ascii);
        }
        cursor = end;
    }
}

// [from, to) of text with the tokens wholly inside it rewritten.
void appendAnalysed(SpokenText &out, const QString &text, const QList<AnalyzedToken> &tokens, int from, int to)
{
    int cursor = from;
    for (const AnalyzedToken &token : tokens) {
        if (token.start < cursor || token.end > to || token.start > token.end)
            continue;
        appendWritten(out, text.mid(cursor, token.start - cursor));
        const QString surface = text.mid(token.start, token.end - token.start);
        if (holdsKanji(surface) && !token.reading.isEmpty())
            out.append(surface, token.reading);
        else
            appendWritten(out, surface);
        cursor = token.end;
    }
    appendWritten(out, text.mid(cursor, to - cursor));
}

// --- numbers and dates -----------------------------------------------------------------------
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
            // Digits need no help: espeak-ng reads them.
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

// The book's readings, and the numbers none of them touches, in text order.
QList<TextReading> readingsWithNumbers(const QString &text, const QList<AnalyzedToken> &tokens,
                                     const QList<TextReading> &readings)
{
    QList<TextReading> all = usableReadings(text, readings);
    const qsizetype given = all.size();
    for (const TextReading &date : numberReadings(text, tokens)) {
        const bool touched = std::any_of(all.cbegin(), all.cbegin() + given, [&date](const TextReading &reading) {
            return reading.start < date.end && date.start < reading.end;
        });
        if (!touched)
            all.append(date);
    }
    std::stable_sort(all.begin(), all.end(),
                     [](const TextReading &a, const TextReading &b) { return a.start < b.start; });
    return all;
}

} // namespace

SpokenText JapaneseSpeechText::replaceKanji(const QString &text, const QList<AnalyzedToken> &tokens,
                                            const QList<TextReading> &readings)
{
    SpokenText out;
    int cursor = 0;
    for (const TextReading &reading : readingsWithNumbers(text, tokens, readings)) {
        appendAnalysed(out, text, tokens, cursor, reading.start);
        out.append(text.mid(reading.start, reading.end - reading.start), reading.reading);
        cursor = reading.end;
    }
    appendAnalysed(out, text, tokens, cursor, int(text.size()));
    return out;
}

QCoro::Task<SpokenText> JapaneseSpeechText::forLocale(LocalTextAnalyserImpl *analyser, QString text, QString locale,
                                                      QList<TextReading> readings)
{
    if (!locale.toLower().startsWith(QLatin1String("ja")))
        co_return SpokenText(text);
    if (!analyser || !holdsKanji(text))
        co_return replaceKanji(text, {}, readings);
    const QList<LanguageSegment> segments{
        LanguageSegment{DetectedLanguage::japanese, 0, int(text.size()), text}};
    QList<SegmentAnalysisResult> results;
    try {
        // The first sentence of a read-aloud often comes while the reader's
        // preload is still readying the tokenizer: wait rather than speak
        // its kanji.
        QPointer<LocalTextAnalyserImpl> alive(analyser);
        co_await analyser->waitForJapaneseTokenizer();
        if (!alive)
            co_return replaceKanji(text, {}, readings);
        results = co_await analyser->analyzeSegments(segments);
    } catch (const std::exception &) {
        co_return replaceKanji(text, {}, readings);
    }
    if (results.size() != 1 || !results.first().error.isEmpty())
        co_return replaceKanji(text, {}, readings);
    co_return replaceKanji(text, results.first().tokens, readings);
}

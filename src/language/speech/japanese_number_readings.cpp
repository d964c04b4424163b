#include "language/speech/japanese_number_readings.h"

#include <QStringView>

#include <algorithm>
#include <optional>

namespace {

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

// The first of an approximate pair (四五日 シゴニチ, 七八人 シチハチニン).
const char16_t *const kPairFirstReadings[] = {u"", u"イチ", u"ニ", u"サン", u"シ", u"ゴ", u"ロク", u"シチ", u"ハチ"};

bool isFullWidthDigit(QChar c)
{
    return c.unicode() >= 0xFF10 && c.unicode() <= 0xFF19;
}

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

// 廿 and 卅, twenty and thirty in one character (廿八日 is the 28th).
bool isTens(QChar c)
{
    return c == u'廿' || c == u'卅';
}

bool isKanjiNumeral(QChar c)
{
    return placeValue(c) > 0 || isTens(c) || (digitValue(c) >= 0 && c.unicode() > u'9' && !isFullWidthDigit(c));
}

bool isKanjiDigit(QChar c)
{
    return isKanjiNumeral(c) && placeValue(c) == 0 && !isTens(c);
}

bool isNumeral(QChar c)
{
    return placeValue(c) > 0 || isTens(c) || digitValue(c) >= 0;
}

bool holdsPlace(QStringView run)
{
    return std::any_of(run.cbegin(), run.cend(), [](QChar c) { return placeValue(c) > 0 || isTens(c); });
}

// The value of a run of numerals: digits by place (12, １２, 一二, 二〇二四),
// a number written with places (二十四, 三百二十, 一万五千), or both
// (一〇〇万); -1 for anything else (万一, 百百, 二三百).
long long numeralValue(QStringView run)
{
    if (std::any_of(run.cbegin(), run.cend(), isTens)) {
        QString spelled = run.toString();
        spelled.replace(u'廿', QStringLiteral("二十")).replace(u'卅', QStringLiteral("三十"));
        return numeralValue(spelled);
    }
    if (!holdsPlace(run)) {
        if (run.size() > 12)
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
    long long digits = -1; // the digits since the last place, by place
    int digitCount = 0;
    bool groupHasPlace = false;
    // Digits by place make a group only where it has no 十 百 千 (一〇〇万).
    const auto closeGroup = [&] {
        if (digits < 0)
            return true;
        if (groupHasPlace && digitCount > 1)
            return false;
        group += digits;
        return true;
    };
    for (const QChar c : run) {
        const long long place = placeValue(c);
        if (place == 0) {
            if (++digitCount > 4)
                return -1;
            digits = std::max(digits, 0LL) * 10 + digitValue(c);
            continue;
        }
        if (place < 10000) {
            // Places fall within a group; 一 before 十 is not written.
            if (digitCount > 1 || place >= lastPlace || digits == 0 || (place == 10 && digits == 1))
                return -1;
            group += (digits < 0 ? 1 : digits) * place;
            lastPlace = place;
            groupHasPlace = true;
        } else {
            if (!closeGroup() || group == 0 || place >= lastGroup)
                return -1;
            total += group * place;
            group = 0;
            lastPlace = 10000;
            lastGroup = place;
            groupHasPlace = false;
        }
        digits = -1;
        digitCount = 0;
    }
    if (!closeGroup())
        return -1;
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

// --- counters ------------------------------------------------------------------------------

enum class Counter { month, day, year, person, hour, hours, minute, age, tenth };

struct CounterWord
{
    QStringView surface;
    Counter kind;
    QStringView reading; // after a number whose sound it leaves alone
};

// 時間 before 時: the longer word wins. 分目 is a tenth (腹八分目).
constexpr CounterWord kCounters[] = {
    {u"時間", Counter::hours, u"ジカン"}, {u"分目", Counter::tenth, u"ブメ"}, {u"月", Counter::month, u"ガツ"}, {u"日", Counter::day, u"ニチ"},
    {u"年", Counter::year, u"ネン"},     {u"人", Counter::person, u"ニン"}, {u"時", Counter::hour, u"ジ"},
    {u"分", Counter::minute, u"フン"},   {u"歳", Counter::age, u"サイ"},    {u"才", Counter::age, u"サイ"},
};

// 分 before these is a tenth, not minutes (五分刈り, 八分通り, 五分咲き).
constexpr CounterWord kTenth{u"分", Counter::tenth, u"ブ"};

const CounterWord *counterAt(const QString &text, qsizetype at)
{
    const QStringView rest = QStringView(text).mid(at);
    for (const CounterWord &counter : kCounters) {
        if (!rest.startsWith(counter.surface))
            continue;
        if (counter.kind == Counter::minute && rest.size() > 1 && QStringView(u"刈通咲").contains(rest[1]))
            return &kTenth;
        return &counter;
    }
    return nullptr;
}

// The units digit before a counter: 4 is ヨ before 年 人 時 (ヨネン, ヨニン,
// ヨジ); 7 and 9 are シチ and ク before 時 and in an approximate pair.
QString unitWord(Counter kind, long long units, bool pair)
{
    const bool hour = kind == Counter::hour || kind == Counter::hours;
    if (units == 4 && (kind == Counter::year || kind == Counter::person || hour))
        return QStringLiteral("ヨ");
    if (units == 7 && (pair || hour))
        return QStringLiteral("シチ");
    if (units == 9 && (pair || hour))
        return QStringLiteral("ク");
    return digitReading(units);
}

// A number ending in 十 or 百 cut short before the counter (ジュッ, ヒャッ).
QString cutShort(long long value)
{
    QString reading = numberReading(value);
    if (reading.endsWith(u"ジュウ") || reading.endsWith(u"ャク"))
        reading.back() = u'ッ';
    return reading;
}

// A number and its counter as one word; `pair` for the second of an
// approximate pair (二三日: 三日 サンニチ, not ミッカ); empty for none.
QString counterReading(Counter kind, long long value, bool pair, bool afterMonth)
{
    if (value <= 0)
        return {};
    const long long units = value % 10;
    const QString rest = value > units ? numberReading(value - units) : QString();
    const QString unit = units > 0 ? unitWord(kind, units, pair) : QString();
    switch (kind) {
    case Counter::month:
        return value <= 12 ? QString::fromUtf16(kMonthReadings[value - 1]) : QString();
    case Counter::day:
        if (pair)
            return value == 4 ? QStringLiteral("ヨッカ") : unit + QStringLiteral("ニチ");
        if (value == 1)
            return afterMonth ? QStringLiteral("ツイタチ") : QStringLiteral("イチニチ");
        if (value <= 31)
            return QString::fromUtf16(kDayReadings[value - 1]);
        return numberReading(value) + QStringLiteral("ニチ");
    case Counter::person:
        if (!pair && value == 1)
            return QStringLiteral("ヒトリ");
        if (!pair && value == 2)
            return QStringLiteral("フタリ");
        return rest + unit + QStringLiteral("ニン");
    case Counter::year:
        return rest + unit + QStringLiteral("ネン");
    case Counter::hour:
        return rest + unit + QStringLiteral("ジ");
    case Counter::hours:
        return rest + unit + QStringLiteral("ジカン");
    case Counter::minute:
        if (units == 0)
            return cutShort(value) + QStringLiteral("プン");
        if (units == 1)
            return rest + QStringLiteral("イップン");
        if (units == 6)
            return rest + QStringLiteral("ロップン");
        if (units == 8)
            return rest + QStringLiteral("ハップン");
        return rest + unit + (units == 3 || units == 4 ? QStringLiteral("プン") : QStringLiteral("フン"));
    case Counter::tenth:
        // The counter's own reading follows (ブ, ブメ).
        if (pair || value > 10)
            return {};
        return value == 10 ? QStringLiteral("ジュウ") : value == 9 ? QStringLiteral("ク")
                                                                : QString::fromUtf16(kPairFirstReadings[value]);
    case Counter::age:
        if (!pair && value == 20)
            return QStringLiteral("ハタチ");
        if (units == 0)
            return (value % 100 != 0 ? cutShort(value) : numberReading(value)) + QStringLiteral("サイ");
        if (units == 1)
            return rest + QStringLiteral("イッサイ");
        if (units == 8)
            return rest + QStringLiteral("ハッサイ");
        return rest + unit + QStringLiteral("サイ");
    }
    return {};
}

// --- context -------------------------------------------------------------------------------

// The last character before `at` that is not white space; -1 for none.
qsizetype previousVisible(const QString &text, qsizetype at)
{
    while (at > 0 && text.at(at - 1).isSpace())
        --at;
    return at - 1;
}

// A month just before the numeral, maybe across white space or a line
// break (四月一日, 十月 一日, 毎月1日), not a count of months (一か月一日).
bool followsAMonth(const QString &text, qsizetype start)
{
    const qsizetype month = previousVisible(text, start);
    if (month < 0 || text.at(month) != u'月')
        return false;
    return month < 1 || !QStringView(u"かカヶケヵ箇个").contains(text.at(month - 1));
}

// An era or the Western calendar just before a year: 昭和二三年 is its 23rd.
bool followsAnEra(const QString &text, qsizetype start)
{
    static constexpr QStringView eras[] = {u"明治", u"大正", u"昭和", u"平成", u"令和", u"西暦"};
    const QStringView before = QStringView(text).left(previousVisible(text, start) + 1);
    return std::any_of(std::begin(eras), std::end(eras), [before](QStringView era) { return before.endsWith(era); });
}

// Two neighbouring kanji digits, the second one more (一二 … 八九).
bool isPair(QStringView run)
{
    return run.size() == 2 && isKanjiDigit(run[0]) && isKanjiDigit(run[1]) && digitValue(run[0]) >= 1
           && digitValue(run[1]) == digitValue(run[0]) + 1;
}

bool isListMark(QChar c)
{
    return QStringView(u"、，,・").contains(c);
}

QString pairFirstReading(int first, int second)
{
    return first == 8 && second == 9 ? QStringLiteral("ハッ") : QString::fromUtf16(kPairFirstReadings[first]);
}

// A decimal or grouped number (0.5日, 1,000人): its digits after the mark
// are no count of their own.
bool followsADecimalMark(const QString &text, qsizetype start)
{
    return start >= 2 && QStringView(u".,．，").contains(text.at(start - 1)) && digitValue(text.at(start - 2)) >= 0
           && !isKanjiNumeral(text.at(start - 2));
}

// The reading of a number and its counter; empty to leave them to the
// analyser and the voice.
QString countReading(const QString &text, qsizetype start, QStringView run, const CounterWord &counter, bool kanji)
{
    // An ordinal (第一日) is no count.
    if (followsADecimalMark(text, start) || (start > 0 && text.at(start - 1) == u'第'))
        return {};
    // A month before a word of amount is a count of months (一月ほど ヒトツキ).
    if (counter.kind == Counter::month && kanji) {
        static constexpr QStringView amounts[] = {u"ほど", u"程", u"ばかり", u"余", u"あまり", u"足らず", u"近く", u"ぶり", u"振り"};
        static constexpr QStringView counts[] = {u"ヒトツキ", u"フタツキ", u"ミツキ", u"ヨツキ"};
        const QStringView after = QStringView(text).mid(start + run.size() + counter.surface.size());
        const long long value = numeralValue(run);
        if (value >= 1 && value <= 4
            && std::any_of(std::begin(amounts), std::end(amounts), [after](QStringView w) { return after.startsWith(w); }))
            return counts[value - 1].toString();
    }
    const bool afterMonth = followsAMonth(text, start);
    // Written digit by digit, a date's day or month, or a year of an era, is
    // no approximate count (十二月二三日, 二〇二四年一二月, 昭和二三年).
    const bool positional = (counter.kind == Counter::day && afterMonth)
                            || (counter.kind == Counter::month && run == u"一二")
                            || (counter.kind == Counter::year && followsAnEra(text, start));
    if (isPair(run) && !positional) {
        const int first = digitValue(run[0]);
        const int second = digitValue(run[1]);
        const QString reading = counterReading(counter.kind, second, true, false);
        return reading.isEmpty() ? QString() : pairFirstReading(first, second) + reading;
    }
    // The second of a pair written with a mark between (二、三日).
    if (run.size() == 1 && isKanjiDigit(run[0]) && start >= 2 && isListMark(text.at(start - 1))
        && isKanjiDigit(text.at(start - 2)) && digitValue(text.at(start - 2)) >= 1
        && digitValue(run[0]) == digitValue(text.at(start - 2)) + 1 && (start < 3 || !isNumeral(text.at(start - 3))))
        return counterReading(counter.kind, digitValue(run[0]), true, false);
    const long long value = numeralValue(run);
    if (value <= 0 || (counter.kind == Counter::day && value > 31 && !kanji))
        return {};
    if (counter.kind == Counter::tenth) {
        const QString digits = counterReading(counter.kind, value, false, false);
        return digits.isEmpty() ? QString() : digits + counter.reading.toString();
    }
    const QString reading = counterReading(counter.kind, value, false, afterMonth);
    // Digits the voice reads right before the counter's own reading need no help (3年).
    if (!kanji && counter.kind != Counter::month && counter.kind != Counter::day
        && reading == numberReading(value) + counter.reading.toString())
        return {};
    return reading;
}

// The reading of a number without a counter; empty to leave it alone.
QString plainReading(const QString &text, qsizetype at, QStringView run, bool kanji)
{
    // Digits need no help: espeak-ng reads them.
    if (!kanji)
        return {};
    // 〇 alone is a circle (〇をつける), 〇〇 a name left out.
    if (std::all_of(run.cbegin(), run.cend(), [](QChar c) { return c == u'〇'; }))
        return QStringLiteral("マル").repeated(run.size());
    // The first of a pair written with a mark between (四、五日 シ、ゴニチ).
    if (run.size() == 1 && isKanjiDigit(run[0]) && digitValue(run[0]) >= 1 && at + 2 < text.size()
        && isListMark(text.at(at)) && isKanjiDigit(text.at(at + 1))
        && digitValue(text.at(at + 1)) == digitValue(run[0]) + 1 && counterAt(text, at + 2))
        return pairFirstReading(digitValue(run[0]), digitValue(text.at(at + 1)));
    const long long value = numeralValue(run);
    if (run.size() > 1 && value > 0 && (holdsPlace(run) || run.contains(u'〇')))
        return numberReading(value);
    return {};
}

// Numbers read digit by digit rather than as a value: a decimal with the
// middle dot for its point (〇・五 レイテンゴ), a number with a leading zero
// (〇三 ゼロサン, as in a telephone number), and the product of two digits in
// 二六時中 and 四六時中 (all day long: twice or four times six hours).
// [start, end) of the text and its reading, or none.
std::optional<TextReading> digitByDigit(const QString &text, qsizetype start, qsizetype runEnd)
{
    const QStringView run = QStringView(text).mid(start, runEnd - start);
    const auto allKanjiDigits = [](QStringView digits) {
        return !digits.isEmpty() && std::all_of(digits.cbegin(), digits.cend(), isKanjiDigit);
    };
    const auto digitsReading = [](QStringView digits, QStringView zero) {
        QString out;
        for (const QChar c : digits)
            out += digitValue(c) == 0 ? zero.toString() : digitReading(digitValue(c));
        return out;
    };
    const auto withCounter = [&text](qsizetype at, QString reading) {
        const CounterWord *counter = counterAt(text, at);
        if (counter && counter->kind != Counter::tenth)
            return TextReading{0, int(at + counter->surface.size()), reading + counter->reading.toString()};
        return TextReading{0, int(at), reading};
    };
    std::optional<TextReading> out;
    if (run == u"〇" && runEnd + 1 < text.size() && QStringView(u"・．").contains(text.at(runEnd))) {
        qsizetype fractionEnd = runEnd + 1;
        while (fractionEnd < text.size() && isKanjiDigit(text.at(fractionEnd)))
            ++fractionEnd;
        if (fractionEnd > runEnd + 1 && !(fractionEnd < text.size() && isNumeral(text.at(fractionEnd))))
            out = withCounter(fractionEnd, QStringLiteral("レイテン")
                                               + digitsReading(QStringView(text).mid(runEnd + 1, fractionEnd - runEnd - 1), u"レイ"));
    } else if (run.size() > 1 && run.front() == u'〇' && allKanjiDigits(run)
               && !std::all_of(run.cbegin(), run.cend(), [](QChar c) { return c == u'〇'; })) {
        out = withCounter(runEnd, digitsReading(run, u"ゼロ"));
    } else if ((run == u"二六" || run == u"四六") && QStringView(text).mid(runEnd).startsWith(u"時中")) {
        out = TextReading{0, int(runEnd + 2), pairFirstReading(digitValue(run[0]), 0) + QStringLiteral("ロクジチュウ")};
    }
    if (out)
        out->start = int(start);
    return out;
}

} // namespace

QList<TextReading> JapaneseNumberReadings::of(const QString &text, const QList<AnalyzedToken> &tokens)
{
    const auto crossesAToken = [&tokens](qsizetype at) {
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
        const QStringView run = QStringView(text).mid(start, at - start);
        const CounterWord *counter = counterAt(text, at);
        const qsizetype end = counter ? at + counter->surface.size() : at;
        if (kanji && tokens.isEmpty())
            continue;
        if (const std::optional<TextReading> digits = digitByDigit(text, start, at)) {
            if (!crossesAToken(digits->start) && !crossesAToken(digits->end)) {
                numbers.append(*digits);
                at = digits->end;
            }
            continue;
        }
        if (!tokens.isEmpty() && (crossesAToken(start) || crossesAToken(end)))
            continue;
        // 十分 (enough) and 五分 (even) are words where the analyser took 分 in.
        if (!tokens.isEmpty() && counter && counter->kind == Counter::minute && crossesAToken(at))
            continue;
        if (counter) {
            const QString reading = countReading(text, start, run, *counter, kanji);
            if (!reading.isEmpty()) {
                numbers.append(TextReading{int(start), int(end), reading});
                continue;
            }
        }
        // The number alone, where it is no count (第三百日, 十三月).
        if (!tokens.isEmpty() && crossesAToken(at))
            continue;
        const QString reading = plainReading(text, at, run, kanji);
        if (!reading.isEmpty())
            numbers.append(TextReading{int(start), int(at), reading});
    }
    return numbers;
}

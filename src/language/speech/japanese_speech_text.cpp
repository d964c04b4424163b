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

// --- dates ---------------------------------------------------------------------------------
// A month or a day of the month is read with its number as one word, not as
// the number and the counter's reading on its own: 4月 しがつ (the analyser
// gives 月 as ツキ), 5日 いつか, 20日 はつか (日 alone is ニチ).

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

bool isKanjiNumeral(QChar c)
{
    return c == u'十' || (digitValue(c) >= 0 && c.unicode() > u'9' && !isFullWidthDigit(c));
}

bool isNumeral(QChar c)
{
    return c == u'十' || digitValue(c) >= 0;
}

// The value of a run of numerals below 100: digits by place (12, １２,
// 一二) or with 十 (十二, 二十, 二十四); -1 for anything else.
int numeralValue(const QString &run)
{
    const qsizetype ten = run.indexOf(u'十');
    if (ten < 0) {
        if (run.size() > 2)
            return -1;
        int value = 0;
        for (const QChar c : run)
            value = value * 10 + digitValue(c);
        return value;
    }
    if (ten > 1 || run.size() - ten > 2 || run.indexOf(u'十', ten + 1) >= 0)
        return -1;
    const int tens = ten == 0 ? 1 : digitValue(run.at(0));
    const int units = ten + 1 < run.size() ? digitValue(run.at(ten + 1)) : 0;
    if (tens < 1 || units < 0 || (ten == 1 && tens == 1))
        return -1;
    return tens * 10 + units;
}

// The date words of text ([numerals][月 or 日]) with their readings. With
// tokens, a date is read only where it starts and ends between tokens, so a
// word of its own (三日月, 五月雨) keeps the analyser's reading; without
// them, only dates in digits are read (kanji numerals are then spelled out
// anyway).
QList<TextReading> dateReadings(const QString &text, const QList<AnalyzedToken> &tokens)
{
    const auto crossesAToken = [&tokens](int at) {
        for (const AnalyzedToken &token : tokens)
            if (token.start < at && token.end > at)
                return true;
        return false;
    };
    QList<TextReading> dates;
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
        if (at >= text.size() || (text.at(at) != u'月' && text.at(at) != u'日'))
            continue;
        const qsizetype end = at + 1;
        // A decimal or grouped number, or an ordinal (第一日), is no date.
        const QChar before = start > 0 ? text.at(start - 1) : QChar();
        if (QStringView(u".,．，第").contains(before) || (kanji && tokens.isEmpty()))
            continue;
        if (!tokens.isEmpty() && (crossesAToken(int(start)) || crossesAToken(int(end))))
            continue;
        const int value = numeralValue(text.mid(start, at - start));
        const bool month = text.at(at) == u'月';
        QString reading;
        if (month && value >= 1 && value <= 12) {
            reading = QString::fromUtf16(kMonthReadings[value - 1]);
        } else if (!month && value >= 1 && value <= 31) {
            // A day's length (1日中, 1日間) is いちにち; other days read alike.
            const QChar after = end < text.size() ? text.at(end) : QChar();
            reading = value == 1 && (after == u'中' || after == u'間') ? QStringLiteral("イチニチ")
                                                                        : QString::fromUtf16(kDayReadings[value - 1]);
        }
        if (!reading.isEmpty())
            dates.append(TextReading{int(start), int(end), reading});
    }
    return dates;
}

// The book's readings, and the dates none of them touches, in text order.
QList<TextReading> readingsWithDates(const QString &text, const QList<AnalyzedToken> &tokens,
                                     const QList<TextReading> &readings)
{
    QList<TextReading> all = usableReadings(text, readings);
    const qsizetype given = all.size();
    for (const TextReading &date : dateReadings(text, tokens)) {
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
    for (const TextReading &reading : readingsWithDates(text, tokens, readings)) {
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

#include "language/speech/japanese_speech_text.h"

#include "language/language_detector.h"
#include "language/local_text_analyser_impl.h"
#include "language/text/japanese_number_words.h"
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

// The book's readings, and the numbers none of them touches, in text order.
QList<TextReading> readingsWithNumbers(const QString &text, const QList<AnalyzedToken> &tokens,
                                     const QList<TextReading> &readings)
{
    QList<TextReading> all = usableReadings(text, readings);
    const qsizetype given = all.size();
    for (const TextReading &date : JapaneseNumberWords::find(text, tokens)) {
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

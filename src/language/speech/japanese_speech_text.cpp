#include "language/speech/japanese_speech_text.h"

#include "language/language_detector.h"
#include "language/local_text_analyser_impl.h"
#include "epub/reader_utils.h"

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

} // namespace

SpokenText JapaneseSpeechText::replaceKanji(const QString &text, const QList<AnalyzedToken> &tokens)
{
    SpokenText out;
    int cursor = 0;
    for (const AnalyzedToken &token : tokens) {
        if (token.start < cursor || token.end > text.size() || token.start > token.end)
            continue;
        const QString gap = text.mid(cursor, token.start - cursor);
        out.append(gap, gap);
        const QString surface = text.mid(token.start, token.end - token.start);
        out.append(surface, holdsKanji(surface) && !token.reading.isEmpty() ? token.reading : surface);
        cursor = token.end;
    }
    const QString rest = text.mid(cursor);
    out.append(rest, rest);
    return out;
}

QCoro::Task<SpokenText> JapaneseSpeechText::forLocale(LocalTextAnalyserImpl *analyser, QString text, QString locale)
{
    if (!analyser || !locale.toLower().startsWith(QLatin1String("ja")) || !holdsKanji(text))
        co_return SpokenText(text);
    const QList<LanguageSegment> segments{
        LanguageSegment{DetectedLanguage::japanese, 0, int(text.size()), text}};
    QList<SegmentAnalysisResult> results;
    try {
        results = co_await analyser->analyzeSegments(segments);
    } catch (const std::exception &) {
        co_return SpokenText(text);
    }
    if (results.size() != 1 || !results.first().error.isEmpty())
        co_return SpokenText(text);
    co_return replaceKanji(text, results.first().tokens);
}

/*
 * Prepares the script converter and the native bridge in preload(), and cuts segments into tokens
 * by simple character rules. The two paths are independent: analyzeSegments() calls the static
 * rule method for each segment and reads nothing that preload() sets.
 */
#include "features/reader/data/services/local_text_analyser_impl.h"

#include "core/utils/log_categories.h"
#include "features/reader/data/services/resolvers/v2/reader_utils.h"
#include "features/reader/data/services/text/word_bounds.h"
#include "native_bridge/native_bridge.h"

#include <QPointer>

namespace {

// The converter's failure is logged here and does not fail the preload.
QCoro::Task<> loadChineseScriptConverter(ChineseScriptConverter &converter)
{
    QString error;
    try {
        co_await converter.ensureLoaded();
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    if (!error.isEmpty())
        qCWarning(lcLanguage).noquote() << "Error loading Chinese script converter: " + error;
}

} // namespace

LocalTextAnalyserImpl::LocalTextAnalyserImpl(NativeBridge &bridge, QObject *parent)
    : QObject(parent)
    , _bridge(bridge)
{
}

QCoro::Task<> LocalTextAnalyserImpl::preload()
{
    if (_preloaded)
        co_return;
    // The analyser can be destroyed while a step is awaited, so the pointer is tested after each
    // await before any member is touched.
    QPointer<LocalTextAnalyserImpl> self(this);
    co_await loadChineseScriptConverter(_chineseScriptConverter);
    if (!self)
        co_return;
    // The start-up initialises the bridge first; a second init would fail.
    if (!_bridge.hasInitStarted()) {
        co_await _bridge.init();
        if (!self)
            co_return;
    }
    // Set only after both steps are over: if the bridge's init() throws, _preloaded stays false
    // and a later call runs the preload again.
    _hasJapaneseTokenizer = _bridge.isAvailable();
    _preloaded = true;
}

SegmentAnalysisResult LocalTextAnalyserImpl::analyzeSegmentByRules(const LanguageSegment &segment)
{
    SegmentAnalysisResult result;
    const QString &text = segment.text;
    // Takes offsets within the segment and stores them shifted to the whole text: for a segment
    // starting at 10, a word at 2 to 5 is stored as 12 to 15.
    auto add = [&](int s, int e, const QString &tag) {
        const QString surface = text.mid(s, e - s);
        result.tokens.append(AnalyzedToken{surface, tag, surface, QString(), segment.start + s, segment.start + e});
    };
    int i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        if (c.isSpace()) {
            ++i;
            continue;
        }
        // Tested before the word bounds, so that a run of CJK characters is split singly and not
        // taken as one word.
        if (ReaderUtils::isCjkChar(QString(c))) {
            add(i, i + 1, QStringLiteral("word"));
            ++i;
            continue;
        }
        const auto [s, e] = wordBoundsAt(text, i);
        // Bounds reaching back before i would repeat text already passed. The two comparisons also
        // ensure that e is beyond i, so the loop advances.
        if (s < e && s >= i && ReaderUtils::isWordChar(text.mid(s, 1))) {
            add(s, e, QStringLiteral("word"));
            i = e;
            continue;
        }
        add(i, i + 1, QStringLiteral("punctuation"));
        ++i;
    }
    return result;
}

QCoro::Task<QList<SegmentAnalysisResult>> LocalTextAnalyserImpl::analyzeSegments(QList<LanguageSegment> segments)
{
    QList<SegmentAnalysisResult> out;
    out.reserve(segments.size());
    for (const LanguageSegment &segment : segments)
        out.append(analyzeSegmentByRules(segment));
    co_return out;
}

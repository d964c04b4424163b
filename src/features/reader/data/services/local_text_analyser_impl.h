#pragma once

#include "features/reader/data/services/chinese_script_converter.h"
#include "features/reader/data/services/language_detector.h"
#include "features/reader/data/services/text/analyzed_token.h"

#include <QObject>

#include <qcoro/qcorotask.h>

class NativeBridge;

// Local text analysis (segmentation, script conversion, Japanese
// tokenisation). preload() warms up what can be prepared ahead of the first
// selection; the start-up runs it in the background.
class LocalTextAnalyserImpl : public QObject
{
    Q_OBJECT
public:
    explicit LocalTextAnalyserImpl(NativeBridge &bridge, QObject *parent = nullptr);

    QCoro::Task<> preload();

    bool isPreloaded() const { return _preloaded; }
    // Traditional Chinese is segmented through its simplified proxy; the
    // table loads during preload(), and a failed load leaves the proxy equal
    // to the text.
    const ChineseScriptConverter &chineseScriptConverter() const { return _chineseScriptConverter; }
    // Whether Japanese tokenisation can run (it needs the native library).
    bool hasJapaneseTokenizer() const { return _hasJapaneseTokenizer; }

    // One result per segment, in order: rule-based tokens without readings
    // (each CJK character alone, Latin words whole, punctuation tagged
    // "punctuation"), offsets in the whole text the segments were cut from.
    QCoro::Task<QList<SegmentAnalysisResult>> analyzeSegments(QList<LanguageSegment> segments);
    static SegmentAnalysisResult analyzeSegmentByRules(const LanguageSegment &segment);

private:
    NativeBridge &_bridge;
    ChineseScriptConverter _chineseScriptConverter;
    bool _preloaded = false;
    bool _hasJapaneseTokenizer = false;
};

#pragma once

#include "language/chinese/chinese_pos_table.h"
#include "language/chinese/chinese_script_converter.h"
#include "language/chinese/chinese_segmenter.h"
#include "language/language_detector.h"
#include "language/text/analyzed_token.h"

#include <QFuture>
#include <QObject>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <utility>

class ChineseSegmenterLoader;
class DictionaryManager;
class NativeBridge;

// Cuts the language runs of language detection into tokens with a part of
// speech, offline:
// - Japanese through the native library's MeCab (base form and reading);
// - simplified Chinese through the jieba segmenter, its words tagged from
//   the segmenter's own word dictionary and labelled in Chinese ("名词");
// - traditional Chinese through a simplified proxy of the same length,
//   segmented and cut back out of the original at the same offsets;
// - every other language by one pattern: white space "空格", punctuation
//   "标点符号", words "其他".
// Offsets are UTF-16 units of the text the segments were cut from.
//
// The segmenter, the tag table and the script converter are loaded once
// (_ensureInitialized): concurrent first calls share one load, and the
// segmenter and table themselves are shared by every window.
class LocalTextAnalyserImpl : public QObject
{
    Q_OBJECT
public:
    // Other segmenter files and another loader (tests, tools).
    struct Resources
    {
        QString segmenterDictionaryPath = ChineseSegmenter::defaultDictionaryPath();
        QString hmmModelPath = ChineseSegmenter::defaultHmmModelPath();
        ChineseSegmenterLoader *loader = nullptr; // null: the shared one
    };

    LocalTextAnalyserImpl(NativeBridge &bridge, DictionaryManager &dictionaries, QObject *parent = nullptr);
    LocalTextAnalyserImpl(NativeBridge &bridge, DictionaryManager &dictionaries, Resources resources,
                          QObject *parent = nullptr);

    // Loads the tables and readies the Japanese tokenizer when it is
    // installed. Never fails: failures are logged. The start-up runs it in
    // the background, and the EPUB reader again when it opens.
    QCoro::Task<> preload();
    bool isPreloaded() const { return _preloaded; }
    // Whether the last preload found the Japanese tokenizer ready.
    bool hasJapaneseTokenizer() const { return _hasJapaneseTokenizer; }
    // Whether the Japanese tokenizer is ready, waiting while a preload or
    // another analysis is still preparing it (analyzeSegments does not
    // wait: its Japanese segments then fail). For text that must not go
    // unanalysed merely because it came early.
    QCoro::Task<bool> waitForJapaneseTokenizer();

    const ChineseScriptConverter &chineseScriptConverter() const { return _chineseScriptConverter; }
    bool isSegmenterReady() const { return _segmenter != nullptr; }

    // One result per segment, in order. Fails when the segmenter cannot be
    // loaded or a simplified-Chinese segment cannot be cut; a Japanese
    // segment that cannot be analysed gets its own error instead.
    QCoro::Task<QList<SegmentAnalysisResult>> analyzeSegments(QList<LanguageSegment> segments);

    // Rule-based tokens without readings ("word", "punctuation"): the
    // stand-in analyser of the selection tests and benchmarks.
    static SegmentAnalysisResult analyzeSegmentByRules(const LanguageSegment &segment);

    // The first occurrence of token in text at or after searchStart; a token
    // that is not found is placed at searchStart with its own length, both
    // clamped to the text.
    static std::pair<int, int> _findTokenBounds(const QString &text, const QString &token, int searchStart);
    // The Chinese label of a segmenter tag ("n" -> "名词"), by the table, then
    // by its prefix, else the tag itself.
    static QString _mapJiebaPos(const QString &tag);
    // The 76 tags the labels are given for, with their labels.
    static const QList<std::pair<QString, QString>> &jiebaPosLabels();
    // Tokens of a segment in a language without a tokenizer of its own.
    static QList<AnalyzedToken> analyzeByPattern(const LanguageSegment &segment);

protected:
    // The simplified proxy of a traditional segment (a seam for the tests'
    // failing converter).
    virtual QString _toSimplifiedProxy(const QString &text) const;

private:
    QCoro::Task<> _ensureInitialized();
    // Runs the three loads; "" or the segmenter's failure.
    QCoro::Task<QString> _initialize();
    QList<AnalyzedToken> _analyzeChinese(const LanguageSegment &segment) const;
    QList<AnalyzedToken> _analyzeTraditionalChinese(const LanguageSegment &segment) const;
    QCoro::Task<SegmentAnalysisResult> _analyzeJapanese(LanguageSegment segment);
    AnalyzedToken _chineseToken(const QString &surface, const QString &word, int start, int end) const;
    ChineseSegmenterLoader &_loader() const;

    NativeBridge &_bridge;
    DictionaryManager &_dictionaries;
    Resources _resources;
    ChineseScriptConverter _chineseScriptConverter;

    std::shared_ptr<const ChineseSegmenter> _segmenter;
    std::shared_ptr<const ChinesePosTable> _posTable;
    bool _posTableLoaded = false;
    bool _converterReady = false;
    bool _initializing = false;
    // Completes with "" or the failure of the initialisation in progress.
    std::optional<QFuture<QString>> _initialization;

    bool _preloaded = false;
    bool _hasJapaneseTokenizer = false;
};

/*
 * Turns runs of text, already tagged by language, into tokens that carry a part-of-speech label
 * and offsets into the whole source text. analyzeSegments first waits for the shared tools to
 * load, then sends each run down one of four paths: the segmenter, the segmenter over a simplified
 * copy, the native Japanese tokenizer, or a regular expression. Each path works in offsets local
 * to the run and adds segment.start when it builds a token. The loaded segmenter, tag table and
 * converter are members filled by _initialize. Since the object can be destroyed while a coroutine
 * is suspended, the coroutines that use members after a wait check a QPointer to it.
 */
#include "language/local_text_analyser_impl.h"

#include "core/utils/log_categories.h"
#include "language/chinese/chinese_segmenter_loader.h"
#include "language/dictionary/dictionary_manager.h"
#include "epub/reader_utils.h"
#include "language/text/word_bounds.h"
#include "native_bridge/native_bridge.h"

#include <QHash>
#include <QPointer>
#include <QPromise>
#include <QRegularExpression>

#include <qcoro/qcorofuture.h>

#include <stdexcept>

namespace {

// Labels that analyzeByPattern gives its tokens. The punctuation label has the same text as the
// table's entries for the tags "x" and "w", so both paths name punctuation alike.
const QString kOther = QStringLiteral("其他");
const QString kSpace = QStringLiteral("空格");
const QString kPunctuation = QStringLiteral("标点符号");

// White space as JavaScript's \s knows it (PCRE's \s without Unicode
// properties is ASCII only, so no-break spaces would count as punctuation).
bool isJsSpace(char16_t c)
{
    // This set must stay equal to the white-space class in otherLanguagePattern; otherwise the
    // fallback split in analyzeByPattern would label a character differently from the pattern.
    switch (c) {
    case u'\t': case u'\n': case u'\v': case u'\f': case u'\r': case u' ':
    case 0x00A0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

// The pattern of languages without a tokenizer, with JavaScript's meaning
// of \w (ASCII) and \s (Unicode white space) spelled out. Groups: 1 white
// space, 2 punctuation (one character), 3 a word.
const QRegularExpression &otherLanguagePattern()
{
    static const QRegularExpression pattern([] {
        const QString space = QStringLiteral(
            "\\t\\n\\x{000B}\\f\\r \\x{00A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}"
            "\\x{3000}\\x{FEFF}");
        const QString word = QStringLiteral("A-Za-z0-9_");
        const QString latin = QStringLiteral("\\x{00C0}-\\x{017F}");
        // White space is matched in runs, punctuation one character at a time, words in runs. The
        // apostrophe belongs to the word class, so "don't stop!" gives "don't", " ", "stop" and
        // "!". Accented letters from U+00C0 to U+017F join words too, since the ASCII \w would
        // break "café" before its last letter.
        return QStringLiteral("([%1]+)|([^%2%1%3']|(?<=')[^%2%1])|([%2%3']+)").arg(space, word, latin);
    }());
    return pattern;
}

QString utf8ToString(const std::string &utf8)
{
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

// The segmenter works on UTF-8 while tokens count UTF-16 units, so byte positions are of no use
// here: each word is converted back and located again with _findTokenBounds.
std::string toStdUtf8(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    return std::string(utf8.constData(), size_t(utf8.size()));
}

// The labels of the segmenter's tag set.
const QHash<QString, QString> &labelTable()
{
    // Built once, on first use, from the ordered public list, so a label is edited in
    // jiebaPosLabels alone.
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> t;
        for (const auto &[tag, label] : LocalTextAnalyserImpl::jiebaPosLabels())
            t.insert(tag, label);
        return t;
    }();
    return table;
}

} // namespace

LocalTextAnalyserImpl::LocalTextAnalyserImpl(NativeBridge &bridge, DictionaryManager &dictionaries, QObject *parent)
    : LocalTextAnalyserImpl(bridge, dictionaries, Resources{}, parent)
{
}

LocalTextAnalyserImpl::LocalTextAnalyserImpl(NativeBridge &bridge, DictionaryManager &dictionaries,
                                             Resources resources, QObject *parent)
    : QObject(parent)
    , _bridge(bridge)
    , _dictionaries(dictionaries)
    , _resources(std::move(resources))
{
}

// A loader given in the resources takes precedence; the shared one serves when there is none.
ChineseSegmenterLoader &LocalTextAnalyserImpl::_loader() const
{
    return _resources.loader ? *_resources.loader : ChineseSegmenterLoader::shared();
}

// --- initialisation -----------------------------------------------------------------------------

QCoro::Task<> LocalTextAnalyserImpl::_ensureInitialized()
{
    // A tag table that failed to load leaves its flag false without raising an error, so a later
    // call gets past this test and _initialize retries that table alone, keeping the segmenter and
    // converter it already has.
    if (_segmenter && _posTableLoaded && _converterReady)
        co_return;
    QString error;
    if (_initializing && _initialization) {
        // Another call is loading: share its outcome.
        const QFuture<QString> running = *_initialization;
        // This waits on a copy of the future, because _initialize resets the member before it
        // publishes the result.
        error = co_await running;
    } else {
        QCoro::Task<QString> initializing = _initialize();
        error = co_await initializing;
    }
    // The call that loads and the calls that wait throw the same message. If the object was
    // destroyed meanwhile, the message is not empty, so the callers stop here before they touch a
    // member.
    if (!error.isEmpty())
        throw std::runtime_error(error.toStdString());
}

// Loads whatever is not loaded yet, one step after another, and returns an error text that is
// empty on success. Only a missing segmenter or a destroyed object counts as an error; the tag
// table and the converter are optional and their failures are just logged.
QCoro::Task<QString> LocalTextAnalyserImpl::_initialize()
{
    QPointer<LocalTextAnalyserImpl> self(this);
    // The promise lives in the coroutine's frame, not in the object, so waiting calls still get an
    // answer if the object is destroyed during the load.
    QPromise<QString> promise;
    promise.start();
    // Set before the first co_await: other calls can run while this one is suspended, and they
    // must find the load in progress instead of starting a second one.
    _initializing = true;
    _initialization = promise.future();

    QString error;
    if (!_segmenter) {
        const QString dictionary = _resources.segmenterDictionaryPath;
        const QString model = _resources.hmmModelPath;
        QCoro::Task<ChineseSegmenterLoader::SegmenterResult> loading = _loader().loadSegmenter(dictionary, model);
        const ChineseSegmenterLoader::SegmenterResult loaded = co_await loading;
        if (self) {
            // A failure here sets error, which makes the two later steps skip themselves.
            if (loaded.segmenter)
                _segmenter = loaded.segmenter;
            else
                error = QStringLiteral("Failed to initialize the Chinese segmenter: ") + loaded.error;
        }
    }
    if (self && error.isEmpty() && !_posTableLoaded) {
        const QString dictionary = _resources.segmenterDictionaryPath;
        QCoro::Task<ChineseSegmenterLoader::PosTableResult> loading = _loader().loadPosTable(dictionary);
        const ChineseSegmenterLoader::PosTableResult loaded = co_await loading;
        if (self) {
            if (loaded.table) {
                _posTable = loaded.table;
                _posTableLoaded = true;
            } else {
                // The table keeps what it held; every tag is then "n".
                qCWarning(lcLanguage).noquote() << QStringLiteral("Error loading POS map: ") + loaded.error;
            }
        }
    }
    if (self && error.isEmpty() && !_converterReady) {
        QString converterError;
        try {
            co_await _chineseScriptConverter.ensureLoaded();
        } catch (const std::exception &e) {
            converterError = QString::fromUtf8(e.what());
        }
        // The converter counts as ready even after a failed load, so unlike the tag table it does
        // not make later calls load again.
        if (self) {
            if (!converterError.isEmpty())
                qCWarning(lcLanguage).noquote() << QStringLiteral("Error loading Chinese script converter: ")
                                                       + converterError;
            // Without the table the proxy is the text itself.
            _converterReady = true;
        }
    }
    if (!self)
        error = QStringLiteral("The text analyser was closed.");
    else {
        // Cleared before the result is published, so that a resumed waiter which calls again does
        // not join a finished load. After a failure, the next call starts a fresh one.
        _initializing = false;
        _initialization.reset();
    }
    // Reached on success, failure and destruction alike; a waiter would hang if the future were
    // left unfinished.
    promise.addResult(error);
    promise.finish();
    co_return error;
}

// Warms up the Chinese tools, then the bridge, then the Japanese tokenizer. A standard exception
// in any step is logged rather than passed on, and it skips the steps after it, so a failed
// segmenter also leaves the Japanese tokenizer marked as not ready.
QCoro::Task<> LocalTextAnalyserImpl::preload()
{
    QPointer<LocalTextAnalyserImpl> self(this);
    QString error;
    bool ready = false;
    try {
        co_await _ensureInitialized();
        // The start-up initialises the bridge first; a second init would fail.
        if (self && !_bridge.hasInitStarted())
            co_await _bridge.init();
        // The object is checked again because the bridge's start may have suspended this
        // coroutine.
        if (self) {
            QCoro::Task<bool> installed = _dictionaries.isJapaneseTokenizerInstalled();
            const bool isInstalled = co_await installed;
            if (isInstalled && self) {
                QCoro::Task<bool> ensuring = _dictionaries.ensureJapaneseTokenizerInitialized();
                ready = co_await ensuring;
            }
        }
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    if (!error.isEmpty())
        qCWarning(lcLanguage).noquote() << QStringLiteral("Error preloading Japanese tokenizer: ") + error;
    // True only if the tokenizer is installed and its initialisation succeeded. _preloaded, by
    // contrast, says that the attempt has ended, whatever its outcome.
    _hasJapaneseTokenizer = ready;
    _preloaded = true;
}

QCoro::Task<bool> LocalTextAnalyserImpl::waitForJapaneseTokenizer()
{
    co_return co_await _dictionaries.waitForJapaneseTokenizer();
}

// --- analysis -----------------------------------------------------------------------------------

QCoro::Task<QList<SegmentAnalysisResult>> LocalTextAnalyserImpl::analyzeSegments(QList<LanguageSegment> segments)
{
    // Gives one result per segment, in the same order. The list is taken by value because a
    // reference could dangle once the coroutine is suspended.
    QPointer<LocalTextAnalyserImpl> self(this);
    co_await _ensureInitialized();
    QList<SegmentAnalysisResult> results;
    results.reserve(segments.size());
    for (const LanguageSegment &segment : segments) {
        // A Japanese segment in the previous round may have suspended the loop, so the object is
        // checked before each use of its members.
        if (!self)
            throw std::runtime_error("The text analyser was closed.");
        switch (segment.language) {
        case DetectedLanguage::chineseTraditional:
            results.append(SegmentAnalysisResult{_analyzeTraditionalChinese(segment)});
            break;
        case DetectedLanguage::chinese:
            results.append(SegmentAnalysisResult{_analyzeChinese(segment)});
            break;
        case DetectedLanguage::japanese: {
            QCoro::Task<SegmentAnalysisResult> analysing = _analyzeJapanese(segment);
            results.append(co_await analysing);
            break;
        }
        default:
            results.append(SegmentAnalysisResult{analyzeByPattern(segment)});
            break;
        }
    }
    co_return results;
}

// surface is what the text shows and word is the form looked up in the tag table; they differ for
// traditional text, where 漢語 is looked up as 汉语. A missing table or an unknown word yields the tag
// "n". The surface also serves as base form, and the reading stays empty.
AnalyzedToken LocalTextAnalyserImpl::_chineseToken(const QString &surface, const QString &word, int start,
                                                   int end) const
{
    QString tag = _posTable ? _posTable->tagOf(word) : QString();
    if (tag.isEmpty())
        tag = QStringLiteral("n");
    return AnalyzedToken{surface, _mapJiebaPos(tag), surface, QString(), start, end};
}

QList<AnalyzedToken> LocalTextAnalyserImpl::_analyzeChinese(const LanguageSegment &segment) const
{
    if (!_segmenter)
        throw std::runtime_error("The Chinese segmenter is not initialized.");
    QList<AnalyzedToken> tokens;
    const QString &text = segment.text;
    const std::vector<std::string> words = _segmenter->cut(toStdUtf8(text));
    tokens.reserve(qsizetype(words.size()));
    // Each search starts where the last word ended, so a repeated word is matched to its next
    // occurrence and not to the first one again.
    int cursor = 0;
    for (const std::string &utf8 : words) {
        const QString word = utf8ToString(utf8);
        const auto [start, end] = _findTokenBounds(text, word, cursor);
        tokens.append(_chineseToken(word, word, segment.start + start, segment.start + end));
        cursor = end;
    }
    return tokens;
}

QString LocalTextAnalyserImpl::_toSimplifiedProxy(const QString &text) const
{
    return _chineseScriptConverter.toSimplifiedProxy(text);
}

// Segments a simplified copy and cuts the tokens out of the original at the same offsets. With a
// segment starting at 10 and a proxy word at [1, 3), the surface is text.mid(1, 2) and the token
// spans [11, 13). A failure falls back to single characters instead of reaching the caller.
QList<AnalyzedToken> LocalTextAnalyserImpl::_analyzeTraditionalChinese(const LanguageSegment &segment) const
{
    const QString &text = segment.text;
    try {
        if (!_segmenter)
            throw std::runtime_error("The Chinese segmenter is not initialized.");
        const QString proxy = _toSimplifiedProxy(text);
        // Equal length in UTF-16 units is what lets bounds found in the proxy be applied to the
        // original; with any other length the surfaces would be shifted.
        if (proxy.size() != text.size())
            throw std::runtime_error("the simplified proxy changed the text's length");
        const std::vector<std::string> words = _segmenter->cut(toStdUtf8(proxy));
        QList<AnalyzedToken> tokens;
        tokens.reserve(qsizetype(words.size()));
        int cursor = 0;
        for (const std::string &utf8 : words) {
            const QString word = utf8ToString(utf8);
            const auto [start, end] = _findTokenBounds(proxy, word, cursor);
            tokens.append(_chineseToken(text.mid(start, end - start), word, segment.start + start, segment.start + end));
            cursor = end;
        }
        return tokens;
    } catch (const std::exception &e) {
        qCWarning(lcLanguage).noquote() << QStringLiteral("Traditional Chinese segmentation failed: ")
                                               + QString::fromUtf8(e.what());
    }
    // One token per code point of the original.
    QList<AnalyzedToken> tokens;
    int offset = 0;
    while (offset < text.size()) {
        // A surrogate pair is kept whole: one at offset 3 gives a token of length 2 and the next
        // starts at 5. A lone surrogate counts as one unit, so the loop still advances.
        const int length = text.at(offset).isHighSurrogate() && offset + 1 < text.size()
                                   && text.at(offset + 1).isLowSurrogate()
                               ? 2
                               : 1;
        const QString character = text.mid(offset, length);
        tokens.append(_chineseToken(character, character, segment.start + offset, segment.start + offset + length));
        offset += length;
    }
    return tokens;
}

// Reports failure inside the result instead of throwing, so one Japanese segment that cannot be
// analysed does not cost analyzeSegments the results of the others.
QCoro::Task<SegmentAnalysisResult> LocalTextAnalyserImpl::_analyzeJapanese(LanguageSegment segment)
{
    QPointer<LocalTextAnalyserImpl> self(this);
    SegmentAnalysisResult result;
    QString error;
    try {
        QCoro::Task<bool> ensuring = _dictionaries.ensureJapaneseTokenizerInitialized();
        const bool ready = co_await ensuring;
        if (!self)
            throw std::runtime_error("The text analyser was closed.");
        if (!ready)
            throw std::runtime_error("Local Japanese tokenizer is not downloaded or initialized.");
        const QString text = segment.text;
        QCoro::Task<std::vector<NativeToken>> analysing = _bridge.analyzeJapanese(text);
        // After this wait the code uses only locals and a static helper, so it does not look at
        // self again.
        const std::vector<NativeToken> native = co_await analysing;
        result.tokens.reserve(qsizetype(native.size()));
        int cursor = 0;
        for (const NativeToken &token : native) {
            const auto [start, end] = _findTokenBounds(text, token.surface, cursor);
            result.tokens.append(AnalyzedToken{token.surface, token.partOfSpeech, token.baseForm, token.reading,
                                               segment.start + start, segment.start + end, token.subcategory});
            cursor = end;
        }
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    // Tokens gathered before the failure are dropped: the result holds either the full list or an
    // error.
    if (!error.isEmpty())
        co_return SegmentAnalysisResult{{}, QStringLiteral("Japanese local analysis failed: ") + error};
    co_return result;
}

// Needs none of the loaded tools. "Hi, you" in a segment starting at 20 gives "Hi" [20, 22), ","
// [22, 23), " " [23, 24) and "you" [24, 27).
QList<AnalyzedToken> LocalTextAnalyserImpl::analyzeByPattern(const LanguageSegment &segment)
{
    QList<AnalyzedToken> tokens;
    const QString &text = segment.text;
    QRegularExpressionMatchIterator matches = otherLanguagePattern().globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        if (match.capturedLength(0) == 0)
            continue;
        // A group that took no part in the match has the start -1, so the first group with a real
        // start tells the kind of token.
        const QString pos = match.capturedStart(1) >= 0 ? kSpace
                            : match.capturedStart(2) >= 0 ? kPunctuation
                                                          : kOther;
        const QString surface = match.captured(0);
        const int start = int(match.capturedStart(0));
        tokens.append(AnalyzedToken{surface, pos, surface, QString(), segment.start + start,
                                    segment.start + start + int(surface.size())});
    }
    if (!tokens.isEmpty() || text.isEmpty())
        return tokens;

    // Nothing matched (text the pattern cannot read): split around every
    // white-space character instead.
    int cursor = 0;
    int pieceStart = 0;
    // Empty ranges are dropped, so adjacent spaces add no empty token: "a  b" becomes "a", " ", "
    // ", "b". Here each space is a token of its own, while the pattern joins a run of them.
    auto addPiece = [&](int from, int to) {
        if (from >= to)
            return;
        const QString piece = text.mid(from, to - from);
        const auto [start, end] = _findTokenBounds(text, piece, cursor);
        bool blank = true;
        for (const QChar c : piece)
            blank = blank && isJsSpace(c.unicode());
        tokens.append(AnalyzedToken{piece, blank ? kSpace : kOther, piece, QString(), segment.start + start,
                                    segment.start + end});
        cursor = end;
    };
    for (int i = 0; i < text.size(); ++i) {
        if (isJsSpace(text.at(i).unicode())) {
            addPiece(pieceStart, i);
            addPiece(i, i + 1);
            pieceStart = i + 1;
        }
    }
    // The text after the last white space has no separator to close it; without this call it would
    // be lost.
    addPiece(pieceStart, int(text.size()));
    return tokens;
}

// --- helpers ------------------------------------------------------------------------------------

std::pair<int, int> LocalTextAnalyserImpl::_findTokenBounds(const QString &text, const QString &token, int searchStart)
{
    // An empty token gets an empty range at the cursor, so the caller's cursor stays where it was.
    if (token.isEmpty())
        return {searchStart, searchStart};
    const int length = int(text.size());
    // The search may jump ahead, which passes over characters that no token covers.
    const qsizetype found = searchStart <= length ? text.indexOf(token, qMax(0, searchStart)) : -1;
    if (found >= 0)
        return {int(found), int(found + token.size())};
    // A token that does not occur in the rest of the text is assumed to sit at the cursor, cut to
    // the text's end: with length 10, cursor 8 and a token of 5 units the result is [8, 10). The
    // cursor thus still moves on for the tokens that follow.
    const int start = qBound(0, searchStart, length);
    return {start, qBound(start, start + int(token.size()), length)};
}

const QList<std::pair<QString, QString>> &LocalTextAnalyserImpl::jiebaPosLabels()
{
    static const QList<std::pair<QString, QString>> labels = [] {
        static const char *const table[][2] = {
            {"n", "名词"}, {"nr", "人名"}, {"ns", "地名"}, {"nt", "机构团体"}, {"nz", "其他专名"},
            {"nl", "名词性惯用语"}, {"ng", "名词性语素"}, {"t", "时间词"}, {"tg", "时间词性语素"},
            {"s", "处所词"}, {"f", "方位词"}, {"v", "动词"}, {"vd", "副动词"}, {"vn", "名动词"},
            {"vshi", "动词“是”"}, {"vyou", "动词“有”"}, {"vf", "趋向动词"}, {"vx", "形式动词"},
            {"vi", "不及物动词"}, {"vl", "动词性惯用语"}, {"vg", "动词性语素"}, {"a", "形容词"},
            {"ad", "副形词"}, {"an", "名形词"}, {"ag", "形容词性语素"}, {"al", "形容词性惯用语"},
            {"b", "区别词"}, {"bl", "区别词性惯用语"}, {"z", "状态词"}, {"r", "代词"}, {"rr", "人称代词"},
            {"rz", "指示代词"}, {"rzt", "时间指示代词"}, {"rzs", "处所指示代词"}, {"rzv", "谓词性指示代词"},
            {"ry", "疑问代词"}, {"ryt", "时间疑问代词"}, {"rys", "处所疑问代词"}, {"ryv", "谓词性疑问代词"},
            {"rg", "代词性语素"}, {"m", "数词"}, {"mq", "数量词"}, {"q", "量词"}, {"qv", "动量词"},
            {"qt", "时量词"}, {"d", "副词"}, {"dg", "副词性语素"}, {"dl", "副词性惯用语"}, {"p", "介词"},
            {"pba", "介词“把”"}, {"pbei", "介词“被”"}, {"c", "连词"}, {"cc", "并列连词"}, {"u", "助词"},
            {"uzhe", "助词“着”"}, {"ule", "助词“了”"}, {"uguo", "助词“过”"}, {"ude1", "助词“的”"},
            {"ude2", "助词“地”"}, {"ude3", "助词“得”"}, {"usuo", "助词“所”"}, {"udeng", "助词“等”"},
            {"uyy", "助词“一样”"}, {"udh", "助词“的话”"}, {"uls", "助词“来说”"}, {"uzhi", "助词“之”"},
            {"ulian", "助词“连”"}, {"e", "叹词"}, {"y", "语气词"}, {"o", "拟声词"}, {"h", "前缀"},
            {"k", "后缀"}, {"x", "标点符号"}, {"w", "标点符号"}, {"xx", "非语素字"}, {"xu", "网址URL"},
        };
        QList<std::pair<QString, QString>> out;
        for (const auto &row : table)
            out.append({QString::fromUtf8(row[0]), QString::fromUtf8(row[1])});
        return out;
    }();
    return labels;
}

// Tries the exact tag, then the listed prefixes, then single-letter families, and finally returns
// the tag unchanged. "nrt" has no entry of its own and takes the label of "nr"; with "n" tested
// first it would become a plain noun.
QString LocalTextAnalyserImpl::_mapJiebaPos(const QString &tag)
{
    const QHash<QString, QString> &table = labelTable();
    const auto direct = table.constFind(tag);
    if (direct != table.constEnd())
        return *direct;
    // Longer prefixes first inside each family; each names a table entry.
    static const char *const prefixes[] = {
        "nr", "ns", "nt", "nz", "nl", "ng", "n",
        "vd", "vn", "vshi", "vyou", "vf", "vx", "vi", "vl", "vg", "v",
        "ad", "an", "ag", "al", "a",
        "uzhe", "ule", "uguo", "ude1", "ude2", "ude3", "usuo", "udeng", "uyy", "udh", "uls", "uzhi", "ulian", "u",
    };
    for (const char *prefix : prefixes)
        if (tag.startsWith(QLatin1String(prefix)))
            return table.value(QString::fromLatin1(prefix));
    // Only tags without an exact entry get this far: "mq" has its own label, while "mg" takes the
    // one for "m".
    static const char *const families[][2] = {{"r", "代词"}, {"d", "副词"}, {"m", "数词"}, {"q", "量词"}, {"p", "介词"}};
    for (const auto &family : families)
        if (tag.startsWith(QLatin1String(family[0])))
            return QString::fromUtf8(family[1]);
    return tag;
}

// --- rule-based stand-in --------------------------------------------------------------------------

SegmentAnalysisResult LocalTextAnalyserImpl::analyzeSegmentByRules(const LanguageSegment &segment)
{
    // Uses no dictionary, tokenizer or other loaded state. Tokens are tagged "word" or
    // "punctuation" instead of with the Chinese labels, and white space yields no token, unlike in
    // analyzeByPattern.
    SegmentAnalysisResult result;
    const QString &text = segment.text;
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
        // CJK text has no spaces to mark words, so each character becomes a token, with its length
        // taken from the helper to step over it whole.
        if (ReaderUtils::isCjkAt(text, i)) {
            const int length = ReaderUtils::charLengthAt(text, i);
            add(i, i + length, QStringLiteral("word"));
            i += length;
            continue;
        }
        const auto [s, e] = wordBoundsAt(text, i);
        // Bounds that begin before i are refused, since they would repeat characters an earlier
        // token already holds; an empty range is refused because i would not advance.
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

#include "language/language_detector.h"

#include "core/config/app_language_support.h"
#include "epub/reader_utils.h"

#include <QSet>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace {

struct LanguageProfileEntry
{
    const char16_t *key;
    int weight;
};

#include "language/language_tables.inc"

// Script classes in the order in which a code unit is tested; the first range
// that holds it wins. `none` covers digits, spaces, punctuation, lone
// surrogates and every other script.
enum class ScriptClass : std::int8_t {
    none = -1,
    latin,
    hiragana,
    katakana,
    cjk,
    hangul,
    cyrillic,
    arabic,
    thai,
    devanagari,
};
constexpr int kScriptClassCount = 9;

struct ScriptRange
{
    char16_t first;
    char16_t last;
    ScriptClass script;
};

constexpr ScriptRange kScriptRanges[] = {
    {0x0041, 0x005A, ScriptClass::latin},      {0x0061, 0x007A, ScriptClass::latin},
    {0x00C0, 0x024F, ScriptClass::latin},      {0x1E00, 0x1EFF, ScriptClass::latin},
    {0x3040, 0x309F, ScriptClass::hiragana},   {0x30A0, 0x30FF, ScriptClass::katakana},
    {0x31F0, 0x31FF, ScriptClass::katakana},   {0x4E00, 0x9FFF, ScriptClass::cjk},
    {0x3400, 0x4DBF, ScriptClass::cjk},        {0xF900, 0xFAFF, ScriptClass::cjk},
    {0xAC00, 0xD7AF, ScriptClass::hangul},     {0x1100, 0x11FF, ScriptClass::hangul},
    {0x3130, 0x318F, ScriptClass::hangul},     {0x0400, 0x04FF, ScriptClass::cyrillic},
    {0x0500, 0x052F, ScriptClass::cyrillic},   {0x0600, 0x06FF, ScriptClass::arabic},
    {0x0750, 0x077F, ScriptClass::arabic},     {0xFB50, 0xFDFF, ScriptClass::arabic},
    {0xFE70, 0xFEFF, ScriptClass::arabic},     {0x0E00, 0x0E7F, ScriptClass::thai},
    {0x0900, 0x097F, ScriptClass::devanagari},
};

// Per code unit of the Basic Multilingual Plane: its script class, and whether
// it is a traditional-only or simplified-only Chinese character. Built once.
struct CodeUnitTables
{
    std::array<ScriptClass, 0x10000> script{};
    // 1 = traditional only, 2 = simplified only.
    std::array<std::uint8_t, 0x10000> chineseMarker{};

    CodeUnitTables()
    {
        script.fill(ScriptClass::none);
        // Filled in reverse so that the first range of the list wins.
        for (auto it = std::rbegin(kScriptRanges); it != std::rend(kScriptRanges); ++it) {
            for (int unit = it->first; unit <= it->last; ++unit)
                script[unit] = it->script;
        }
        for (char16_t unit : std::u16string_view(kTraditionalOnlyCharacters))
            chineseMarker[unit] = 1;
        for (char16_t unit : std::u16string_view(kSimplifiedOnlyCharacters))
            chineseMarker[unit] = 2;
    }
};

const CodeUnitTables &codeUnitTables()
{
    static const CodeUnitTables tables;
    return tables;
}

// The script class of the character at `index` and how many units it takes: a
// surrogate pair is one character, so a rare kanji (U+20BB7) counts as Han
// and a hentaigana as kana.
ScriptClass detectorScriptClassAt(const QString &text, qsizetype index, int &length)
{
    const QChar unit = text[index];
    // The cheap test first: this runs once per unit of long texts.
    length = unit.isHighSurrogate() ? ReaderUtils::charLengthAt(text, index) : 1;
    if (length == 1)
        return codeUnitTables().script[unit.unicode()];
    const char32_t codePoint = QChar::surrogateToUcs4(text[index], text[index + 1]);
    if (ReaderUtils::isSupplementaryIdeograph(codePoint))
        return ScriptClass::cjk;
    if (ReaderUtils::isSupplementaryKana(codePoint))
        return ScriptClass::hiragana;
    return ScriptClass::none;
}

DetectedLanguage rawLanguageOf(ScriptClass script)
{
    switch (script) {
    case ScriptClass::latin:
        return DetectedLanguage::latin;
    case ScriptClass::hiragana:
    case ScriptClass::katakana:
        return DetectedLanguage::japanese;
    case ScriptClass::cjk:
        return DetectedLanguage::cjkRaw;
    case ScriptClass::hangul:
        return DetectedLanguage::korean;
    case ScriptClass::cyrillic:
        return DetectedLanguage::russian;
    case ScriptClass::arabic:
        return DetectedLanguage::arabic;
    case ScriptClass::thai:
        return DetectedLanguage::thai;
    case ScriptClass::devanagari:
        return DetectedLanguage::hindi;
    case ScriptClass::none:
        break;
    }
    return DetectedLanguage::unknown;
}

// White space as the cleaning pattern's \s understands it: the ECMAScript set
// (Unicode space separators, line terminators, BOM), not PCRE's ASCII one.
bool isPatternWhiteSpace(char16_t unit)
{
    switch (unit) {
    case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D: case 0x0020:
    case 0x00A0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000: case 0xFEFF:
        return true;
    default:
        return unit >= 0x2000 && unit <= 0x200A;
    }
}

// a-z, à-ö and ø-ÿ: the letters that survive the cleaning of Latin text.
bool isKeptLatinLetter(char16_t unit)
{
    return (unit >= u'a' && unit <= u'z') || (unit >= 0x00E0 && unit <= 0x00F6)
        || (unit >= 0x00F8 && unit <= 0x00FF);
}

struct LatinLanguageTable
{
    DetectedLanguage language;
    QList<QPair<quint32, int>> trigramWeights; // keys of exactly three characters
    double normB = 0; // over every entry, also keys no trigram can equal
    QSet<QStringView> stopWords; // views of the constant tables
};

template<std::size_t P, std::size_t S>
LatinLanguageTable makeLatinTable(DetectedLanguage language, const LanguageProfileEntry (&profile)[P],
                                  const char16_t *const (&stopWords)[S])
{
    LatinLanguageTable table{language, {}, 0, {}};
    for (const LanguageProfileEntry &entry : profile) {
        const QString key = QString::fromUtf16(entry.key);
        table.normB += double(entry.weight) * double(entry.weight);
        if (key.size() == 3)
            table.trigramWeights.append({TrigramProfile::key(key[0], key[1], key[2]), entry.weight});
    }
    for (const char16_t *word : stopWords)
        table.stopWords.insert(QStringView(word));
    return table;
}

// The Latin-script languages in the order that breaks score ties.
const QList<LatinLanguageTable> &latinLanguageTables()
{
    static const QList<LatinLanguageTable> tables{
        makeLatinTable(DetectedLanguage::english, kEnglishProfile, kEnglishStopWords),
        makeLatinTable(DetectedLanguage::french, kFrenchProfile, kFrenchStopWords),
        makeLatinTable(DetectedLanguage::spanish, kSpanishProfile, kSpanishStopWords),
        makeLatinTable(DetectedLanguage::portuguese, kPortugueseProfile, kPortugueseStopWords),
        makeLatinTable(DetectedLanguage::german, kGermanProfile, kGermanStopWords),
    };
    return tables;
}

// Every stop word of any language, with the languages (bit i = the i-th
// table) whose sets hold it.
struct StopWordIndex
{
    QHash<QStringView, int> positions;
    QList<quint8> languagesOf;
    qsizetype longestWord = 0;
};

const StopWordIndex &stopWordIndex()
{
    static const StopWordIndex index = [] {
        StopWordIndex made;
        const QList<LatinLanguageTable> &tables = latinLanguageTables();
        for (qsizetype i = 0; i < tables.size(); ++i) {
            for (const QStringView word : tables[i].stopWords) {
                auto it = made.positions.constFind(word);
                if (it == made.positions.cend()) {
                    it = made.positions.insert(word, int(made.languagesOf.size()));
                    made.languagesOf.append(0);
                }
                made.languagesOf[*it] |= quint8(1u << i);
                made.longestWord = std::max(made.longestWord, word.size());
            }
        }
        return made;
    }();
    return index;
}

DetectedLanguage resolveCjkRun(const QString &text)
{
    return detectChineseScript(text) == ChineseScript::traditional ? DetectedLanguage::chineseTraditional
                                                                  : DetectedLanguage::chinese;
}

bool isChinese(DetectedLanguage language)
{
    return language == DetectedLanguage::chinese || language == DetectedLanguage::chineseTraditional;
}

struct LanguageName
{
    DetectedLanguage language;
    const char *name;
    const char *displayName;
};

constexpr LanguageName kLanguageNames[] = {
    {DetectedLanguage::english, "english", "English"},
    {DetectedLanguage::french, "french", "French"},
    {DetectedLanguage::spanish, "spanish", "Spanish"},
    {DetectedLanguage::portuguese, "portuguese", "Portuguese"},
    {DetectedLanguage::german, "german", "German"},
    {DetectedLanguage::japanese, "japanese", "Japanese"},
    {DetectedLanguage::chinese, "chinese", "Chinese (Simplified)"},
    {DetectedLanguage::chineseTraditional, "chineseTraditional", "Chinese (Traditional)"},
    {DetectedLanguage::korean, "korean", "Korean"},
    {DetectedLanguage::russian, "russian", "Russian"},
    {DetectedLanguage::arabic, "arabic", "Arabic"},
    {DetectedLanguage::thai, "thai", "Thai"},
    {DetectedLanguage::hindi, "hindi", "Hindi"},
    {DetectedLanguage::unknown, "unknown", "Unknown"},
    {DetectedLanguage::latin, "latin", "Latin Script"},
    {DetectedLanguage::cjkRaw, "cjkRaw", "CJK"},
};

const LanguageName &languageName(DetectedLanguage language)
{
    return kLanguageNames[static_cast<int>(language)];
}

} // namespace

// ---------------------------------------------------------------------------
// Names and support

QString displayName(DetectedLanguage language)
{
    return QString::fromLatin1(languageName(language).displayName);
}

QString detectedLanguageName(DetectedLanguage language)
{
    return QString::fromLatin1(languageName(language).name);
}

std::optional<AppLanguage> DetectedLanguageSupport::appLanguage(DetectedLanguage language)
{
    switch (language) {
    case DetectedLanguage::japanese:
        return AppLanguageSupport::japanese;
    case DetectedLanguage::english:
        return AppLanguageSupport::english;
    case DetectedLanguage::spanish:
        return AppLanguageSupport::spanish;
    case DetectedLanguage::chinese:
    case DetectedLanguage::chineseTraditional:
        return AppLanguageSupport::chinese;
    case DetectedLanguage::french:
        return AppLanguageSupport::french;
    default:
        return std::nullopt;
    }
}

bool DetectedLanguageSupport::hasFullBusinessSupport(DetectedLanguage language)
{
    const std::optional<AppLanguage> app = appLanguage(language);
    return app && app->supportLevel == AppLanguageSupportLevel::full;
}

QString LanguageSegment::toString() const
{
    return QStringLiteral("LanguageSegment(%1, [%2:%3], \"%4\")")
        .arg(displayName(language))
        .arg(start)
        .arg(end)
        .arg(text);
}

QString chineseScriptName(ChineseScript script)
{
    switch (script) {
    case ChineseScript::simplified:
        return QStringLiteral("simplified");
    case ChineseScript::traditional:
        return QStringLiteral("traditional");
    case ChineseScript::unknown:
        break;
    }
    return QStringLiteral("unknown");
}

// ---------------------------------------------------------------------------
// Chinese script

ChineseScript detectChineseScript(const QString &text)
{
    const auto &markers = codeUnitTables().chineseMarker;
    int traditional = 0;
    int simplified = 0;
    const qsizetype length = text.size();
    const char16_t *units = reinterpret_cast<const char16_t *>(text.utf16());
    for (qsizetype i = 0; i < length; ++i) {
        const char16_t unit = units[i];
        // A surrogate pair is one code point outside the marker sets (every
        // marker is in the Basic Multilingual Plane), so skip both halves.
        if (QChar::isHighSurrogate(unit) && i + 1 < length && QChar::isLowSurrogate(units[i + 1])) {
            ++i;
            continue;
        }
        const std::uint8_t marker = markers[unit];
        if (marker == 1)
            ++traditional;
        else if (marker == 2)
            ++simplified;
    }
    if (traditional == 0 && simplified == 0)
        return ChineseScript::unknown;
    return traditional > simplified ? ChineseScript::traditional : ChineseScript::simplified;
}

// ---------------------------------------------------------------------------
// Whole-text detection

DetectedLanguage LanguageDetector::detectLanguage(const QString &text)
{
    if (text.isEmpty())
        return DetectedLanguage::unknown;

    std::array<qsizetype, kScriptClassCount> counts{};
    // Classes in order of first appearance, so that a tie goes to the earlier one.
    std::array<ScriptClass, kScriptClassCount> order{};
    int seen = 0;
    int length = 1;
    for (qsizetype i = 0; i < text.size(); i += length) {
        const ScriptClass script = detectorScriptClassAt(text, i, length);
        if (script == ScriptClass::none)
            continue;
        if (counts[int(script)]++ == 0)
            order[seen++] = script;
    }
    if (seen == 0)
        return DetectedLanguage::unknown;

    ScriptClass winner = order[0];
    for (int i = 1; i < seen; ++i) {
        if (counts[int(order[i])] > counts[int(winner)])
            winner = order[i];
    }

    switch (winner) {
    case ScriptClass::latin:
        return _resolveLatinLanguage(text);
    case ScriptClass::cjk:
        if (counts[int(ScriptClass::hiragana)] > 0 || counts[int(ScriptClass::katakana)] > 0)
            return DetectedLanguage::japanese;
        return resolveCjkRun(text);
    default:
        return rawLanguageOf(winner);
    }
}

// ---------------------------------------------------------------------------
// Latin-language resolution

namespace {

// The cleaning as a sink of lower-cased code units: kept letters go out,
// white space becomes one pending space, everything else is dropped.
// Removing first and collapsing second means a removed character between
// two spaces leaves one space, and the letters on either side of a removed
// character join.
class LatinCleaner
{
public:
    explicit LatinCleaner(qsizetype capacity)
        : _cleaned(capacity, Qt::Uninitialized)
        , _begin(_cleaned.data())
        , _out(_begin)
    {
    }

    void feed(char16_t unit)
    {
        if (isKeptLatinLetter(unit)) {
            if (_pendingSpace && _out != _begin)
                *_out++ = QLatin1Char(' ');
            _pendingSpace = false;
            *_out++ = QChar(unit);
        } else if (isPatternWhiteSpace(unit)) {
            _pendingSpace = true;
        }
    }

    QString take()
    {
        _cleaned.resize(_out - _begin);
        return std::move(_cleaned);
    }

private:
    QString _cleaned;
    QChar *_begin;
    QChar *_out;
    bool _pendingSpace = false;
};

} // namespace

QString LanguageDetector::_cleanLatinText(QStringView lowered)
{
    LatinCleaner cleaner(lowered.size());
    for (const QChar ch : lowered)
        cleaner.feed(ch.unicode());
    return cleaner.take();
}

QString LanguageDetector::_lowerAndCleanLatinText(QStringView text)
{
    // The same as cleaning text.toLower(), without lower-casing the whole
    // text first: Latin-1 lowers unit by unit; other characters go through
    // QString::toLower a run at a time (a few of them lower into the kept
    // letters, such as the Kelvin sign into 'k' or 'İ' into 'i' and a dot).
    // Lower-casing can lengthen a text, hence the room for growth.
    LatinCleaner cleaner(text.size() * 3);
    const qsizetype length = text.size();
    qsizetype i = 0;
    while (i < length) {
        const char16_t unit = text[i].unicode();
        if (unit < 0x100) {
            cleaner.feed(unit < 0x80 ? (unit >= u'A' && unit <= u'Z' ? char16_t(unit + 32) : unit)
                                     : QChar::toLower(char32_t(unit)));
            ++i;
            continue;
        }
        qsizetype runEnd = i + 1;
        while (runEnd < length && text[runEnd].unicode() >= 0x100)
            ++runEnd;
        const QString lowered = text.mid(i, runEnd - i).toString().toLower();
        for (const QChar ch : lowered)
            cleaner.feed(ch.unicode());
        i = runEnd;
    }
    return cleaner.take();
}

namespace {

// Trigram counts of a cleaned text. A long text is counted in a dense table
// over the 58 characters a cleaned text can hold (space, a-z, à-ö, ø-ÿ),
// which is much faster than a hash per trigram.
TrigramProfile profileOfCleaned(const QString &cleaned)
{
    TrigramProfile profile;
    const qsizetype length = cleaned.size();
    if (length < 3)
        return profile;
    const char16_t *chars = reinterpret_cast<const char16_t *>(cleaned.utf16());

    constexpr qsizetype kDenseFrom = 16 * 1024;
    if (length < kDenseFrom) {
        profile.counts.reserve(std::min<qsizetype>(length, 4096));
        quint32 key = (quint32(chars[0]) << 8) | quint32(chars[1]);
        for (qsizetype i = 2; i < length; ++i) {
            key = ((key << 8) | quint32(chars[i])) & 0xFFFFFFu;
            ++profile.counts[key];
        }
        return profile;
    }

    constexpr int kSymbols = 58;
    static const std::array<std::uint8_t, 0x100> symbolOf = [] {
        std::array<std::uint8_t, 0x100> table{};
        std::array<char16_t, kSymbols> units{};
        int next = 0;
        units[next++] = u' ';
        for (char16_t c = u'a'; c <= u'z'; ++c)
            units[next++] = c;
        for (char16_t c = 0xE0; c <= 0xF6; ++c)
            units[next++] = c;
        for (char16_t c = 0xF8; c <= 0xFF; ++c)
            units[next++] = c;
        for (int symbol = 0; symbol < next; ++symbol)
            table[units[symbol]] = std::uint8_t(symbol);
        return table;
    }();
    std::vector<int> dense(kSymbols * kSymbols * kSymbols, 0);
    int index = symbolOf[chars[0]] * kSymbols + symbolOf[chars[1]];
    for (qsizetype i = 2; i < length; ++i) {
        index = (index % (kSymbols * kSymbols)) * kSymbols + symbolOf[chars[i]];
        ++dense[index];
    }
    static const std::array<char16_t, kSymbols> unitOf = [] {
        std::array<char16_t, kSymbols> units{};
        for (int unit = 0; unit < 0x100; ++unit) {
            if (unit == u' ' || isKeptLatinLetter(char16_t(unit)))
                units[symbolOf[unit]] = char16_t(unit);
        }
        return units;
    }();
    for (int i = 0; i < int(dense.size()); ++i) {
        if (dense[i] == 0)
            continue;
        const quint32 key = (quint32(unitOf[i / (kSymbols * kSymbols)]) << 16)
            | (quint32(unitOf[(i / kSymbols) % kSymbols]) << 8) | quint32(unitOf[i % kSymbols]);
        profile.counts.insert(key, dense[i]);
    }
    return profile;
}

} // namespace

int TrigramProfile::count(QStringView trigram) const
{
    if (trigram.size() != 3)
        return 0;
    for (const QChar ch : trigram) {
        if (ch.unicode() > 0xFF)
            return 0;
    }
    return counts.value(key(trigram[0], trigram[1], trigram[2]), 0);
}

TrigramProfile LanguageDetector::_buildTrigramProfile(const QString &lowered)
{
    return profileOfCleaned(_cleanLatinText(lowered));
}

TrigramProfile LanguageDetector::_buildTrigramProfileOfCleaned(const QString &cleaned)
{
    return profileOfCleaned(cleaned);
}

double LanguageDetector::_newtonSqrt(double x)
{
    if (x <= 0)
        return 0;
    double guess = x / 2;
    for (int step = 0; step < 20; ++step)
        guess = (guess + x / guess) / 2;
    return guess;
}

double LanguageDetector::_cosineSimilarity(const TrigramProfile &textProfile, DetectedLanguage language)
{
    const LatinLanguageTable *table = nullptr;
    for (const LatinLanguageTable &candidate : latinLanguageTables()) {
        if (candidate.language == language)
            table = &candidate;
    }
    if (!table)
        return 0;

    // Counts and weights are integers, so these sums are exact in double
    // whatever order they are taken in.
    double dot = 0;
    for (const auto &[key, weight] : table->trigramWeights) {
        const auto found = textProfile.counts.constFind(key);
        if (found != textProfile.counts.cend())
            dot += double(*found) * double(weight);
    }
    double normA = 0;
    for (const int count : textProfile.counts)
        normA += double(count) * double(count);
    const double normB = table->normB;
    if (normA == 0 || normB == 0)
        return 0;
    return dot / (_newtonSqrt(normA) * _newtonSqrt(normB));
}

DetectedLanguage LanguageDetector::_resolveLatinLanguage(const QString &text)
{
    const QString cleaned = _lowerAndCleanLatinText(text);
    const TrigramProfile profile = profileOfCleaned(cleaned);
    if (profile.isEmpty())
        return DetectedLanguage::english;

    const QList<LatinLanguageTable> &tables = latinLanguageTables();
    // Each distinct word counts once per language whose stop words hold it.
    // Only stop words matter, so the words are looked up in the union of the
    // stop-word sets, and each one found is marked once.
    const StopWordIndex &index = stopWordIndex();
    std::vector<bool> found(index.languagesOf.size(), false);
    QList<int> stopWordCounts(tables.size(), 0);
    const QStringView all(cleaned);
    qsizetype wordStart = 0;
    while (wordStart <= all.size()) {
        qsizetype wordEnd = all.indexOf(QLatin1Char(' '), wordStart);
        if (wordEnd < 0)
            wordEnd = all.size();
        const QStringView word = all.mid(wordStart, wordEnd - wordStart);
        if (word.size() <= index.longestWord) {
            const auto hit = index.positions.constFind(word);
            if (hit != index.positions.cend() && !found[*hit]) {
                found[*hit] = true;
                for (qsizetype i = 0; i < tables.size(); ++i)
                    stopWordCounts[i] += (index.languagesOf[*hit] >> i) & 1;
            }
        }
        wordStart = wordEnd + 1;
    }

    double bestScore = -1.0;
    DetectedLanguage best = DetectedLanguage::english;
    for (qsizetype i = 0; i < tables.size(); ++i) {
        double score = _cosineSimilarity(profile, tables[i].language);
        for (int n = 0; n < stopWordCounts[i]; ++n)
            score += 0.05;
        if (score > bestScore) {
            bestScore = score;
            best = tables[i].language;
        }
    }
    return best;
}

// ---------------------------------------------------------------------------
// Mixed-text segmentation

QList<LanguageSegment> LanguageDetector::_splitByScript(const QString &text)
{
    QList<LanguageSegment> runs;
    bool open = false;
    DetectedLanguage current = DetectedLanguage::unknown;
    int start = 0;
    const int length = int(text.size());
    int step = 1;
    for (int i = 0; i < length; i += step) {
        const ScriptClass script = detectorScriptClassAt(text, i, step);
        if (script == ScriptClass::none)
            continue;
        const DetectedLanguage raw = rawLanguageOf(script);
        if (!open) {
            open = true;
            current = raw;
            start = i;
        } else if (raw != current) {
            runs.append({current, start, i, text.mid(start, i - start)});
            current = raw;
            start = i;
        }
    }
    if (open)
        runs.append({current, start, length, text.mid(start, length - start)});
    return runs;
}

void LanguageDetector::_mergeAdjacentCjkIntoJapanese(QList<LanguageSegment> &segments)
{
    // In place: the left neighbour is already relabelled, the right one not yet.
    for (qsizetype i = 0; i < segments.size(); ++i) {
        if (!isChinese(segments[i].language))
            continue;
        const bool leftJapanese = i > 0 && segments[i - 1].language == DetectedLanguage::japanese;
        const bool rightJapanese =
            i + 1 < segments.size() && segments[i + 1].language == DetectedLanguage::japanese;
        if (leftJapanese || rightJapanese)
            segments[i].language = DetectedLanguage::japanese;
    }
}

void LanguageDetector::_mergeConsecutive(QList<LanguageSegment> &segments)
{
    QList<LanguageSegment> merged;
    merged.reserve(segments.size());
    for (LanguageSegment &segment : segments) {
        if (!merged.isEmpty() && merged.last().language == segment.language) {
            LanguageSegment &last = merged.last();
            last.end = segment.end;
            last.text += segment.text;
        } else {
            merged.append(std::move(segment));
        }
    }
    segments = std::move(merged);
}

QList<LanguageSegment> LanguageDetector::detectMultipleLanguages(const QString &text)
{
    if (text.isEmpty())
        return {};
    QList<LanguageSegment> segments = _splitByScript(text);
    for (LanguageSegment &segment : segments) {
        if (segment.language == DetectedLanguage::latin)
            segment.language = _resolveLatinLanguage(segment.text);
        else if (segment.language == DetectedLanguage::cjkRaw)
            segment.language = resolveCjkRun(segment.text);
    }
    _mergeAdjacentCjkIntoJapanese(segments);
    _mergeConsecutive(segments);
    if (segments.isEmpty())
        return {{DetectedLanguage::unknown, 0, int(text.size()), text}};
    return segments;
}

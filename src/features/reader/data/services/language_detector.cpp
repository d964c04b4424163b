#include "features/reader/data/services/language_detector.h"

#include "core/config/app_language_support.h"

#include <QSet>

#include <array>
#include <cstdint>

namespace {

struct LanguageProfileEntry
{
    const char16_t *key;
    int weight;
};

#include "features/reader/data/services/language_tables.inc"

// Script classes in the order in which a code unit is tested; the first range
// that holds it wins. `none` covers digits, spaces, punctuation, surrogate
// halves and every other script.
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

std::optional<DetectedLanguage> detectedLanguageFromName(const QString &name)
{
    for (const LanguageName &entry : kLanguageNames) {
        if (name == QLatin1String(entry.name))
            return entry.language;
    }
    return std::nullopt;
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

    const auto &scripts = codeUnitTables().script;
    std::array<qsizetype, kScriptClassCount> counts{};
    // Classes in order of first appearance, so that a tie goes to the earlier one.
    std::array<ScriptClass, kScriptClassCount> order{};
    int seen = 0;
    for (const QChar unit : text) {
        const ScriptClass script = scripts[unit.unicode()];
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

QString LanguageDetector::_cleanLatinText(QStringView lowered)
{
    // Removing the other characters first and collapsing white space second
    // means a removed character between two spaces leaves one space, and the
    // letters on either side of a removed character join.
    QString cleaned(lowered.size(), Qt::Uninitialized);
    QChar *out = cleaned.data();
    QChar *const begin = out;
    bool pendingSpace = false;
    for (const QChar ch : lowered) {
        const char16_t unit = ch.unicode();
        if (isKeptLatinLetter(unit)) {
            if (pendingSpace && out != begin)
                *out++ = QLatin1Char(' ');
            pendingSpace = false;
            *out++ = ch;
        } else if (isPatternWhiteSpace(unit)) {
            pendingSpace = true;
        }
    }
    cleaned.resize(out - begin);
    return cleaned;
}

namespace {

TrigramProfile profileOfCleaned(const QString &cleaned)
{
    TrigramProfile profile;
    const qsizetype length = cleaned.size();
    if (length < 3)
        return profile;
    profile.counts.reserve(std::min<qsizetype>(length, 4096));
    const QChar *chars = cleaned.constData();
    quint32 key = (quint32(chars[0].unicode()) << 8) | quint32(chars[1].unicode());
    for (qsizetype i = 2; i < length; ++i) {
        key = ((key << 8) | quint32(chars[i].unicode())) & 0xFFFFFFu;
        ++profile.counts[key];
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
    const QString cleaned = _cleanLatinText(text.toLower());
    const TrigramProfile profile = profileOfCleaned(cleaned);
    if (profile.isEmpty())
        return DetectedLanguage::english;

    const QList<LatinLanguageTable> &tables = latinLanguageTables();
    // Each distinct word counts once per language whose stop words hold it.
    QSet<QStringView> words;
    for (const QStringView word : QStringView(cleaned).split(QLatin1Char(' ')))
        words.insert(word);
    QList<int> stopWordCounts(tables.size(), 0);
    for (const QStringView word : std::as_const(words)) {
        for (qsizetype i = 0; i < tables.size(); ++i) {
            if (tables[i].stopWords.contains(word))
                ++stopWordCounts[i];
        }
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
    const auto &scripts = codeUnitTables().script;
    QList<LanguageSegment> runs;
    bool open = false;
    DetectedLanguage current = DetectedLanguage::unknown;
    int start = 0;
    const int length = int(text.size());
    for (int i = 0; i < length; ++i) {
        const ScriptClass script = scripts[text[i].unicode()];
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

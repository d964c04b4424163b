#pragma once

#include "core/config/app_language.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

// Offline language detection of book text, from constant tables (no model
// files). Everything here is stateless and synchronous; offsets are UTF-16
// code units, as QString counts them.

// The language of a text or of a run of it. `latin` and `cjkRaw` only tag
// runs inside LanguageDetector::detectMultipleLanguages before they are
// resolved; no public operation returns them.
enum class DetectedLanguage {
    english,
    french,
    spanish,
    portuguese,
    german,
    japanese,
    chinese,
    chineseTraditional,
    korean,
    russian,
    arabic,
    thai,
    hindi,
    unknown,
    latin,
    cjkRaw,
};

// The English label of a language ("Chinese (Simplified)", "Latin Script").
QString displayName(DetectedLanguage language);
// The value's own name ("chineseTraditional"), as tools and logs print it.
QString detectedLanguageName(DetectedLanguage language);

// What the app itself offers for a detected language.
namespace DetectedLanguageSupport {
// The app's language of a detected one: ja, en (full), es, zh (planned),
// fr (UI only); none for every other value.
std::optional<AppLanguage> appLanguage(DetectedLanguage language);
// Only Japanese and English have the app's full support.
bool hasFullBusinessSupport(DetectedLanguage language);
} // namespace DetectedLanguageSupport

// One run of a single language: text == source.mid(start, end - start).
struct LanguageSegment
{
    DetectedLanguage language = DetectedLanguage::unknown;
    int start = 0;
    int end = 0;
    QString text;

    // LanguageSegment(English, [0:9], "The book ")
    QString toString() const;

    bool operator==(const LanguageSegment &) const = default;
};

enum class ChineseScript { simplified, traditional, unknown };

// Simplified or traditional, by the characters only one of the two scripts
// writes; unknown when the text holds none of them, simplified on a tie.
ChineseScript detectChineseScript(const QString &text);

QString chineseScriptName(ChineseScript script);

// Counts of a text's letter trigrams, after the cleaning of Latin text (a
// lower-cased text keeps only a-z, à-ö, ø-ÿ and white space, runs of white
// space become one space). Every kept character is at most U+00FF, so a
// trigram packs into one integer.
class TrigramProfile
{
public:
    static quint32 key(QChar a, QChar b, QChar c)
    {
        return (quint32(a.unicode()) << 16) | (quint32(b.unicode()) << 8) | quint32(c.unicode());
    }

    // The count of a three-character string; 0 for any other length.
    int count(QStringView trigram) const;
    bool isEmpty() const { return counts.isEmpty(); }
    int distinctCount() const { return int(counts.size()); }

    QHash<quint32, int> counts;
};

class LanguageDetector
{
public:
    LanguageDetector() = delete;

    // The one language of the whole text.
    static DetectedLanguage detectLanguage(const QString &text);
    // The text cut into runs of one language each, in text order. Characters
    // before the first letter of any script belong to no run; a text with no
    // such letter gives one `unknown` run holding all of it.
    static QList<LanguageSegment> detectMultipleLanguages(const QString &text);

    // Steps of the detection, open to tests.

    // Runs of one script (raw languages `latin`, `cjkRaw`, `japanese`, ...).
    static QList<LanguageSegment> _splitByScript(const QString &text);
    // English, French, Spanish, Portuguese or German, by trigram similarity
    // plus 0.05 per distinct stop word; ties go to the earlier language.
    static DetectedLanguage _resolveLatinLanguage(const QString &text);
    // The cleaned form of an already lower-cased text.
    static QString _cleanLatinText(QStringView lowered);
    // _cleanLatinText(text.toLower()) in one pass.
    static QString _lowerAndCleanLatinText(QStringView text);
    static TrigramProfile _buildTrigramProfile(const QString &lowered);
    static TrigramProfile _buildTrigramProfileOfCleaned(const QString &cleaned);
    // Cosine similarity of a text profile and a language's weights.
    static double _cosineSimilarity(const TrigramProfile &textProfile, DetectedLanguage language);
    // 20 Newton steps from x / 2; 0 for x <= 0.
    static double _newtonSqrt(double x);
    static void _mergeAdjacentCjkIntoJapanese(QList<LanguageSegment> &segments);
    static void _mergeConsecutive(QList<LanguageSegment> &segments);
};

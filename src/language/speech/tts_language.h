#pragma once

#include <QHashFunctions>
#include <QList>
#include <QString>

// The read-aloud languages, in the order the settings list them.
enum class TtsLanguage { japanese, chinese, korean, english, spanish };

inline size_t qHash(TtsLanguage language, size_t seed = 0)
{
    return ::qHash(int(language), seed);
}

namespace TtsLanguages {

const QList<TtsLanguage> &all();
QString code(TtsLanguage language);        // "ja"
QString displayName(TtsLanguage language); // "日本語"
QString locale(TtsLanguage language);      // "ja-JP"
// By prefix of the lower-cased code ("_" read as "-"): "ja", "zh", "ko",
// "es"; anything else is English.
TtsLanguage fromCode(const QString &code);

} // namespace TtsLanguages

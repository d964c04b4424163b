/*
 * Ties each read-aloud language to the code it is stored under, the name shown for it and its
 * default locale, and finds the language again from a code. What code() gives, fromCode() turns
 * back into the same language, so TtsManager can store languages as text. A new language needs a
 * place in the list, in the three switches and among the prefixes.
 */
#include "language/speech/tts_language.h"

namespace TtsLanguages {

// Built on the first call and kept until the program ends, so the reference stays valid.
const QList<TtsLanguage> &all()
{
    static const QList<TtsLanguage> languages{TtsLanguage::japanese, TtsLanguage::chinese, TtsLanguage::korean,
                                              TtsLanguage::english, TtsLanguage::spanish};
    return languages;
}

QString code(TtsLanguage language)
{
    switch (language) {
    case TtsLanguage::japanese: return QStringLiteral("ja");
    case TtsLanguage::chinese: return QStringLiteral("zh");
    case TtsLanguage::korean: return QStringLiteral("ko");
    case TtsLanguage::english: return QStringLiteral("en");
    case TtsLanguage::spanish: return QStringLiteral("es");
    }
    // Only a value outside the enum gets here; without a default case a compiler can warn about a
    // missing language.
    return QStringLiteral("en");
}

QString displayName(TtsLanguage language)
{
    switch (language) {
    case TtsLanguage::japanese: return QStringLiteral("日本語");
    case TtsLanguage::chinese: return QStringLiteral("中文");
    case TtsLanguage::korean: return QStringLiteral("한국어");
    case TtsLanguage::english: return QStringLiteral("English");
    case TtsLanguage::spanish: return QStringLiteral("Español");
    }
    return QStringLiteral("English");
}

QString locale(TtsLanguage language)
{
    switch (language) {
    case TtsLanguage::japanese: return QStringLiteral("ja-JP");
    case TtsLanguage::chinese: return QStringLiteral("zh-CN");
    case TtsLanguage::korean: return QStringLiteral("ko-KR");
    case TtsLanguage::english: return QStringLiteral("en-US");
    case TtsLanguage::spanish: return QStringLiteral("es-ES");
    }
    return QStringLiteral("en-US");
}

TtsLanguage fromCode(const QString &code)
{
    // zh_TW becomes zh-tw and gives Chinese; an empty code matches no prefix.
    const QString normalized = code.toLower().replace(QLatin1Char('_'), QLatin1Char('-'));
    if (normalized.startsWith(QLatin1String("ja")))
        return TtsLanguage::japanese;
    if (normalized.startsWith(QLatin1String("zh")))
        return TtsLanguage::chinese;
    if (normalized.startsWith(QLatin1String("ko")))
        return TtsLanguage::korean;
    if (normalized.startsWith(QLatin1String("es")))
        return TtsLanguage::spanish;
    return TtsLanguage::english;
}

} // namespace TtsLanguages

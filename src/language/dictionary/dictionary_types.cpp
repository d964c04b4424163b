/*
 * Builds a dictionary record from a catalogue entry and maps the entry's source language text to a
 * detected language. Most fields are copied as they are; availability, download address and
 * language are derived.
 */
#include "language/dictionary/dictionary_types.h"

#include "core/config/app_language_support.h"
#include "core/utils/resource_entry.h"

AppDictionary AppDictionary::fromResource(const ResourceEntry &entry, const QString &downloadUrl)
{
    AppDictionary dictionary;
    dictionary.id = entry.id;
    dictionary.name = entry.name;
    dictionary.language = _parseLanguage(entry.sourceLanguage);
    dictionary.targetLanguage = entry.targetLanguage;
    // Without a relative path there is nothing to download, so the address passed in is dropped as
    // well.
    dictionary.isAvailable = !entry.relativePath.isEmpty();
    dictionary.downloadUrl = dictionary.isAvailable ? downloadUrl : QString();
    dictionary.downloadSizeBytes = entry.downloadSizeBytes;
    dictionary.extractedSizeBytes = entry.extractedSizeBytes;
    dictionary.dbName = entry.dbName;
    dictionary.secondaryDbName = entry.secondaryDbName;
    dictionary.dictDirName = entry.dictDirName;
    dictionary.needUnzip = entry.needUnzip;
    return dictionary;
}

DetectedLanguage AppDictionary::_parseLanguage(const QString &sourceLanguage)
{
    // Chinese is settled before the language list is asked, because the script matters here:
    // zh_Hant becomes zh-hant and is traditional, as is zh_TW, while zh and zh-CN are simplified.
    const QString normalized = sourceLanguage.trimmed().toLower().replace(QLatin1Char('_'), QLatin1Char('-'));
    if (normalized.startsWith(QLatin1String("zh"))) {
        if (normalized.contains(QLatin1String("hant")) || normalized == u"zh-tw" || normalized == u"zh-hk"
            || normalized == u"zh-mo")
            return DetectedLanguage::chineseTraditional;
        return DetectedLanguage::chinese;
    }
    // The language list compares untrimmed text; the catalogue's may carry blanks.
    const std::optional<AppLanguage> language = AppLanguageSupport::byName(sourceLanguage.trimmed());
    if (!language)
        return DetectedLanguage::unknown;
    if (language->code == u"ja")
        return DetectedLanguage::japanese;
    if (language->code == u"en")
        return DetectedLanguage::english;
    if (language->code == u"es")
        return DetectedLanguage::spanish;
    // Text starting with zh has already returned, so this serves other spellings that the list
    // resolves to Chinese, always as simplified.
    if (language->code == u"zh")
        return DetectedLanguage::chinese;
    if (language->code == u"fr")
        return DetectedLanguage::french;
    // A listed language without a case above ends as unknown, just like an unlisted one.
    return DetectedLanguage::unknown;
}

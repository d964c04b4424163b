#include "features/reader/data/services/dictionary_manager.h"

#include <QDir>

DictionaryManager::DictionaryManager(QString documentsFolder, QObject *parent)
    : QObject(parent)
    , _documentsFolder(std::move(documentsFolder))
{
}

QCoro::Task<> DictionaryManager::loadResources()
{
    const QDir folder(QDir(_documentsFolder).filePath(QStringLiteral("dictionaries")));
    QStringList installed;
    if (folder.exists())
        installed = folder.entryList({QStringLiteral("*.db"), QStringLiteral("*.sqlite")}, QDir::Files, QDir::Name);
    if (installed != _installed) {
        _installed = installed;
        emit changed();
    }
    co_return;
}

QCoro::Task<> DictionaryManager::ensureJapaneseTokenizerInitialized()
{
    _japaneseTokenizerInitialized = true;
    co_return;
}

QCoro::Task<bool> DictionaryManager::isJapaneseTokenizerInstalled() const
{
    co_return true;
}

QList<AppDictionary> DictionaryManager::getDictionariesForLanguage(DetectedLanguage language) const
{
    QList<AppDictionary> result;
    for (const AppDictionary &dictionary : resources())
        if (dictionary.language == language)
            result << dictionary;
    return result;
}

QCoro::Task<bool> DictionaryManager::isDictionaryDownloaded(AppDictionary)
{
    co_return false;
}

QCoro::Task<QList<AppDictionary>> DictionaryManager::getDownloadedDictionaries(DetectedLanguage)
{
    co_return QList<AppDictionary>();
}

QCoro::Task<QList<AppDictionary>> DictionaryManager::getEnabledDictionaries(DetectedLanguage)
{
    co_return QList<AppDictionary>();
}

QCoro::Task<> DictionaryManager::ensureInitialized(AppDictionary)
{
    co_return;
}

bool DictionaryManager::hasSupportedDictionaries(DetectedLanguage language) const
{
    return !getDictionariesForLanguage(language).isEmpty();
}

DictionaryWorkflow DictionaryManager::workflowFor(const AppDictionary &) const
{
    return DictionaryWorkflow::direct;
}

QList<DictionaryCandidate> DictionaryManager::lookupCandidatesForToken(const AnalyzedToken &, const AppDictionary &)
{
    return {};
}

QList<DictionaryDefinition> DictionaryManager::lookupDefinitionsForToken(const AnalyzedToken &, const AppDictionary &)
{
    return {};
}

QList<DictionaryDefinition> DictionaryManager::resolveCandidate(const DictionaryCandidate &, const AppDictionary &)
{
    return {};
}

DictionaryEngine DictionaryManager::engineFor(const AppDictionary &dictionary) const
{
    const QString &id = dictionary.id;
    if (id == QLatin1String("wordnet_en_en"))
        return DictionaryEngine::WordnetEngine;
    if (id == QLatin1String("wiktionary_ja_ja") || id == QLatin1String("wikitionary_ja_ja"))
        return DictionaryEngine::WiktionaryEngine;
    if (id == QLatin1String("cedict_zh_en"))
        return DictionaryEngine::CedictEngine;
    return DictionaryEngine::JmdictEngine;
}

QList<DictionaryCandidate> DictionaryManager::lookupCandidatesByPriority(const QStringList &, const AppDictionary &)
{
    return {};
}

QList<DictionaryDefinition> DictionaryManager::lookupFlat(const QStringList &, const AppDictionary &, bool)
{
    return {};
}

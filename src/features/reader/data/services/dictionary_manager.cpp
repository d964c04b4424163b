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

bool DictionaryManager::hasSupportedDictionaries(DetectedLanguage language) const
{
    Q_UNUSED(language);
    return false;
}

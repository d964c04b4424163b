/*
 * Works out where a dictionary database lies and reports why it stays closed. initialize() takes
 * its path from dbFile(), logs the reason and throws it, while the look-ups here touch neither
 * path nor flags.
 */
#include "features/reader/data/services/dictionary_database_service.h"

#include "core/utils/log_categories.h"

#include <QDir>
#include <QFileInfo>

#include <stdexcept>

DictionaryDatabaseService::DictionaryDatabaseService(QString documentsFolder, QObject *parent)
    : QObject(parent)
    , _documentsFolder(std::move(documentsFolder))
{
}

// Only composes the path and does not touch the disk: with the documents folder "/docs", "a.db"
// and "wn" give "/docs/dictionaries/wn/a.db", and an empty dictDirName leaves out the middle
// folder.
QString DictionaryDatabaseService::dbFile(const QString &dbName, const QString &dictDirName) const
{
    QDir folder(QDir(_documentsFolder).filePath(QStringLiteral("dictionaries")));
    if (!dictDirName.isEmpty())
        folder.setPath(folder.filePath(dictDirName));
    return folder.filePath(dbName);
}

QCoro::Task<> DictionaryDatabaseService::initialize(QString dbName, QString dictDirName)
{
    // Picks the log wording only; the default file name inside a subfolder counts as another
    // dictionary.
    const bool jmdict = dbName == QLatin1String(defaultDbName) && dictDirName.isEmpty();
    const QString path = dbFile(dbName, dictDirName);
    // Nothing can install a database yet: any file found is not one this
    // build knows how to read, so the handle stays closed either way.
    const QString error = QFileInfo::exists(path)
                              ? QStringLiteral("Dictionary database cannot be opened by this build: ") + path
                              : QStringLiteral("Dictionary database is not installed: ") + path;
    qCWarning(lcLanguage).noquote()
        << (jmdict ? QStringLiteral("Failed to initialize JMdict database: ")
                   : QStringLiteral("Failed to initialize dictionary database: "))
               + error;
    // The task stores the exception, so the caller meets it when it awaits the task.
    throw std::runtime_error(error.toStdString());
    co_return;
}

QList<DictionaryDefinition> DictionaryDatabaseService::lookupWord(const QString &)
{
    return {};
}

QList<DictionaryDefinition> DictionaryDatabaseService::lookupCedictWord(const QString &)
{
    return {};
}

QList<DictionaryDefinition> DictionaryDatabaseService::lookupWiktionaryWord(const QString &)
{
    return {};
}

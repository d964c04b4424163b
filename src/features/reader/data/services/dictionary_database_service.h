#pragma once

#include "features/reader/data/services/dictionary/dictionary_types.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

// The offline dictionary databases of one window: the JMdict handle and the
// handle of the installed Wiktionary, CEDICT or WordNet database. Look-ups
// run synchronously on the caller's thread and answer an empty list while
// their handle is closed.
//
// No dictionary database can be installed yet, so this window never opens
// a handle: initialize() fails with "Dictionary database is not installed: "
// and the path when the file is missing, and every look-up finds nothing.
// The operations are virtual so that a window with real databases (and the
// tests' in-memory dictionaries) can stand in.
class DictionaryDatabaseService : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *defaultDbName = "jmdict_japanese.db";

    explicit DictionaryDatabaseService(QString documentsFolder, QObject *parent = nullptr);
    ~DictionaryDatabaseService() override = default;

    // Opens the JMdict handle (the default file) or the dictionary handle
    // (any other file). Failures are logged and passed on.
    virtual QCoro::Task<> initialize(QString dbName = QString::fromLatin1(defaultDbName),
                                     QString dictDirName = QString());

    virtual bool isJmdictReady() const { return _jmdictReady; }
    virtual bool isDictionaryReady() const { return _dictionaryReady; }

    virtual QList<DictionaryDefinition> lookupWord(const QString &term);
    virtual QList<DictionaryDefinition> lookupCedictWord(const QString &word);
    virtual QList<DictionaryDefinition> lookupWiktionaryWord(const QString &word);

    // documents / "dictionaries" [/ dictDirName] / dbName.
    QString dbFile(const QString &dbName, const QString &dictDirName) const;

private:
    QString _documentsFolder;
    bool _jmdictReady = false;
    bool _dictionaryReady = false;
};

#pragma once

#include "language/dictionary/dictionary_types.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>

class SqliteConnection;

// The offline dictionary databases of one window, opened read-only:
//
//   JMdict handle      the default file, JMdict-ready flag
//   dictionary files   one connection per Wiktionary, CEDICT or WordNet file;
//                      initialize() opens or reuses one and makes it current,
//                      dictionary-ready flag
//   secondary handle   WordNet's second database (definitions, examples)
//
// A connection per file (rather than one shared handle reopened per
// dictionary) lets two dictionaries of one language answer side by side: a
// look-up names its file, or reads the current one when it names none.
// dispose() closes every connection. Look-ups run synchronously on the
// caller's thread, never fail, and answer an empty list on a closed handle
// or an error (both logged).
class DictionaryDatabaseService : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *defaultDbName = "jmdict_japanese.db";

    explicit DictionaryDatabaseService(QString documentsFolder, QObject *parent = nullptr);
    ~DictionaryDatabaseService() override;

    // The file exists.
    bool isDbReady(const QString &dbName = QString::fromLatin1(defaultDbName),
                   const QString &dictDirName = QString()) const;
    bool areBothDbsReady(const QString &dictDirName, const QString &dbName, const QString &secondaryDbName) const;

    // Opens the JMdict handle (the default file) or a dictionary file (any
    // other). Failures are logged and passed on.
    virtual QCoro::Task<> initialize(QString dbName = QString::fromLatin1(defaultDbName),
                                     QString dictDirName = QString());
    QCoro::Task<> initializeSecondary(QString dbName, QString dictDirName);
    // Replaces the JMdict file with bytes and opens it.
    QCoro::Task<> installFromBytes(QByteArray bytes);
    void dispose();
    QCoro::Task<> deleteDatabase(QString dbName = QString::fromLatin1(defaultDbName),
                                 QString dictDirName = QString());

    virtual bool isJmdictReady() const { return _jmdictReady; }
    virtual bool isDictionaryReady() const { return _dictionaryReady; }

    // dbPath names an opened dictionary file; empty means the current one.
    virtual QList<DictionaryDefinition> lookupWord(const QString &term);
    virtual QList<DictionaryDefinition> lookupCedictWord(const QString &word, const QString &dbPath = QString());
    virtual QList<DictionaryDefinition> lookupWiktionaryWord(const QString &word, const QString &dbPath = QString());
    virtual QList<DictionaryCandidate> lookupWordnetCandidates(const QString &word, const QString &dbPath = QString());
    virtual QList<DictionaryDefinition> resolveWordnetCandidate(const DictionaryCandidate &candidate,
                                                                const QString &dbPath = QString());

    // documents / "dictionaries" [/ dictDirName] / dbName.
    QString dbFile(const QString &dbName, const QString &dictDirName) const;

    static QString _wordnetPosLabel(const QString &pos);
    static QStringList _parseWordnetExamples(const QString &json);

private:
    SqliteConnection *_dictionaryHandle(const QString &dbPath) const;
    QString _wordnetMembersForSynset(SqliteConnection *dictionary, const QString &synsetId) const;
    QStringList _resolveWordnetSynonyms(SqliteConnection *dictionary, const QString &members,
                                        const QString &writtenForm) const;

    QString _documentsFolder;
    std::unique_ptr<SqliteConnection> _jmdict;
    QString _jmdictPath;
    bool _jmdictReady = false;
    // Opened dictionary files by path.
    QHash<QString, std::shared_ptr<SqliteConnection>> _dictionaries;
    QString _dictionaryPath;
    bool _dictionaryReady = false;
    std::unique_ptr<SqliteConnection> _secondary;
    QString _secondaryPath;
};

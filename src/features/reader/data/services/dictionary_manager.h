#pragma once

#include "features/reader/data/services/dictionary/dictionary_types.h"
#include "features/reader/data/services/text/analyzed_token.h"

#include <QObject>
#include <QSet>
#include <QStringList>

#include <qcoro/qcorotask.h>

// The offline dictionaries of one window. loadResources() builds the list of
// dictionaries installed under "dictionaries" in the documents folder; the
// downloadable ones join from the resource index when it is available.
//
// The catalogue and look-up operations below are what the selection menu's
// dictionary page drives. The catalogue stays empty until the dictionary
// downloads exist. Look-ups read the window's DictionaryDatabaseService,
// each dictionary from its own file, synchronously; without a database they
// find nothing. They are virtual so that the tests' in-memory catalogues
// can stand in.
class DictionaryDatabaseService;
class NativeBridge;

class DictionaryManager : public QObject
{
    Q_OBJECT
public:
    explicit DictionaryManager(QString documentsFolder, QObject *parent = nullptr);
    // Look-ups read the window's databases (shared with the Corpus tab).
    DictionaryManager(QString documentsFolder, DictionaryDatabaseService *database, QObject *parent = nullptr);
    // The Japanese tokenizer runs in the window's native library over the
    // compiled IPADIC dictionary in japaneseTokenizerFolder (Debian's
    // mecab-ipadic-utf8 by default). Without a bridge it is never ready.
    DictionaryManager(QString documentsFolder, DictionaryDatabaseService *database, NativeBridge *bridge,
                      QString japaneseTokenizerFolder = defaultJapaneseTokenizerFolder(), QObject *parent = nullptr);
    ~DictionaryManager() override = default;

    virtual QCoro::Task<> loadResources();

    // The catalogue (empty before loading).
    virtual QList<AppDictionary> resources() const { return {}; }
    virtual QList<AppDictionary> getDictionariesForLanguage(DetectedLanguage language) const;
    virtual QCoro::Task<bool> isDictionaryDownloaded(AppDictionary dictionary);
    virtual QCoro::Task<QList<AppDictionary>> getDownloadedDictionaries(DetectedLanguage language);
    virtual QCoro::Task<QList<AppDictionary>> getEnabledDictionaries(DetectedLanguage language);
    // Opens the dictionary's database.
    virtual QCoro::Task<> ensureInitialized(AppDictionary dictionary);
    // The catalogue lists an available dictionary of the language.
    virtual bool hasSupportedDictionaries(DetectedLanguage language) const;
    virtual DictionaryWorkflow workflowFor(const AppDictionary &dictionary) const;
    // Synchronous local queries (the dictionary page repeats them on every
    // rebuild).
    virtual QList<DictionaryCandidate> lookupCandidatesForToken(const AnalyzedToken &token,
                                                                const AppDictionary &dictionary);
    virtual QList<DictionaryDefinition> lookupDefinitionsForToken(const AnalyzedToken &token,
                                                                  const AppDictionary &dictionary);
    virtual QList<DictionaryDefinition> resolveCandidate(const DictionaryCandidate &candidate,
                                                         const AppDictionary &dictionary);
    // The database a dictionary is read from, by its identifier.
    virtual DictionaryEngine engineFor(const AppDictionary &dictionary) const;
    // WordNet sense candidates of the terms, earlier terms first.
    virtual QList<DictionaryCandidate> lookupCandidatesByPriority(const QStringList &terms,
                                                                  const AppDictionary &dictionary);
    // The definitions of one term in the dictionary's own database.
    virtual QList<DictionaryDefinition> lookupWord(const QString &term, const AppDictionary &dictionary);
    // Definitions of the terms, earlier terms first, each definition once.
    virtual QList<DictionaryDefinition> lookupWordsByPriority(const QStringList &terms,
                                                              const AppDictionary &dictionary);
    // The definitions of a list of texts (the vocabulary look-up), earlier
    // texts first; expandLemmas adds the English base forms of each text.
    virtual QList<DictionaryDefinition> lookupFlat(const QStringList &tokens, const AppDictionary &dictionary,
                                                   bool expandLemmas);

    // Names of the installed dictionary databases, sorted.
    QStringList installedDictionaries() const { return _installed; }

    // The Japanese tokenizer: the folder holds the files MeCab reads, tested
    // in this order.
    static QString defaultJapaneseTokenizerFolder();
    static QStringList japaneseTokenizerFiles();
    QString japaneseTokenizerFolder() const { return _japaneseTokenizerFolder; }
    // Hands the dictionary folder to the native library once. True when the
    // tokenizer is ready; false after a logged failure (a later call tries
    // again) and, at once, while another call is still preparing it.
    QCoro::Task<bool> ensureJapaneseTokenizerInitialized();
    // The dictionary folder is complete and the native library is loaded.
    QCoro::Task<bool> isJapaneseTokenizerInstalled() const;
    bool japaneseTokenizerInitialized() const { return _japaneseTokenizerInitialized; }

    // At most 5 code units for Japanese and Chinese, at most 3 words for
    // other languages; an empty text is short.
    static bool _isShortPhrase(const QString &text, DetectedLanguage language);

signals:
    void changed();

private:
    // The file a dictionary is read from (empty: the current one).
    QString _dbPath(const AppDictionary &dictionary) const;
    // The forms a token is looked up through when the text itself is long
    // or found nothing.
    // The first required file the folder lacks (empty when complete).
    QString _missingJapaneseTokenizerFile() const;
    QStringList _tokenForms(const QString &text, bool shortText, const AnalyzedToken &token,
                            const AppDictionary &dictionary) const;

    QString _documentsFolder;
    DictionaryDatabaseService *_database = nullptr;
    QStringList _installed;
    NativeBridge *_bridge = nullptr;
    QString _japaneseTokenizerFolder = defaultJapaneseTokenizerFolder();
    bool _japaneseTokenizerInitialized = false;
    bool _japaneseTokenizerInitializing = false;
};

#pragma once

#include "core/utils/write_failure.h"
#include "language/dictionary/dictionary_types.h"
#include "language/text/analyzed_token.h"

#include <QFuture>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class AssetManager;
class Clock;
class DictionaryDatabaseService;
class DictionaryDownload;
class DictionaryProgressNotifier;
class HttpClient;
class PreferencesStore;
class NativeBridge;

// The offline dictionaries of one window: the catalogue (the resource
// index's "dictionary" entries), which of them are installed and switched on,
// their download and installation, removal, and the look-ups.
//
// Files: documents / "dictionaries" / dictDirName / dbName (and the second
// database), or "jmdict_japanese.db" directly in "dictionaries". Names from
// the index become paths, so an entry whose id, dict_dir_name, db_name or
// secondary_db_name is not one plain path component stays listed but is
// never installed, counted as installed or deleted.
//
// Installation, per dictionary, holding "dictionaries/.<id>.lock":
//
//   GET (body in memory) ─► worker: unpack into a staging folder
//   ".<dir>.part-<random>" (or "jmdict_japanese.db.part") ─► check each
//   database (quick_check, its engine's tables) ─► UI thread: close the open
//   connections, swap in by rename ─► flag "dict_downloaded_<id>"
//
// A failure at any step removes the staging files and leaves the previous
// install answering. Preference flags are global: every window's manager
// reads the same "dict_downloaded_", "dict_enabled_" and "preferred_dict_"
// keys.
//
// The catalogue and look-up operations are virtual so that the tests'
// in-memory catalogues can stand in.
class DictionaryManager : public QObject
{
    Q_OBJECT
public:
    // What the catalogue and the downloads need; without them the catalogue
    // stays empty and nothing is downloaded.
    struct Dependencies
    {
        AssetManager *assets = nullptr;
        PreferencesStore *preferences = nullptr;
        std::shared_ptr<HttpClient> http;
        const Clock *clock = nullptr;
    };

    static const QString downloadedKeyPrefix; // "dict_downloaded_"
    static const QString enabledKeyPrefix;    // "dict_enabled_"
    static const QString preferredKeyPrefix;  // "preferred_dict_"
    // The dictionary entries of the last index that loaded (JSON).
    static const QString catalogueCacheKey;
    static constexpr const char *jmdictId = "jmdict_ja_en";
    // A download that sends nothing for this long fails.
    static constexpr std::chrono::milliseconds transferTimeout{60000};
    // The download is held in memory; past this it is refused.
    static constexpr qint64 maxDownloadBytes = qint64(2) * 1024 * 1024 * 1024;

    explicit DictionaryManager(QString documentsFolder, QObject *parent = nullptr);
    // Look-ups read the window's databases (shared with the Corpus tab).
    DictionaryManager(QString documentsFolder, DictionaryDatabaseService *database, QObject *parent = nullptr);
    DictionaryManager(QString documentsFolder, DictionaryDatabaseService *database, Dependencies dependencies,
                      QObject *parent = nullptr);
    // The Japanese tokenizer runs in the window's native library over the
    // compiled IPADIC dictionary in japaneseTokenizerFolder (Debian's
    // mecab-ipadic-utf8 by default). Without a bridge it is never ready.
    DictionaryManager(QString documentsFolder, DictionaryDatabaseService *database, NativeBridge *bridge,
                      QString japaneseTokenizerFolder = defaultJapaneseTokenizerFolder(), QObject *parent = nullptr);
    ~DictionaryManager() override;
    // The catalogue's and the downloads' services, once the window has them
    // (the resource index needs the loaded configuration).
    void setDependencies(Dependencies dependencies) { _deps = std::move(dependencies); }

    // Builds the catalogue once; a failure is logged and falls back to the
    // last catalogue that loaded, and the next call fetches again.
    virtual QCoro::Task<> loadResources();
    bool isLoaded() const { return _loaded; }
    // Why the last loadResources could not load the index (the catalogue is
    // then the fallback, or empty); empty once a load succeeded.
    QString loadError() const { return _loadError; }

    // The catalogue (empty before loading).
    virtual QList<AppDictionary> resources() const { return _catalogue; }
    virtual QList<AppDictionary> getDictionariesForLanguage(DetectedLanguage language) const;
    virtual QCoro::Task<bool> isDictionaryDownloaded(AppDictionary dictionary);
    virtual QCoro::Task<QList<AppDictionary>> getDownloadedDictionaries(DetectedLanguage language);
    virtual QCoro::Task<bool> isDictionaryEnabled(AppDictionary dictionary);
    // Answers why the switch could not be stored (it stays as stored then).
    virtual QCoro::Task<std::optional<WriteFailure>> setDictionaryEnabled(AppDictionary dictionary, bool enabled);
    virtual QCoro::Task<QList<AppDictionary>> getEnabledDictionaries(DetectedLanguage language);
    virtual QCoro::Task<bool> hasPreferredDictionary(DetectedLanguage language);
    virtual QCoro::Task<std::optional<AppDictionary>> getPreferredDictionary(DetectedLanguage language);
    // Opens the dictionary's databases; false when it is not installed.
    // A database that cannot be opened raises.
    virtual QCoro::Task<bool> ensureInitialized(AppDictionary dictionary);
    // The catalogue lists an available dictionary of the language.
    virtual bool hasSupportedDictionaries(DetectedLanguage language) const;

    // The progress of a dictionary's download, created on first request
    // and kept for the manager's life.
    DictionaryProgressNotifier *getProgressNotifier(const QString &id);
    // Downloads and installs; see DictionaryDownload for the stream.
    DictionaryDownload *downloadAndExtract(const AppDictionary &dictionary);
    // Removes an installed dictionary; raises (after logging) when its
    // files cannot all be removed, and then keeps its installed flag.
    QCoro::Task<> deleteDictionary(AppDictionary dictionary);

    // The output path of an archive entry inside targetDir; raises
    // "Invalid path in dictionary archive: <name>" for a name that leaves it.
    static QString _safeArchiveOutputPath(const QString &targetDir, const QString &name);
    // The index key whose value cannot name a file ("id", "dict_dir_name",
    // "db_name", "secondary_db_name"), or empty for a sound entry.
    static QString _invalidEntryKey(const AppDictionary &dictionary);
    static bool _isPlainName(const QString &name);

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

    // The Japanese tokenizer: the folder holds the files MeCab reads, tested
    // in this order.
    static QString defaultJapaneseTokenizerFolder();
    static QStringList japaneseTokenizerFiles();
    QString japaneseTokenizerFolder() const { return _japaneseTokenizerFolder; }
    // Hands the dictionary folder to the native library once. True when the
    // tokenizer is ready; false after a logged failure (a later call tries
    // again) and, at once, while another call is still preparing it.
    QCoro::Task<bool> ensureJapaneseTokenizerInitialized();
    // The same, but a call while another is preparing the tokenizer waits
    // for that one's outcome instead of answering false: for work that must
    // not go on without the tokenizer when it is merely not ready yet.
    QCoro::Task<bool> waitForJapaneseTokenizer();
    // The dictionary folder is complete and the native library is loaded.
    QCoro::Task<bool> isJapaneseTokenizerInstalled() const;
    bool japaneseTokenizerInitialized() const { return _japaneseTokenizerInitialized; }

    // At most 5 code units for Japanese and Chinese, at most 3 words for
    // other languages; an empty text is short.
    static bool _isShortPhrase(const QString &text, DetectedLanguage language);

signals:
    // The catalogue changed.
    void changed();

protected:
    // Removes a file or a folder with its contents; false when something
    // stays. Tests make it fail.
    virtual bool _removePath(const QString &path);

private:
    QCoro::Task<> _runDownload(QPointer<DictionaryDownload> download, AppDictionary dictionary);
    QString _dictionariesFolder() const;
    bool _isJmdict(const AppDictionary &dictionary) const;
    bool _readFlag(const QString &key, bool fallback) const;
    std::optional<WriteFailure> _writeFlag(const QString &key, bool value);
    void _storeCatalogueCache() const;
    QList<AppDictionary> _readCatalogueCache() const;
    // Removes the files a swap or a failed install left beside the target.
    void _removeLeftovers(const AppDictionary &dictionary);

    // The file a dictionary is read from (empty: the current one).
    QString _dbPath(const AppDictionary &dictionary) const;
    // The forms a token is looked up through when the text itself is long
    // or found nothing.
    // The first required file the folder lacks (empty when complete).
    QString _missingJapaneseTokenizerFile() const;
    // The parts of speech a look-up form stands for, by its lower-cased
    // text, as WordNet's letters; empty letters: every part of speech.
    using FormParts = QHash<QString, QString>;
    // With parts, notes there what each English form is a form of.
    QStringList _tokenForms(const QString &text, bool shortText, const AnalyzedToken &token,
                            const AppDictionary &dictionary, FormParts *parts = nullptr) const;

    QString _documentsFolder;
    DictionaryDatabaseService *_database = nullptr;
    Dependencies _deps;
    QList<AppDictionary> _catalogue;
    bool _loaded = false;
    QString _loadError;
    QHash<QString, DictionaryProgressNotifier *> _notifiers;
    NativeBridge *_bridge = nullptr;
    QString _japaneseTokenizerFolder = defaultJapaneseTokenizerFolder();
    bool _japaneseTokenizerInitialized = false;
    bool _japaneseTokenizerInitializing = false;
    // The outcome of the preparation in progress (set while initialising).
    std::optional<QFuture<bool>> _japaneseTokenizerPreparation;
};

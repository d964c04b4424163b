/*
 * Keeps the catalogue of dictionaries, tells which are downloaded, enabled or preferred, opens
 * their databases and runs look-ups in them. The catalogue comes from the resource index, or from
 * a copy in the preferences when the index fails to load and none is in memory. A look-up turns a
 * token into an ordered list of forms, and the engine chosen by the dictionary's id decides
 * whether they lead straight to definitions or first to candidates that are resolved afterwards.
 * Coroutines that use members after a wait hold a QPointer to the manager, since it may be deleted
 * meanwhile.
 */
#include "language/dictionary/dictionary_manager.h"

#include "language/dictionary/dictionary_database_service.h"
#include "language/dictionary/dictionary_install_leftovers.h"
#include "language/english/english_lemmatizer.h"
#include "language/english/english_morphy.h"
#include "language/text/japanese_number_words.h"
#include "core/utils/log_categories.h"
#include "native_bridge/native_bridge.h"

#include "core/utils/log_categories.h"
#include "core/utils/resource_entry.h"
#include "language/dictionary/dictionary_progress_notifier.h"
#include "platform/preferences_store.h"
#include "services/asset_manager.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QPromise>
#include <QRegularExpression>

#include <nlohmann/json.hpp>
#include <qcoro/qcorofuture.h>

#include <stdexcept>

// The first two prefixes are completed with a dictionary id, the third with a language name.
// Changing a prefix cuts users off from the settings stored under it.
const QString DictionaryManager::downloadedKeyPrefix = QStringLiteral("dict_downloaded_");
const QString DictionaryManager::enabledKeyPrefix = QStringLiteral("dict_enabled_");
const QString DictionaryManager::preferredKeyPrefix = QStringLiteral("preferred_dict_");
const QString DictionaryManager::catalogueCacheKey = QStringLiteral("dictionary_catalogue_cache");

namespace {

using Json = nlohmann::ordered_json;

std::string utf8(const QString &text)
{
    return text.toStdString();
}

// Notes that form stands for the parts of speech in letters; a form that
// stands for every part (empty letters) once keeps standing for all.
void addFormParts(QHash<QString, QString> &parts, const QString &form, const QString &letters)
{
    // keepFormParts() trims and lower-cases a candidate's word in the same way, so the two must
    // stay alike or no form would be found.
    const QString key = form.trimmed().toLower();
    if (key.isEmpty())
        return;
    const auto known = parts.find(key);
    // Empty letters mean every part of speech. A new form takes the letters as given, a form that
    // has letters is merged with the new ones, and a form that is already empty is left alone.
    // With "v" stored, adding empty letters makes it empty, and a later "n" changes nothing.
    if (known == parts.end()) {
        parts.insert(key, letters);
    } else if (!known->isEmpty()) {
        EnglishBaseForm merged{key, *known};
        merged.addParts(letters);
        *known = letters.isEmpty() ? QString() : merged.parts;
    }
}

// An inflected form stands for the parts of speech it is a form of: went
// for go the verb, mice for mouse the noun (WordNet's exception lists and
// suffix rules say which).
void addEnglishFormParts(QHash<QString, QString> &parts, const QString &word)
{
    // The lemmatiser's answer is optional; when it has none, the forms of EnglishMorphy below
    // still fill the table.
    for (const EnglishBaseForm &base : EnglishLemmatizer::systemBaseForms(word).value_or(QList<EnglishBaseForm>()))
        addFormParts(parts, base.form, base.parts);
    for (const EnglishBaseForm &base : EnglishMorphy::baseForms(word))
        addFormParts(parts, base.form, base.parts);
}

// The candidates whose part of speech their form stands for, in their order.
QList<DictionaryCandidate> keepFormParts(QList<DictionaryCandidate> candidates, const QHash<QString, QString> &parts)
{
    // A word that is not in the table, or stands there with empty letters, runs through no letter
    // and is kept. Otherwise the candidate needs one letter whose label equals its part of speech.
    // When lookupFlat() expands "went" alone, "go" stands for the verb, so a noun candidate "go"
    // is dropped.
    candidates.removeIf([&parts](const DictionaryCandidate &candidate) {
        const QString letters = parts.value(candidate.word.trimmed().toLower());
        for (const QChar letter : letters)
            if (DictionaryDatabaseService::_wordnetPosLabel(letter) == candidate.partOfSpeech)
                return false;
        return !letters.isEmpty();
    });
    return candidates;
}

QString jsonText(const Json &object, const char *key)
{
    // An absent key or a value of another type gives a null string, so one bad field does not cost
    // the whole catalogue entry.
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? QString::fromStdString(found->get<std::string>())
                                                       : QString();
}

qint64 jsonInt(const Json &object, const char *key)
{
    // Only a whole number counts: 12 is read as 12, while 12.5 or "12" gives 0.
    const auto found = object.find(key);
    return found != object.end() && found->is_number_integer() ? found->get<qint64>() : 0;
}

bool jsonBool(const Json &object, const char *key)
{
    const auto found = object.find(key);
    return found != object.end() && found->is_boolean() && found->get<bool>();
}

DetectedLanguage languageFromName(const QString &name)
{
    // Walks the enum by number from 0 to cjkRaw, so the values must stay contiguous and cjkRaw the
    // last. A language added after it would be written to the cache by name but read back as
    // unknown.
    for (int i = 0; i <= int(DetectedLanguage::cjkRaw); ++i)
        if (detectedLanguageName(DetectedLanguage(i)) == name)
            return DetectedLanguage(i);
    return DetectedLanguage::unknown;
}

} // namespace

DictionaryManager::DictionaryManager(QString documentsFolder, QObject *parent)
    : DictionaryManager(std::move(documentsFolder), nullptr, Dependencies(), parent)
{
}

DictionaryManager::DictionaryManager(QString documentsFolder, DictionaryDatabaseService *database, QObject *parent)
    : DictionaryManager(std::move(documentsFolder), database, Dependencies(), parent)
{
}

DictionaryManager::DictionaryManager(QString documentsFolder, DictionaryDatabaseService *database,
                                     Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , _documentsFolder(std::move(documentsFolder))
    , _database(database)
    , _deps(std::move(dependencies))
{
    // Registering the type lets progress values travel through queued signal connections.
    qRegisterMetaType<DownloadProgressInfo>();
    // With an empty documents folder the path would be relative to the working directory, so
    // nothing is cleared then.
    if (!_documentsFolder.isEmpty())
        DictionaryInstallLeftovers::remove(_dictionariesFolder());
    // English look-ups wait for the lemmatiser's lists on first use.
    if (_database)
        EnglishLemmatizer::preload();
}

DictionaryManager::~DictionaryManager() = default;

QString DictionaryManager::_dictionariesFolder() const
{
    return QDir(_documentsFolder).filePath(QStringLiteral("dictionaries"));
}

bool DictionaryManager::_isJmdict(const AppDictionary &dictionary) const
{
    return dictionary.id == QLatin1String(jmdictId);
}

bool DictionaryManager::_readFlag(const QString &key, bool fallback) const
{
    // The fallback serves two cases: there is no preferences store, or the key was never written.
    return _deps.preferences ? _deps.preferences->getBool(key).value_or(fallback) : fallback;
}

std::optional<WriteFailure> DictionaryManager::_writeFlag(const QString &key, bool value)
{
    // Without a store the write counts as done. A failed write gives a value in any case: when the
    // store names no cause, a default WriteFailure stands in, so that callers can tell it from
    // success.
    if (_deps.preferences && !_deps.preferences->setBool(key, value))
        return _deps.preferences->lastWriteFailure().value_or(WriteFailure{});
    return std::nullopt;
}

bool DictionaryManager::_isPlainName(const QString &name)
{
    // The name must be a single path component, because it is joined to the dictionaries folder.
    // "a/b" fails for its slash and ".." by comparison, while "a..b" passes.
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(QLatin1Char('/'))
        && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(u'\0'));
}

// Answers the key of the first field that breaks the rules, in the order id, folder, database,
// second database. An empty answer means the entry can be used.
QString DictionaryManager::_invalidEntryKey(const AppDictionary &dictionary)
{
    if (!_isPlainName(dictionary.id))
        return QStringLiteral("id");
    const bool jmdict = dictionary.id == QLatin1String(jmdictId);
    // JMdict installs one fixed file; the others need their own folder.
    if (jmdict ? !(dictionary.dictDirName.isEmpty() || _isPlainName(dictionary.dictDirName))
               : !_isPlainName(dictionary.dictDirName))
        return QStringLiteral("dict_dir_name");
    // An empty name is accepted here; isDictionaryDownloaded() then has no file to look for and
    // goes by the stored flag.
    if (!dictionary.dbName.isEmpty() && !_isPlainName(dictionary.dbName))
        return QStringLiteral("db_name");
    if (!dictionary.secondaryDbName.isEmpty() && !_isPlainName(dictionary.secondaryDbName))
        return QStringLiteral("secondary_db_name");
    return QString();
}

DictionaryManager::DictionaryManager(QString documentsFolder, DictionaryDatabaseService *database, NativeBridge *bridge,
                                     QString japaneseTokenizerFolder, QObject *parent)
    : DictionaryManager(std::move(documentsFolder), database, parent)
{
    // Set in the body, since a constructor that delegates cannot initialise members of its own.
    // The clearing of leftovers and the preload have already run by now.
    _bridge = bridge;
    _japaneseTokenizerFolder = std::move(japaneseTokenizerFolder);
}

QCoro::Task<> DictionaryManager::loadResources()
{
    // After a success further calls do nothing. After a failure _loaded stays false.
    if (_loaded)
        co_return;
    QPointer<DictionaryManager> self(this);
    QString failure;
    try {
        // The asset manager is held weakly because it may be deleted while its index loads. That
        // is why it is tested again after the wait, before its entries are read.
        QPointer<AssetManager> assets = _deps.assets;
        if (!assets)
            throw std::runtime_error("The resource index is not available.");
        co_await assets->loadIndex();
        if (!self)
            co_return;
        if (!assets)
            throw std::runtime_error("The resource index is not available.");
        QList<AppDictionary> catalogue;
        for (const ResourceEntry &entry : assets->getDictionaryResources())
            catalogue << AppDictionary::fromResource(entry, assets->getDownloadUrl(entry));
        // Compared before the assignment, so listeners hear nothing when the index brings the same
        // list that the cache had already supplied.
        const bool changedCatalogue = catalogue != _catalogue;
        _catalogue = catalogue;
        _loaded = true;
        _loadError.clear();
        _storeCatalogueCache();
        qCInfo(lcLanguage).noquote() << QStringLiteral("DictionaryManager: Loaded %1 dictionaries from resource index")
                                            .arg(_catalogue.size());
        if (changedCatalogue)
            emit changed();
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    // isNull() and not isEmpty(): an exception with an empty text gives an empty string that is
    // not null. It is still a failure and is reported as "unknown error".
    if (failure.isNull() || !self)
        co_return;
    qCWarning(lcLanguage).noquote() << QStringLiteral("DictionaryManager: Failed to load resources: ") + failure;
    _loaded = false;
    _loadError = failure.isEmpty() ? QStringLiteral("unknown error") : failure;
    // Offline, the installed dictionaries stay usable through the last
    // catalogue that loaded; the next call fetches again.
    if (_catalogue.isEmpty()) {
        // Reached only with no catalogue in memory, so the stored copy cannot replace a list that
        // was already loaded.
        const QList<AppDictionary> cached = _readCatalogueCache();
        if (!cached.isEmpty()) {
            _catalogue = cached;
            emit changed();
        }
    }
}

void DictionaryManager::_storeCatalogueCache() const
{
    if (!_deps.preferences)
        return;
    Json list = Json::array();
    for (const AppDictionary &d : _catalogue) {
        // The keys must match those in _readCatalogueCache(); one renamed on a single side reads
        // back as empty, 0 or false. The language goes in by name, so the cache does not depend on
        // the numbers of the enum.
        list.push_back(Json{{"id", utf8(d.id)},
                            {"name", utf8(d.name)},
                            {"language", utf8(detectedLanguageName(d.language))},
                            {"targetLanguage", utf8(d.targetLanguage)},
                            {"downloadUrl", utf8(d.downloadUrl)},
                            {"isAvailable", d.isAvailable},
                            {"downloadSizeBytes", d.downloadSizeBytes},
                            {"extractedSizeBytes", d.extractedSizeBytes},
                            {"dbName", utf8(d.dbName)},
                            {"secondaryDbName", utf8(d.secondaryDbName)},
                            {"dictDirName", utf8(d.dictDirName)},
                            {"needUnzip", d.needUnzip}});
    }
    _deps.preferences->setString(catalogueCacheKey, QString::fromStdString(list.dump()));
}

QList<AppDictionary> DictionaryManager::_readCatalogueCache() const
{
    if (!_deps.preferences)
        return {};
    const std::optional<QString> text = _deps.preferences->getString(catalogueCacheKey);
    if (!text)
        return {};
    // Damaged text does not throw here: it parses to a discarded value, which is no array and so
    // gives an empty catalogue.
    const Json list = Json::parse(text->toStdString(), nullptr, false);
    if (!list.is_array())
        return {};
    QList<AppDictionary> catalogue;
    for (const Json &item : list) {
        if (!item.is_object())
            continue;
        // Fields that are absent or of a wrong type keep an empty value, so an entry without
        // "isAvailable" is read as not available. An item that is not an object is skipped and the
        // rest are still used.
        AppDictionary d;
        d.id = jsonText(item, "id");
        d.name = jsonText(item, "name");
        d.language = languageFromName(jsonText(item, "language"));
        d.targetLanguage = jsonText(item, "targetLanguage");
        d.downloadUrl = jsonText(item, "downloadUrl");
        d.isAvailable = jsonBool(item, "isAvailable");
        d.downloadSizeBytes = jsonInt(item, "downloadSizeBytes");
        d.extractedSizeBytes = jsonInt(item, "extractedSizeBytes");
        d.dbName = jsonText(item, "dbName");
        d.secondaryDbName = jsonText(item, "secondaryDbName");
        d.dictDirName = jsonText(item, "dictDirName");
        d.needUnzip = jsonBool(item, "needUnzip");
        catalogue << d;
    }
    return catalogue;
}

QString DictionaryManager::defaultJapaneseTokenizerFolder()
{
    return QStringLiteral("/var/lib/mecab/dic/ipadic-utf8");
}

QStringList DictionaryManager::japaneseTokenizerFiles()
{
    // _missingJapaneseTokenizerFile() checks in this order, so the first absent name is the one
    // the error text shows.
    return {QStringLiteral("sys.dic"), QStringLiteral("matrix.bin"), QStringLiteral("char.bin"),
            QStringLiteral("unk.dic"), QStringLiteral("dicrc")};
}

// Answers the first thing the tokeniser folder lacks, worded to fit into the error message of
// ensureJapaneseTokenizerInitialized(). An empty string means it is complete.
QString DictionaryManager::_missingJapaneseTokenizerFile() const
{
    const QDir folder(_japaneseTokenizerFolder);
    // The empty path is tested on its own, because QDir takes it for the working directory, which
    // would pass exists().
    if (_japaneseTokenizerFolder.isEmpty() || !folder.exists())
        return QStringLiteral("the folder itself");
    for (const QString &file : japaneseTokenizerFiles())
        if (!QFileInfo(folder.filePath(file)).isFile())
            return file;
    return {};
}

QCoro::Task<bool> DictionaryManager::ensureJapaneseTokenizerInitialized()
{
    // A finished preparation answers true at once, a running one false at once; otherwise this
    // call does the work. A failure leaves the flag unset, so the next call tries again.
    if (_japaneseTokenizerInitialized)
        co_return true;
    // The caller does not wait for a call that is still working.
    if (_japaneseTokenizerInitializing)
        co_return false;
    _japaneseTokenizerInitializing = true;
    // The promise lives in this coroutine's frame and the member keeps only its future. If the
    // frame is destroyed before an answer, the promise cancels and finishes the future, so waiters
    // wake up without a result.
    QPromise<bool> preparation;
    preparation.start();
    _japaneseTokenizerPreparation = preparation.future();
    qCInfo(lcLanguage).noquote() << QStringLiteral("Preparing the Japanese tokenizer dictionary in ")
                                        + _japaneseTokenizerFolder;

    QPointer<DictionaryManager> self(this);
    // Every way out tells the callers waiting for this preparation.
    auto settle = [&preparation](bool ready) {
        preparation.addResult(ready);
        preparation.finish();
        return ready;
    };
    QString error;
    try {
        // The files are checked before the bridge is asked, so a missing package is named as the
        // cause instead of a failure in the native library.
        const QString missing = _missingJapaneseTokenizerFile();
        if (!missing.isEmpty())
            throw std::runtime_error(QStringLiteral("the Japanese tokenizer dictionary %1 lacks %2 "
                                                    "(Debian package mecab-ipadic-utf8)")
                                         .arg(_japaneseTokenizerFolder, missing)
                                         .toStdString());
        if (!_bridge)
            throw std::runtime_error("this window has no native analysis library");
        const QString path = _japaneseTokenizerFolder;
        qCInfo(lcLanguage).noquote() << QStringLiteral("Initializing Japanese tokenizer from ") + path;
        co_await _bridge->initDictionaries(path);
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    // The manager is gone, so no member may be touched. settle() uses only the promise, which
    // belongs to the coroutine.
    if (!self)
        co_return settle(false);
    // The running state is cleared before the answer is given, so a waiter that wakes up and asks
    // again can start a new attempt.
    _japaneseTokenizerInitializing = false;
    _japaneseTokenizerPreparation.reset();
    if (!error.isEmpty()) {
        qCWarning(lcLanguage).noquote() << QStringLiteral("Error initializing Japanese tokenizer: ") + error;
        co_return settle(false);
    }
    _japaneseTokenizerInitialized = true;
    qCInfo(lcLanguage) << "Japanese tokenizer initialized";
    co_return settle(true);
}

QCoro::Task<bool> DictionaryManager::waitForJapaneseTokenizer()
{
    // Unlike ensureJapaneseTokenizerInitialized(), which answers false while another call works,
    // this waits for that call's answer. With none running it starts or confirms the preparation
    // itself.
    if (_japaneseTokenizerInitializing && _japaneseTokenizerPreparation) {
        // A copy of the future is kept, because the preparing call resets the member before it
        // gives its answer.
        const QFuture<bool> running = *_japaneseTokenizerPreparation;
        // A preparation dropped without an answer counts as not ready.
        co_await QFuture<void>(running);
        // The count is tested first, since a cancelled future holds no result to read.
        co_return running.resultCount() > 0 && running.result();
    }
    co_return co_await ensureJapaneseTokenizerInitialized();
}

QCoro::Task<bool> DictionaryManager::isJapaneseTokenizerInstalled() const
{
    // Looks only at the bridge and the files and loads nothing, so true does not mean that the
    // tokeniser is initialised.
    co_return _bridge && _bridge->isAvailable() && _missingJapaneseTokenizerFile().isEmpty();
}

QList<AppDictionary> DictionaryManager::getDictionariesForLanguage(DetectedLanguage language) const
{
    // Traditional Chinese reads the Chinese dictionaries.
    const DetectedLanguage wanted =
        language == DetectedLanguage::chineseTraditional ? DetectedLanguage::chinese : language;
    QList<AppDictionary> result;
    for (const AppDictionary &dictionary : resources()) {
        if (dictionary.language != wanted)
            continue;
        // Unavailable entries are hidden for Japanese and English only. Other languages still list
        // theirs, so a caller that wants to offer a download has to test isAvailable, as
        // hasSupportedDictionaries() does.
        if (!dictionary.isAvailable
            && (dictionary.language == DetectedLanguage::japanese || dictionary.language == DetectedLanguage::english))
            continue;
        result << dictionary;
    }
    return result;
}

bool DictionaryManager::hasSupportedDictionaries(DetectedLanguage language) const
{
    // Being listed is not enough: at least one dictionary must be available and have an address to
    // download from.
    for (const AppDictionary &dictionary : getDictionariesForLanguage(language))
        if (dictionary.isAvailable && !dictionary.downloadUrl.isEmpty())
            return true;
    return false;
}

// The dictionary is taken by value, since a reference held by a coroutine may dangle once it is
// suspended. Where a database file is known, the disk decides and not the flag: with the flag set
// but the file deleted the answer is false.
QCoro::Task<bool> DictionaryManager::isDictionaryDownloaded(AppDictionary dictionary)
{
    if (!_invalidEntryKey(dictionary).isEmpty())
        co_return false;
    const QString key = downloadedKeyPrefix + dictionary.id;
    const bool flag = _readFlag(key, false);
    const auto fileReady = [this](const QString &dbName, const QString &dictDirName) {
        QDir folder(_dictionariesFolder());
        if (!dictDirName.isEmpty())
            folder.setPath(folder.filePath(dictDirName));
        return QFileInfo(folder.filePath(dbName)).isFile();
    };
    bool ready = false;
    // JMdict is recognised by its id and looked for under the default name directly in the
    // dictionaries folder, whatever its entry says. An entry without a database name can only be
    // judged by its flag, and one with a second database needs both files.
    if (_isJmdict(dictionary))
        ready = fileReady(QString::fromLatin1(DictionaryDatabaseService::defaultDbName), QString());
    else if (dictionary.dbName.isEmpty())
        co_return flag;
    else if (!dictionary.secondaryDbName.isEmpty())
        ready = fileReady(dictionary.dbName, dictionary.dictDirName)
            && fileReady(dictionary.secondaryDbName, dictionary.dictDirName);
    else
        ready = fileReady(dictionary.dbName, dictionary.dictDirName);
    // A database copied in by hand counts as installed from now on.
    if (ready && !flag)
        _writeFlag(key, true);
    co_return ready;
}

QCoro::Task<QList<AppDictionary>> DictionaryManager::getDownloadedDictionaries(DetectedLanguage language)
{
    QPointer<DictionaryManager> self(this);
    QList<AppDictionary> result;
    // The list is a copy of its own, so a catalogue reloaded during one of the waits does not
    // disturb the loop.
    const QList<AppDictionary> candidates = getDictionariesForLanguage(language);
    for (const AppDictionary &dictionary : candidates) {
        const AppDictionary current = dictionary;
        const bool downloaded = co_await isDictionaryDownloaded(current);
        // The next round would call a member again, so the loop has to end once the manager is
        // gone.
        if (!self)
            co_return QList<AppDictionary>();
        if (downloaded)
            result << dictionary;
    }
    co_return result;
}

QCoro::Task<bool> DictionaryManager::isDictionaryEnabled(AppDictionary dictionary)
{
    // A dictionary without a stored choice counts as enabled. getEnabledDictionaries() uses the
    // same default, and the two must agree.
    co_return _readFlag(enabledKeyPrefix + dictionary.id, true);
}

QCoro::Task<std::optional<WriteFailure>> DictionaryManager::setDictionaryEnabled(AppDictionary dictionary, bool enabled)
{
    co_return _writeFlag(enabledKeyPrefix + dictionary.id, enabled);
}

QCoro::Task<QList<AppDictionary>> DictionaryManager::getEnabledDictionaries(DetectedLanguage language)
{
    QPointer<DictionaryManager> self(this);
    const QList<AppDictionary> downloaded = co_await getDownloadedDictionaries(language);
    if (!self)
        co_return QList<AppDictionary>();
    QList<AppDictionary> result;
    for (const AppDictionary &dictionary : downloaded)
        if (_readFlag(enabledKeyPrefix + dictionary.id, true))
            result << dictionary;
    co_return result;
}

QCoro::Task<bool> DictionaryManager::hasPreferredDictionary(DetectedLanguage language)
{
    // Tells whether a choice was stored. getPreferredDictionary() cannot show this, because it
    // falls back to the first dictionary. The key uses the language as given, so traditional and
    // simplified Chinese keep separate choices although they share their dictionaries.
    co_return _deps.preferences
        && _deps.preferences->contains(preferredKeyPrefix + detectedLanguageName(language));
}

QCoro::Task<std::optional<AppDictionary>> DictionaryManager::getPreferredDictionary(DetectedLanguage language)
{
    const QList<AppDictionary> candidates = getDictionariesForLanguage(language);
    // No dictionary of the language: none (not some other language's).
    if (candidates.isEmpty())
        co_return std::optional<AppDictionary>();
    const std::optional<QString> preferred =
        _deps.preferences ? _deps.preferences->getString(preferredKeyPrefix + detectedLanguageName(language))
                          : std::nullopt;
    // A stored id that is no longer among the candidates is passed over, and the first candidate
    // is used. The answer may be a dictionary that is not downloaded or is switched off, as
    // neither is checked here.
    if (preferred) {
        for (const AppDictionary &dictionary : candidates)
            if (dictionary.id == *preferred)
                co_return std::optional<AppDictionary>(dictionary);
    }
    co_return std::optional<AppDictionary>(candidates.first());
}

QCoro::Task<bool> DictionaryManager::ensureInitialized(AppDictionary dictionary)
{
    QPointer<DictionaryManager> self(this);
    const DictionaryEngine engine = engineFor(dictionary);
    // engineFor() also answers JmdictEngine for ids it does not know, so the engine alone does not
    // identify JMdict. An id that is neither JMdict nor tied to another engine has nothing to open
    // here and counts as ready.
    const bool known = _isJmdict(dictionary) || engine != DictionaryEngine::JmdictEngine;
    if (!known)
        co_return true;
    const bool downloaded = co_await isDictionaryDownloaded(dictionary);
    if (!self || !downloaded)
        co_return false;
    DictionaryDatabaseService *database = _database;
    // A window without the service throws, while false is kept for a dictionary that is not
    // downloaded or a manager that is gone.
    if (!database)
        throw std::runtime_error("No dictionary database service in this window.");
    if (_isJmdict(dictionary)) {
        // Called without names, so the service opens its default database; the other dictionaries
        // pass their file and folder.
        co_await database->initialize();
        co_return true;
    }
    const QString dbName = dictionary.dbName;
    const QString dictDirName = dictionary.dictDirName;
    co_await database->initialize(dbName, dictDirName);
    if (!self)
        co_return false;
    // The second database is opened only after the first one succeeded, and from the same folder;
    // an exception from either reaches the caller.
    if (!dictionary.secondaryDbName.isEmpty()) {
        const QString secondary = dictionary.secondaryDbName;
        co_await database->initializeSecondary(secondary, dictDirName);
    }
    co_return true;
}

DictionaryProgressNotifier *DictionaryManager::getProgressNotifier(const QString &id)
{
    // The reference points into the table: an unknown id inserts a null entry, and the new
    // notifier is stored through it. Later calls with that id get the same object, which the
    // manager owns as its parent.
    DictionaryProgressNotifier *&notifier = _notifiers[id];
    if (!notifier)
        notifier = new DictionaryProgressNotifier(this);
    return notifier;
}

DictionaryWorkflow DictionaryManager::workflowFor(const AppDictionary &dictionary) const
{
    // WordNet look-ups yield candidates that are resolved in a second step; the other engines give
    // definitions at once.
    return engineFor(dictionary) == DictionaryEngine::WordnetEngine ? DictionaryWorkflow::twoStep
                                                                     : DictionaryWorkflow::direct;
}

QString DictionaryManager::_dbPath(const AppDictionary &dictionary) const
{
    if (!_database || dictionary.dbName.isEmpty())
        return {};
    return _database->dbFile(dictionary.dbName, dictionary.dictDirName);
}

QList<DictionaryDefinition> DictionaryManager::lookupWord(const QString &term, const AppDictionary &dictionary)
{
    if (!_database)
        return {};
    switch (engineFor(dictionary)) {
    // WordNet gives nothing here, as its words go through lookupCandidatesByPriority() and
    // resolveCandidate().
    case DictionaryEngine::WordnetEngine:
        return {};
    case DictionaryEngine::WiktionaryEngine:
        return _database->lookupWiktionaryWord(term, _dbPath(dictionary));
    case DictionaryEngine::CedictEngine:
        return _database->lookupCedictWord(term, _dbPath(dictionary));
    case DictionaryEngine::JmdictEngine:
        break;
    }
    // JMdict, and any id that engineFor() does not know, is looked up without a path, unlike the
    // engines above.
    return _database->lookupWord(term);
}

QList<DictionaryDefinition> DictionaryManager::lookupWordsByPriority(const QStringList &terms,
                                                                     const AppDictionary &dictionary)
{
    // Terms are compared without regard to case and definitions by their content. Results keep the
    // order of the terms, so callers put the best form first: of "Run", "run " and "go" the second
    // is skipped, and entries for "Run" come before those for "go".
    QSet<QString> seenTerms;
    QSet<QString> seenDefinitions;
    QList<DictionaryDefinition> result;
    for (const QString &raw : terms) {
        const QString term = raw.trimmed();
        if (term.isEmpty() || seenTerms.contains(term.toLower()))
            continue;
        seenTerms.insert(term.toLower());
        for (const DictionaryDefinition &definition : lookupWord(term, dictionary)) {
            // The null character keeps the fields apart: without it "ab" with "c" and "a" with
            // "bc" would make the same key, and one of the two definitions would be lost.
            const QString key = QStringList{definition.kanji, definition.reading, definition.gloss,
                                            definition.partOfSpeech}
                                    .join(QChar(u'\0'));
            if (!seenDefinitions.contains(key)) {
                seenDefinitions.insert(key);
                result << definition;
            }
        }
    }
    return result;
}

QList<DictionaryCandidate> DictionaryManager::lookupCandidatesByPriority(const QStringList &terms,
                                                                         const AppDictionary &dictionary)
{
    if (!_database || engineFor(dictionary) != DictionaryEngine::WordnetEngine)
        return {};
    QSet<QString> seenTerms;
    QSet<QString> seenCandidates;
    QList<DictionaryCandidate> result;
    for (const QString &raw : terms) {
        const QString term = raw.trimmed();
        if (term.isEmpty() || seenTerms.contains(term.toLower()))
            continue;
        seenTerms.insert(term.toLower());
        for (const DictionaryCandidate &candidate : _database->lookupWordnetCandidates(term, _dbPath(dictionary))) {
            // The candidate's own key is part of the comparison, so two senses of one word with
            // the same part of speech both stay, provided their keys differ.
            const QString key =
                QStringList{candidate.key, candidate.word, candidate.partOfSpeech}.join(QChar(u'\0'));
            if (!seenCandidates.contains(key)) {
                seenCandidates.insert(key);
                result << candidate;
            }
        }
    }
    return result;
}

QList<DictionaryDefinition> DictionaryManager::resolveCandidate(const DictionaryCandidate &candidate,
                                                                const AppDictionary &dictionary)
{
    if (!_database || engineFor(dictionary) != DictionaryEngine::WordnetEngine)
        return {};
    return _database->resolveWordnetCandidate(candidate, _dbPath(dictionary));
}

bool DictionaryManager::_isShortPhrase(const QString &text, DetectedLanguage language)
{
    const QString trimmed = text.trimmed();
    // Empty text counts as short, so callers test for it separately before they look the text up.
    if (trimmed.isEmpty())
        return true;
    // Text in these languages is written without blanks, so its length decides: five UTF-16 units
    // are short, six are not. Elsewhere words are counted: "look up to" has three and is short, "a
    // lot of it" has four and is not.
    if (language == DetectedLanguage::japanese || language == DetectedLanguage::chinese
        || language == DetectedLanguage::chineseTraditional)
        return trimmed.size() <= 5;
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    return trimmed.split(blanks, Qt::SkipEmptyParts).size() <= 3;
}

QStringList DictionaryManager::_tokenForms(const QString &text, bool shortText, const AnalyzedToken &token,
                                           const AppDictionary &dictionary, FormParts *parts) const
{
    QStringList forms;
    QSet<QString> keys;
    const QString lowerText = text.toLower();
    // Drops empty forms and repeats, compared without case, and keeps the first spelling. A short
    // text is left out as well, since both callers have already looked it up without success; for
    // a long text that was not done, so it may still come in as a form.
    const auto add = [&](const QString &form) {
        const QString trimmed = form.trimmed();
        const QString key = trimmed.toLower();
        if (key.isEmpty() || (shortText && key == lowerText) || keys.contains(key))
            return;
        keys.insert(key);
        forms << trimmed;
    };
    if (dictionary.language == DetectedLanguage::english) {
        // Without the lemmatiser's data the suffix forms still apply.
        for (const QString &lemma : EnglishLemmatizer::lemmas(text).value_or(QStringList()))
            add(lemma);
        for (const QString &form : EnglishMorphy::lemmatize(text))
            add(form);
        // Only the candidate look-up passes a table, as only candidates are filtered by part of
        // speech. The text and the analyser's base form are noted with empty letters and so stand
        // for every part; forms that come from the lemmatisers alone are limited to the parts
        // those name.
        if (parts) {
            addFormParts(*parts, text, QString());
            addFormParts(*parts, token.baseForm, QString());
            addEnglishFormParts(*parts, text);
        }
    }
    if (dictionary.language == DetectedLanguage::japanese) {
        // A date or a count of days as a dictionary may list it (15日: 十五日, else 日).
        for (const QString &form : JapaneseNumberWords::lookupForms(text))
            add(form);
    }
    // The analyser's base form comes last, so forms found above rank before it. For languages
    // other than English and Japanese it is the only form.
    add(token.baseForm);
    return forms;
}

QList<DictionaryCandidate> DictionaryManager::lookupCandidatesForToken(const AnalyzedToken &token,
                                                                       const AppDictionary &dictionary)
{
    const QString text = token.surface.trimmed();
    const bool shortText = _isShortPhrase(text, dictionary.language);
    // A short text is first tried exactly as it stands, and what it finds is returned without the
    // filter by part of speech. Inflected forms are tried only when that finds nothing or the text
    // is long.
    if (shortText && !text.isEmpty()) {
        QList<DictionaryCandidate> found = lookupCandidatesByPriority({text}, dictionary);
        if (!found.isEmpty())
            return found;
    }
    FormParts parts;
    const QStringList forms = _tokenForms(text, shortText, token, dictionary, &parts);
    return forms.isEmpty() ? QList<DictionaryCandidate>()
                           : keepFormParts(lookupCandidatesByPriority(forms, dictionary), parts);
}

QList<DictionaryDefinition> DictionaryManager::lookupDefinitionsForToken(const AnalyzedToken &token,
                                                                         const AppDictionary &dictionary)
{
    const QString text = token.surface.trimmed();
    const bool shortText = _isShortPhrase(text, dictionary.language);
    // The text's own entries win: if there are any, no base form or counter is added to them.
    if (shortText && !text.isEmpty()) {
        QList<DictionaryDefinition> found = lookupWord(text, dictionary);
        if (!found.isEmpty())
            return found;
    }
    QStringList forms = _tokenForms(text, shortText, token, dictionary);
    const QString counter =
        dictionary.language == DetectedLanguage::japanese ? JapaneseNumberWords::counterOf(text) : QString();
    // removeOne() is test and action in one. For 15日 with the forms 十五日 and 日, the counter 日
    // leaves the list, 十五日 is looked up in full, and 日 adds only its counter senses below. If the
    // counter is not among the forms, the usual look-up runs.
    if (counter.isEmpty() || !forms.removeOne(counter))
        return forms.isEmpty() ? QList<DictionaryDefinition>() : lookupWordsByPriority(forms, dictionary);
    // 1日 is read as 一日 is, never as 日 alone ("day; sun"): of the counter
    // only its senses as a counter follow, after the word's own entries.
    QList<DictionaryDefinition> found = lookupWordsByPriority(forms, dictionary);
    // A sense that the first look-up already brought is not added a second time.
    for (const DictionaryDefinition &definition : lookupWord(counter, dictionary))
        if (JapaneseNumberWords::isCounterSense(definition.partOfSpeech) && !found.contains(definition))
            found << definition;
    return found;
}

DictionaryEngine DictionaryManager::engineFor(const AppDictionary &dictionary) const
{
    const QString &id = dictionary.id;
    if (id == QLatin1String("wordnet_en_en"))
        return DictionaryEngine::WordnetEngine;
    // Both spellings of the id lead to the same engine. The comparison is exact, so an id in other
    // letter case falls through to JmdictEngine.
    if (id == QLatin1String("wiktionary_ja_ja") || id == QLatin1String("wikitionary_ja_ja"))
        return DictionaryEngine::WiktionaryEngine;
    if (id == QLatin1String("cedict_zh_en"))
        return DictionaryEngine::CedictEngine;
    return DictionaryEngine::JmdictEngine;
}

QList<DictionaryDefinition> DictionaryManager::lookupFlat(const QStringList &tokens, const AppDictionary &dictionary,
                                                       bool expandLemmas)
{
    QStringList terms;
    QSet<QString> seen;
    FormParts parts;
    // Adds a term under the key it is compared by, so a form that was already added is not
    // searched again.
    const auto add = [&](const QString &term, const QString &key) {
        if (key.isEmpty() || seen.contains(key))
            return;
        seen.insert(key);
        terms << term;
    };
    for (const QString &token : tokens) {
        const QString trimmed = token.trimmed();
        const QString lower = trimmed.toLower();
        if (lower.isEmpty() || seen.contains(lower))
            continue;
        // The token goes in before its base forms, and these before the next token, which sets the
        // rank of the results: "went" and "mice" give went, go, mice, mouse.
        add(trimmed, lower);
        // The token as written stands for every part of speech. Without lemma expansion nothing
        // else is noted, so the filter below then removes nothing.
        addFormParts(parts, trimmed, QString());
        if (!expandLemmas)
            continue;
        addEnglishFormParts(parts, lower);
        for (const QString &lemma : EnglishLemmatizer::lemmas(lower).value_or(QStringList()))
            add(lemma, lemma.toLower());
        for (const QString &form : EnglishMorphy::lemmatize(lower))
            add(form, form);
    }

    // Direct engines give definitions at once, so the table of parts is not used for them.
    if (workflowFor(dictionary) == DictionaryWorkflow::direct)
        return lookupWordsByPriority(terms, dictionary);

    QList<DictionaryDefinition> result;
    QSet<QString> seenDefinitions;
    for (const DictionaryCandidate &candidate : keepFormParts(lookupCandidatesByPriority(terms, dictionary), parts)) {
        const QList<DictionaryDefinition> resolved = resolveCandidate(candidate, dictionary);
        // Only the first resolved definition is taken. When a candidate resolves to nothing, one
        // is built from its own word, gloss and part of speech, so it still appears in the result.
        const DictionaryDefinition definition =
            resolved.isEmpty()
                ? DictionaryDefinition{candidate.word, QString(), candidate.gloss, candidate.partOfSpeech, {}}
                : resolved.first();
        // Compared by part of speech and gloss alone, unlike lookupWordsByPriority(). Two words
        // that share a sense therefore give one entry, that of the candidate that came first.
        const QString key = definition.partOfSpeech + QChar(u'\0') + definition.gloss;
        if (!seenDefinitions.contains(key)) {
            seenDefinitions.insert(key);
            result << definition;
        }
    }
    return result;
}

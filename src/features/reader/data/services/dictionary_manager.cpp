/*
 * Chooses the database look-up for each dictionary and turns selected text into the terms to
 * search for. A dictionary's id decides its engine, and the engine decides whether definitions
 * come at once or through candidates that are resolved later. The token look-ups try the text as
 * it stands before its base forms, while lookupFlat() gathers the terms of several tokens into one
 * list of definitions. Results keep the order of the terms, with duplicates dropped. Apart from
 * that, the class tracks the database files in its folder and prepares the Japanese tokenizer
 * through the bridge.
 */
#include "features/reader/data/services/dictionary_manager.h"

#include "features/reader/data/services/dictionary_database_service.h"
#include "features/reader/data/services/english_lemmatizer.h"
#include "features/reader/data/services/english_morphy.h"
#include "core/utils/log_categories.h"
#include "native_bridge/native_bridge.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>

DictionaryManager::DictionaryManager(QString documentsFolder, QObject *parent)
    : QObject(parent)
    , _documentsFolder(std::move(documentsFolder))
{
}

DictionaryManager::DictionaryManager(QString documentsFolder, DictionaryDatabaseService *database, QObject *parent)
    : QObject(parent)
    , _documentsFolder(std::move(documentsFolder))
    , _database(database)
{
    // English look-ups wait for the lemmatiser's lists on first use.
    if (_database)
        EnglishLemmatizer::preload();
}

DictionaryManager::DictionaryManager(QString documentsFolder, DictionaryDatabaseService *database, NativeBridge *bridge,
                                     QString japaneseTokenizerFolder, QObject *parent)
    : DictionaryManager(std::move(documentsFolder), database, parent)
{
    // Set after the delegated constructor has run; a null bridge is accepted here and makes
    // ensureJapaneseTokenizerInitialized() answer false.
    _bridge = bridge;
    _japaneseTokenizerFolder = std::move(japaneseTokenizerFolder);
}

// Takes in the database files lying directly in the dictionaries folder, not those in its
// subfolders. A folder that does not exist counts as an empty list, so files seen earlier are
// forgotten and the change is announced.
QCoro::Task<> DictionaryManager::loadResources()
{
    const QDir folder(QDir(_documentsFolder).filePath(QStringLiteral("dictionaries")));
    QStringList installed;
    if (folder.exists())
        installed = folder.entryList({QStringLiteral("*.db"), QStringLiteral("*.sqlite")}, QDir::Files, QDir::Name);
    // Sorting by name makes this comparison depend on the file names alone, so reloading an
    // unchanged folder emits nothing.
    if (installed != _installed) {
        _installed = installed;
        emit changed();
    }
    co_return;
}

QString DictionaryManager::defaultJapaneseTokenizerFolder()
{
    return QStringLiteral("/var/lib/mecab/dic/ipadic-utf8");
}

QStringList DictionaryManager::japaneseTokenizerFiles()
{
    return {QStringLiteral("sys.dic"), QStringLiteral("matrix.bin"), QStringLiteral("char.bin"),
            QStringLiteral("unk.dic"), QStringLiteral("dicrc")};
}

// Names the first thing missing, in wording that fits the error message of
// ensureJapaneseTokenizerInitialized(); an empty string means the dictionary is complete.
QString DictionaryManager::_missingJapaneseTokenizerFile() const
{
    const QDir folder(_japaneseTokenizerFolder);
    // The empty path needs its own test because QDir takes it for the working directory, which
    // would pass exists().
    if (_japaneseTokenizerFolder.isEmpty() || !folder.exists())
        return QStringLiteral("the folder itself");
    for (const QString &file : japaneseTokenizerFiles())
        if (!QFileInfo(folder.filePath(file)).isFile())
            return file;
    return {};
}

// Prepares the tokenizer once and answers whether it is ready. Every failure, from a missing file
// to an exception out of the bridge, is logged and becomes false, and a later call may try again.
QCoro::Task<bool> DictionaryManager::ensureJapaneseTokenizerInitialized()
{
    if (_japaneseTokenizerInitialized)
        co_return true;
    // The caller does not wait for a call that is still working.
    if (_japaneseTokenizerInitializing)
        co_return false;
    // Must be set before the co_await below, since another call can arrive while this one is
    // suspended.
    _japaneseTokenizerInitializing = true;
    qCInfo(lcLanguage).noquote() << QStringLiteral("Preparing the Japanese tokenizer dictionary in ")
                                        + _japaneseTokenizerFolder;

    // The manager may be destroyed while the bridge works; this pointer then turns null and lets
    // the coroutine notice.
    QPointer<DictionaryManager> self(this);
    QString error;
    try {
        const QString missing = _missingJapaneseTokenizerFile();
        if (!missing.isEmpty())
            throw std::runtime_error(QStringLiteral("the Japanese tokenizer dictionary %1 lacks %2 "
                                                    "(Debian package mecab-ipadic-utf8)")
                                         .arg(_japaneseTokenizerFolder, missing)
                                         .toStdString());
        if (!_bridge)
            throw std::runtime_error("this window has no native analysis library");
        // The copy lives in the coroutine's frame, so it outlasts the manager during the wait.
        const QString path = _japaneseTokenizerFolder;
        qCInfo(lcLanguage).noquote() << QStringLiteral("Initializing Japanese tokenizer from ") + path;
        co_await _bridge->initDictionaries(path);
    } catch (const std::exception &e) {
        // Kept for after the catch block, because the members may not be touched until the check
        // of self has passed.
        error = QString::fromUtf8(e.what());
    }
    if (!self)
        co_return false;
    // Cleared on success and failure alike; if it stayed set after a failure, every later call
    // would return false without trying.
    _japaneseTokenizerInitializing = false;
    if (!error.isEmpty()) {
        qCWarning(lcLanguage).noquote() << QStringLiteral("Error initializing Japanese tokenizer: ") + error;
        co_return false;
    }
    _japaneseTokenizerInitialized = true;
    qCInfo(lcLanguage) << "Japanese tokenizer initialized";
    co_return true;
}

// Checks the bridge and the files without loading anything, so true does not mean that the
// tokenizer has been initialized.
QCoro::Task<bool> DictionaryManager::isJapaneseTokenizerInstalled() const
{
    co_return _bridge && _bridge->isAvailable() && _missingJapaneseTokenizerFile().isEmpty();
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

// Goes by the entries of resources() and not by isDictionaryDownloaded(), so it can be true while
// that answers false.
bool DictionaryManager::hasSupportedDictionaries(DetectedLanguage language) const
{
    return !getDictionariesForLanguage(language).isEmpty();
}

DictionaryWorkflow DictionaryManager::workflowFor(const AppDictionary &dictionary) const
{
    return engineFor(dictionary) == DictionaryEngine::WordnetEngine ? DictionaryWorkflow::twoStep
                                                                     : DictionaryWorkflow::direct;
}

// Empty when there is no database service or the dictionary names no file.
QString DictionaryManager::_dbPath(const AppDictionary &dictionary) const
{
    if (!_database || dictionary.dbName.isEmpty())
        return {};
    return _database->dbFile(dictionary.dbName, dictionary.dictDirName);
}

// Looks up one term exactly as given, without trimming or base forms. JMdict is the one engine
// that is asked without a path.
QList<DictionaryDefinition> DictionaryManager::lookupWord(const QString &term, const AppDictionary &dictionary)
{
    if (!_database)
        return {};
    switch (engineFor(dictionary)) {
    case DictionaryEngine::WordnetEngine:
        // WordNet answers through lookupCandidatesByPriority() and resolveCandidate(), so a direct
        // look-up has nothing to give.
        return {};
    case DictionaryEngine::WiktionaryEngine:
        return _database->lookupWiktionaryWord(term, _dbPath(dictionary));
    case DictionaryEngine::CedictEngine:
        return _database->lookupCedictWord(term, _dbPath(dictionary));
    case DictionaryEngine::JmdictEngine:
        break;
    }
    return _database->lookupWord(term);
}

// Earlier terms come first in the result, so the caller's order is the priority. Terms are
// compared without regard to case or outer blanks: "Run ", "run" and "ran" lead to two look-ups,
// "Run" and "ran".
QList<DictionaryDefinition> DictionaryManager::lookupWordsByPriority(const QStringList &terms,
                                                                     const AppDictionary &dictionary)
{
    QSet<QString> seenTerms;
    QSet<QString> seenDefinitions;
    QList<DictionaryDefinition> result;
    for (const QString &raw : terms) {
        const QString term = raw.trimmed();
        if (term.isEmpty() || seenTerms.contains(term.toLower()))
            continue;
        seenTerms.insert(term.toLower());
        for (const DictionaryDefinition &definition : lookupWord(term, dictionary)) {
            // The null character keeps the fields apart, so "ab" with "c" differs from "a" with
            // "bc". refDefinitions is not part of the key: of two definitions that differ only
            // there, the first stays.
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
    // Other engines have no candidates, and callers get the same empty list as for a word that was
    // not found.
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
            // The gloss is left out of the key, so a sense reached through two terms appears once,
            // at the place of the earlier term.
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
    // A candidate can be resolved only with a WordNet dictionary; any other gives an empty list.
    if (!_database || engineFor(dictionary) != DictionaryEngine::WordnetEngine)
        return {};
    return _database->resolveWordnetCandidate(candidate, _dbPath(dictionary));
}

// Decides whether a text is short enough to be looked up whole. Blank text counts as short, which
// is why callers test for emptiness as well.
bool DictionaryManager::_isShortPhrase(const QString &text, DetectedLanguage language)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return true;
    if (language == DetectedLanguage::japanese || language == DetectedLanguage::chinese
        || language == DetectedLanguage::chineseTraditional)
        return trimmed.size() <= 5;
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    // "take care of" has three words and passes; "take good care of" has four and does not.
    return trimmed.split(blanks, Qt::SkipEmptyParts).size() <= 3;
}

// Collects the base forms to try for a token, best first: lemmas, then suffix forms, both for
// English only, then the analyser's own base form. Forms that differ only in case are kept once,
// in their first spelling.
QStringList DictionaryManager::_tokenForms(const QString &text, bool shortText, const AnalyzedToken &token,
                                           const AppDictionary &dictionary) const
{
    QStringList forms;
    QSet<QString> keys;
    const QString lowerText = text.toLower();
    const auto add = [&](const QString &form) {
        const QString trimmed = form.trimmed();
        const QString key = trimmed.toLower();
        // A short text has already been looked up by the caller without success, so the same word
        // is not tried again. A long text was not, so a form equal to it stays.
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
    }
    add(token.baseForm);
    return forms;
}

// Tries the surface text first and its base forms only when that finds nothing, so an entry for
// the word as written hides those of its lemma. A text too long for _isShortPhrase() goes straight
// to the forms.
QList<DictionaryCandidate> DictionaryManager::lookupCandidatesForToken(const AnalyzedToken &token,
                                                                       const AppDictionary &dictionary)
{
    const QString text = token.surface.trimmed();
    const bool shortText = _isShortPhrase(text, dictionary.language);
    if (shortText && !text.isEmpty()) {
        QList<DictionaryCandidate> found = lookupCandidatesByPriority({text}, dictionary);
        if (!found.isEmpty())
            return found;
    }
    const QStringList forms = _tokenForms(text, shortText, token, dictionary);
    return forms.isEmpty() ? QList<DictionaryCandidate>() : lookupCandidatesByPriority(forms, dictionary);
}

// Same order of attempts as lookupCandidatesForToken(). A hit on the surface text is returned just
// as lookupWord() gives it, while results for the forms also pass through the duplicate check of
// lookupWordsByPriority().
QList<DictionaryDefinition> DictionaryManager::lookupDefinitionsForToken(const AnalyzedToken &token,
                                                                         const AppDictionary &dictionary)
{
    const QString text = token.surface.trimmed();
    const bool shortText = _isShortPhrase(text, dictionary.language);
    if (shortText && !text.isEmpty()) {
        QList<DictionaryDefinition> found = lookupWord(text, dictionary);
        if (!found.isEmpty())
            return found;
    }
    const QStringList forms = _tokenForms(text, shortText, token, dictionary);
    return forms.isEmpty() ? QList<DictionaryDefinition>() : lookupWordsByPriority(forms, dictionary);
}

// The id alone decides, not the language or the file name. An id that is not listed here falls
// through to JMdict, so a new dictionary of another kind needs its own branch.
DictionaryEngine DictionaryManager::engineFor(const AppDictionary &dictionary) const
{
    const QString &id = dictionary.id;
    if (id == QLatin1String("wordnet_en_en"))
        return DictionaryEngine::WordnetEngine;
    // Both spellings of the id lead to the same engine.
    if (id == QLatin1String("wiktionary_ja_ja") || id == QLatin1String("wikitionary_ja_ja"))
        return DictionaryEngine::WiktionaryEngine;
    if (id == QLatin1String("cedict_zh_en"))
        return DictionaryEngine::CedictEngine;
    return DictionaryEngine::JmdictEngine;
}

// Looks up several tokens at once and returns plain definitions for either workflow. Each token is
// followed by its own base forms, so everything derived from the first token ranks ahead of the
// second.
QList<DictionaryDefinition> DictionaryManager::lookupFlat(const QStringList &tokens, const AppDictionary &dictionary,
                                                       bool expandLemmas)
{
    QStringList terms;
    QSet<QString> seen;
    const auto add = [&](const QString &term, const QString &key) {
        if (key.isEmpty() || seen.contains(key))
            return;
        seen.insert(key);
        terms << term;
    };
    for (const QString &token : tokens) {
        const QString trimmed = token.trimmed();
        const QString lower = trimmed.toLower();
        // A token that already came up as a form of an earlier one is skipped along with its own
        // forms: if "ran" has produced "run", a later token "run" adds nothing.
        if (lower.isEmpty() || seen.contains(lower))
            continue;
        add(trimmed, lower);
        if (!expandLemmas)
            continue;
        for (const QString &lemma : EnglishLemmatizer::lemmas(lower).value_or(QStringList()))
            add(lemma, lemma.toLower());
        for (const QString &form : EnglishMorphy::lemmatize(lower))
            add(form, form);
    }

    // The terms are already in order of priority, and the direct look-up removes repeated
    // definitions itself.
    if (workflowFor(dictionary) == DictionaryWorkflow::direct)
        return lookupWordsByPriority(terms, dictionary);

    QList<DictionaryDefinition> result;
    QSet<QString> seenDefinitions;
    for (const DictionaryCandidate &candidate : lookupCandidatesByPriority(terms, dictionary)) {
        const QList<DictionaryDefinition> resolved = resolveCandidate(candidate, dictionary);
        // Each candidate yields one definition: the first it resolves to, or, when it resolves to
        // none, one built from its own word, gloss and part of speech, so that the sense is not
        // lost.
        const DictionaryDefinition definition =
            resolved.isEmpty()
                ? DictionaryDefinition{candidate.word, QString(), candidate.gloss, candidate.partOfSpeech, {}}
                : resolved.first();
        // Headword and reading are left out here, unlike in lookupWordsByPriority(): two words
        // that share a sense, with equal part of speech and gloss, appear once under the first.
        const QString key = definition.partOfSpeech + QChar(u'\0') + definition.gloss;
        if (!seenDefinitions.contains(key)) {
            seenDefinitions.insert(key);
            result << definition;
        }
    }
    return result;
}

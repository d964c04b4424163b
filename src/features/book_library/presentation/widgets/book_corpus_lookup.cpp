// The vocabulary view's look-up: the active dictionaries of the study
// language, tokens of the search text, the results with their chips and
// details card, cross-references and saving.
#include "features/book_library/presentation/widgets/book_corpus_collection_view.h"
#include "shared/markdown/app_streamdown.h"

#include "core/database/app_database.h"
#include "core/utils/log_categories.h"
#include "features/book_library/presentation/widgets/book_corpus_widgets.h"
#include "language/dictionary/wiktionary_formatter.h"
#include "language/dictionary/dictionary_database_service.h"
#include "language/dictionary/dictionary_lookup_manager.h"
#include "language/dictionary/dictionary_manager.h"
#include "language/english/english_morphy.h"
#include "language/text/part_of_speech_labels.h"
#include "reader_stores/saved_lookups.h"
#include "l10n/app_localizations.h"
#include "services/ai_answer_utils.h"
#include "shared/widgets/copyable_snack_bar.h"
#include "shared/widgets/material_glyphs.h"
#include "shared/widgets/progress_spinner.h"
#include "shared/widgets/scheme_colors.h"

#include <QClipboard>
#include <QDateTime>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>

using namespace BookCorpusWidgets;

namespace {

// Both sides of the comparisons below pass through here, so an absent value, an empty one and one
// of blanks come out alike as an empty string, and " Run" equals "run".
QString norm(const std::optional<QString> &value)
{
    return value.value_or(QString()).trimmed().toLower();
}

// Tells performLookup which tokens to pass over when it picks the chip to select first. The tags
// are Japanese for particle, auxiliary verb and symbol. tokenizeEnglish tags its tokens "Word", so
// English tokens do not match.
bool isFunctionToken(const AnalyzedToken &token)
{
    // Containment, so that "補助記号" counts as a symbol.
    for (const char *tag : {"助詞", "助動詞", "記号"})
        if (token.partOfSpeech.contains(QString::fromUtf8(tag)))
            return true;
    // A token with an empty part of speech ends up here too and counts as a content word.
    return false;
}

// One definition in the form in which a saved record stores it. Nested refDefinitions are left out
// here; toggleBookmark adds them itself, one level deep. The ordered JSON type keeps the keys in
// this order in the stored text.
nlohmann::ordered_json definitionEntry(const DictionaryDefinition &definition)
{
    return nlohmann::ordered_json{{"kanji", definition.kanji.toStdString()},
                                  {"reading", definition.reading.toStdString()},
                                  {"gloss", definition.gloss.toStdString()},
                                  {"pos", definition.partOfSpeech.toStdString()}};
}

// A clickable rich line; the click goes to the handler.
class RefLine : public QLabel
{
public:
    // The html is shown as rich text, so the caller must escape whatever came from a dictionary
    // before it adds its own markup.
    RefLine(const QString &html, std::function<void()> onClick)
        : _onClick(std::move(onClick))
    {
        setTextFormat(Qt::RichText);
        setText(html);
        setWordWrap(true);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        QLabel::mousePressEvent(event);
        // The handler can rebuild the body that holds this very label, so it is queued and runs
        // after the mouse event has returned. With the label as context, Qt drops the call if the
        // label is destroyed first. The lambda holds its own copy of the handler, so it does not
        // read the label's member when it runs.
        if (_onClick)
            QMetaObject::invokeMethod(this, [click = _onClick] { click(); }, Qt::QueuedConnection);
    }

private:
    std::function<void()> _onClick;
};

} // namespace

// --- tokens and matching ----------------------------------------------------------------

QList<AnalyzedToken> BookCorpusCollectionView::tokenizeEnglish(const QString &text)
{
    // The class takes the straight and the typographic apostrophe; the hyphen stands last so that
    // it means itself and not a range. Digits, blanks and other punctuation end a run: "don't
    // stop" gives "don't" at 0 to 5 and "stop" at 6 to 10.
    static const QRegularExpression word(QStringLiteral("[a-zA-Z'\u2019-]+"));
    QList<AnalyzedToken> tokens;
    for (auto it = word.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const QString surface = match.captured();
        if (surface.isEmpty())
            continue;
        // The lemmatizer gets the word in lower case and may offer several forms, of which the
        // first is taken. Without one the lower-cased word is its own base form. The surface keeps
        // the case in which it was typed.
        const QStringList forms = EnglishMorphy::lemmatize(surface.toLower());
        const QString base = forms.isEmpty() ? surface.toLower() : forms.first();
        // The offsets count UTF-16 units in the text as passed in, and the end is exclusive.
        tokens << AnalyzedToken{surface, QStringLiteral("Word"), base, QString(), int(match.capturedStart()),
                                int(match.capturedEnd())};
    }
    return tokens;
}

// Turns the whole text into a single token, for text that is itself a headword and for runs in
// which splitting the text failed. Surface and base form are equal, so the details card shows no
// lemma line.
AnalyzedToken BookCorpusCollectionView::buildExactLookupFallbackToken(const QString &text)
{
    const QString trimmed = text.trimmed();
    // The offsets refer to the trimmed text, not to the text as typed: " take off " gives 0 to 8.
    return AnalyzedToken{trimmed, QString(), trimmed, QString(), 0, int(trimmed.size())};
}

// The key under which the AI maps file an answer, its progress and its error. Tokens with the same
// base form share one entry: "ran" and "running", both with the base form "run", show the same AI
// answer. A blank base form gives way to the surface.
QString BookCorpusCollectionView::tokenKey(const AnalyzedToken &token)
{
    return token.baseForm.trimmed().isEmpty() ? token.surface : token.baseForm;
}

// Decides the star on a chip, the state of the save button and which records toggleBookmark
// removes, so all three change together when this rule does.
bool BookCorpusCollectionView::isTokenBookmarked(const DictionaryLookupSyncRecord &record, const AnalyzedToken &token)
{
    const QString rb = norm(record.baseForm);
    const QString rt = norm(record.term);
    const QString tb = norm(token.baseForm);
    const QString ts = norm(token.surface);
    // Base form and term are compared straight and crosswise. A record of "running" with the base
    // form "run" thus marks the token "ran" (same base form) as well as a token whose surface is
    // "run".
    return rb == tb || rt == ts || rb == ts || rt == tb;
}

// A looser test than isTokenBookmarked, used for the list of saved look-ups under the definitions.
// It accepts containment in either direction, so that a saved phrase turns up for one of its
// words; it must not decide what is deleted or starred.
bool BookCorpusCollectionView::savedRecordMatchesLookupTarget(const DictionaryLookupSyncRecord &record,
                                                              const AnalyzedToken &token, const QString &searchText)
{
    // Empty values have to be dropped on both sides, because every string contains the empty one
    // and a record without a base form would otherwise match any token.
    QStringList a;
    for (const QString &value : {norm(record.baseForm), norm(record.term)})
        if (!value.isEmpty())
            a << value;
    QStringList b;
    for (const QString &value : {norm(token.baseForm), norm(token.surface), norm(searchText)})
        if (!value.isEmpty())
            b << value;
    // With the record "take off" and the token "take", x contains y and the record is listed; the
    // equality test only saves work, since equal strings contain each other.
    for (const QString &x : a)
        for (const QString &y : b)
            if (x == y || x.contains(y) || y.contains(x))
                return true;
    return false;
}

DetectedLanguage BookCorpusCollectionView::_getCurrentLanguage() const
{
    return detectedLanguageForAppLanguage(_selectedLanguage);
}

// The list that _selectedTokenIndex, the chips and _definitionsOfSelected count in. An index into
// _tokens is not interchangeable with one into this list as soon as a blank token stands between
// them.
QList<AnalyzedToken> BookCorpusCollectionView::shownTokens() const
{
    QList<AnalyzedToken> shown;
    for (const AnalyzedToken &token : _tokens)
        if (!token.surface.trimmed().isEmpty())
            shown << token;
    return shown;
}

// The index counts in shownTokens() and is stored unchecked; the builders fall back to the first
// token when it lies past the end. The cached definitions need no clearing here, because their key
// contains the index.
void BookCorpusCollectionView::selectToken(int index)
{
    _selectedTokenIndex = index;
    _rebuild();
}

// --- the look-up ------------------------------------------------------------------------

QCoro::Task<> BookCorpusCollectionView::_updateActiveDictionaries(QString text)
{
    // The view can be destroyed during a wait, and the coroutine then resumes with a dangling
    // this. The guarded pointer turns null in that case and is tested after each wait, before a
    // member is touched. The other coroutines of the view do the same.
    QPointer<BookCorpusCollectionView> self(this);
    const DetectedLanguage language = _getCurrentLanguage();
    DictionaryManager *dictionaries = _deps.dictionaries;
    // Blank text, a language without the full look-up, a missing manager and a language without
    // dictionaries end alike, with all three results reset. _buildLookupBody then shows the
    // unsupported prompt if it is asked for a body.
    if (text.trimmed().isEmpty() || !_isSelectedLanguageFull() || !dictionaries
        || !dictionaries->hasSupportedDictionaries(language)) {
        _activeDictionaries.clear();
        _languageSupported = false;
        _hasDictionary = false;
        co_return;
    }
    // Downloaded and enabled are asked separately because they answer different questions: the
    // first decides whether the download prompt is needed, the second which dictionaries are
    // consulted.
    const QList<AppDictionary> downloaded = co_await dictionaries->getDownloadedDictionaries(language);
    if (!self)
        co_return;
    const QList<AppDictionary> enabled = co_await dictionaries->getEnabledDictionaries(language);
    if (!self)
        co_return;
    // The three results are stored together after the last wait, so no half-updated set is visible
    // while the manager is working. If dictionaries are installed but all are switched off,
    // _hasDictionary is true and _activeDictionaries is empty; the look-up then shows tokens
    // without definitions instead of the download prompt.
    _languageSupported = true;
    _hasDictionary = !downloaded.isEmpty();
    _activeDictionaries = enabled;
}

// The common end of a successful look-up. The selected index must count in shownTokens().
void BookCorpusCollectionView::_finishLookup(QList<AnalyzedToken> tokens, int selected)
{
    _tokens = std::move(tokens);
    _isLookingUp = false;
    _error.reset();
    _selectedTokenIndex = selected;
    // The key holds the index, the surface and the search text but not the dictionaries, so
    // repeating the same search after a change of dictionaries would hit the old entry. Clearing
    // it forces a fresh look-up and also collapses expanded cross-references.
    _definitionsKey.clear();
    _definitions.clear();
    _rebuild();
}

// Runs in stages: find the dictionaries, open them, try the text as one headword, and otherwise
// split it into tokens. The text is taken by value because the coroutine outlives the call that
// started it.
QCoro::Task<> BookCorpusCollectionView::performLookup(QString text)
{
    QPointer<BookCorpusCollectionView> self(this);
    // Each run takes the next number, and after every wait it compares its own with the latest. If
    // run 1 is still waiting when run 2 starts, it finds 2 in the member, stops and leaves the
    // state to run 2.
    const quint64 generation = ++_lookupGeneration;
    co_await _updateActiveDictionaries(text);
    if (!self || generation != _lookupGeneration)
        co_return;
    // Nothing can be looked up, so leftovers of an earlier search are removed and the rebuild
    // shows whatever fits the new flags. _isLookingUp has to be reset too: an overtaken run
    // returns without doing so, and its spinner would stay.
    if (text.trimmed().isEmpty() || !_isSelectedLanguageFull() || !_languageSupported || !_hasDictionary) {
        _tokens.clear();
        _error.reset();
        _isLookingUp = false;
        _definitionsKey.clear();
        _definitions.clear();
        _rebuild();
        co_return;
    }
    // Set after the dictionary check, so the spinner appears just for a look-up that goes ahead.
    _isLookingUp = true;
    _error.reset();
    _rebuild();

    const DetectedLanguage language = _getCurrentLanguage();
    // A copy, because the loops below wait between elements and another run may replace the member
    // meanwhile.
    const QList<AppDictionary> active = _activeDictionaries;
    // The handler only notes the failure. Whether this run still counts and which fallback applies
    // is settled after the try block, in one place for every exception.
    QString failure;
    bool failed = false;
    try {
        DictionaryManager *dictionaries = _deps.dictionaries;
        // All active dictionaries are opened before the first word is looked up, since the
        // look-ups below are plain calls that do not wait.
        for (const AppDictionary &dictionary : active) {
            co_await dictionaries->ensureInitialized(dictionary);
            if (!self || generation != _lookupGeneration)
                co_return;
        }

        // The whole text as one headword first (multi-word expressions).
        const QString q = text.trimmed();
        // Through the manager, so each dictionary answers from its own file.
        for (const AppDictionary &dictionary : active) {
            // A WordNet dictionary is asked for candidates, the others for the word itself; here
            // it matters only whether anything comes back. The definitions on the card are fetched
            // later by _definitionsOfSelected.
            const bool hit = dictionaries->engineFor(dictionary) == DictionaryEngine::WordnetEngine
                                 ? !dictionaries->lookupCandidatesByPriority({q}, dictionary).isEmpty()
                                 : !dictionaries->lookupWord(q, dictionary).isEmpty();
            // One hit in any active dictionary settles the matter: "take off" becomes a single
            // chip if some dictionary has it as a headword, and the two chips "take" and "off" if
            // none does.
            if (hit) {
                _finishLookup({buildExactLookupFallbackToken(text)}, 0);
                co_return;
            }
        }

        QList<AnalyzedToken> tokens;
        // English is split by the local pattern and needs neither language detection nor the
        // analyser.
        if (language == DetectedLanguage::english) {
            tokens = tokenizeEnglish(text);
        } else {
            QList<LanguageSegment> segments =
                _deps.detectLanguages ? _deps.detectLanguages(text) : LanguageDetector::detectMultipleLanguages(text);
            // Kanji-only runs are often reported as Chinese; the study
            // language here is Japanese.
            for (LanguageSegment &segment : segments)
                if (segment.language == DetectedLanguage::chinese
                    || segment.language == DetectedLanguage::chineseTraditional
                    || segment.language == DetectedLanguage::cjkRaw)
                    segment.language = DetectedLanguage::japanese;
            // The exception goes to the handler of this same function, so a missing analyser is
            // treated like a failed analysis, including the fallback to the whole text.
            if (!_deps.analyser)
                throw std::runtime_error("The text analyser is not available.");
            const QList<SegmentAnalysisResult> results = co_await _deps.analyser(segments);
            if (!self || generation != _lookupGeneration)
                co_return;
            // An error in one segment gives up the tokens already collected from the others, so a
            // partly analysed text is never shown as a complete result.
            for (const SegmentAnalysisResult &result : results) {
                if (!result.error.isEmpty())
                    throw std::runtime_error(result.error.toStdString());
                tokens << result.tokens;
            }
        }
        // Blank tokens are removed before the selection is made, so that the index chosen below
        // agrees with shownTokens().
        QList<AnalyzedToken> remaining;
        for (const AnalyzedToken &token : std::as_const(tokens))
            if (!token.surface.trimmed().isEmpty())
                remaining << token;
        // The first content word is selected: for tokens tagged 助詞, 名詞, 助詞 the loop stops at index
        // 1. If all are function words, index 0 stays. An empty list is passed on as well and
        // shows as "No lookup results found."
        int selected = 0;
        for (int i = 0; i < remaining.size(); ++i)
            if (!isFunctionToken(remaining[i])) {
                selected = i;
                break;
            }
        _finishLookup(remaining, selected);
        co_return;
    } catch (const std::exception &error) {
        failed = true;
        failure = QString::fromUtf8(error.what());
    }
    // An exception thrown by an awaited call skips the check that follows the wait, so the view
    // and the generation are tested again here.
    if (!failed || !self || generation != _lookupGeneration)
        co_return;
    // For these two languages a failed analysis need not end the search: the text as typed becomes
    // the one token, the dictionaries are asked for it and the AI button stays within reach. The
    // reason for the failure is not shown in that case.
    if ((language == DetectedLanguage::japanese || language == DetectedLanguage::english) && !active.isEmpty()) {
        _finishLookup({buildExactLookupFallbackToken(text)}, 0);
        co_return;
    }
    _error = QStringLiteral("Lookup failed: ") + failure;
    _isLookingUp = false;
    _rebuild();
}

// A cache of one entry, filled on demand while the body is built. The reference points at the
// member itself, so it holds what expandRef has added, and a caller must not keep it across a
// change of selection, search text or look-up.
QList<BookCorpusCollectionView::DictionaryDefinitions> &BookCorpusCollectionView::_definitionsOfSelected()
{
    const QList<AnalyzedToken> shown = shownTokens();
    // The text is read live from the field. Once it differs from the text in the key, the next
    // call looks everything up again and expanded cross-references are lost.
    const QString search = _searchField ? _searchField->text() : QString();
    if (shown.isEmpty()) {
        _definitions.clear();
        _definitionsKey.clear();
        return _definitions;
    }
    // An index past the end means the first token here, without correcting the member;
    // _buildTabbedResults does that.
    const int index = _selectedTokenIndex < shown.size() ? _selectedTokenIndex : 0;
    const AnalyzedToken &token = shown[index];
    // The null characters keep the parts from running together: without them index 1 with surface
    // "2a" and index 12 with surface "a" would give the same key.
    const QString key = QString::number(index) + QChar(0) + token.surface + QChar(0) + search;
    if (key == _definitionsKey)
        return _definitions;
    _definitionsKey = key;
    _definitions.clear();
    // Each active dictionary gets an entry, even when it has no definitions, in the order of
    // _activeDictionaries. Base form, surface and search text are offered together, so a headword
    // can be found under any of the three.
    if (_deps.dictionaries)
        for (const AppDictionary &dictionary : std::as_const(_activeDictionaries))
            _definitions << DictionaryDefinitions{
                dictionary, _deps.dictionaries->lookupFlat({token.baseForm, token.surface, search}, dictionary,
                                                           dictionary.language == DetectedLanguage::english)};
    return _definitions;
}

// Flattens the entries in the order in which expandRef counts them, so a position in this list is
// a valid definitionIndex. The result is a copy, including the references expanded so far.
QList<DictionaryDefinition> BookCorpusCollectionView::selectedTokenDefinitions()
{
    QList<DictionaryDefinition> all;
    for (const DictionaryDefinitions &entry : _definitionsOfSelected())
        all << entry.definitions;
    return all;
}

// Works as a switch on the cached definitions: it stores the referenced entries in the definition,
// or removes them, and the rebuild draws what is there. A definition holds one expansion, so
// opening a second reference replaces the first.
QCoro::Task<> BookCorpusCollectionView::expandRef(int definitionIndex, QString word)
{
    QPointer<BookCorpusCollectionView> self(this);
    // Remembered to tell after the wait whether the index still refers to the same set of
    // definitions.
    const QString key = _definitionsKey;
    // The definition and the dictionary it came from.
    auto find = [this, definitionIndex]() -> std::pair<DictionaryDefinition *, const AppDictionary *> {
        // Counts through all dictionaries: with two definitions in the first, none in the second
        // and one in the third, index 2 is the one in the third. An index that is not there, such
        // as the -1 of nested entries, gives null pointers and ends the call.
        int i = 0;
        for (DictionaryDefinitions &entry : _definitions)
            for (DictionaryDefinition &definition : entry.definitions)
                if (i++ == definitionIndex)
                    return {&definition, &entry.dictionary};
        return {nullptr, nullptr};
    };
    auto [definition, source] = find();
    if (!definition)
        co_return;
    // The word counts as open when one of the expanded entries has it as its headword.
    for (const DictionaryDefinition &expanded : std::as_const(definition->refDefinitions))
        if (expanded.kanji == word) {
            // This empties the list the loop is walking, so the function has to leave right after
            // it.
            definition->refDefinitions.clear();
            _rebuild();
            co_return;
        }
    DictionaryManager *dictionaries = _deps.dictionaries;
    if (!dictionaries)
        co_return;
    // The word is looked up in the dictionary that gave the reference, opened
    // afresh if need be: a reinstall or a look-up of another dictionary since
    // the definitions were shown has closed or moved the window's handles.
    const AppDictionary dictionary = *source;
    // A failure to open is logged and not passed on; the look-up below is still tried.
    try {
        co_await dictionaries->ensureInitialized(dictionary);
    } catch (const std::exception &error) {
        qWarning().noquote() << QStringLiteral("Failed to open the dictionary for a reference: ")
                                    + QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;
    const QList<DictionaryDefinition> found = dictionaries->lookupWord(word, dictionary);
    // The definitions may have been rebuilt for another token meanwhile.
    if (key != _definitionsKey || !(definition = find().first))
        co_return;
    // Takes the pointer fetched anew after the wait, since the earlier one may point into a list
    // that has been replaced. An empty result leaves the definition without an expansion.
    definition->refDefinitions = found;
    _rebuild();
}

// --- saving -----------------------------------------------------------------------------

QCoro::Task<> BookCorpusCollectionView::toggleBookmark(AnalyzedToken token, QList<DictionaryDefinition> definitions)
{
    QPointer<BookCorpusCollectionView> self(this);
    if (!_deps.database)
        co_return;
    AppDatabase *database = _deps.database;
    DictionaryLookupManager *lookups = _deps.lookupManager;
    const QString user = userId();
    QString failure;
    try {
        // The matches are copied before the first deletion, so that the deletions do not depend on
        // _allRecords staying as it is. Every matching record goes, also one saved under another
        // surface with the same base form; a single one left would keep the star.
        QList<DictionaryLookupSyncRecord> existing;
        for (const DictionaryLookupSyncRecord &record : std::as_const(_allRecords))
            if (isTokenBookmarked(record, token))
                existing << record;
        if (!existing.isEmpty()) {
            for (const DictionaryLookupSyncRecord &record : std::as_const(existing))
                database->softDeleteDictionaryLookupSyncRecord(record.uuid, user);
        } else {
            const QString key = tokenKey(token);
            // An AI answer for the token takes precedence: it alone is saved, with the model as
            // its source, and the dictionary definitions passed in are not used. Without an answer
            // the definitions are saved, which may be an empty list.
            const QString ai = _aiResponses.value(key);
            QString dictionaryName;
            nlohmann::ordered_json entries = nlohmann::ordered_json::array();
            std::optional<QString> reading;
            if (!ai.isEmpty()) {
                dictionaryName = _modelName();
                // The part of speech "AI" is the mark by which _buildWiktionaryDefinitionText
                // recognises an answer to be drawn as Markdown, so the two places must keep the
                // same word.
                entries.push_back(definitionEntry(DictionaryDefinition{key, QString(), ai, QStringLiteral("AI"), {}}));
            } else {
                dictionaryName = _activeDictionaries.isEmpty() ? QStringLiteral("Offline Dictionary")
                                                               : _activeDictionaries.first().name;
                for (const DictionaryDefinition &definition : std::as_const(definitions)) {
                    nlohmann::ordered_json entry = definitionEntry(definition);
                    // Cross-references are stored only where the user has expanded them, because
                    // the list is empty otherwise.
                    if (!definition.refDefinitions.isEmpty()) {
                        nlohmann::ordered_json refs = nlohmann::ordered_json::array();
                        for (const DictionaryDefinition &ref : definition.refDefinitions)
                            refs.push_back(definitionEntry(ref));
                        entry["refDefinitions"] = refs;
                    }
                    entries.push_back(entry);
                }
                // The reading is that of the first definition. With an AI answer, or with no
                // definitions, it stays absent rather than empty.
                if (!definitions.isEmpty())
                    reading = definitions.first().reading;
            }
            const nlohmann::ordered_json definitionJson{{"dictionaryName", dictionaryName.toStdString()},
                                                        {"definitions", entries}};
            // A search in this view has no book and no sentence. The keys are written all the
            // same; when the record is read back, the null book leads to the "General Search"
            // title and the empty sentence is not drawn.
            const nlohmann::ordered_json contextJson{
                {"sentence", ""}, {"bookUuid", nullptr}, {"startOffset", nullptr}, {"endOffset", nullptr}};
            DictionaryLookupSyncRecord record;
            record.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
            record.userId = user;
            record.term = token.surface;
            // The language is that of the first active dictionary, or none. The headword of the
            // first definition is passed along just when the dictionary definitions are what is
            // being saved; with an AI answer an empty string takes its place.
            record.baseForm = SavedLookups::foundBaseForm(
                token,
                _activeDictionaries.isEmpty() ? std::nullopt : std::optional(_activeDictionaries.first().language),
                ai.isEmpty() && !definitions.isEmpty() ? definitions.first().kanji : QString());
            record.reading = reading;
            record.definitionJson = QString::fromStdString(definitionJson.dump());
            // Without an active dictionary, as with an AI answer while all are switched off, both
            // language fields keep their default.
            if (!_activeDictionaries.isEmpty()) {
                record.sourceLanguage = detectedLanguageName(_activeDictionaries.first().language);
                record.targetLanguage = _activeDictionaries.first().targetLanguage;
            }
            record.contextJson = QString::fromStdString(contextJson.dump());
            record.createdAt = QDateTime::currentDateTimeUtc();
            // Copied instead of reading the clock again, so a new record starts with two equal
            // times.
            record.updateTime = record.createdAt;
            record.isDeleted = false;
            record.source = dictionaryName;
            database->upsertDictionaryLookupSyncRecord(record);
        }
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!failure.isEmpty()) {
        // The saved marks stay as they were; say why instead of leaving the
        // user to believe the word was saved.
        qCWarning(lcLibrary).noquote() << "Failed to save the look-up: " + failure;
        if (self)
            CopyableSnackBar::show(this, failure);
        co_return;
    }
    // The shared look-up manager reloads after a deletion as well as after a save. It is reached
    // through the local pointer taken at the start, and no member of the view is used after this
    // wait.
    if (lookups)
        co_await lookups->reload();
}

// --- building the results ---------------------------------------------------------------

void BookCorpusCollectionView::_copyToClipboard(const QString &text)
{
    QGuiApplication::clipboard()->setText(text);
    const AppLocalizations *texts = AppLocalizations::of(this);
    CopyableSnackBar::show(this, texts ? texts->copiedToClipboard() : QStringLiteral("Copied to clipboard!"),
                           std::nullopt, false);
}

QWidget *BookCorpusCollectionView::_buildLookupBody()
{
    const AppLocalizations *texts = AppLocalizations::of(this);
    // Puts the content in the middle by a stretch above and below it; the box takes ownership of
    // it through the layout.
    auto centred = [this](QWidget *content) {
        auto *box = new QWidget(this);
        auto *column = new QVBoxLayout(box);
        column->addStretch(1);
        column->addWidget(content, 0, Qt::AlignHCenter);
        column->addStretch(1);
        return box;
    };
    // The order of the tests matters. A running look-up hides the state it is about to replace,
    // and an unsupported language must be tested before a missing dictionary, because
    // _updateActiveDictionaries clears both flags for it and the user would otherwise be told to
    // download a dictionary.
    if (_isLookingUp)
        return centred(new ProgressSpinner(32));
    if (_error) {
        QLabel *error = label(*_error, 13);
        error->setObjectName(QStringLiteral("corpusLookupError"));
        error->setAlignment(Qt::AlignCenter);
        error->setStyleSheet(QStringLiteral("color: #FF5252;"));
        return centred(error);
    }
    if (!_languageSupported)
        return _buildUnsupportedPrompt();
    if (!_hasDictionary)
        return _buildDownloadPrompt();
    Q_UNUSED(texts);
    return _buildTabbedResults();
}

// Stands in for the results whenever _languageSupported is false, and offers no action.
QWidget *BookCorpusCollectionView::_buildUnsupportedPrompt()
{
    const SchemeColors colors = SchemeColors::of(this);
    auto *prompt = new QWidget(this);
    prompt->setObjectName(QStringLiteral("corpusUnsupportedPrompt"));
    auto *column = new QVBoxLayout(prompt);
    column->addStretch(1);
    auto *icon = new QLabel;
    icon->setPixmap(MaterialGlyphs::pixmap(MaterialGlyphs::ErrorOutline, 64,
                                           SchemeColors::withOpacity(colors.onSurface, 0.3)));
    column->addWidget(icon, 0, Qt::AlignHCenter);
    QLabel *title = label(QStringLiteral("Language Not Supported"), 18, true);
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title);
    QLabel *text = label(QStringLiteral("Local offline dictionary lookups are not available for this language yet."), 13);
    text->setAlignment(Qt::AlignHCenter);
    column->addWidget(text);
    column->addStretch(1);
    return prompt;
}

QWidget *BookCorpusCollectionView::_buildDownloadPrompt()
{
    const AppLocalizations *texts = AppLocalizations::of(this);
    const SchemeColors colors = SchemeColors::of(this);
    // Taken when the prompt is built and captured by the button, so the options open for the
    // language that the text above the button names.
    const DetectedLanguage language = _getCurrentLanguage();
    const QString name = displayName(language);
    auto *prompt = new QWidget(this);
    prompt->setObjectName(QStringLiteral("corpusDownloadPrompt"));
    auto *column = new QVBoxLayout(prompt);
    column->addStretch(1);
    auto *icon = new QLabel;
    icon->setPixmap(MaterialGlyphs::pixmap(MaterialGlyphs::CloudDownload, 64,
                                           SchemeColors::withOpacity(colors.onSurface, 0.3)));
    column->addWidget(icon, 0, Qt::AlignHCenter);
    QLabel *title = label(texts ? texts->downloadRequired() : QStringLiteral("Download Required"), 18, true);
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title);
    // One arg() call fills both places, since it replaces every occurrence of the lowest-numbered
    // marker.
    QLabel *text = label(QStringLiteral("To look up words in %1, you need to download a valid %1 dictionary.").arg(name),
                         13);
    text->setObjectName(QStringLiteral("corpusDownloadText"));
    text->setAlignment(Qt::AlignHCenter);
    column->addWidget(text);
    auto *button = new QPushButton(texts ? texts->downloadNow() : QStringLiteral("Download Now"));
    button->setObjectName(QStringLiteral("corpusDownloadNow"));
    button->setStyleSheet(QStringLiteral("QPushButton { border-radius: 8px; padding: 8px 18px; background: %1; color: %2; }")
                              .arg(rgba(colors.primary, 1.0), rgba(colors.onPrimary, 1.0)));
    connect(button, &QPushButton::clicked, this, [self = QPointer<BookCorpusCollectionView>(this), language] {
        if (!self)
            return;
        // The coroutine lambda captures nothing and gets the view and the language as parameters.
        // Parameters are copied into the coroutine frame, whereas captures would live in the
        // lambda object, which is gone when the click handler returns at the first wait.
        auto run = [](QPointer<BookCorpusCollectionView> view, DetectedLanguage lang) -> QCoro::Task<> {
            if (view->_deps.openDictionaryOptions)
                co_await view->_deps.openDictionaryOptions(lang);
            if (!view)
                co_return;
            // The search is repeated with the text now in the field. It asks for the dictionaries
            // again, so one installed in the dialog replaces this prompt with results, and closing
            // the dialog without a download brings the prompt back.
            co_await view->performLookup(view->_searchField->text());
        };
        run(self, language);
    });
    column->addWidget(button, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return prompt;
}

QWidget *BookCorpusCollectionView::_buildTabbedResults()
{
    const AppLocalizations *texts = AppLocalizations::of(this);
    const SchemeColors colors = SchemeColors::of(this);
    const QList<AnalyzedToken> shown = shownTokens();
    if (shown.isEmpty()) {
        QLabel *none = label(QStringLiteral("No lookup results found."), 13);
        none->setObjectName(QStringLiteral("corpusNoResults"));
        none->setAlignment(Qt::AlignCenter);
        return none;
    }
    // Corrects the member itself, so the checked chip, the details card and the cached definitions
    // agree on the same token.
    if (_selectedTokenIndex >= shown.size())
        _selectedTokenIndex = 0;
    // A copy, since the copy and save buttons keep the token after the local list is gone.
    const AnalyzedToken s = shown[_selectedTokenIndex];
    bool saved = false;
    for (const DictionaryLookupSyncRecord &record : std::as_const(_allRecords))
        if (isTokenBookmarked(record, s)) {
            saved = true;
            break;
        }
    // The buttons capture this snapshot. That suffices because expandRef ends in a rebuild, which
    // creates new buttons with the expanded references included.
    const QList<DictionaryDefinition> definitions = selectedTokenDefinitions();

    auto *results = new QWidget(this);
    results->setObjectName(QStringLiteral("corpusResults"));
    auto *column = new QVBoxLayout(results);
    // The inset keeps the end of the results clear of what lies over the bottom of the view.
    column->setContentsMargins(0, 0, 0, _bottomInset);
    column->setSpacing(8);

    auto *header = new QHBoxLayout;
    auto *chipScroll = new QScrollArea;
    chipScroll->setObjectName(QStringLiteral("corpusChips"));
    chipScroll->setFrameShape(QFrame::NoFrame);
    chipScroll->setWidgetResizable(true);
    chipScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chipScroll->setFixedHeight(44);
    auto *chipRow = new QWidget;
    auto *chips = new QHBoxLayout(chipRow);
    chips->setContentsMargins(0, 2, 12, 2);
    chips->setSpacing(6);
    // Each chip gets its own star, by the same rule as the save button, so the user sees which
    // words of a sentence are saved without selecting them.
    for (int i = 0; i < shown.size(); ++i) {
        const AnalyzedToken &token = shown[i];
        bool marked = false;
        for (const DictionaryLookupSyncRecord &record : std::as_const(_allRecords))
            if (isTokenBookmarked(record, token)) {
                marked = true;
                break;
            }
        auto *chip = new QToolButton;
        chip->setObjectName(QStringLiteral("corpusChip"));
        chip->setProperty("marked", marked);
        chip->setText(token.surface);
        chip->setCheckable(true);
        chip->setChecked(i == _selectedTokenIndex);
        chip->setToolButtonStyle(marked ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonTextOnly);
        if (marked)
            chip->setIcon(MaterialGlyphs::icon(MaterialGlyphs::Star, 14, colors.primary));
        QFont font = chip->font();
        font.setBold(i == _selectedTokenIndex);
        chip->setFont(font);
        chip->setStyleSheet(QStringLiteral("QToolButton { border: 1px solid %1; border-radius: 8px; padding: 4px 10px; }"
                                           "QToolButton:checked { background: %2; color: %3; }")
                                .arg(rgba(colors.outlineVariant, 1.0), rgba(colors.primaryContainer, 1.0),
                                     rgba(colors.onPrimaryContainer, 1.0)));
        // The index is captured by value and counts in the list of shown tokens, as selectToken
        // expects.
        connect(chip, &QToolButton::clicked, this, [this, i] { selectToken(i); });
        chips->addWidget(chip);
    }
    chips->addStretch(1);
    chipScroll->setWidget(chipRow);
    header->addWidget(chipScroll, 1);

    // A word the analyser could not class gets no badge rather than one
    // that says "other".
    if (PartOfSpeechLabels::isShown(s.partOfSpeech)) {
        QLabel *pos = badge(PartOfSpeechLabels::forInterface(s.partOfSpeech, AppLocalizations::ofOrEnglish(this).localeName()),
                            9, SchemeColors::withOpacity(colors.onSurface, 0.06), colors.onSurfaceVariant, 10);
        pos->setObjectName(QStringLiteral("corpusPosBadge"));
        header->addWidget(pos);
    }

    auto *copy = new QToolButton;
    copy->setObjectName(QStringLiteral("corpusCopy"));
    copy->setAutoRaise(true);
    copy->setToolTip(QStringLiteral("Copy word and definitions"));
    copy->setIcon(MaterialGlyphs::icon(MaterialGlyphs::ContentCopy, 22, colors.onSurfaceVariant));
    // Copies the base form, or the surface without one, and below it one gloss after another:
    // "run", then its glosses on lines of their own. Without glosses just the word is copied, with
    // no trailing line break. Readings and expanded references are left out.
    connect(copy, &QToolButton::clicked, this, [this, s, definitions] {
        QString text = s.baseForm.isEmpty() ? s.surface : s.baseForm;
        QStringList glosses;
        for (const DictionaryDefinition &definition : definitions)
            glosses << definition.gloss;
        const QString joined = glosses.join(QLatin1Char('\n'));
        if (!joined.isEmpty())
            text += QLatin1Char('\n') + joined;
        _copyToClipboard(text);
    });
    header->addWidget(copy);

    auto *save = new QToolButton;
    save->setObjectName(QStringLiteral("corpusSave"));
    save->setAutoRaise(true);
    save->setProperty("saved", saved);
    save->setToolTip(saved ? (texts ? texts->unsaveWord() : QStringLiteral("Unsave Word"))
                           : (texts ? texts->saveWord() : QStringLiteral("Save Word")));
    save->setIcon(MaterialGlyphs::icon(saved ? MaterialGlyphs::Star : MaterialGlyphs::StarBorder, 22,
                                       saved ? colors.primary : colors.onSurfaceVariant));
    // The same click saves or unsaves: toggleBookmark looks at the records at the time of the
    // click, not at the state the icon was drawn with.
    connect(save, &QToolButton::clicked, this, [this, s, definitions] { toggleBookmark(s, definitions); });
    header->addWidget(save);
    column->addLayout(header);

    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("corpusDetailsScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(_buildTokenDetails(s));
    column->addWidget(scroll, 1);
    return results;
}

QWidget *BookCorpusCollectionView::_buildTokenDetails(const AnalyzedToken &token)
{
    const AppLocalizations *texts = AppLocalizations::of(this);
    const SchemeColors colors = SchemeColors::of(this);
    auto *outer = new QWidget;
    auto *outerColumn = new QVBoxLayout(outer);
    outerColumn->setContentsMargins(0, 0, 0, 0);
    auto *card = new QFrame;
    card->setObjectName(QStringLiteral("corpusDetails"));
    card->setStyleSheet(QStringLiteral("#corpusDetails { border: 1px solid %1; border-radius: 12px; }")
                            .arg(rgba(colors.outlineVariant, 1.0)));
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(8);

    // Shown when the base form tells the reader something new, as for "ran" with the base form
    // "run". The label is rich text, so the word is escaped.
    if (token.baseForm != token.surface) {
        auto *lemma = new QLabel(QStringLiteral("Lemma: <b>%1</b>").arg(token.baseForm.toHtmlEscaped()));
        lemma->setObjectName(QStringLiteral("corpusLemma"));
        lemma->setTextFormat(Qt::RichText);
        column->addWidget(lemma);
    }

    const QList<DictionaryDefinitions> &perDictionary = _definitionsOfSelected();
    bool anyDefinition = false;
    // Decided before drawing, because an entry can exist for a dictionary that found nothing.
    for (const DictionaryDefinitions &entry : perDictionary)
        anyDefinition = anyDefinition || !entry.definitions.isEmpty();
    // Runs on across the dictionaries and is not reset for each, because expandRef counts the same
    // way: after two definitions of the first dictionary, the next one drawn has index 2.
    int definitionIndex = 0;
    for (const DictionaryDefinitions &entry : perDictionary) {
        if (entry.definitions.isEmpty())
            continue;
        // The name is needed only to tell dictionaries apart. The number of active dictionaries
        // decides, not of those with a hit, so a single hit among several still names its source.
        if (_activeDictionaries.size() > 1) {
            QLabel *name = badge(entry.dictionary.name, 10, SchemeColors::withOpacity(colors.primary, 0.12),
                                 colors.primary, 6);
            name->setObjectName(QStringLiteral("corpusDictionaryName"));
            column->addWidget(name, 0, Qt::AlignLeft);
        }
        for (const DictionaryDefinition &definition : entry.definitions) {
            auto *row = new QVBoxLayout;
            row->setSpacing(2);
            // A reading equal to the surface or the base form would repeat what the chip or the
            // lemma line already shows.
            if (!definition.reading.isEmpty() && definition.reading != token.surface
                && definition.reading != token.baseForm) {
                QLabel *reading = label(QStringLiteral("【") + definition.reading + QStringLiteral("】"), 13, true);
                reading->setObjectName(QStringLiteral("corpusDefinitionReading"));
                row->addWidget(reading);
            }
            row->addWidget(_buildWiktionaryDefinitionText(definition, false, definitionIndex));
            column->addLayout(row);
            ++definitionIndex;
        }
    }
    // Indices count every definition, including those of dictionaries
    // without any, so expandRef finds the same one.
    Q_UNUSED(anyDefinition);

    const QString key = tokenKey(token);
    // An answer, a request under way and an error each count, so the section stays visible from
    // the start of a request through to its failure or result.
    const bool hasAi = _aiResponses.contains(key) || _aiGenerating.value(key) || _aiErrors.contains(key);
    // The AI is offered in place of a missing definition. Once there is something to show for this
    // key, the AI section takes over and the button disappears.
    if (!anyDefinition && !hasAi) {
        QLabel *none = label(QStringLiteral("No definition found in dictionary."), 12, false, true);
        none->setObjectName(QStringLiteral("corpusNoDefinition"));
        column->addWidget(none);
        auto *tryAi = new QPushButton(texts ? texts->tryAi() : QStringLiteral("Try AI"));
        tryAi->setObjectName(QStringLiteral("corpusTryAi"));
        // Started with the token key, the same string under which this card looks for the answer,
        // the progress and the error.
        connect(tryAi, &QPushButton::clicked, this, [this, key] { startAIGeneration(key); });
        column->addWidget(tryAi, 0, Qt::AlignLeft);
    }
    if (hasAi)
        column->addWidget(_buildAiSection(token));

    // The search text takes part in the matching, so records of the whole phrase are listed while
    // one of its words is selected.
    const QString search = _searchField ? _searchField->text() : QString();
    QList<DictionaryLookupSyncRecord> matching;
    for (const DictionaryLookupSyncRecord &record : std::as_const(_allRecords))
        if (savedRecordMatchesLookupTarget(record, token, search))
            matching << record;
    if (!matching.isEmpty()) {
        QLabel *heading = label(QStringLiteral("Saved Lookups (%1)").arg(matching.size()), 13, true);
        heading->setObjectName(QStringLiteral("corpusSavedLookupsHeading"));
        column->addWidget(heading);
        for (const DictionaryLookupSyncRecord &record : std::as_const(matching))
            column->addWidget(_buildSavedRecordContextCard(record));
    }
    outerColumn->addWidget(card);
    outerColumn->addStretch(1);
    return outer;
}

// Draws one definition and, below it, its expanded references by calling itself with nested set.
// Nested entries get no clickable lines and no further expansion, which limits the depth to one.
QWidget *BookCorpusCollectionView::_buildWiktionaryDefinitionText(const DictionaryDefinition &definition, bool nested,
                                                                  int definitionIndex)
{
    const SchemeColors colors = SchemeColors::of(this);
    // Taken from the lightness of the surface colour, so it follows the colours actually in use.
    const bool dark = colors.surface.lightnessF() < 0.5;
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("corpusDefinition"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    if (definition.partOfSpeech == QLatin1String("AI")) {
        auto *answer = new AppStreamdown(QString());
        QFont font = answer->font();
        font.setPixelSize(12);
        answer->setFont(font);
        answer->setData(sanitizeAiResponse(definition.gloss));
        column->addWidget(answer);
        return box;
    }
    // The formatter is applied to entries marked "Wiktionary"; glosses of other dictionaries are
    // shown as they are.
    const QString text = definition.partOfSpeech == QLatin1String("Wiktionary")
                             ? WiktionaryFormatter::format(definition.gloss, definition.kanji)
                             : definition.gloss;
    const QString color = dark ? QStringLiteral("rgba(255,255,255,179)") : QStringLiteral("rgba(0,0,0,222)");
    // Each line becomes a widget of its own, so a line with a cross-reference can be clickable
    // while its neighbours stay plain text.
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const std::optional<QString> ref =
            nested ? std::nullopt
                   : (_deps.findRefWord ? _deps.findRefWord(line) : WiktionaryFormatter::findRefWord(line));
        QWidget *lineWidget = ref ? _buildRefLineWidget(line, *ref, definitionIndex) : nullptr;
        // Reached when the line names no reference, and also when the word found cannot be located
        // in the line, so the text is shown in either case.
        if (!lineWidget) {
            QLabel *plain = label(line, 13);
            plain->setObjectName(QStringLiteral("corpusDefinitionLine"));
            plain->setStyleSheet(QStringLiteral("color: %1;").arg(color));
            lineWidget = plain;
        }
        column->addWidget(lineWidget);
    }
    if (!nested && !definition.refDefinitions.isEmpty()) {
        auto *refs = new QWidget;
        refs->setObjectName(QStringLiteral("corpusExpandedRefs"));
        auto *refColumn = new QVBoxLayout(refs);
        refColumn->setContentsMargins(16, 2, 0, 2);
        for (const DictionaryDefinition &ref : definition.refDefinitions) {
            if (!ref.reading.isEmpty())
                refColumn->addWidget(label(QStringLiteral("【") + ref.reading + QStringLiteral("】"), 12, true));
            // The index -1 stands for no definition: expandRef would find nothing for it.
            refColumn->addWidget(_buildWiktionaryDefinitionText(ref, true, -1));
        }
        column->addWidget(refs);
    }
    return box;
}

// Returns null when the word does not occur literally in the line; the caller then draws the line
// as plain text.
QWidget *BookCorpusCollectionView::_buildRefLineWidget(const QString &line, const QString &word, int definitionIndex)
{
    const int at = line.indexOf(word);
    if (at < 0)
        return nullptr;
    // The three pieces are escaped one by one, so markup in the gloss stays text and the span
    // stays markup. For "plural of cat" with the word "cat", at is 10: the left piece is "plural
    // of ", and the right one, from position 13, is empty. Only the first occurrence is
    // highlighted, but the whole line reacts to a click.
    const QString html = line.left(at).toHtmlEscaped()
                         + QStringLiteral("<span style=\"color:#DAA520; font-weight:700; text-decoration:underline;\">")
                         + word.toHtmlEscaped() + QStringLiteral("</span>")
                         + line.mid(at + word.size()).toHtmlEscaped();
    auto *ref = new RefLine(html, [self = QPointer<BookCorpusCollectionView>(this), definitionIndex, word] {
        if (self)
            self->expandRef(definitionIndex, word);
    });
    ref->setObjectName(QStringLiteral("corpusRefLine"));
    return ref;
}

QWidget *BookCorpusCollectionView::_buildSavedRecordContextCard(const DictionaryLookupSyncRecord &record)
{
    const AppLocalizations *texts = AppLocalizations::of(this);
    const SchemeColors colors = SchemeColors::of(this);
    auto *card = new QFrame;
    card->setObjectName(QStringLiteral("corpusContextCard"));
    card->setStyleSheet(QStringLiteral("#corpusContextCard { border: 1px solid %1; border-radius: 10px; }")
                            .arg(rgba(colors.outlineVariant, 1.0)));
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(10, 8, 10, 8);
    column->setSpacing(4);
    // Parsing runs without exceptions: malformed text gives a discarded value and a missing
    // context a null one. Neither is an object, so the helpers below answer with their empty
    // results and the card is still drawn.
    const nlohmann::json context =
        record.contextJson ? nlohmann::json::parse(record.contextJson->toStdString(), nullptr, false) : nlohmann::json();
    // The context is const, and reading an absent key from a const JSON object is not allowed, so
    // contains() has to come before the access. A value of another type counts as missing.
    auto text = [&context](const char *key) {
        return context.is_object() && context.contains(key) && context[key].is_string()
                   ? QString::fromStdString(context[key].get<std::string>())
                   : QString();
    };
    // Accepts whole numbers only. The null that toggleBookmark stores for a search without a book
    // becomes an absent offset, not 0.
    auto offset = [&context](const char *key) -> std::optional<int> {
        if (!context.is_object() || !context.contains(key) || !context[key].is_number_integer())
            return std::nullopt;
        return context[key].get<int>();
    };
    auto *header = new QHBoxLayout;
    // The general title serves a record without a book and also a book whose title is not among
    // _bookTitles.
    QLabel *book = label(_bookTitles.value(text("bookUuid"), QStringLiteral("General Search")), 10, true);
    book->setObjectName(QStringLiteral("corpusContextBook"));
    header->addWidget(book, 1);
    QLabel *source = badge(sourceLabel(record), 8.5, SchemeColors::withOpacity(colors.primary, 0.12), colors.primary, 4);
    header->addWidget(source);
    auto *remove = new QToolButton;
    remove->setObjectName(QStringLiteral("corpusDeleteSavedRecord"));
    remove->setAutoRaise(true);
    remove->setToolTip(texts ? texts->deleteSavedRecord() : QStringLiteral("Delete Saved Record"));
    remove->setIcon(MaterialGlyphs::icon(MaterialGlyphs::Delete, 18, colors.onSurfaceVariant));
    // The record is captured by value, so the button does not depend on the list the card was
    // built from.
    connect(remove, &QToolButton::clicked, this, [this, record] { deleteSavedRecord(record); });
    header->addWidget(remove);
    column->addLayout(header);
    const QString sentence = text("sentence");
    // Records saved from a search in this view have an empty sentence and end with the header row.
    // Otherwise the base form, or the term without one, is passed for highlighting together with
    // the offsets that were stored.
    if (!sentence.trimmed().isEmpty())
        column->addWidget(
            _buildHighlightedText(sentence, record.baseForm.value_or(record.term), offset("startOffset"), offset("endOffset")));
    return card;
}

/*
 * Turns tokens and selections into string keys, finds the saved records under those keys, and
 * writes records whose JSON texts lead back to the same keys. The context and tokens have to be
 * set first; checkBookmarks() then reads the user's undeleted rows, swaps in fresh copies, emits
 * changed() and reloads the look-up manager. The toggle methods consult those copies to choose
 * between saving and unsaving, write one row and finish by awaiting checkBookmarks() again, so the
 * copies must be current before a toggle. The record-reading helpers answer malformed JSON with
 * empty results.
 */
#include "reader_stores/saved_lookups.h"

#include "core/database/app_database.h"
#include "language/dictionary/dictionary_lookup_manager.h"

#include <QDateTime>
#include <QPointer>
#include <QSet>
#include <QUuid>

#include <algorithm>

namespace {

using OrderedJson = nlohmann::ordered_json;

// The JSON library expects its strings in UTF-8, which is what toStdString() produces.
std::string lookupUtf8(const QString &text)
{
    return text.toStdString();
}

// The type check matters because get<std::string>() throws on a value that is not a string; such
// values read as an empty text.
QString textOf(const OrderedJson &value)
{
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

// An unknown number is written as an explicit JSON null, so the key stays in the object;
// savedLookupsIntOf() reads that null back as no value.
OrderedJson intOrNull(std::optional<int> value)
{
    return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

OrderedJson textOrNull(const std::optional<QString> &value)
{
    return value ? OrderedJson(lookupUtf8(*value)) : OrderedJson(nullptr);
}

// Absent keys, nulls, fractions and texts all give no value, so a damaged context makes
// keyForValues() fall back to the term alone.
std::optional<int> savedLookupsIntOf(const nlohmann::json &object, const char *key)
{
    if (!object.is_object())
        return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer())
        return std::nullopt;
    return int(it->get<qint64>());
}

// Only an absent base form falls back to the written term; one that is present but empty is
// returned as it is.
QString recordTerm(const DictionaryLookupSyncRecord &record)
{
    return record.baseForm.value_or(record.term);
}

} // namespace

// The user id is kept as a function and asked for at each reload and each new record, so a change
// of user takes effect at the next call.
SavedLookups::SavedLookups(AppDatabase *database, std::function<QString()> currentUserId,
                           DictionaryLookupManager *lookupManager, QObject *parent)
    : QObject(parent)
    , _database(database)
    , _currentUserId(std::move(currentUserId))
    , _lookupManager(lookupManager)
{
}

// The offsets tell repeated words in a sentence apart: "study" at 14 to 21 gives "study@14:21".
// Saving and reloading must both build keys here, or saved definitions would no longer be found.
QString SavedLookups::keyForValues(const QString &term, std::optional<int> start, std::optional<int> end)
{
    if (!start || !end)
        return term;
    return term + QLatin1Char('@') + QString::number(*start) + QLatin1Char(':') + QString::number(*end);
}

QString SavedLookups::foundBaseForm(const AnalyzedToken &token, std::optional<DetectedLanguage> language,
                                    const QString &headword)
{
    if (language == DetectedLanguage::english && !headword.trimmed().isEmpty())
        return headword.trimmed();
    return token.baseForm.trimmed().isEmpty() ? token.surface : token.baseForm;
}

// Adds the token's place in the selection to the selection's place in the sentence: a selection
// beginning at 10 and a token at 4 give 14. A negative token start counts as unknown.
std::optional<int> SavedLookups::sentenceRelativeStart(const AnalyzedToken &token) const
{
    if (!_context.selectionStartOffsetInSentence || token.start < 0)
        return std::nullopt;
    return *_context.selectionStartOffsetInSentence + token.start;
}

// Adds the token's length to its sentence start: a token from 4 to 11 that starts at 14 in the
// sentence ends at 21. When the token's end lies before its start, the length of the surface is
// used instead.
std::optional<int> SavedLookups::sentenceRelativeEnd(const AnalyzedToken &token) const
{
    const std::optional<int> start = sentenceRelativeStart(token);
    if (!start)
        return std::nullopt;
    if (token.end >= token.start && token.end >= 0)
        return *start + (token.end - token.start);
    return *start + int(token.surface.size());
}

// Uses the token's own base form, not the headword a look-up found, so checkBookmarks() has to
// translate a stored headword back before it files a record.
QString SavedLookups::keyForToken(const AnalyzedToken &token) const
{
    return keyForValues(token.baseForm, sentenceRelativeStart(token), sentenceRelativeEnd(token));
}

std::optional<DictionaryLookupSyncRecord> SavedLookups::recordForToken(const AnalyzedToken &token) const
{
    const auto it = _bookmarksByKey.constFind(keyForToken(token));
    if (it == _bookmarksByKey.constEnd())
        return std::nullopt;
    return *it;
}

// --- loading -----------------------------------------------------------------------------

QCoro::Task<> SavedLookups::checkBookmarks()
{
    QPointer<SavedLookups> self(this);
    if (!_database)
        co_return;
    // Read once, so that the books and the records below are chosen for the same user.
    const QString userId = _currentUserId();

    QHash<QString, QString> titles;
    for (const Book &book : _database->select(_database->books(), Where::eq(QStringLiteral("user_id"), userId)))
        titles.insert(book.uuid, book.title);

    QSet<QString> wanted;
    // A record keeps the headword its look-up found ("study" for the token
    // "studies"): it is still that token's by its written form.
    QHash<QString, QString> baseOfSurface;
    for (const AnalyzedToken &token : _tokens) {
        wanted.insert(token.baseForm);
        baseOfSurface.insert(token.surface, token.baseForm);
    }
    // Without tokens the trimmed selection is the only wanted term, which matches the trimmed term
    // that toggleBookmark() stores.
    if (_tokens.isEmpty() && !_context.selectedText.trimmed().isEmpty())
        wanted.insert(_context.selectedText.trimmed());

    // Soft-deleted rows are filtered out here, which is how an unsaved look-up disappears from the
    // copies after the reload.
    const std::vector<DictionaryLookupSyncRecord> all = _database->select(
        _database->dictionaryLookupSyncRecords(),
        Where::eq(QStringLiteral("user_id"), userId) && Where::eq(QStringLiteral("is_deleted"), false));

    QHash<QString, DictionaryLookupSyncRecord> byKey;
    QList<DictionaryLookupSyncRecord> matching;
    QHash<QString, QString> aiTexts;
    for (const DictionaryLookupSyncRecord &record : all) {
        QString term = recordTerm(record);
        // A record with base form "study" and term "studies" is not wanted directly when the
        // token's base form is "studies". Its written form leads to that token, and the term
        // becomes the token's base form so that the key below equals keyForToken().
        if (!wanted.contains(term)) {
            const auto written = baseOfSurface.constFind(record.term);
            if (written == baseOfSurface.constEnd())
                continue;
            term = *written;
        }
        matching << record;
        const nlohmann::json context = parseContextJson(record.contextJson);
        // Offsets come from the stored context; without both, the key is the bare term, as for
        // records made by toggleBookmark(). If two records share a key, the later one in the query
        // result takes it, while both stay in the matching list.
        byKey.insert(
            keyForValues(term, savedLookupsIntOf(context, "startOffset"), savedLookupsIntOf(context, "endOffset")),
            record);
        if (const std::optional<QString> ai = aiResponseFromRecord(record))
            aiTexts.insert(term, *ai);
    }

    // The tapped record is filed under the present key of each token with its base form, even if
    // its stored offsets differ, and replaces what was filed there. It is sought among the rows
    // already loaded, so a deleted record or another user's is not found.
    if (_context.dictRecordId) {
        const auto tapped = std::find_if(all.begin(), all.end(), [&](const DictionaryLookupSyncRecord &record) {
            return record.uuid == *_context.dictRecordId;
        });
        if (tapped != all.end()) {
            const QString term = recordTerm(*tapped);
            for (const AnalyzedToken &token : _tokens)
                if (token.baseForm == term)
                    byKey.insert(keyForToken(token), *tapped);
            const bool listed = std::any_of(matching.begin(), matching.end(), [&](const DictionaryLookupSyncRecord &r) {
                return r.uuid == tapped->uuid;
            });
            // Added only when the loop above did not pick it up, so the list holds the tapped
            // record once.
            if (!listed)
                matching << *tapped;
        }
    }

    if (!self)
        co_return;
    // The new copies are built completely in locals and moved in together before the signal, so a
    // slot connected to changed() never sees a mixture of old and new.
    _bookmarksByKey = std::move(byKey);
    _savedRecords = std::move(matching);
    _bookTitles = std::move(titles);
    _savedAiTexts = std::move(aiTexts);
    emit changed();
    // Comes last because the coroutine may suspend here; no member is touched after it resumes.
    if (_lookupManager)
        co_await _lookupManager->reload();
}

// --- saving ------------------------------------------------------------------------------

SavedLookups::Entry SavedLookups::entryOf(const DictionaryDefinition &definition, const QString &dictName)
{
    Entry entry = Entry::object();
    entry["kanji"] = lookupUtf8(definition.kanji);
    entry["reading"] = lookupUtf8(definition.reading);
    entry["gloss"] = lookupUtf8(definition.gloss);
    entry["pos"] = lookupUtf8(definition.partOfSpeech);
    entry["dictName"] = lookupUtf8(dictName);
    return entry;
}

QString SavedLookups::definitionJsonText(const std::vector<Entry> &entries)
{
    Entry root = Entry::object();
    // Set to an array before the loop, so an empty list still yields "definitions" as an array
    // that recordDefs() accepts.
    root["definitions"] = Entry::array();
    for (const Entry &entry : entries)
        root["definitions"].push_back(entry);
    return QString::fromStdString(root.dump());
}

// The offsets given here are sentence positions and become part of the key on the next reload; the
// node fields are not used for keys.
QString SavedLookups::contextJsonText(std::optional<int> start, std::optional<int> end, const NodeRange &nodes) const
{
    Entry context = Entry::object();
    context["sentence"] = lookupUtf8(_context.sentenceContext);
    context["bookUuid"] = textOrNull(_context.bookUuid);
    context["startOffset"] = intOrNull(start);
    context["endOffset"] = intOrNull(end);
    context["startNodeId"] = textOrNull(nodes.startNodeId);
    context["startOffsetInNode"] = intOrNull(nodes.startOffsetInNode);
    context["endNodeId"] = textOrNull(nodes.endNodeId);
    context["endOffsetInNode"] = intOrNull(nodes.endOffsetInNode);
    return QString::fromStdString(context.dump());
}

// Tries to place each end of the token in its own paragraph first, and falls back to plain offsets
// from the selection start when the paragraph details are unusable or either end is not found.
SavedLookups::NodeRange SavedLookups::nodeRangeForToken(const AnalyzedToken &token) const
{
    NodeRange range;
    const std::optional<ChapterSelectionDetails> &details = _context.selectionDetails;
    // The ids and texts are read with the same index, so both lists must have equal sizes and the
    // index range must lie inside them.
    if (details && details->paragraphNodeIds.size() == details->paragraphTexts.size() && details->startIndex >= 0
        && details->endIndex < details->paragraphTexts.size() && details->startIndex <= details->endIndex) {
        // The selected text is the selected part of each paragraph joined by
        // line breaks; find the paragraph each end of the token falls in.
        const QString &selected = _context.selectedText;
        int start = token.start;
        // Word tokens count from the trimmed selection.
        const int lead = int(selected.size() - QStringView(selected).trimmed().size()) > 0
            ? int(std::find_if(selected.begin(), selected.end(), [](QChar c) { return !c.isSpace(); }) - selected.begin())
            : 0;
        // Shifts only when the surface fails to match at the given start but does match after the
        // leading spaces. In a selection of two spaces and "cat", a token at 0 moves to 2; a token
        // already counted from the untrimmed text stays put.
        if (lead > 0 && selected.mid(start, token.surface.size()) != token.surface
            && selected.mid(start + lead, token.surface.size()) == token.surface)
            start += lead;
        const int end = start + std::max(0, token.end - token.start);
        // Counts through the joined pieces. With "world" from offset 6 of one paragraph and "and"
        // from the start of the next, the pieces cover 0 to 5 and 6 to 9, so a token from 6 to 9
        // gets offsets 0 and 3 in the second node.
        int position = 0;
        for (int i = details->startIndex; i <= details->endIndex; ++i) {
            const QString &text = details->paragraphTexts[i];
            const int length = int(text.size());
            // Only the first and last paragraphs are cut by the selection's offsets; clamping
            // keeps a stale offset inside the text. A piece left empty is skipped and adds no line
            // break to the count.
            const int from = i == details->startIndex ? std::clamp(details->startOffset, 0, length) : 0;
            const int to = i == details->endIndex ? std::clamp(details->endOffset, 0, length) : length;
            if (to <= from)
                continue;
            const int pieceEnd = position + (to - from);
            if (!range.startNodeId && start >= position && start < pieceEnd) {
                range.startNodeId = details->paragraphNodeIds[i];
                range.startOffsetInNode = from + (start - position);
            }
            // The end is exclusive, so it may equal the piece's end but not its beginning; a token
            // that finishes a paragraph therefore stays in that paragraph.
            if (!range.endNodeId && end > position && end <= pieceEnd) {
                range.endNodeId = details->paragraphNodeIds[i];
                range.endOffsetInNode = from + (end - position);
            }
            position = pieceEnd + 1; // the line break between pieces
        }
        if (range.startNodeId && range.endNodeId)
            return range;
        // Drops a half-found range, so that the fallback does not mix its offsets with a node from
        // the search.
        range = NodeRange();
    }
    // One paragraph: the selection start's offset plus the token's.
    const int base = _context.selectionStart ? _context.selectionStart->offset : 0;
    if (_context.selectionStart)
        range.startNodeId = _context.selectionStart->nodeId;
    if (_context.selectionEnd)
        range.endNodeId = _context.selectionEnd->nodeId;
    // Both offsets count from the start of the selection: with the selection at 40, a token from 4
    // to 11 gives 44 and 51.
    range.startOffsetInNode = base + token.start;
    range.endOffsetInNode = base + token.end;
    return range;
}

// The arguments are taken by value because a coroutine keeps its own copies, while references
// could dangle once it suspends. Whether the token has a saved record is decided from the copies,
// not by a new query.
QCoro::Task<> SavedLookups::toggleBookmarkForDef(AnalyzedToken token, std::optional<AppDictionary> dictionary,
                                                 DictionaryDefinition definition, std::optional<QString> customDictName)
{
    const QString dictName = customDictName ? *customDictName : (dictionary ? dictionary->name : QString());
    const std::optional<DictionaryLookupSyncRecord> existing = recordForToken(token);
    const Entry entry = entryOf(definition, dictName);
    const QDateTime now = QDateTime::currentDateTime();

    if (existing) {
        std::vector<Entry> entries = recordDefs(*existing);
        const auto same = std::find_if(entries.begin(), entries.end(), [&](const Entry &e) {
            // A field absent from a stored entry becomes null here, which never equals the text
            // that entryOf() wrote, so such an entry is left alone.
            return e.value("dictName", Entry()) == entry["dictName"] && e.value("pos", Entry()) == entry["pos"]
                && e.value("gloss", Entry()) == entry["gloss"];
        });
        if (same != entries.end())
            entries.erase(same);
        else
            entries.push_back(entry);
        if (entries.empty()) {
            _database->softDeleteDictionaryLookupSyncRecord(existing->uuid, existing->userId);
        } else {
            // Starts from a copy of the existing record, so its uuid, creation time and stored
            // context, and with them its key, stay the same.
            DictionaryLookupSyncRecord record = *existing;
            record.definitionJson = definitionJsonText(entries);
            record.source = dictName;
            record.updateTime = now;
            _database->upsertDictionaryLookupSyncRecord(record);
        }
    } else {
        DictionaryLookupSyncRecord record;
        record.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        record.userId = _currentUserId();
        record.term = token.surface;
        // Without a dictionary there is no language, so the headword is ignored and the token's
        // own base form or surface is stored.
        record.baseForm = foundBaseForm(token, dictionary ? std::optional(dictionary->language) : std::nullopt,
                                        definition.kanji);
        if (!definition.reading.isEmpty())
            record.reading = definition.reading;
        record.definitionJson = definitionJsonText({entry});
        if (dictionary) {
            record.sourceLanguage = detectedLanguageName(dictionary->language);
            record.targetLanguage = dictionary->targetLanguage;
        }
        // These are the same sentence offsets keyForToken() uses, which lets the next reload file
        // the new record under this token's key.
        record.contextJson = contextJsonText(sentenceRelativeStart(token), sentenceRelativeEnd(token),
                                             nodeRangeForToken(token));
        record.createdAt = now;
        record.updateTime = now;
        record.isDeleted = false;
        record.source = dictName;
        _database->upsertDictionaryLookupSyncRecord(record);
    }
    co_await checkBookmarks();
}

QCoro::Task<> SavedLookups::toggleBookmarkForCandidate(AnalyzedToken token, AppDictionary dictionary,
                                                       DictionaryCandidate candidate,
                                                       QList<DictionaryDefinition> resolved)
{
    // A definition built from the candidate leaves the reading unset. The dictionary's name
    // identifies the entry, since no custom name is passed on.
    DictionaryDefinition definition;
    if (!resolved.isEmpty()) {
        definition = resolved.first();
    } else {
        definition.kanji = candidate.word;
        definition.gloss = candidate.gloss;
        definition.partOfSpeech = candidate.partOfSpeech;
    }
    std::optional<AppDictionary> chosen = dictionary;
    co_await toggleBookmarkForDef(token, chosen, definition);
}

QCoro::Task<> SavedLookups::toggleBookmark(QList<DictionaryDefinition> definitions, QString termArg, QString aiText,
                                           QString activeModelName, QList<AppDictionary> enabledDictionaries)
{
    // The bare term finds only records filed without offsets. A hit is unsaved whatever
    // definitions or AI text were passed in.
    const QString key = termArg.trimmed();
    if (const auto it = _bookmarksByKey.constFind(key); it != _bookmarksByKey.constEnd()) {
        // The iterator points into the hash that checkBookmarks() replaces, so it must be used
        // before that call.
        _database->softDeleteDictionaryLookupSyncRecord(it->uuid, it->userId);
        co_await checkBookmarks();
        co_return;
    }

    Entry root = Entry::object();
    std::optional<QString> reading;
    QString dictionaryName;
    if (!aiText.isEmpty()) {
        dictionaryName = activeModelName;
        root["dictionaryName"] = lookupUtf8(dictionaryName);
        Entry entry = Entry::object();
        entry["kanji"] = lookupUtf8(key);
        entry["reading"] = "";
        entry["gloss"] = lookupUtf8(aiText);
        // This value marks the entry as an AI text: aiResponseFromRecord() looks for it in the
        // first entry.
        entry["pos"] = "AI";
        root["definitions"] = Entry::array({entry});
    } else {
        dictionaryName = enabledDictionaries.isEmpty() ? QStringLiteral("Offline Dictionary")
                                                       : enabledDictionaries.first().name;
        root["dictionaryName"] = lookupUtf8(dictionaryName);
        root["definitions"] = Entry::array();
        for (const DictionaryDefinition &definition : definitions) {
            Entry entry = Entry::object();
            entry["kanji"] = lookupUtf8(definition.kanji);
            entry["reading"] = lookupUtf8(definition.reading);
            entry["gloss"] = lookupUtf8(definition.gloss);
            entry["pos"] = lookupUtf8(definition.partOfSpeech);
            // References are nested one level deep; references of a reference are not written.
            if (!definition.refDefinitions.isEmpty()) {
                Entry refs = Entry::array();
                for (const DictionaryDefinition &ref : definition.refDefinitions) {
                    Entry r = Entry::object();
                    r["kanji"] = lookupUtf8(ref.kanji);
                    r["reading"] = lookupUtf8(ref.reading);
                    r["gloss"] = lookupUtf8(ref.gloss);
                    r["pos"] = lookupUtf8(ref.partOfSpeech);
                    refs.push_back(r);
                }
                entry["refDefinitions"] = refs;
            }
            root["definitions"].push_back(entry);
        }
        if (!definitions.isEmpty())
            reading = definitions.first().reading;
    }

    // There is no token here, so the stored node range is that of the whole selection.
    NodeRange nodes;
    if (_context.selectionStart) {
        nodes.startNodeId = _context.selectionStart->nodeId;
        nodes.startOffsetInNode = _context.selectionStart->offset;
    }
    if (_context.selectionEnd) {
        nodes.endNodeId = _context.selectionEnd->nodeId;
        nodes.endOffsetInNode = _context.selectionEnd->offset;
    }
    const QDateTime now = QDateTime::currentDateTime();
    DictionaryLookupSyncRecord record;
    record.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    record.userId = _currentUserId();
    record.term = key;
    record.baseForm = key;
    if (reading && !reading->isEmpty())
        record.reading = reading;
    record.definitionJson = QString::fromStdString(root.dump());
    if (!enabledDictionaries.isEmpty()) {
        record.sourceLanguage = detectedLanguageName(enabledDictionaries.first().language);
        record.targetLanguage = enabledDictionaries.first().targetLanguage;
    }
    // Leaving out the sentence offsets files the record under the bare term, where the next call
    // finds it and unsaves it, as long as that term is the trimmed selection or a token's base
    // form.
    record.contextJson = contextJsonText(std::nullopt, std::nullopt, nodes);
    record.createdAt = now;
    record.updateTime = now;
    record.isDeleted = false;
    record.source = dictionaryName;
    _database->upsertDictionaryLookupSyncRecord(record);
    co_await checkBookmarks();
}

// The record is taken by value because the reload replaces the list that savedRecords() exposes,
// and the caller's record may come from it.
QCoro::Task<> SavedLookups::deleteSavedRecord(DictionaryLookupSyncRecord record)
{
    _database->softDeleteDictionaryLookupSyncRecord(record.uuid, record.userId);
    co_await checkBookmarks();
}

// --- reading records ---------------------------------------------------------------------

std::vector<SavedLookups::Entry> SavedLookups::recordDefs(const DictionaryLookupSyncRecord &record)
{
    std::vector<Entry> entries;
    if (!record.definitionJson)
        return entries;
    // With exceptions turned off, malformed text gives a discarded value, which is not an object
    // and so ends in an empty list.
    const Entry root = Entry::parse(lookupUtf8(*record.definitionJson), nullptr, false);
    if (!root.is_object())
        return entries;
    const auto definitions = root.find("definitions");
    if (definitions == root.end() || !definitions->is_array())
        return entries;
    // Keeping only objects lets the callers use value() on each entry, which throws on other JSON
    // types.
    for (const Entry &entry : *definitions)
        if (entry.is_object())
            entries.push_back(entry);
    return entries;
}

// A field that is absent or not a text reads as empty and so matches an empty argument.
bool SavedLookups::isDefInRecord(const std::optional<DictionaryLookupSyncRecord> &record, const QString &dictName,
                                 const QString &pos, const QString &gloss)
{
    if (!record)
        return false;
    for (const Entry &entry : recordDefs(*record)) {
        if (textOf(entry.value("dictName", Entry())) == dictName && textOf(entry.value("pos", Entry())) == pos
            && textOf(entry.value("gloss", Entry())) == gloss)
            return true;
    }
    return false;
}

// Only the first entry is examined, so an AI entry further down the list does not count.
std::optional<QString> SavedLookups::aiResponseFromRecord(const DictionaryLookupSyncRecord &record)
{
    const std::vector<Entry> entries = recordDefs(record);
    if (entries.empty())
        return std::nullopt;
    const Entry &first = entries.front();
    if (textOf(first.value("pos", Entry())) != QLatin1String("AI"))
        return std::nullopt;
    const auto gloss = first.find("gloss");
    if (gloss == first.end() || !gloss->is_string())
        return std::nullopt;
    return textOf(*gloss);
}

// The result is an object in every case, so callers can look up keys without checking for absent
// or malformed text.
nlohmann::json SavedLookups::parseContextJson(const std::optional<QString> &text)
{
    if (!text)
        return nlohmann::json::object();
    nlohmann::json value = nlohmann::json::parse(lookupUtf8(*text), nullptr, false);
    if (!value.is_object())
        return nlohmann::json::object();
    return value;
}

bool SavedLookups::savedRecordMatchesLookupTarget(const DictionaryLookupSyncRecord &record,
                                                  const std::optional<AnalyzedToken> &token) const
{
    auto words = [](const QStringList &raw) {
        QStringList result;
        for (const QString &word : raw) {
            // Empty words must be dropped, because every text contains the empty text and the
            // record would then match any target.
            const QString clean = word.toLower().trimmed();
            if (!clean.isEmpty())
                result << clean;
        }
        return result;
    };
    const QStringList recordWords = words({record.baseForm.value_or(QString()), record.term});
    QStringList targets{_context.selectedText};
    if (token)
        targets << token->baseForm << token->surface;
    const QStringList targetWords = words(targets);
    for (const QString &a : recordWords)
        for (const QString &b : targetWords)
            if (a == b || a.contains(b) || b.contains(a))
                return true;
    return false;
}

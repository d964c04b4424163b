#pragma once

#include "core/database/tables/dictionary_lookup_sync_record.h"
#include "language/dictionary/dictionary_types.h"
#include "language/text/analyzed_token.h"
#include "reader_stores/selection_lookup_context.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <nlohmann/json.hpp>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

class AppDatabase;
class DictionaryLookupManager;

// The saved look-ups of the selection menu's dictionary page: which of the
// current tokens' definitions are saved (by saved-look-up key), saving and
// unsaving definitions as dictionary_lookup_sync_records rows, and the saved
// look-ups listed under the look-up. The database row is the truth; every
// change reloads the copies here and then the window's look-up store, whose
// change signal moves the readers' grey marks.
class SavedLookups : public QObject
{
    Q_OBJECT
public:
    using Entry = nlohmann::ordered_json;

    SavedLookups(AppDatabase *database, std::function<QString()> currentUserId,
                 DictionaryLookupManager *lookupManager, QObject *parent = nullptr);

    void setContext(const SelectionLookupContext &context) { _context = context; }
    void setTokens(const QList<AnalyzedToken> &tokens) { _tokens = tokens; }

    // term alone when either end is unknown, else "term@start:end".
    static QString keyForValues(const QString &term, std::optional<int> start, std::optional<int> end);
    // The base form to store for a look-up of token that found headword in
    // a dictionary of language: English words are looked up through their
    // lemmas ("studies" finds "study"), so the headword found is the base
    // form; elsewhere the analyser's base form (the surface without one).
    static QString foundBaseForm(const AnalyzedToken &token, std::optional<DetectedLanguage> language,
                                 const QString &headword);
    std::optional<int> sentenceRelativeStart(const AnalyzedToken &token) const;
    std::optional<int> sentenceRelativeEnd(const AnalyzedToken &token) const;
    QString keyForToken(const AnalyzedToken &token) const;

    // Reloads the saved look-ups of the current tokens (or of the trimmed
    // selection when there are none), then the window's look-up store.
    QCoro::Task<> checkBookmarks();

    // Saves the definition into the token's saved look-up, or removes it when
    // an entry with the same dictionary name, part of speech and gloss is
    // there; the last entry removed soft-deletes the record.
    QCoro::Task<> toggleBookmarkForDef(AnalyzedToken token, std::optional<AppDictionary> dictionary,
                                       DictionaryDefinition definition,
                                       std::optional<QString> customDictName = std::nullopt);
    // The first resolved definition of the candidate, else the candidate
    // itself as a definition.
    QCoro::Task<> toggleBookmarkForCandidate(AnalyzedToken token, AppDictionary dictionary,
                                             DictionaryCandidate candidate, QList<DictionaryDefinition> resolved);
    // The no-token page: saves the AI text (when not empty) or the given
    // definitions under the trimmed term, or unsaves it.
    QCoro::Task<> toggleBookmark(QList<DictionaryDefinition> definitions, QString term, QString aiText,
                                 QString activeModelName, QList<AppDictionary> enabledDictionaries);
    QCoro::Task<> deleteSavedRecord(DictionaryLookupSyncRecord record);

    static std::vector<Entry> recordDefs(const DictionaryLookupSyncRecord &record);
    static bool isDefInRecord(const std::optional<DictionaryLookupSyncRecord> &record, const QString &dictName,
                              const QString &pos, const QString &gloss);
    static std::optional<QString> aiResponseFromRecord(const DictionaryLookupSyncRecord &record);
    static nlohmann::json parseContextJson(const std::optional<QString> &text);
    // Listed under the look-up when a word of the record (base form, term)
    // and a word of the target (token base form and surface, the selection)
    // are equal or one contains the other, compared lower-cased and trimmed.
    bool savedRecordMatchesLookupTarget(const DictionaryLookupSyncRecord &record,
                                        const std::optional<AnalyzedToken> &token) const;

    // Where a range of the selected text lies in the book: the node and the
    // offset in it of each end, through the selection's paragraphs.
    struct NodeRange
    {
        std::optional<QString> startNodeId;
        std::optional<int> startOffsetInNode;
        std::optional<QString> endNodeId;
        std::optional<int> endOffsetInNode;
    };
    NodeRange nodeRangeForToken(const AnalyzedToken &token) const;

    // The copies, as of the last checkBookmarks().
    const QHash<QString, DictionaryLookupSyncRecord> &bookmarksByKey() const { return _bookmarksByKey; }
    const QList<DictionaryLookupSyncRecord> &savedRecords() const { return _savedRecords; }
    const QHash<QString, QString> &bookTitles() const { return _bookTitles; }
    // The AI texts of the saved AI definitions, by term.
    const QHash<QString, QString> &savedAiTexts() const { return _savedAiTexts; }
    std::optional<DictionaryLookupSyncRecord> recordForToken(const AnalyzedToken &token) const;

    // The JSON texts the records carry.
    static QString definitionJsonText(const std::vector<Entry> &entries);
    QString contextJsonText(std::optional<int> start, std::optional<int> end, const NodeRange &nodes) const;

signals:
    // The copies changed (after every checkBookmarks()).
    void changed();

private:
    static Entry entryOf(const DictionaryDefinition &definition, const QString &dictName);

    AppDatabase *_database;
    std::function<QString()> _currentUserId;
    DictionaryLookupManager *_lookupManager;
    SelectionLookupContext _context;
    QList<AnalyzedToken> _tokens;
    QHash<QString, DictionaryLookupSyncRecord> _bookmarksByKey;
    QList<DictionaryLookupSyncRecord> _savedRecords;
    QHash<QString, QString> _bookTitles;
    QHash<QString, QString> _savedAiTexts;
};

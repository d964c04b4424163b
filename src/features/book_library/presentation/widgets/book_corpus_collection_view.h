#pragma once

#include "core/config/app_language.h"
#include "core/database/tables/book.h"
#include "core/database/tables/dictionary_lookup_sync_record.h"
#include "core/database/watched_query.h"
#include "language/dictionary/dictionary_types.h"
#include "language/text/analyzed_token.h"
#include "services/ai_error.h"

#include <QHash>
#include <QPointer>
#include <QSet>

#include <vector>
#include <QWidget>

#include <nlohmann/json.hpp>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class AiStream;
class AppDatabase;
class CollectionPaginationControls;
class DictionaryDatabaseService;
class DictionaryLookupManager;
class DictionaryManager;
class GeneralSettingsManager;
class ReaderAIPromptTemplates;
class QComboBox;
class QLineEdit;
class QToolButton;
class QVBoxLayout;

// The Corpus tab of the library: the user's saved dictionary look-ups
// ("vocabulary") across books and devices, with a statistics banner, one
// card per look-up and pages of 20; above them a language selector and a
// search bar that looks terms up offline in the installed dictionaries of
// the study language, asks the AI for a definition, and saves or unsaves
// the result. While the search field holds text the look-up results replace
// the saved list.
//
// State changes rebuild the body below the search bar (the search bar
// itself stays, so the field keeps its text and focus). Two watches feed
// it: the user's books (titles of the cards' book lines) and the user's
// live look-ups (saved marks, the unique-word figure, AI definitions of
// saved records). Asynchronous steps check that the view still exists
// after every wait; look-up runs and AI requests carry a generation number
// so that an overtaken one changes nothing.
class BookCorpusCollectionView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int pageSize = 20;

    struct Dependencies
    {
        AppDatabase *database = nullptr;
        // BookService's current user; empty counts as "guest".
        std::function<QString()> currentUserId;
        DictionaryManager *dictionaries = nullptr;
        DictionaryDatabaseService *dictionaryDatabase = nullptr;
        DictionaryLookupManager *lookupManager = nullptr;
        // LanguageDetector::detectMultipleLanguages unless replaced.
        std::function<QList<LanguageSegment>(const QString &)> detectLanguages;
        // LocalTextAnalyserImpl::analyzeSegments.
        std::function<QCoro::Task<QList<SegmentAnalysisResult>>(QList<LanguageSegment>)> analyser;
        // WiktionaryFormatter::findRefWord unless replaced.
        std::function<std::optional<QString>(const QString &line)> findRefWord;
        // A cold stream of the AI answer to a prompt (AIService::sendMessageStream).
        std::function<std::unique_ptr<AiStream>(const QString &prompt, const QString &languageCode)> startAiStream;
        // AIService::userMessageForError.
        std::function<QString(const AiError &)> aiErrorText;
        std::function<QString()> activeModelName;
        // The language of the app's texts ("en" when unset).
        std::function<QString()> uiLanguageCode;
        const GeneralSettingsManager *generalSettings = nullptr;
        // The user's prompt templates (the built-ins when not given).
        const ReaderAIPromptTemplates *promptTemplates = nullptr;
        // The auth service's sign-in prompt flag and AuthService::setShowLoginPopup(true, prompt).
        std::function<bool()> isLoginPopupShown;
        std::function<void(const QString &prompt)> showLoginPopup;
        // SettingsScreen::show on the given tab.
        std::function<void(int initialTabIndex)> openSettings;
        // DictionaryOptionsDialog for the language; completes when it closes.
        std::function<QCoro::Task<>(DetectedLanguage)> openDictionaryOptions;
    };

    BookCorpusCollectionView(Dependencies dependencies, int bottomInset, QWidget *parent = nullptr);
    ~BookCorpusCollectionView() override;

    // The languages of the selector, in order.
    static QList<AppLanguage> languages();
    // The DetectedLanguage name saved look-ups carry for an app language.
    static DetectedLanguage detectedLanguageForAppLanguage(const AppLanguage &language);
    // Distinct base forms (the term without one), ignoring case and
    // surrounding white space.
    static int uniqueWordCount(const QStringList &headwords);
    // The source label of a saved look-up's badge.
    static QString sourceLabel(const DictionaryLookupSyncRecord &record);
    static std::vector<nlohmann::json> parseDefinitions(const DictionaryLookupSyncRecord &record);
    static std::optional<QString> aiResponseFromRecord(const DictionaryLookupSyncRecord &record);
    // English word tokens: runs of ASCII letters, apostrophes and hyphens.
    static QList<AnalyzedToken> tokenizeEnglish(const QString &text);
    static AnalyzedToken buildExactLookupFallbackToken(const QString &text);
    static QString tokenKey(const AnalyzedToken &token);
    static bool isTokenBookmarked(const DictionaryLookupSyncRecord &record, const AnalyzedToken &token);
    static bool savedRecordMatchesLookupTarget(const DictionaryLookupSyncRecord &record, const AnalyzedToken &token,
                                               const QString &searchText);
    static bool isDefInRecord(const DictionaryLookupSyncRecord &record, const QString &dictionaryName,
                              const QString &gloss);

    // Re-reads the user of BookService; a new user resets the page and
    // replaces both watches.
    void refreshUser();
    // The room kept free at the bottom (the desktop's tab switcher).
    void setBottomInset(int inset);

    // --- actions (what the controls do) ---
    void selectLanguage(const QString &code);
    void submitSearch(const QString &text);
    void clearSearch();
    void setPage(int page);
    void selectToken(int index);
    void toggleRecordExpanded(const QString &uuid);
    QCoro::Task<> deleteSavedRecord(DictionaryLookupSyncRecord record);
    QCoro::Task<> toggleBookmark(AnalyzedToken token, QList<DictionaryDefinition> definitions);
    QCoro::Task<> performLookup(QString text);
    QCoro::Task<> startAIGeneration(QString term);
    void pauseAIGeneration(const QString &term);
    // Expands a cross-reference of the definition at `index` among the
    // selected token's definitions, or collapses it.
    QCoro::Task<> expandRef(int definitionIndex, QString word);
    QCoro::Task<> loadSavedLookupsPage();

    // --- state, for the library screen and tests ---
    QString userId() const { return _userId.value_or(QStringLiteral("guest")); }
    bool isLoading() const { return _loading; }
    int page() const { return _page; }
    int total() const { return _total; }
    const QList<DictionaryLookupSyncRecord> &pageRecords() const { return _pageRecords; }
    const QList<DictionaryLookupSyncRecord> &allRecords() const { return _allRecords; }
    const QHash<QString, QString> &bookTitles() const { return _bookTitles; }
    AppLanguage selectedLanguage() const { return _selectedLanguage; }
    int uniqueWords() const;
    const QList<AnalyzedToken> &tokens() const { return _tokens; }
    QList<AnalyzedToken> shownTokens() const;
    int selectedTokenIndex() const { return _selectedTokenIndex; }
    bool isLookingUp() const { return _isLookingUp; }
    std::optional<QString> error() const { return _error; }
    bool isLanguageSupported() const { return _languageSupported; }
    bool hasDictionary() const { return _hasDictionary; }
    const QList<AppDictionary> &activeDictionaries() const { return _activeDictionaries; }
    // The selected token's definitions (every active dictionary, in order).
    QList<DictionaryDefinition> selectedTokenDefinitions();
    const QHash<QString, QString> &aiResponses() const { return _aiResponses; }
    const QHash<QString, QString> &aiErrors() const { return _aiErrors; }
    bool isGenerating(const QString &term) const { return _aiGenerating.value(term.trimmed()); }
    QLineEdit *searchField() const { return _searchField; }
    QComboBox *languageSelector() const { return _languageSelector; }
    CollectionPaginationControls *paginationControls() const { return _pagination; }
    QWidget *body() const { return _body; }

signals:
    // The body was rebuilt (every state change).
    void rebuilt();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // Definitions of one active dictionary for the selected token.
    struct DictionaryDefinitions
    {
        AppDictionary dictionary;
        QList<DictionaryDefinition> definitions;
    };

    void _subscribe();
    void _onRecords(const std::vector<DictionaryLookupSyncRecord> &records);
    std::optional<QString> _languageFilter() const;
    bool _isSelectedLanguageFull() const;
    DetectedLanguage _getCurrentLanguage() const;
    void _resetLookupState();
    QCoro::Task<> _updateActiveDictionaries(QString text);
    void _finishLookup(QList<AnalyzedToken> tokens, int selected);
    QList<DictionaryDefinitions> &_definitionsOfSelected();
    QString _modelName() const;
    void _copyToClipboard(const QString &text);
    void _triggerLoginPopup();

    // Building.
    void _rebuild();
    QWidget *_buildSearchBar();
    void _styleSearchBar(QWidget *bar);
    QWidget *_buildEmptyState();
    QWidget *_buildSavedList();
    QWidget *_buildStatsBanner();
    QWidget *_buildSavedLookupCard(const DictionaryLookupSyncRecord &record);
    QWidget *_buildDefinitionsBlock(const DictionaryLookupSyncRecord &record);
    QWidget *_buildLookupBody();
    QWidget *_buildUnsupportedPrompt();
    QWidget *_buildDownloadPrompt();
    QWidget *_buildTabbedResults();
    QWidget *_buildTokenDetails(const AnalyzedToken &token);
    QWidget *_buildWiktionaryDefinitionText(const DictionaryDefinition &definition, bool nested,
                                            int definitionIndex);
    QWidget *_buildRefLineWidget(const QString &line, const QString &word, int definitionIndex);
    QWidget *_buildSavedRecordContextCard(const DictionaryLookupSyncRecord &record);
    QWidget *_buildAiSection(const AnalyzedToken &token);
    QWidget *_buildUserFriendlyErrorWidget(const QString &error);
    QWidget *_buildAuthOrCreditNoticeWidget(const QString &title, const QString &body, bool withSignIn);
    QWidget *_buildHighlightedText(const QString &sentence, const QString &word, std::optional<int> start,
                                   std::optional<int> end);

    Dependencies _deps;
    int _bottomInset;

    // Saved list.
    std::optional<QString> _userId;
    std::unique_ptr<WatchedQuery<std::vector<Book>>> _booksWatch;
    std::unique_ptr<WatchedQuery<std::vector<DictionaryLookupSyncRecord>>> _lookupsWatch;
    QList<DictionaryLookupSyncRecord> _allRecords;
    QHash<QString, QString> _bookTitles;
    QList<DictionaryLookupSyncRecord> _pageRecords;
    int _page = 0;
    int _total = 0;
    // Counted from the same rows as _total, at the same moment.
    int _uniqueWords = 0;
    bool _loading = true;
    AppLanguage _selectedLanguage;
    QSet<QString> _expandedRecords;
    quint64 _pageLoadGeneration = 0;

    // Look-up.
    QList<AnalyzedToken> _tokens;
    bool _isLookingUp = false;
    std::optional<QString> _error;
    int _selectedTokenIndex = 0;
    QList<AppDictionary> _activeDictionaries;
    bool _languageSupported = false;
    bool _hasDictionary = false;
    quint64 _lookupGeneration = 0;
    // The selected token's definitions, kept across rebuilds so that an
    // expanded cross-reference stays until it is collapsed or the look-up
    // changes. Key: token index and search text.
    QString _definitionsKey;
    QList<DictionaryDefinitions> _definitions;

    // AI definitions, by token key.
    QHash<QString, QString> _aiResponses;
    QHash<QString, bool> _aiGenerating;
    std::map<QString, std::unique_ptr<AiStream>> _aiSubscriptions;
    QHash<QString, QString> _aiErrors;
    QHash<QString, quint64> _aiGeneration;
    QSet<QString> _aiAwaitingFirstChunk;

    // Widgets.
    QVBoxLayout *_column = nullptr;
    QWidget *_searchBar = nullptr;
    QComboBox *_languageSelector = nullptr;
    QLineEdit *_searchField = nullptr;
    QToolButton *_clearButton = nullptr;
    bool _searchBlank = true;
    QWidget *_body = nullptr;
    CollectionPaginationControls *_pagination = nullptr;
};

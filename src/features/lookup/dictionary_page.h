#pragma once

#include "language/dictionary/dictionary_types.h"
#include "language/dictionary/dictionary_tokens.h"
#include "reader_stores/saved_lookups.h"
#include "reader_stores/selection_lookup_context.h"
#include "services/ai_error.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>

class AiStream;
class AppDatabase;
class DictionaryLookupManager;
class DictionaryManager;
class GeneralSettingsManager;
class ReaderAIPromptTemplates;
class QScrollArea;
class QVBoxLayout;

// The dictionary page of the selection menu: the selection split into word
// chips, the chosen word's definitions from every enabled offline dictionary
// of the selection's language (or the sense candidates of a two-step
// dictionary), an AI definition on request, and the saved look-ups of the
// selection. The dictionary look-ups are local queries made while the page
// is built; only the second step of a two-step dictionary is cached.
class DictionaryPage : public QWidget
{
    Q_OBJECT
public:
    struct Dependencies
    {
        DictionaryManager *dictionaries = nullptr;
        DictionaryTokens::Analyser analyser;
        AppDatabase *database = nullptr;
        std::function<QString()> currentUserId;
        DictionaryLookupManager *lookupManager = nullptr;
        // A cold stream of the AI answer to a prompt (AIService::sendMessageStream).
        std::function<std::unique_ptr<AiStream>(const QString &prompt, const QString &languageCode)> startAiStream;
        // The text shown for a failed stream.
        std::function<QString(const AiError &)> aiErrorText;
        std::function<QString()> activeModelName;
        // The language AI answers are asked for when the reader sets none.
        std::function<QString()> uiLanguageCode;
        const GeneralSettingsManager *generalSettings = nullptr;
        // The user's prompt templates (the built-ins when not given).
        const ReaderAIPromptTemplates *promptTemplates = nullptr;
        // Makes sure the language has an installed, preferred dictionary
        // (DictionaryDialogs.ensureDictionaryPreferenceAndReady); false
        // stops the look-up. Unset: false.
        std::function<QCoro::Task<bool>(DetectedLanguage)> ensureDictionaryReady;
        // The dictionary download dialog (DictionaryOptionsDialog); true
        // when it made the page ready. Unset: false.
        std::function<QCoro::Task<bool>(DetectedLanguage, bool)> openDictionaryOptions;
        // The account, as the translation page has it: whether someone is
        // signed in, and the sign-in pop-up request
        // (AuthService::setShowLoginPopup with the prompt).
        std::function<bool()> isSignedIn;
        std::function<void(const QString &prompt)> showLoginPopup;
    };

    explicit DictionaryPage(Dependencies dependencies, QWidget *parent = nullptr);
    ~DictionaryPage() override;

    void setContext(const SelectionLookupContext &context);
    const SelectionLookupContext &context() const { return _context; }

    // The selection has something to look up and the language has a
    // supported dictionary (the main page's Dict action is enabled).
    static bool selectionHasDictionaryCandidate(const SelectionLookupContext &context,
                                                const DictionaryManager &dictionaries);
    bool selectionHasDictionaryCandidate() const;

    // The Dict action: once a dictionary of the language is installed, asks
    // the menu to show this page (showRequested) and runs a look-up.
    QCoro::Task<> handleDictButtonTap();
    // One look-up run; the menu calls it when it opens on this page.
    QCoro::Task<> lookupDictionary();

    void selectToken(int index);
    void startAIGeneration(const QString &term);
    void pauseAIGeneration(const QString &term);
    void toggleCandidate(const DictionaryCandidate &candidate, const AppDictionary &dictionary);
    // What a definition shows: Wiktionary glosses formatted, others as given.
    static QString definitionGloss(const DictionaryDefinition &definition);

    // State, for the menu and for tests.
    bool isLookingUp() const { return _isLookingUp; }
    const QList<AnalyzedToken> &tokens() const { return _tokens; }
    int selectedTokenIndex() const { return _selectedTokenIndex; }
    const QList<AppDictionary> &enabledDictionaries() const { return _enabledDictionaries; }
    const QHash<QString, QString> &aiResponses() const { return _aiResponses; }
    const QHash<QString, QString> &aiErrors() const { return _aiErrors; }
    bool isGenerating(const QString &term) const { return _aiGenerating.value(term.trimmed()); }
    const QSet<QString> &expandedCandidates() const { return _expandedCandidates; }
    const QHash<QString, QList<DictionaryDefinition>> &candidateDefinitions() const { return _candidateDefinitions; }
    SavedLookups &savedLookups() { return *_saved; }

    // The chosen token, or none without selectable tokens.
    std::optional<AnalyzedToken> chosenToken() const;
    // Whether the term's AI box is shown.
    bool hasAiBox(const QString &term) const;

signals:
    // The Dict action found the page ready: the menu switches to it.
    void showRequested();
    // The page has nothing to show: the menu returns to its main page.
    void backRequested();
    // The page was rebuilt (every state change).
    void rebuilt();

protected:
    void changeEvent(QEvent *event) override;

private:
    QCoro::Task<> _runAIGeneration(QString key);
    void _finishLookupRun(QList<AnalyzedToken> tokens, QHash<QString, bool> downloaded);
    QCoro::Task<> _openManageDialog();
    // Awaits a save (or, removing, an unsave) of a look-up; a write that
    // failed is told, and the page keeps showing what is stored.
    QCoro::Task<> _afterSave(QCoro::Task<> save, bool removing);

    void _rebuild();
    QWidget *_buildHeader();
    QWidget *_buildChips();
    void _buildLookupDetails(QVBoxLayout *column, const AnalyzedToken &token);
    QWidget *_buildDictSection(const AnalyzedToken &token, const AppDictionary &dictionary,
                               const QList<DictionaryDefinition> &definitions);
    QWidget *_buildCandidateList(const AnalyzedToken &token, const AppDictionary &dictionary,
                                 const QList<DictionaryCandidate> &candidates);
    QWidget *_buildAiBox(const QString &term, std::function<void()> onSave, bool saved);
    void _buildNoTokens(QVBoxLayout *column);
    void _buildSavedRecords(QVBoxLayout *column, const std::optional<AnalyzedToken> &token);
    void _copy(const QString &text);
    QString _modelName() const;
    // An AI error that asks for an account: the box offers the sign-in
    // instead of the error's code, and the pop-up opens once.
    static bool _needsSignIn(const QString &error);
    void _setAiError(const QString &key, const QString &error);
    void _requestSignIn();

    Dependencies _deps;
    SelectionLookupContext _context;
    SavedLookups *_saved;
    QScrollArea *_scroll = nullptr;
    QVBoxLayout *_root = nullptr;
    QWidget *_header = nullptr;

    bool _isLookingUp = false;
    QList<AnalyzedToken> _tokens;
    int _selectedTokenIndex = 0;
    QList<AppDictionary> _enabledDictionaries;
    QHash<QString, bool> _dictionaryDownloaded;
    QSet<QString> _expandedCandidates;
    QHash<QString, QList<DictionaryDefinition>> _candidateDefinitions;
    QHash<QString, QString> _aiResponses;
    QHash<QString, bool> _aiGenerating;
    std::map<QString, std::unique_ptr<AiStream>> _aiSubscriptions;
    QSet<QString> _aiFirstChunkSeen;
    QHash<QString, QString> _aiErrors;
    // Raised by every look-up run; an older run that resumes later stops.
    quint64 _lookupGeneration = 0;
    // The scheme colours the shown content was built with: a window's
    // theme change rebuilds it.
    QString _builtForTheme;
};

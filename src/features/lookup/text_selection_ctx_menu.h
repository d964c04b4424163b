#pragma once

#include "language/language_detector.h"
#include "features/lookup/dictionary_page.h"
#include "features/lookup/menu_state.h"
#include "reader_stores/selection_lookup_context.h"
#include "features/lookup/translation_page.h"
#include "services/ai_config.h"
#include "services/ai_prompt_template.h"
#include "shared/widgets/prompt_template_style.h"

#include <QFrame>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSize>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class AIConfigManager;
class AppDatabase;
class DictionaryManager;
class ManagePromptsDialog;
class GeneralSettingsManager;
class ReaderAIPromptTemplates;
class QFrame;
class QLabel;
class QPlainTextEdit;
class QScrollArea;
class QTextDocument;
class QVBoxLayout;
class ThemeManager;
class TtsManager;
class TtsState;
class WindowServices;


// The popup next to a fresh text selection or a tapped highlight, shared by
// the EPUB and PDF readers. It is a child frame of the reader's stack (not a
// QMenu: it holds editors and scrolls), placed by SelectionMenuLayoutDelegate
// and removed by its host; it has no close control of its own.
//
// It never writes highlights or notes: colour, note, copy, delete, prompt and
// chat requests leave through the host's callbacks. It switches its pages
// itself (every switch through _updateMenuState, so that onMenuStateChanged
// hears of it), reads the book's language, detects the selection's language
// and starts read-aloud.
//
// Pages: the main page (colours, read-aloud, the highlight's note and the
// actions) and the note page are built here; the prompts, dictionary and
// translation pages each come with their own part of the menu
// (text_selection_ctx_menu_pages.cpp): a page builder answers the page's
// widget, and an action whose page is not there yet stays disabled.
class TextSelectionCtxMenu : public QFrame
{
    Q_OBJECT
public:
    static constexpr quint32 kNoteColor = 0xFFFFEB3Bu;
    static constexpr quint32 kDeleteColor = 0xFFFF5252u;
    static constexpr quint32 kTrueDarkRed = 0xFFFF0000u;
    static constexpr int kRadius = 12;
    static constexpr int kShadow = 8; // room for the elevation shadow around the surface
    static constexpr int kCaretScrollDelayMs = 100;
    static constexpr int kCaretScrollMs = 150;

    // What the host hands over; the host rebuilds the menu with new values
    // through setParams.
    struct Params
    {
        std::function<void(quint32 color)> onHighlight;
        std::function<void()> onCopy;
        std::function<void(const QString &note, quint32 color)> onNoteSaved;
        std::optional<QString> initialNote;
        // Given only for an existing highlight.
        std::function<void()> onDelete;
        // A template chosen on the prompts page.
        std::function<void(const AIPromptTemplate &)> onPromptSelected;
        // Held for the hosts; no page calls it.
        std::function<void()> onCustomAIRequested;
        // The prompts page's Chat entry.
        std::function<void()> onChat;
        // Only its presence is read (the dictionary page's "Try AI").
        std::function<void(const QString &term)> onExplainTerm;
        std::function<void(MenuState)> onMenuStateChanged;
        // Escape, on any page: the host closes the menu as a press outside
        // it does (MenuEscapeWatcher says when the key is the menu's).
        std::function<void()> onDismiss;
        QString selectedText;
        std::optional<QString> sentenceContext;
        std::optional<int> selectionStartOffsetInSentence;
        std::optional<QString> bookUuid;
        // The language of AI answers while immersive mode is on, else none.
        std::optional<QString> immersiveLanguage;
        bool isImmersiveMode = false;
        std::function<void()> onToggleImmersiveMode;
        // The saved look-up whose mark was tapped (without "dict_").
        std::optional<QString> dictRecordId;
        MenuState initialMenuState = MenuState::main;
        // The live selection (none for a tapped highlight or look-up) and,
        // in the EPUB reader, its paragraphs: where a saved look-up lies.
        std::optional<SelectionPosition> selectionStart;
        std::optional<SelectionPosition> selectionEnd;
        std::optional<ChapterSelectionDetails> selectionDetails;
    };

    // The window's services the menu reads.
    struct Services
    {
        TtsManager *ttsManager = nullptr;
        TtsState *ttsState = nullptr;
        DictionaryManager *dictionaryManager = nullptr;
        AIConfigManager *aiConfigManager = nullptr;
        ThemeManager *themeManager = nullptr;
        // The prompts page: the user's templates (the page exists when they
        // and the host's onPromptSelected are given), the brief and context
        // flags of its chips, and the settings screen on its AI tab.
        ReaderAIPromptTemplates *promptTemplates = nullptr;
        GeneralSettingsManager *generalSettings = nullptr;
        std::function<void(QWidget *from)> openAISettings;
        AppDatabase *database = nullptr;
        // Owner of the book rows ("guest" when empty).
        QString userId;
        // What the dictionary and translation pages use of the window; a
        // page whose dependencies are not given is not part of the menu.
        std::function<DictionaryPage::Dependencies()> dictionaryPage;
        std::function<TranslationPage::Dependencies()> translationPage;

        static Services of(WindowServices &context);
    };

    TextSelectionCtxMenu(Params params, Services services, QWidget *parent = nullptr);
    ~TextSelectionCtxMenu() override;

    // The host's rebuild with new values: a changed note resets the note
    // text and closes the inline editor, a changed book reloads its
    // language; the page shown stays.
    void setParams(Params params);
    const Params &params() const { return _params; }

    MenuState menuState() const { return _menuState; }
    // Every page switch goes through here; tells onMenuStateChanged.
    void _updateMenuState(MenuState state);

    // --- sizes -------------------------------------------------------------
    // Width on a screen `screenWidth` wide: W - 24 clamped to 0..300 on the
    // main page and 0..340 on the others.
    static int menuWidth(MenuState state, int screenWidth);
    // Height limit: H - keyboard - 100 clamped to 150..340 on the dictionary
    // page (which takes exactly that) and 150..300 on the others.
    static int heightLimit(MenuState state, int screenHeight, int keyboardInset = 0);
    // The main page's note area: 124 on a screen under 620 high, else 152.
    static int noteAreaHeight(int screenHeight);
    // The screen the sizes follow: the top-level window's size unless a test
    // or tool set one.
    QSize screenSize() const;
    void setScreenSizeForTesting(std::optional<QSize> size);
    // The size the menu wants (surface plus shadow margins).
    QSize sizeHint() const override;
    // The surface's rectangle inside the widget.
    QRect surfaceRect() const;

    // --- language ------------------------------------------------------------
    void _loadBookLanguage();
    std::optional<QString> bookLanguage() const { return _bookLanguage; }
    static std::optional<DetectedLanguage> _parseBookLanguage(const std::optional<QString> &text);
    DetectedLanguage _getDetectedLanguage() const;
    // The code read-aloud speaks the selection in: the immersive language,
    // else the detected one's code, else the book's language, else "en".
    QString _readAloudLanguageCode() const;
    static std::optional<QString> readAloudCodeFor(DetectedLanguage language);

    // --- main page -------------------------------------------------------------
    struct ActionInfo
    {
        QString id; // "copy", "note", "dict", "translate", "ai", "delete"
        QString label;
        bool enabled = false;
    };
    // The actions the main page shows, in order.
    QList<ActionInfo> mainActions() const;
    // Taps an action by id as a user would (nothing when it is disabled or
    // not shown). Answers whether it ran.
    bool triggerAction(const QString &id);
    bool isEditingNote() const { return _isEditingNote; }
    bool hasNoteArea() const;
    // A tap on the note display area.
    void _onNoteAreaTapped();
    // The read-aloud button's press.
    void _onReadAloudPressed();

    // --- note (page and inline editor share the text) ------------------------------
    QString noteText() const;
    void setNoteText(const QString &text);
    void _saveNote();           // note page's Save
    void _cancelNotePage();     // note page's Cancel
    void _saveInlineNote();     // inline editor's Save
    void _cancelInlineNote();   // inline editor's Cancel
    // Called by the host from onNoteSaved when the note could not be
    // stored: the editor stays open with the text as typed and the message
    // under it, so Save can be pressed again. A new Save, Cancel or a page
    // switch clears it.
    void showNoteSaveFailure(const QString &message);
    // The note field of the page shown (note page or inline editor), if any.
    QPlainTextEdit *noteField() const { return _noteField; }
    QScrollArea *scrollArea() const { return _scrollArea; }
    // The note page's Save: offered only once there is text, since a blank
    // new note would store nothing a reader could see.
    QPushButton *noteSaveButton() const { return _noteSaveButton; }

    // --- prompts page (text_selection_ctx_menu_prompts.cpp) -------------------------
    // The enabled "reading" templates in the store's order.
    const QList<AIPromptTemplate> &prompts() const { return _prompts; }
    bool isLoadingPrompts() const { return _isLoadingPrompts; }
    // A template's colour (32-bit ARGB) and icon; unknown names are blue
    // and the chat icon.
    static quint32 _getPromptColor(const QString &name);
    static PromptTemplateStyle::Icon _getPromptIcon(const QString &name);
    // The label beside a model name ("OpenAI(Beta)", "Default(Free)", …).
    static QString providerLabel(AIProvider provider);
    // Started at the menu's start and after the prompt manager saves.
    QCoro::Task<> _loadPrompts();
    // Shows the prompt manager over all templates once they are loaded.
    QCoro::Task<> _showManagePromptsDialog();
    ManagePromptsDialog *managePromptsDialog() const;
    void _openAISettings();
    // The AI configuration changed: the model switcher and the dictionary
    // page's model name follow.
    void _onModelChanged();

    // Reads the Pause/Play state of read-aloud for the button.
    bool isReadAloudPlaying() const;
    bool isTrueDark() const;

signals:
    // Read-aloud of the text in the language (a code such as "ja") once its
    // speech engine is set up; the window's speech takes it from here.
    void speakRequested(const QString &text, const QString &languageCode);
    // The page content was rebuilt (a page switch, an update, the editor).
    void rebuilt();
    void bookLanguageLoaded();
    // Host-side helpers watch the menu's geometry (the hint side check).
    void geometryChangedOrShown();

protected:
    void paintEvent(QPaintEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _rebuild();
    QWidget *_buildPage(MenuState state);
    QWidget *_buildMainMenu();
    QWidget *_buildCompactActionItem(const QString &id, int icon, const QString &label,
                                     std::function<void()> onTap, std::optional<quint32> color,
                                     const QString &disabledReason = QString());
    QWidget *_buildNoteMenu();
    QWidget *_buildNoteDisplayArea(int height);
    QWidget *_buildReadAloudButton();
    QPlainTextEdit *_buildNoteField(int minLines, int maxLines);
    // A one-pixel line in the theme's divider colour, shared by the pages.
    QFrame *_buildDivider(QWidget *parent) const;
    // The inline message of a note that could not be saved ("noteSaveFailure").
    QWidget *_buildNoteSaveFailureLabel() const;
    // Runs onNoteSaved; answers whether the host stored the note.
    bool _handOverNote();
    void _scrollCaretIntoView();
    void _applySize();
    int _contentWidth() const;
    void _onTtsChanged();
    void _updateNoteSaveEnabled();

    // One action of the main page: a null onTap draws it disabled.
    struct _MenuAction
    {
        QString id;
        int icon = 0;
        QString label;
        std::function<void()> onTap;
        std::optional<quint32> color;
        // The tooltip of a disabled action: why it cannot act.
        QString disabledReason;
    };
    QList<_MenuAction> _mainMenuActions();

    // --- pages with their own source files ------------------------------------
    // Each answers its page's widget, or nullptr while the page is not part
    // of the app yet (its action then stays disabled).
    // Prompts page (text_selection_ctx_menu_prompts.cpp).
    bool _hasPromptsPage() const;
    QWidget *_buildPromptsMenu();
    QWidget *_buildBackRow(QWidget *parent);
    QWidget *_buildAIModelSwitcher(QWidget *parent);
    QWidget *_buildToggleChip(const QString &objectName, const QString &label, int icon, bool active,
                              const QString &tooltip, std::function<void()> onTap, QWidget *parent);
    QWidget *_buildContextToggle(QWidget *parent);
    QWidget *_buildBriefModeToggle(QWidget *parent);
    QWidget *_buildImmersiveModeToggle(QWidget *parent);
    QWidget *_buildMenuItem(PromptTemplateStyle::Icon icon, const QColor &color, const QString &label,
                            std::function<void()> onTap, QWidget *parent);
    QWidget *_buildChatChoiceItem(QWidget *parent);
    void _connectPromptsPage();
    // Dictionary page (text_selection_ctx_menu_dictionary.cpp).
    bool _hasDictionaryPage() const;
    QWidget *_buildDictionaryMenu();
    bool _selectionHasDictionaryCandidate() const;
    // Why the Dict action cannot look the selection up.
    QString _dictionaryUnavailableReason() const;
    void _handleDictButtonTap();
    // Runs after the first frame when the menu opens on the dictionary page.
    void _lookupDictionary();
    void _disposeDictionaryPage();
    // Translation page (text_selection_ctx_menu_translation.cpp).
    bool _hasTranslationPage() const;
    QWidget *_buildTranslationMenu();
    void _handleDeepLButtonTap();
    void _disposeTranslationPage();
    // What the two look-up pages know of the selection.
    SelectionLookupContext _lookupContext() const;
    DictionaryPage *_ensureDictionaryPage();
    TranslationPage *_ensureTranslationPage();
    // A page keeps its state across the menu's rebuilds: each rebuild hands
    // it a fresh container (the old one is deleted with the old page).
    QWidget *_hostPage(QWidget *page);
    // Takes the look-up pages out of the page that is going.
    void _detachLookupPages();

    Params _params;
    Services _services;
    MenuState _menuState = MenuState::main;
    QTextDocument *_noteController = nullptr;
    QScrollArea *_scrollArea = nullptr;
    QPointer<QWidget> _page;
    QPointer<QPlainTextEdit> _noteField;
    bool _isEditingNote = false;
    QString _noteSaveFailure;
    std::optional<QString> _bookLanguage;
    std::optional<QSize> _screenSizeForTesting;
    int _bookLanguageRequest = 0;
    bool _rebuildPending = false;
    QPointer<DictionaryPage> _dictionaryPage;
    QPointer<TranslationPage> _translationPage;
    QList<AIPromptTemplate> _prompts;
    bool _isLoadingPrompts = true;
    QPointer<ManagePromptsDialog> _managePromptsDialog;
    QPointer<QPushButton> _noteSaveButton;
};

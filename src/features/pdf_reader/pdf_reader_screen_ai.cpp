// The PDF reader's AI side: the side panel's inputs (docked, and in the
// compact layout's sheet), the selection menu's three AI actions, the
// compact chat drawer, and immersive reading with the book's language.
//
// AI snapshot: none -> stored by a menu action (desktop chat, prompt, own
// question) -> replaced by the next one; a prompt stays pending until the
// panel reports it taken over.
#include "features/pdf_reader/pdf_reader_screen.h"

#include "core/theme/check_is_mobile.h"
#include "core/utils/log_categories.h"
#include "features/auth/auth_service.h"
#include "pdf/pdf_document.h"
#include "pdf/pdf_text_cache.h"
#include "reader_stores/reader_settings_manager.h"
#include "reader_stores/selection_notifier.h"
#include "features/pdf_reader/pdf_selection_coordinator.h"
#include "features/reader_ai/reader_ai_question.h"
#include "features/reader_chrome/reader_immersive_language.h"
#include "features/reader_chrome/reader_language_rules.h"
#include "features/reader_chrome/book_language_dialog.h"
#include "features/reader_ai/mobile_bottom_drawer.h"
#include "features/reader_ai/mobile_view_text_selection_chat.h"
#include "features/reader_ai/reader_side_panel.h"
#include "features/pdf_reader/pdf_viewer.h"
#include "features/pdf_reader/pdf_viewer_controller.h"
#include "features/lookup/selection_lookup_wiring.h"
#include "services/ai_config_manager.h"
#include "services/ai_conversation_manager.h"
#include "services/reader_ai_prompt_templates.h"
#include "services/window_services.h"

#include <QTimer>

#include <qcoro/qcorofuture.h>

#include <exception>
#include <stdexcept>

namespace {

// The side panel, the compact chat and custom questions all pass this one path, so what they hand
// to the AI code for a PDF carries the same chapter whichever page the selection is on.
const QString kPdfAIChapterPath = QStringLiteral("pdf");

// Maps an empty string to no value, so startNewSession gets either real text or nothing: "" gives
// nullopt, "en" gives "en".
std::optional<QString> pdfAINonEmpty(const QString &text)
{
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

} // namespace

MobileBottomDrawer *PdfReaderScreen::mobileChatDrawer() const { return _mobileChatDrawer; }
MobileBottomDrawer *PdfReaderScreen::mobileAiSheet() const { return _mobileAiSheet; }

// --- the side panel -------------------------------------------------------------------------

QWidget *PdfReaderScreen::_buildAISidePanel(bool isMobile)
{
    // The callbacks below can be called after the screen is gone, so they hold a QPointer and test
    // it instead of capturing this.
    QPointer<PdfReaderScreen> self(this);
    ReaderSidePanel::Services services;
    services.conversations = &_context.aiConversationManager();
    services.config = &_context.aiConfigManager();
    services.general = &_context.generalSettingsManager();
    // The prompt bar's templates, as the menu's prompts are the window's.
    services.prompts = &_context.readerAIPromptTemplates();
    // The selection lives in two places, the screen's coordinator and the window's notifier.
    // Clearing one alone would leave the panel reading text or positions from the other.
    services.clearSelection = [self] {
        if (!self)
            return;
        self->_dismissSelection();
        self->_context.selectionNotifier().clear();
    };
    services.openAISettings = [self](QWidget *from) {
        if (self)
            SelectionLookupWiring::openAISettings(self->_context, from);
    };
    services.chatScreen = AIChatScreenServices::of(_context);
    ReaderSidePanel::Inputs inputs;
    inputs.isMobile = isMobile;
    auto *panel = new ReaderSidePanel(inputs, services);
    panel->setObjectName(isMobile ? QStringLiteral("pdfMobileSidePanel") : QStringLiteral("pdfSidePanel"));
    // Panels are owned elsewhere and can be deleted at any time; their QPointers then compare
    // equal to null and are dropped here, before the new one is added.
    _sidePanels.removeAll(nullptr);
    _sidePanels << panel;
    // The first inputs are applied before the panel is returned, so it does not wait for a
    // selection change to get its text, language and callbacks.
    _applySidePanelInputs(panel, isMobile);
    // Follows the live selection.
    connect(&_context.selectionNotifier(), &SelectionNotifier::changed, panel, [self] {
        // The panel is the connection's context object, so Qt drops the connection when the panel
        // is destroyed.
        if (self)
            self->_refreshSidePanels();
    });
    return panel;
}

// Lists the live panels. One that carries the "replaced" property still exists as a widget but no
// longer counts, which is also how _refreshSidePanels treats it.
QList<ReaderSidePanel *> PdfReaderScreen::sidePanels() const
{
    QList<ReaderSidePanel *> panels;
    for (const QPointer<ReaderSidePanel> &panel : _sidePanels)
        if (panel && !panel->property("replaced").toBool())
            panels << panel.data();
    return panels;
}

void PdfReaderScreen::_refreshSidePanels()
{
    _sidePanels.removeAll(nullptr);
    // The loop runs over a copy, because setInputs may call back into the screen and
    // _buildAISidePanel changes _sidePanels. Each panel keeps its own isMobile, so the docked
    // panel and the sheet can be refreshed together.
    const QList<QPointer<ReaderSidePanel>> panels = _sidePanels;
    for (const QPointer<ReaderSidePanel> &panel : panels)
        if (panel && !panel->property("replaced").toBool())
            _applySidePanelInputs(panel, panel->inputs().isMobile);
}

// Builds a complete new set of inputs from the screen's state and hands it over in one call.
// Nothing is carried over from the panel's previous inputs, so a field left out here falls back to
// its default on the next refresh.
void PdfReaderScreen::_applySidePanelInputs(ReaderSidePanel *panel, bool isMobile)
{
    QPointer<PdfReaderScreen> self(this);
    // Points into the coordinator's own snapshot rather than at a copy, so it is valid only while
    // that snapshot is unchanged; it must not be kept beyond this method or captured by a
    // callback.
    const PdfSelectionSnapshot *current = nullptr;
    if (_selectionCoordinator && _selectionCoordinator->snapshot())
        current = &*_selectionCoordinator->snapshot();
    // While a prompt is pending the text comes from the stored AI snapshot, because
    // _handleMenuPrompt clears the live selection before the panel has taken the prompt over.
    // Without a pending prompt the live selection is used.
    const PdfSelectionSnapshot *source = _pendingPrompt ? _lastAISnapshot.get() : current;

    ReaderSidePanel::Inputs inputs;
    inputs.isMobile = isMobile;
    inputs.selectedText = source ? source->text : QString();
    inputs.contextText = source ? source->aiContext : QString();
    if (source) {
        inputs.start = source->start;
        inputs.end = source->end;
    } else if (!_pendingPrompt) {
        // With neither a snapshot nor a pending prompt, the positions still follow the window's
        // notifier while the text stays empty.
        const SelectionState live = _context.selectionNotifier().state();
        inputs.start = live.start;
        inputs.end = live.end;
    }
    // A live selection of blanks alone, such as "  ", does not count as a selection. For a pending
    // prompt a non-empty stored text is enough.
    inputs.hasSelection = _pendingPrompt ? !inputs.selectedText.isEmpty()
                                         : current && !current->text.trimmed().isEmpty() && !inputs.selectedText.isEmpty();
    inputs.activePrompt = _pendingPrompt;
    inputs.isImmersiveMode = _isImmersiveMode;
    // The language is passed on only while the mode is on, since _immersiveLanguage keeps its
    // value after the mode is switched off.
    inputs.immersiveLanguage = _isImmersiveMode ? _immersiveLanguage : std::nullopt;
    inputs.bookUuid = _bookUuid;
    inputs.chapterPath = kPdfAIChapterPath;
    // Answers use the immersive language when the mode is on and the language is not empty,
    // otherwise the interface language. Both are lower-cased: immersive "DE" with an English
    // interface gives answerLanguage "de" and uiLanguage "en".
    inputs.answerLanguage = _isImmersiveMode && _immersiveLanguage && !_immersiveLanguage->isEmpty()
                                ? _immersiveLanguage->toLower()
                                : BookLanguageDialog::getEffectiveUiLanguageCode(_context, this).toLower();
    inputs.uiLanguage = BookLanguageDialog::getEffectiveUiLanguageCode(_context, this).toLower();
    // The translation language the panel reports is kept for the screen's life.
    inputs.translationTargetLanguage = _translationTargetLanguage;
    // The same language once more, as a QVariant: an unset language becomes an invalid variant,
    // which onKeptValueChanged below turns back into nullopt.
    inputs.keptValue = _translationTargetLanguage ? QVariant(*_translationTargetLanguage) : QVariant();
    inputs.chatFocusRequest = 0;
    inputs.sessionFocusRequest = 0;
    // The returned task is dropped on purpose of the callback's type; a QCoro task starts at once
    // and runs on without its handle, so the toggle still completes.
    inputs.onToggleImmersiveMode = [self] {
        if (self)
            self->_toggleImmersiveMode();
    };
    // The same close request has two routes: the sheet plays its closing animation and is cleaned
    // up by its own callback, while the docked panel goes through the screen's right-panel state.
    inputs.onClose = [self, isMobile] {
        if (!self)
            return;
        if (isMobile)
            self->_closeMobileAiSheet();
        else
            self->_closeRightPanel(false); // the panel preferences stay as they are
    };
    // This lambda is not itself a coroutine, as it returns the screen's task directly. With the
    // screen gone it therefore throws in the call, not when a task is awaited.
    inputs.onSaveAsNote = [self](AIConversationSession *session, QString answer) -> QCoro::Task<> {
        if (!self)
            throw std::runtime_error("the reader is closed");
        return self->_saveAISessionAsNote(session, std::move(answer));
    };
    // Ends the pending state, after which _applySidePanelInputs reads the live selection again. A
    // second report finds no pending prompt and does nothing.
    inputs.onPromptTakenOver = [self] {
        if (!self || !self->_pendingPrompt)
            return;
        self->_pendingPrompt.reset();
        // The panel is inside its own update: refresh it in the next turn.
        QTimer::singleShot(0, self.data(), [self] {
            if (self)
                self->_refreshSidePanels();
        });
    };
    inputs.onJumpToNode = [self](const QString &nodeId, int offset) {
        if (self)
            self->_jumpToNode(nodeId, offset);
    };
    inputs.onTranslationTargetLanguageChanged = [self](const QString &code) {
        if (self)
            self->_translationTargetLanguage = code;
    };
    inputs.onKeptValueChanged = [self](const QVariant &value) {
        if (!self)
            return;
        // An invalid or empty value means that no language was chosen and clears the stored one;
        // anything else is kept as its string.
        self->_translationTargetLanguage =
            value.isValid() && !value.toString().isEmpty() ? std::optional<QString>(value.toString()) : std::nullopt;
    };
    inputs.onSignInRequested = [self](const QString &prompt) {
        if (self && self->_context.authService())
            self->_context.authService()->setShowLoginPopup(true, prompt);
    };
    panel->setInputs(inputs);
}

// Makes the AI panel visible for the menu actions, which must store their snapshot and prompt
// first, because the refresh or rebuild here can already read them.
void PdfReaderScreen::_showRightPanelForAI()
{
    // In a narrow window the answer's panel is the one that stays.
    if (!_compact)
        _askForPanel(ReaderPanelRowLayout::Side::Right);
    // In the compact layout only a refresh happens here: the prompt and custom question actions
    // open the sheet themselves. A docked panel that is already open is refreshed too, without
    // rebuilding the row.
    if (_compact || _showRightPanel) {
        _refreshSidePanels();
        return;
    }
    _showRightPanel = true;
    _rebuildPanels();
}

// --- the selection menu's AI actions ---------------------------------------------------------------

void PdfReaderScreen::_handleMenuChat()
{
    // Takes a copy, so the text and positions survive when the selection is cleared later on.
    std::optional<PdfSelectionSnapshot> snapshot =
        _selectionCoordinator ? _selectionCoordinator->snapshot() : std::nullopt;
    // Without a live selection the last AI snapshot is used again, so a follow-up action still
    // works after an earlier prompt has cleared the selection.
    if (!snapshot && _lastAISnapshot)
        snapshot = *_lastAISnapshot;
    if (!snapshot)
        return;
    // The compact chat gets its selection through its own inputs and the _mobileChat fields. This
    // branch returns before _lastAISnapshot is touched, so later menu actions still fall back to
    // the earlier one.
    if (_compact) {
        _setSelectionMenuShown(false);
        _mobileChatOpen = true;
        _mobileChatText = snapshot->text;
        _mobileChatContext = snapshot->aiContext;
        _mobileChatStart = snapshot->start;
        _mobileChatEnd = snapshot->end;
        QPointer<PdfReaderScreen> self(this);
        MobileViewTextSelectionChat::Inputs inputs;
        inputs.bookUuid = _bookUuid;
        inputs.chapterPath = kPdfAIChapterPath;
        inputs.selectedText = snapshot->text;
        inputs.contextText = snapshot->aiContext;
        inputs.start = snapshot->start;
        inputs.end = snapshot->end;
        inputs.isImmersiveMode = _isImmersiveMode;
        inputs.immersiveLanguage = _isImmersiveMode ? _immersiveLanguage : std::nullopt;
        inputs.answerLanguage = _isImmersiveMode && _immersiveLanguage ? _immersiveLanguage->toLower()
                                    : BookLanguageDialog::getEffectiveUiLanguageCode(_context, this).toLower();
        inputs.onToggleImmersiveMode = [self] {
            if (self)
                self->_toggleImmersiveMode();
        };
        inputs.onSaveAsNote = [self](AIConversationSession *session, QString answer) -> QCoro::Task<> {
            if (!self)
                throw std::runtime_error("the reader is closed");
            return self->_saveAISessionAsNote(session, std::move(answer));
        };
        // Closing from inside the chat only starts the animation; the state is reset by
        // _closeMobileChatPanel, the callback handed to the drawer below.
        inputs.onClose = [self] {
            if (self)
                self->_animateCloseMobileChatPanel();
        };
        // Removes a drawer left from an earlier chat before the new one is made, so there is at
        // most one. Deleting a null pointer does nothing, which covers the first chat.
        delete _mobileChatDrawer.data();
        auto *chat = new MobileViewTextSelectionChat(inputs, _context, nullptr);
        chat->setObjectName(QStringLiteral("pdfMobileChat"));
        // Three quarters of the screen's height, rounded down: a height of 801 gives 600. It is
        // worked out once, when the drawer is opened.
        chat->setMinimumHeight(int(height() * 0.75));
        _mobileChatDrawer = new MobileBottomDrawer(
            chat,
            [self] {
                if (self)
                    self->_closeMobileChatPanel();
            },
            &_context.guidance(), _readingArea);
        _mobileChatDrawer->setObjectName(QStringLiteral("pdfMobileChatDrawer"));
        _mobileChatDrawer->show();
        _mobileChatDrawer->raise();
        return;
    }
    // Stored before the panel is shown, so that this selection becomes the fallback for the next
    // action.
    _lastAISnapshot = std::make_unique<PdfSelectionSnapshot>(*snapshot);
    _setSelectionMenuShown(false);
    _showRightPanelForAI();
}

// Hands a prompt template to the panel rather than starting a session itself: snapshot and prompt
// are stored, the panel is brought up, and the prompt stays pending until onPromptTakenOver
// reports back.
void PdfReaderScreen::_handleMenuPrompt(const AIPromptTemplate &prompt)
{
    std::optional<PdfSelectionSnapshot> snapshot =
        _selectionCoordinator ? _selectionCoordinator->snapshot() : std::nullopt;
    if (!snapshot && _lastAISnapshot)
        snapshot = *_lastAISnapshot;
    if (!snapshot)
        return;
    // The snapshot and the prompt belong together and are set before any panel is refreshed; a
    // pending prompt without its snapshot would give the panel empty text and no selection.
    _lastAISnapshot = std::make_unique<PdfSelectionSnapshot>(*snapshot);
    _pendingPrompt = prompt;
    _setSelectionMenuShown(false);
    _showRightPanelForAI();
    // Clearing is possible this early because the panel reads _lastAISnapshot, not the live
    // selection, for as long as the prompt is pending.
    if (_selectionCoordinator)
        _selectionCoordinator->clearSelection();
    if (_compact)
        _showMobileAiSheet();
    _refreshSidePanels();
}

// Unlike the prompt action, this one starts the session directly in the conversation manager and
// then only brings the panel up, so no prompt becomes pending.
void PdfReaderScreen::_handleMenuCustomAI(const QString &question, bool includeContext)
{
    // A question made of blanks is dropped here, before a session is started or the selection is
    // touched.
    const QString q = question.trimmed();
    if (q.isEmpty())
        return;
    std::optional<PdfSelectionSnapshot> snapshot =
        _selectionCoordinator ? _selectionCoordinator->snapshot() : std::nullopt;
    if (!snapshot && _lastAISnapshot)
        snapshot = *_lastAISnapshot;
    if (!snapshot)
        return;
    const QString context = snapshot->aiContext;
    // The target is worked out from both the context and the selected text; if it comes out empty,
    // the question is treated as a general one below.
    const QString target = readerAIQuestionTarget(context, snapshot->text);
    const QString message = readerCustomQuestionMessage(q, target, context, includeContext);
    // The session language follows the same order as the panel's: immersive language first, then
    // the interface language, in lower case.
    const QString language = (_isImmersiveMode && _immersiveLanguage
                                  ? *_immersiveLanguage
                                  : BookLanguageDialog::getEffectiveUiLanguageCode(_context, this))
                                 .toLower();
    AIConversationManager &manager = _context.aiConversationManager();
    // Without a target the session is not tied to the text: it gets an empty chapter path and no
    // selected text, context or positions.
    if (target.isEmpty()) {
        manager.startNewSession(_bookUuid, QString(), pdfAINonEmpty(language), QStringLiteral("General Chat"),
                                message, QString());
    } else {
        // With a target the session keeps the full selected text and its start and end. The
        // context goes along only if the user included it and it is not empty.
        manager.startNewSession(_bookUuid, kPdfAIChapterPath, pdfAINonEmpty(language),
                                QStringLiteral("Custom Select Prompt"), message, snapshot->text,
                                includeContext ? pdfAINonEmpty(context) : std::nullopt, snapshot->start,
                                snapshot->end);
    }
    _lastAISnapshot = std::make_unique<PdfSelectionSnapshot>(*snapshot);
    _setSelectionMenuShown(false);
    _showRightPanelForAI();
    if (_selectionCoordinator)
        _selectionCoordinator->clearSelection();
    // No prompt is pending here, so the panel follows the live selection. Both sources are cleared
    // so that it does not offer the text just asked about as a new selection.
    _context.selectionNotifier().clear();
    if (_compact)
        _showMobileAiSheet();
    _refreshSidePanels();
}

// --- the compact layout's sheet and chat ------------------------------------------------------------

void PdfReaderScreen::_showMobileAiSheet()
{
    // An open sheet is reused and only gets new inputs, so its panel is not built again.
    if (_mobileAiSheet) {
        _refreshSidePanels();
        return;
    }
    QPointer<PdfReaderScreen> self(this);
    QWidget *content = _buildAISidePanel(true);
    // The height is fixed at three quarters of the screen's at opening, so 800 gives 600.
    content->setFixedHeight(int(height() * 0.75));
    _mobileAiSheet = new MobileBottomDrawer(
        content,
        [self] {
            // Runs when the drawer reports that it has closed. The pointer is cleared first, so
            // that the next action builds a new sheet instead of refreshing this one.
            if (!self || !self->_mobileAiSheet)
                return;
            MobileBottomDrawer *sheet = self->_mobileAiSheet;
            self->_mobileAiSheet = nullptr;
            sheet->hide();
            // Deleted later rather than at once, because this callback may be running inside the
            // drawer's own code.
            sheet->deleteLater();
        },
        &_context.guidance(), this);
    _mobileAiSheet->setObjectName(QStringLiteral("pdfMobileAiSheet"));
    _mobileAiSheet->show();
    _mobileAiSheet->raise();
}

// Starts the closing animation once; a repeated request while the sheet is closing is ignored.
void PdfReaderScreen::_closeMobileAiSheet()
{
    if (_mobileAiSheet && !_mobileAiSheet->isClosing())
        _mobileAiSheet->animateClose();
}

// Closes the chat with its animation if there is a drawer, and otherwise goes straight to
// resetting the state.
void PdfReaderScreen::_animateCloseMobileChatPanel()
{
    if (_mobileChatDrawer) {
        if (!_mobileChatDrawer->isClosing())
            _mobileChatDrawer->animateClose();
        return;
    }
    _closeMobileChatPanel();
}

// The final step of closing: resets the stored chat selection and lets go of the drawer. Calling
// it again is harmless, as the fields are then empty and the pointer null.
void PdfReaderScreen::_closeMobileChatPanel()
{
    _mobileChatOpen = false;
    _mobileChatText.reset();
    _mobileChatContext.reset();
    _mobileChatStart.reset();
    _mobileChatEnd.reset();
    if (_mobileChatDrawer) {
        MobileBottomDrawer *drawer = _mobileChatDrawer;
        // Cleared before hiding, so anything that runs during hide() no longer sees an open chat.
        // The drawer itself is deleted from the event loop, since it may be the caller.
        _mobileChatDrawer = nullptr;
        drawer->hide();
        drawer->deleteLater();
    }
}

// --- immersive reading ------------------------------------------------------------------------------

QCoro::Task<> PdfReaderScreen::_toggleImmersiveMode()
{
    // Switching off needs no language and finishes without suspending. _immersiveLanguage is left
    // set; the flag alone decides whether it is used.
    if (_isImmersiveMode) {
        _isImmersiveMode = false;
        _refreshSidePanels();
        _updateSelectionMenu();
        showImmersiveModeMessage(this, false);
        co_return;
    }
    QPointer<PdfReaderScreen> self(this);
    QCoro::Task<std::optional<QString>> resolving = _resolveImmersiveLanguage();
    const std::optional<QString> language = co_await resolving;
    // Much can happen during the wait: the screen may be gone, no language may have been found, or
    // a second toggle may have switched the mode on first. In these cases nothing is changed.
    if (!self || !language || _isImmersiveMode)
        co_return;
    // Language and flag are set together before the panels are rebuilt or refreshed, since their
    // inputs read both.
    _immersiveLanguage = language;
    _isImmersiveMode = true;
    if (!_showRightPanel) {
        _showRightPanel = true;
        _rebuildPanels();
    }
    _savePanelStates();
    _refreshSidePanels();
    _updateSelectionMenu();
    showImmersiveModeMessage(this, true, *language);
}

// Gathers what the shared language resolver needs: the book's stored language, a way to detect one
// and a way to save one. It returns nullopt if no language results.
QCoro::Task<std::optional<QString>> PdfReaderScreen::_resolveImmersiveLanguage()
{
    QPointer<PdfReaderScreen> self(this);
    // Tries the pages around the reading position first and falls back to the start of the book
    // only if they give no code. The screen is tested again after the first wait, before its
    // members are used.
    auto detect = [self]() -> QCoro::Task<std::optional<QString>> {
        if (!self)
            co_return std::nullopt;
        QCoro::Task<std::optional<QString>> current = self->_detectCurrentReadingLanguageCode();
        std::optional<QString> code = co_await current;
        if (code || !self)
            co_return code;
        QCoro::Task<std::optional<QString>> whole = self->_detectBookLanguageCode();
        co_return co_await whole;
    };
    auto save = [self](QString code) -> QCoro::Task<> {
        if (!self)
            co_return;
        QCoro::Task<> saving = self->_saveBookLanguage(code);
        co_await saving;
    };
    // Copied before the wait, so a later change of _book does not affect the value being resolved.
    const std::optional<QString> bookLanguage = _book ? _book->language : std::nullopt;
    QCoro::Task<std::optional<QString>> resolving =
        resolveReaderImmersiveLanguage(this, _context, bookLanguage, detect, save);
    co_return co_await resolving;
}

// Detects the language from the text near the current page; no sample means no code, which lets
// the caller try the start of the book.
QCoro::Task<std::optional<QString>> PdfReaderScreen::_detectCurrentReadingLanguageCode()
{
    QCoro::Task<std::optional<QString>> sampling = _getCurrentReadingLanguageSample();
    const std::optional<QString> sample = co_await sampling;
    if (!sample)
        co_return std::nullopt;
    co_return ReaderLanguageRules::detectCode(*sample);
}

// Collects text from the current page onwards until there is enough to judge the language. It
// returns nullopt if the pages hold no text or the screen closes meanwhile.
QCoro::Task<std::optional<QString>> PdfReaderScreen::_getCurrentReadingLanguageSample()
{
    if (!_textCache || !_document || !_viewer->controller().isReady())
        co_return std::nullopt;
    QPointer<PdfReaderScreen> self(this);
    // If the viewer reports no valid page, the screen's own current page is used, and page 1 if
    // that is unset as well.
    int first = _viewer->controller().currentPageNumber();
    if (first <= 0)
        first = _currentPage.value_or(1);
    const int count = _document->pageCount();
    // At most kLanguageSamplePages pages: recognising a scanned page takes
    // seconds, and the sample is what was found by then.
    const int last = std::min(count, first + kLanguageSamplePages - 1);
    QString sample;
    for (int page = first; page <= last; ++page) {
        // Tested again for each page, because the cache may have been dropped while the previous
        // page was loading.
        if (!_textCache)
            break;
        QFuture<std::optional<PdfPageText>> loading = _textCache->pageText(page);
        std::optional<PdfPageText> text;
        // A page that fails to load is treated like an empty one: text stays unset and the loop
        // goes on to the next page.
        try {
            text = co_await loading;
        } catch (...) {
        }
        // This test must come straight after the wait, before the loop reads _textCache again.
        if (!self)
            co_return std::nullopt;
        const QString trimmed = text ? text->text.trimmed() : QString();
        if (trimmed.isEmpty())
            continue;
        if (!sample.isEmpty())
            sample += QLatin1Char(' ');
        sample += trimmed;
        // Counts the non-blank characters of the whole sample so far, not just of this page. The
        // second limit, on total length, also stops a sample that consists largely of blanks.
        int visible = 0;
        for (const QChar c : std::as_const(sample))
            if (!c.isSpace())
                ++visible;
        if (visible >= ReaderLanguageRules::kReadingSampleChars || sample.size() >= ReaderLanguageRules::kMaxSampleChars)
            break;
    }
    const QString limited = ReaderLanguageRules::limitTextByCharacters(sample);
    if (limited.isEmpty())
        co_return std::nullopt;
    co_return limited;
}

// Judges the book from its first pages, independently of the reading position. The first page with
// enough words decides; if there is none, the first page with any text does.
QCoro::Task<std::optional<QString>> PdfReaderScreen::_detectBookLanguageCode()
{
    if (!_textCache || !_document)
        co_return std::nullopt;
    QPointer<PdfReaderScreen> self(this);
    const int last = std::min(_document->pageCount(), kLanguageSamplePages);
    QString firstNonEmpty;
    QString deciding;
    for (int page = 1; page <= last; ++page) {
        if (!_textCache)
            break;
        QFuture<std::optional<PdfPageText>> loading = _textCache->pageText(page);
        std::optional<PdfPageText> text;
        try {
            text = co_await loading;
        } catch (...) {
        }
        if (!self)
            co_return std::nullopt;
        const QString trimmed = text ? text->text.trimmed() : QString();
        if (trimmed.isEmpty())
            continue;
        if (firstNonEmpty.isEmpty())
            firstNonEmpty = trimmed;
        // A short title page thus does not settle the language: if page 1 holds three words and
        // page 2 reaches kDecidingWords, page 2 is used and the loop ends.
        if (ReaderLanguageRules::countWords(trimmed, ReaderLanguageRules::kDecidingWords)
            >= ReaderLanguageRules::kDecidingWords) {
            deciding = trimmed;
            break;
        }
    }
    const QString source = deciding.isEmpty() ? firstNonEmpty : deciding;
    if (source.isEmpty())
        co_return std::nullopt;
    co_return ReaderLanguageRules::detectCode(ReaderLanguageRules::firstWords(source));
}

// Writes the language to the book's row and then reloads the reader settings for that book. A
// std::exception from either step is logged and goes no further, so the awaiting caller carries
// on.
QCoro::Task<> PdfReaderScreen::_saveBookLanguage(QString code)
{
    if (!_book)
        co_return;
    QPointer<PdfReaderScreen> self(this);
    try {
        // _book is replaced by the returned record, so later reads of _book->language see the new
        // value.
        _book = writeReaderBookLanguage(_context.database(), *_book, code);
        const QString uuid = _book->uuid;
        QCoro::Task<> loading = _context.readerSettingsManager().loadBook(uuid);
        co_await loading;
    } catch (const std::exception &e) {
        if (self)
            qCWarning(lcReader).noquote() << QStringLiteral("Failed to save immersive language: ") +
                                                 QString::fromUtf8(e.what());
    }
}

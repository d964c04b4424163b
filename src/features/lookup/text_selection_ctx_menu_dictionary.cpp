// The selection menu's dictionary page (DictionaryPage) and what the two
// look-up pages share.
#include "features/lookup/text_selection_ctx_menu.h"
#include "language/dictionary/dictionary_manager.h"
#include "language/dictionary/dictionary_tokens.h"
#include "l10n/app_localizations.h"

#include <QVBoxLayout>

// Copies the selection's details out of _params on each call, so a look-up page sees values from a
// later setParams only once it is given a new context.
SelectionLookupContext TextSelectionCtxMenu::_lookupContext() const
{
    SelectionLookupContext context;
    context.selectedText = _params.selectedText;
    context.detectedLanguage = _getDetectedLanguage();
    // A missing sentence becomes an empty string here, while the offset, the book and the record
    // id stay optional and keep "none" apart from a value.
    context.sentenceContext = _params.sentenceContext.value_or(QString());
    context.selectionStartOffsetInSentence = _params.selectionStartOffsetInSentence;
    context.bookUuid = _params.bookUuid;
    context.dictRecordId = _params.dictRecordId;
    context.immersiveLanguage = _params.immersiveLanguage;
    context.hasExplainTerm = bool(_params.onExplainTerm);
    context.selectionStart = _params.selectionStart;
    context.selectionEnd = _params.selectionEnd;
    context.selectionDetails = _params.selectionDetails;
    return context;
}

// Wraps a long-lived page in a new container without margins. The container has no parent yet; the
// page belongs to it until _detachLookupPages takes the page back.
QWidget *TextSelectionCtxMenu::_hostPage(QWidget *page)
{
    auto *container = new QWidget;
    auto *layout = new QVBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    page->setParent(container);
    layout->addWidget(page);
    // setParent hides a widget, so the page must be shown again or the container would come up
    // empty.
    page->show();
    return container;
}

// Must run before the old container is deleted: a page still inside it would be destroyed too and
// lose its state.
void TextSelectionCtxMenu::_detachLookupPages()
{
    for (QWidget *page : {static_cast<QWidget *>(_dictionaryPage.data()), static_cast<QWidget *>(_translationPage.data())}) {
        // Skips a page that was never built or was already destroyed, and one that is a direct
        // child of the menu already.
        if (page && page->parentWidget() != this) {
            page->hide();
            page->setParent(this);
        }
    }
}

bool TextSelectionCtxMenu::_hasDictionaryPage() const
{
    return bool(_services.dictionaryPage) && _services.dictionaryManager;
}

// Builds the page on first use and returns the same one afterwards; nullptr means the window did
// not supply what it needs.
DictionaryPage *TextSelectionCtxMenu::_ensureDictionaryPage()
{
    if (!_hasDictionaryPage())
        return nullptr;
    if (!_dictionaryPage) {
        auto *page = new DictionaryPage(_services.dictionaryPage(), this);
        page->hide();
        // The page never switches the menu itself: both of its requests pass through
        // _updateMenuState.
        connect(page, &DictionaryPage::showRequested, this, [this] { _updateMenuState(MenuState::dictionary); });
        connect(page, &DictionaryPage::backRequested, this, [this] { _updateMenuState(MenuState::main); });
        _dictionaryPage = page;
    }
    // Runs for an existing page as well, so every build, tap and look-up starts from the current
    // selection.
    _dictionaryPage->setContext(_lookupContext());
    return _dictionaryPage;
}

QWidget *TextSelectionCtxMenu::_buildDictionaryMenu()
{
    DictionaryPage *page = _ensureDictionaryPage();
    if (!page)
        return nullptr;
    // The page scrolls inside the menu's fixed height.
    page->setFixedHeight(heightLimit(MenuState::dictionary, screenSize().height()));
    return _hostPage(page);
}

bool TextSelectionCtxMenu::_selectionHasDictionaryCandidate() const
{
    return _services.dictionaryManager
        && DictionaryPage::selectionHasDictionaryCandidate(_lookupContext(), *_services.dictionaryManager);
}

QString TextSelectionCtxMenu::_dictionaryUnavailableReason() const
{
    // No reason is given when the page itself is absent. Otherwise the text is tested before the
    // catalogue: a selection of spaces trims to nothing and reports "no word", whatever
    // dictionaries exist.
    if (!_hasDictionaryPage())
        return QString();
    const AppLocalizations &texts = AppLocalizations::ofOrEnglish(this);
    const QString trimmed = _params.selectedText.trimmed();
    if (trimmed.isEmpty() || !DictionaryTokens::containsDictionaryCharacters(trimmed))
        return texts.dictUnavailableNoWord();
    // Offline on a first start the catalogue was never fetched: nothing
    // is known to download, not even for this language.
    if (_services.dictionaryManager->resources().isEmpty())
        return texts.dictUnavailableNoCatalogue();
    return texts.dictUnavailableNoDictionary();
}

void TextSelectionCtxMenu::_handleDictButtonTap()
{
    if (DictionaryPage *page = _ensureDictionaryPage())
        page->handleDictButtonTap();
}

void TextSelectionCtxMenu::_lookupDictionary()
{
    DictionaryPage *page = _ensureDictionaryPage();
    if (!page) {
        // Without the page there is nothing to look up in: back to the main page.
        if (_menuState == MenuState::dictionary)
            _updateMenuState(MenuState::main);
        return;
    }
    page->lookupDictionary();
}

// Deleting a null pointer does nothing, and the QPointer clears itself, so a later
// _ensureDictionaryPage builds a new page.
void TextSelectionCtxMenu::_disposeDictionaryPage()
{
    // The page cancels its AI streams as it goes.
    delete _dictionaryPage.data();
}

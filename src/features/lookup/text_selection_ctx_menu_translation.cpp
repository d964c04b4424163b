// The selection menu's translation page (TranslationPage).
#include "features/lookup/text_selection_ctx_menu.h"

bool TextSelectionCtxMenu::_hasTranslationPage() const
{
    return bool(_services.translationPage);
}

TranslationPage *TextSelectionCtxMenu::_ensureTranslationPage()
{
    // Without the service the menu has no page at all, and callers take the null return as nothing
    // to show or do.
    if (!_hasTranslationPage())
        return nullptr;
    if (!_translationPage) {
        auto *page = new TranslationPage(_services.translationPage(), this);
        page->hide();
        connect(page, &TranslationPage::showRequested, this, [this] { _updateMenuState(MenuState::deeplTranslate); });
        connect(page, &TranslationPage::backRequested, this, [this] { _updateMenuState(MenuState::main); });
        // An answer can arrive after the user has gone back to the main page, so the menu is
        // resized only while the translation page is the one on show.
        connect(page, &TranslationPage::rebuilt, this, [this] {
            if (_menuState == MenuState::deeplTranslate)
                _applySize();
        });
        _translationPage = page;
    }
    // Done on every call, not just at creation, so that a reused page translates the current
    // selection.
    _translationPage->setContext(_lookupContext());
    return _translationPage;
}

QWidget *TextSelectionCtxMenu::_buildTranslationMenu()
{
    TranslationPage *page = _ensureTranslationPage();
    return page ? _hostPage(page) : nullptr;
}

void TextSelectionCtxMenu::_handleDeepLButtonTap()
{
    if (TranslationPage *page = _ensureTranslationPage())
        page->handleDeepLButtonTap();
}

void TextSelectionCtxMenu::_disposeTranslationPage()
{
    delete _translationPage.data();
}

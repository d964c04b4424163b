// The selection menu's dictionary page. Until the dictionaries are part of
// the app the page does not exist and the menu's Dict action stays disabled.
#include "features/reader/presentation/widgets/selection_menu/text_selection_ctx_menu.h"

bool TextSelectionCtxMenu::_hasDictionaryPage() const
{
    return false;
}

QWidget *TextSelectionCtxMenu::_buildDictionaryMenu()
{
    return nullptr;
}

bool TextSelectionCtxMenu::_selectionHasDictionaryCandidate() const
{
    return false;
}

void TextSelectionCtxMenu::_handleDictButtonTap()
{
}

void TextSelectionCtxMenu::_lookupDictionary()
{
    // Without the page there is nothing to look up in: back to the main page.
    if (_menuState == MenuState::dictionary)
        _updateMenuState(MenuState::main);
}

void TextSelectionCtxMenu::_disposeDictionaryPage()
{
}

// The selection menu's translation page. Until translation is part of the
// app the page does not exist and the menu's Translation action stays
// disabled.
#include "features/reader/presentation/widgets/selection_menu/text_selection_ctx_menu.h"

bool TextSelectionCtxMenu::_hasTranslationPage() const
{
    return false;
}

QWidget *TextSelectionCtxMenu::_buildTranslationMenu()
{
    return nullptr;
}

void TextSelectionCtxMenu::_handleDeepLButtonTap()
{
}

void TextSelectionCtxMenu::_disposeTranslationPage()
{
}

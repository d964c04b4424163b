// The selection menu's AI prompts page. Until the prompt list is part of the
// app the page does not exist and the menu's AI action stays disabled.
#include "features/reader/presentation/widgets/selection_menu/text_selection_ctx_menu.h"

bool TextSelectionCtxMenu::_hasPromptsPage() const
{
    return false;
}

QWidget *TextSelectionCtxMenu::_buildPromptsMenu()
{
    return nullptr;
}

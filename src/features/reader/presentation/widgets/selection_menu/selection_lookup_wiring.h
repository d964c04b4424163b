#pragma once

#include "features/reader/presentation/widgets/selection_menu/dictionary_page.h"
#include "features/reader/presentation/widgets/selection_menu/translation_page.h"

class QWidget;
class WindowContext;

// What the selection menu's dictionary and translation pages use of their
// window: its dictionaries and analyser, database and look-up store, AI
// service and configuration, the checked back-end client and the account;
// and the prompts page's way to the AI settings.
class SelectionLookupWiring
{
public:
    SelectionLookupWiring() = delete;

    static DictionaryPage::Dependencies dictionaryPage(WindowContext &context);
    static TranslationPage::Dependencies translationPage(WindowContext &context);
    // The window's settings screen on its AI tab, over the window of from.
    static void openAISettings(WindowContext &context, QWidget *from);
};

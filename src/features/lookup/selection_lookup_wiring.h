#pragma once

#include "features/lookup/dictionary_page.h"
#include "features/lookup/translation_page.h"

#include <QString>

#include <functional>
#include <memory>

class AiStream;
class GeneralSettingsManager;
class QWidget;
class ReaderAIPromptTemplates;
class WindowServices;
struct AiError;

// What the selection menu's dictionary and translation pages use of their
// window: its dictionaries and analyser, database and look-up store, AI
// service and configuration, the checked back-end client and the account;
// and the prompts page's way to the AI settings.
class SelectionLookupWiring
{
public:
    SelectionLookupWiring() = delete;

    // The window's AI as the look-up views use it (the dictionary page here,
    // the library's vocabulary view too): streams, error texts, the model,
    // the app's language, the answer settings and the prompt templates.
    struct WindowAi
    {
        std::function<std::unique_ptr<AiStream>(const QString &prompt, const QString &languageCode)> startAiStream;
        std::function<QString(const AiError &)> aiErrorText;
        std::function<QString()> activeModelName;
        std::function<QString()> uiLanguageCode;
        const GeneralSettingsManager *generalSettings = nullptr;
        const ReaderAIPromptTemplates *promptTemplates = nullptr;
    };
    static WindowAi windowAi(WindowServices &context);

    static DictionaryPage::Dependencies dictionaryPage(WindowServices &context);
    static TranslationPage::Dependencies translationPage(WindowServices &context);
    // The window's settings screen on its AI tab, over the window of from.
    static void openAISettings(WindowServices &context, QWidget *from);
};

#pragma once

#include <functional>

class AIConfigManager;
class AIConversationManager;
class AuthService;
class GeneralSettingsManager;
class HighlightManager;
class QWidget;
class SelectionNotifier;
class TimerSource;
class WindowServices;

// What the chat screens about reader AI sessions use of their window. The
// conversations and the general settings are required; the others may be
// null (no model picker, no sign-in pop-up, no note without a callback).
struct AIChatScreenServices
{
    AIConversationManager *conversations = nullptr;
    AIConfigManager *config = nullptr;
    GeneralSettingsManager *general = nullptr;
    AuthService *auth = nullptr;
    HighlightManager *highlights = nullptr;
    SelectionNotifier *selection = nullptr;
    // The "Copied" marks' timers; the event loop's when null.
    TimerSource *timers = nullptr;
    // Opens the settings screen on its AI tab over the window of the widget.
    std::function<void(QWidget *from)> openAISettings;

    static AIChatScreenServices of(WindowServices &window);
};

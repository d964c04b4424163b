#pragma once

#include <QWidget>

class AIChatPanel;
class AIChatService;
class AIService;

// The compact layout's full-screen library chat: the AI chat panel in a
// safe area; its close button asks the page's owner to remove the page.
class LibraryChatPage : public QWidget
{
    Q_OBJECT
public:
    LibraryChatPage(AIChatService *sessions, AIService *ai, QWidget *parent = nullptr);

    AIChatPanel *panel() const { return _panel; }

signals:
    void closeRequested();

private:
    AIChatPanel *_panel;
};

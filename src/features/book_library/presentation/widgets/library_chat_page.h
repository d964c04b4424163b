#pragma once

#include "features/book_library/presentation/widgets/ai_chat_panel_services.h"

#include <QWidget>

class AIChatPanel;

// The compact layout's full-screen library chat: the AI chat panel (in its
// full-screen form) in a safe area; its close button asks the page's owner
// to remove the page.
class LibraryChatPage : public QWidget
{
    Q_OBJECT
public:
    explicit LibraryChatPage(AIChatPanelServices services, QWidget *parent = nullptr);

    AIChatPanel *panel() const { return _panel; }

signals:
    void closeRequested();

private:
    AIChatPanel *_panel;
};

#pragma once

#include <QWidget>

#include "services/ai_service.h"

#include <QList>

#include <functional>

#include <qcoro/qcorotask.h>

class AIChatService;
class QLineEdit;
class QListWidget;
class QPushButton;

// The library's AI chat beside the Annotations tab: the current user's
// chat session (from AIChatService, reloaded on a change of user) and a
// question field whose questions go to the window's AI service with the
// session so far. An answer or error is added to the list.
class AIChatPanel : public QWidget
{
    Q_OBJECT
public:
    // With onClose (the compact layout's chat page) the header has a close
    // button that calls it.
    AIChatPanel(AIChatService *sessions, AIService *ai, QWidget *parent = nullptr,
                std::function<void()> onClose = {});

    QListWidget *messageList() const { return _messages; }
    QLineEdit *questionField() const { return _question; }
    bool isSending() const { return _sending; }
    QCoro::Task<> send();

protected:
    void changeEvent(QEvent *event) override;

private:
    void _reload();
    void _retranslate();

    AIChatService *_sessions;
    AIService *_ai;
    QListWidget *_messages;
    QLineEdit *_question;
    QPushButton *_send;
    QPushButton *_close = nullptr;
    bool _sending = false;
    QList<ChatMessage> _history;
};

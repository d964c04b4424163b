#pragma once

#include <QWidget>

class QToolButton;

// The button on the right of a chat's question field: send ("Press Enter
// to send"), or stop while an answer is generated.
class AIChatSendAction : public QWidget
{
    Q_OBJECT
public:
    explicit AIChatSendAction(QWidget *parent = nullptr);

    void setGenerating(bool generating);
    bool isGenerating() const { return _generating; }
    QToolButton *sendButton() const { return _send; }
    QToolButton *stopButton() const { return _stop; }

signals:
    void sendClicked();
    void stopClicked();

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void _retranslate();
    void _applyStyle();

    QToolButton *_send = nullptr;
    QToolButton *_stop = nullptr;
    bool _generating = false;
};

#pragma once

#include <QWidget>

class QLabel;

// What a window shows when its start-up or its root could not be built:
// the error text, selectable and with a copy button, so that it can go into
// a report.
class StartupErrorPage : public QWidget
{
    Q_OBJECT
public:
    explicit StartupErrorPage(const QString &message, QWidget *parent = nullptr);

    QString message() const { return _message; }
    // Puts the message on the clipboard.
    void copyMessage();

protected:
    void changeEvent(QEvent *event) override;

private:
    void _retranslate();

    QString _message;
    QLabel *_title;
    QLabel *_text;
};

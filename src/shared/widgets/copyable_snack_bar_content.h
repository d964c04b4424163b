#pragma once

#include <QWidget>

class QAbstractButton;
class QLabel;

// The row inside a CopyableSnackBar: the message and, for copyable messages,
// a button that puts the message on the clipboard. After a copy the button
// shows a check (tooltip "已复制") for 1.5 seconds, then the copy icon again
// (tooltip "复制内容"); the two icons swap with a 200 ms scale transition.
// A failure may carry technical details, shown under the message on request.
class CopyableSnackBarContent : public QWidget
{
    Q_OBJECT
public:
    static constexpr int copiedResetMs = 1500;

    CopyableSnackBarContent(const QString &message, bool copyable, QWidget *parent = nullptr);

    // Technical text behind a control beside the message (showText /
    // hideText), shown under the message when asked for; a copy takes the
    // message and the details together.
    void setDetails(const QString &details, const QString &showText, const QString &hideText);
    QString details() const { return _details; }
    // Null without details.
    QAbstractButton *detailsButton() const { return _detailsButton; }
    QLabel *detailsLabel() const { return _detailsLabel; }
    bool detailsShown() const;
    void setDetailsShown(bool shown);
    // A close control at the end of the row (a failure that stays until the
    // user has read it); clicking it emits dismissRequested.
    void setDismissible(const QString &toolTip);
    // Null unless dismissible.
    QAbstractButton *dismissButton() const { return _dismissButton; }
    // The height the content takes at this width.
    int heightAtWidth(int width) const;

    QString message() const { return _message; }
    bool isCopyable() const { return _copyable; }
    bool isCopied() const { return _copied; }
    // Null when the message is not copyable.
    QAbstractButton *copyButton() const { return _button; }
    QLabel *messageLabel() const { return _label; }
    // The bar's text colour and the colour of the check shown after a copy.
    void setColours(const QColor &text, const QColor &check);

signals:
    // The details were shown or hidden: the bar takes a new height.
    void detailsToggled(bool shown);
    void dismissRequested();

private:
    void _copyToClipboard();
    void _setCopied(bool copied);

    QString _message;
    QString _details;
    QString _showText;
    QString _hideText;
    bool _copyable;
    bool _copied = false;
    QLabel *_label;
    QAbstractButton *_button = nullptr;
    QAbstractButton *_detailsButton = nullptr;
    QLabel *_detailsLabel = nullptr;
    QAbstractButton *_dismissButton = nullptr;
    QColor _textColour;
};

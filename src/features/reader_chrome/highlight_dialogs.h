#pragma once

#include <QColor>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

class QDialog;
class QLabel;
class QPlainTextEdit;
class QWidget;

// The alert dialogs of the highlight panels (EPUB and PDF): one builder so
// the two readers ask and edit notes the same way. Every dialog is a window
// of the parent's window, deletes itself on close, accepts with its raised
// button ("alertAccept") and rejects with its text button ("alertCancel") or
// when it is dismissed.
namespace HighlightDialogs {

// A bold title, the content, a text button that cancels and a raised button
// that accepts (in the error colours when destructive).
QDialog *alertDialog(QWidget *parent, const QString &objectName, const QString &title, QWidget *content,
                     const QString &cancelText, const QString &acceptText, bool destructive);
// The wrapped message of an alert ("alertMessage").
QLabel *messageLabel(const QString &text);
// The theme's error colour and the colour on it.
std::pair<QColor, QColor> errorColors(const QWidget *widget);

// "Delete Highlight?" with its question, "Cancel" and "Delete".
QDialog *deleteHighlightDialog(QWidget *parent);
// "Edit Note" with a text field ("noteEditField") holding the note,
// "Cancel" and "Save". The field is handed back through `field`.
QDialog *noteEditDialog(QWidget *parent, const QString &note, QPlainTextEdit **field);

// The accepting button runs attempt first and accepts only when it answers
// no message; a message (a write that failed) shows under the content
// ("alertFailure") and the dialog stays open with what was typed.
void acceptWhen(QDialog *dialog, std::function<std::optional<QString>()> attempt);

} // namespace HighlightDialogs

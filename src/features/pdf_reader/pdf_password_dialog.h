#pragma once

#include <QDialog>
#include <QString>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

// Asks for the password of a locked PDF. Titled with the book's title (or
// the file name it was imported from); after a wrong answer it says so. A
// click outside does not close it (modal). Enter or Confirm answers the
// typed text, Cancel answers nothing; an empty answer counts as Cancel.
class PdfPasswordDialog : public QDialog
{
    Q_OBJECT
public:
    PdfPasswordDialog(const QString &title, bool afterWrongPassword, QWidget *parent = nullptr);

    static QString wrongPasswordText() { return QStringLiteral("Wrong password"); }

    // Set once the dialog finished.
    std::optional<QString> answer() const;
    QLineEdit *field() const { return _field; }
    QPushButton *confirmButton() const { return _confirm; }
    QPushButton *cancelButton() const { return _cancel; }
    // The "Wrong password" line; hidden on the first question.
    QLabel *wrongPasswordLabel() const { return _wrong; }

private:
    QLabel *_wrong;
    QLineEdit *_field;
    QPushButton *_confirm;
    QPushButton *_cancel;
};

#pragma once

#include <QDialog>
#include <QString>

#include <optional>

class QLineEdit;
class QPushButton;

// Asks for the password of a locked PDF. Titled with the file name; a click
// outside does not close it (modal). Enter or Confirm answers the typed
// text, Cancel answers nothing; an empty answer counts as Cancel.
class PdfPasswordDialog : public QDialog
{
    Q_OBJECT
public:
    PdfPasswordDialog(const QString &fileName, QWidget *parent = nullptr);

    // Set once the dialog finished.
    std::optional<QString> answer() const;
    QLineEdit *field() const { return _field; }
    QPushButton *confirmButton() const { return _confirm; }
    QPushButton *cancelButton() const { return _cancel; }

private:
    QLineEdit *_field;
    QPushButton *_confirm;
    QPushButton *_cancel;
};

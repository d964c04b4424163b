#pragma once

#include <QDialog>

#include <qcoro/qcorotask.h>

class QPushButton;

// The one-time question whether new books go to the cloud automatically
// ("Enable Auto Cloud Sync", No / Yes). Asked by the library's import and by
// the main window's open queue. Only the two buttons answer it: a click
// outside does nothing, Escape counts as No.
class AutoCloudSyncDialog : public QDialog
{
    Q_OBJECT
public:
    explicit AutoCloudSyncDialog(QWidget *parent = nullptr);

    // Opens the dialog modally over parent's window; true for Yes.
    static QCoro::Task<bool> ask(QWidget *parent);

    QPushButton *noButton() const { return _no; }
    QPushButton *yesButton() const { return _yes; }

private:
    QPushButton *_no = nullptr;
    QPushButton *_yes = nullptr;
};

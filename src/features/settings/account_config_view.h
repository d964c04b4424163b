#pragma once

#include "features/settings/settings_dependencies.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

class QDialog;
class QLabel;
class QPushButton;
class QVBoxLayout;
class ReadingRegionCard;

// The account page: the reading-region card (signed in) and the deletion
// of all of the account's data.
//   signed out (notice) ◀──auth──▶ signed in, idle (button)
//   idle ──confirmed──▶ deleting (progress, status) ──end──▶ idle
class AccountConfigView : public QWidget
{
    Q_OBJECT
public:
    AccountConfigView(SettingsDependencies deps, bool isMobile, QWidget *parent = nullptr);

    bool isDeleting() const { return _deleting; }
    QString statusText() const { return _statusText; }
    // The confirmation dialog while it is open (tests answer it).
    QDialog *confirmationDialog() const { return _confirmation; }

    QCoro::Task<> handleDeleteAll();

private:
    void _rebuild();
    void _rebuildDeleteCard();
    QCoro::Task<bool> _confirm();

    SettingsDependencies _deps;
    bool _isMobile;
    bool _deleting = false;
    QString _statusText;
    bool _lastSignedIn = false;
    QVBoxLayout *_dynamic = nullptr;
    QPointer<ReadingRegionCard> _regionCard;
    QPointer<QWidget> _deleteCard;
    QLabel *_status = nullptr;
    QPointer<QDialog> _confirmation;
};

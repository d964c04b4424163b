#pragma once

#include <QDialog>

class AccountEnergyBar;
class AuthService;
class BookService;
class MessageInboxService;
class QLabel;
class QPushButton;
class QToolButton;
class UnreadBadge;

// The signed-in account's dialog of the library top bar: "Signed in as" and
// the e-mail, the inbox button with its unread count, the usage bars and
// Sign Out. The dialog only reports the two actions; the bar carries them
// out.
class AccountProfileDialog : public QDialog
{
    Q_OBJECT
public:
    static constexpr int cornerRadius = 24;
    static constexpr int maxWidth = 360;

    AccountProfileDialog(AuthService *auth, BookService *books, MessageInboxService *inbox,
                         QWidget *parent = nullptr);

    QLabel *emailLabel() const { return _email; }
    QToolButton *inboxButton() const { return _inboxButton; }
    UnreadBadge *inboxBadge() const { return _inboxBadge; }
    AccountEnergyBar *energyBar() const { return _energyBar; }
    QPushButton *signOutButton() const { return _signOut; }

signals:
    void inboxRequested();
    void signOutRequested();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void _update();

    AuthService *_auth;
    MessageInboxService *_inbox;
    QLabel *_email = nullptr;
    QToolButton *_inboxButton = nullptr;
    UnreadBadge *_inboxBadge = nullptr;
    AccountEnergyBar *_energyBar = nullptr;
    QPushButton *_signOut = nullptr;
};

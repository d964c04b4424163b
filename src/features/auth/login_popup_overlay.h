#pragma once

#include "features/auth/login_screen.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class AuthService;
class LoginScreen;
class PreferencesStore;
class SecureStorage;

// The sign-in pop-up of a screen: while the window's AuthService asks for it
// (showLoginPopup), a black barrier at half opacity covers the screen with
// the LoginScreen card centred on it. A click on the barrier, or Escape,
// withdraws the request. The form is created each time the pop-up opens and
// removed when it closes, so every opening starts from a fresh form.
class LoginPopupOverlay : public QWidget
{
    Q_OBJECT
public:
    using CredentialStorageFactory = std::function<std::unique_ptr<SecureStorage>()>;

    // parent: the screen covered; the overlay follows its size.
    LoginPopupOverlay(AuthService *auth, CredentialStorageFactory credentialStorage, PreferencesStore *preferences,
                      QWidget *parent);

    LoginScreen *loginScreen() const { return _screen; }

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void _sync();
    void _place();

    QPointer<AuthService> _auth;
    CredentialStorageFactory _credentialStorage;
    PreferencesStore *_preferences;
    QPointer<LoginScreen> _screen;
    // Where the keyboard was before the pop-up took it; it goes back there.
    QPointer<QWidget> _focusBefore;
};

#pragma once

#include "features/auth/auth_mode.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class AppConfig;
class AuthService;
class PreferencesStore;
class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QToolButton;
class SecureStorage;

// The sign-in / sign-up / confirmation form shown as a pop-up card while the
// window's AuthService asks for it.
//
// Remembered credentials live in the secure store of the scope
// "quorvel_user_credentials" ("saved_email", "saved_password"). When that
// store is unavailable (no keyring) the password is not remembered at all
// and only the e-mail is kept, in the preferences.
class LoginScreen : public QWidget
{
    Q_OBJECT
public:
    static const QString credentialScope;
    // Preferences key of the e-mail remembered without a keyring.
    static const QString plainEmailKey;

    // The credential store for the environment: session-only in "local",
    // the keychain otherwise.
    static std::unique_ptr<SecureStorage> makeCredentialStorage(const AppConfig &config);

    LoginScreen(AuthService *auth, std::unique_ptr<SecureStorage> credentialStorage, PreferencesStore *preferences,
                QWidget *parent = nullptr);
    ~LoginScreen() override;

    AuthMode mode() const { return _mode; }
    std::optional<QString> errorMessage() const { return _errorMessage; }
    std::optional<QString> infoMessage() const { return _infoMessage; }
    bool rememberMe() const { return _rememberMe; }
    // True once the remembered credentials were read (or failed to).
    bool credentialsLoaded() const { return _credentialsLoaded; }

    // The subtitle of a mode in the language of a locale tag.
    static QString subtitleFor(AuthMode mode, const QString &localeTag);
    // The validation message of each field, or empty when valid.
    static QString emailError(const QString &text, const class AppLocalizations &texts);
    static QString passwordError(const QString &text, AuthMode mode, const class AppLocalizations &texts);
    static QString codeError(const QString &text, const class AppLocalizations &texts);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QCoro::Task<> _loadSavedCredentials();
    QCoro::Task<> _submit();
    QCoro::Task<> _finishSuccessfulLogin(QString email, QString password);
    QCoro::Task<> _saveOrClearCredentials(QString email, QString password);
    void _switchMode(AuthMode mode);
    void _resetValidation();
    void _refresh();
    void _applyLayoutMetrics();
    bool _validate();
    const class AppLocalizations &_texts() const;

    QPointer<AuthService> _auth;
    std::unique_ptr<SecureStorage> _credentialStorage;
    PreferencesStore *_preferences;

    AuthMode _mode = AuthMode::signIn;
    bool _emailTouched = false;
    bool _passwordTouched = false;
    bool _codeTouched = false;
    bool _submitted = false;
    std::optional<QString> _errorMessage;
    std::optional<QString> _infoMessage;
    bool _obscurePassword = true;
    bool _rememberMe = true;
    bool _credentialsLoaded = false;

    QScrollArea *_scroll = nullptr;
    QWidget *_content = nullptr;
    QLabel *_title = nullptr;
    QLabel *_subtitle = nullptr;
    QToolButton *_close = nullptr;
    QWidget *_promptBox = nullptr;
    QLabel *_promptText = nullptr;
    QLineEdit *_email = nullptr;
    QLabel *_emailErrorLabel = nullptr;
    QWidget *_passwordBlock = nullptr;
    QLineEdit *_password = nullptr;
    QLabel *_passwordErrorLabel = nullptr;
    QAction *_eye = nullptr;
    QCheckBox *_remember = nullptr;
    QLabel *_rememberLabel = nullptr;
    QWidget *_codeBlock = nullptr;
    QLineEdit *_code = nullptr;
    QLabel *_codeErrorLabel = nullptr;
    QPushButton *_submitButton = nullptr;
    QWidget *_spinner = nullptr;
    QPushButton *_modeLink = nullptr;
    QLabel *_errorBox = nullptr;
    QLabel *_infoBox = nullptr;
};

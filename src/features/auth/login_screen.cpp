#include "features/auth/login_screen.h"

#include "core/config/app_config.h"
#include "core/theme/app_theme.h"
#include "core/theme/themed_style.h"
#include "core/utils/log_categories.h"
#include "features/auth/auth_service.h"
#include "l10n/app_locale.h"
#include "l10n/app_localizations.h"
#include "platform/debug_file_secure_storage.h"
#include "platform/keychain_secure_storage.h"
#include "platform/preferences_store.h"
#include "shared/widgets/progress_spinner.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

const QString LoginScreen::credentialScope = QStringLiteral("quorvel_user_credentials");
const QString LoginScreen::plainEmailKey = QStringLiteral("login_saved_email");

namespace {

const QString kSavedEmail = QStringLiteral("saved_email");
const QString kSavedPassword = QStringLiteral("saved_password");
constexpr int kMaxWidth = 400;

// A small icon drawn from a text glyph, for the fields' leading and
// trailing actions.
QIcon glyphIcon(const QString &glyph, const QColor &color)
{
    QPixmap pixmap(40, 40);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QFont font;
    font.setPixelSize(15);
    p.setFont(font);
    p.setPen(color);
    p.drawText(QRectF(0, 0, 20, 20), Qt::AlignCenter, glyph);
    return QIcon(pixmap);
}

} // namespace

std::unique_ptr<SecureStorage> LoginScreen::makeCredentialStorage(const AppConfig &config)
{
    if (config.env() == QLatin1String("local"))
        return std::make_unique<DebugFileSecureStorage>(credentialScope);
    return std::make_unique<KeychainSecureStorage>(credentialScope);
}

QString LoginScreen::subtitleFor(AuthMode mode, const QString &localeTag)
{
    const AppLocale locale = AppLocale::parse(localeTag);
    int column = 0; // English, Japanese, simplified, traditional
    if (locale.languageCode == QLatin1String("zh")) {
        const bool traditional = locale.scriptCode == QLatin1String("Hant") || locale.countryCode == QLatin1String("TW")
                                 || locale.countryCode == QLatin1String("HK");
        column = traditional ? 3 : 2;
    } else if (locale.languageCode == QLatin1String("ja")) {
        column = 1;
    }
    static const char *const table[3][4] = {
        {"Sign in to sync your library and notes", "サインインして本やメモを同期", "登录以同步您的图书和笔记",
         "登入以同步您的圖書和筆記"},
        {"Create an account to sync your books and notes", "アカウントを作成して複数デバイスで本を同期",
         "创建账户以跨设备同步您的图书", "建立帳戶以跨裝置同步您的圖書"},
        {"Enter the verification code sent to your email", "メールアドレスに届いた認証コードを入力してください",
         "请输入发送到您电子邮箱的验证码", "請輸入傳送到您電子郵件的驗證碼"},
    };
    return QString::fromUtf8(table[static_cast<int>(mode)][column]);
}

QString LoginScreen::emailError(const QString &text, const AppLocalizations &texts)
{
    if (text.isEmpty())
        return texts.pleaseEnterEmail();
    static const QRegularExpression pattern(QStringLiteral("^[^@]+@[^@]+\\.[^@]+$"));
    if (!pattern.match(text).hasMatch())
        return texts.pleaseEnterValidEmail();
    return {};
}

QString LoginScreen::passwordError(const QString &text, AuthMode mode, const AppLocalizations &texts)
{
    if (text.isEmpty())
        return texts.pleaseEnterPassword();
    if (mode == AuthMode::signIn)
        return text.size() < 8 ? texts.passwordLengthError() : QString();
    QStringList missing;
    if (text.size() < 8)
        missing << QStringLiteral("at least 8 characters");
    static const QRegularExpression lower(QStringLiteral("[a-z]"));
    static const QRegularExpression digit(QStringLiteral("[0-9]"));
    if (!lower.match(text).hasMatch())
        missing << QStringLiteral("a lowercase letter");
    if (!digit.match(text).hasMatch())
        missing << QStringLiteral("a number");
    return missing.isEmpty() ? QString() : texts.passwordRequirements(missing.join(QStringLiteral(", ")));
}

QString LoginScreen::codeError(const QString &text, const AppLocalizations &texts)
{
    return text.isEmpty() ? texts.pleaseEnterVerificationCode() : QString();
}

LoginScreen::LoginScreen(AuthService *auth, std::unique_ptr<SecureStorage> credentialStorage,
                         PreferencesStore *preferences, QWidget *parent)
    : QWidget(parent)
    , _auth(auth)
    , _credentialStorage(std::move(credentialStorage))
    , _preferences(preferences)
{
    setObjectName(QStringLiteral("loginScreen"));
    setAttribute(Qt::WA_TranslucentBackground);
    setMaximumWidth(kMaxWidth);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    _scroll = new QScrollArea(this);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    _scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(_scroll);

    _content = new QWidget();
    _content->setAutoFillBackground(false);
    _scroll->setWidget(_content);
    auto *layout = new QVBoxLayout(_content);
    layout->setSpacing(0);

    _title = new QLabel(_content);
    _title->setObjectName(QStringLiteral("loginTitle"));
    _subtitle = new QLabel(_content);
    _subtitle->setObjectName(QStringLiteral("loginSubtitle"));
    _subtitle->setWordWrap(true);
    auto *header = new QVBoxLayout();
    header->setContentsMargins(0, 0, 40, 0);
    header->setSpacing(4);
    header->addWidget(_title);
    header->addWidget(_subtitle);
    layout->addLayout(header);
    layout->addSpacing(16);

    _close = new QToolButton(this);
    _close->setObjectName(QStringLiteral("loginClose"));
    _close->setText(QStringLiteral("✕"));
    _close->setAutoRaise(true);
    _close->setFixedSize(32, 32);
    connect(_close, &QToolButton::clicked, this, [this] {
        if (_auth)
            _auth->setShowLoginPopup(false);
    });

    _promptBox = new QWidget(_content);
    _promptBox->setObjectName(QStringLiteral("loginPrompt"));
    _promptBox->setAttribute(Qt::WA_StyledBackground);
    auto *promptRow = new QHBoxLayout(_promptBox);
    promptRow->setContentsMargins(16, 10, 16, 10);
    promptRow->setSpacing(10);
    auto *promptIcon = new QLabel(QStringLiteral("ⓘ"), _promptBox);
    promptIcon->setObjectName(QStringLiteral("loginPromptIcon"));
    _promptText = new QLabel(_promptBox);
    _promptText->setWordWrap(true);
    promptRow->addWidget(promptIcon, 0, Qt::AlignTop);
    promptRow->addWidget(_promptText, 1);
    layout->addWidget(_promptBox);
    layout->addSpacing(12);

    _email = new QLineEdit(_content);
    _email->setObjectName(QStringLiteral("loginEmail"));
    _email->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    _email->addAction(glyphIcon(QStringLiteral("✉"), Qt::gray), QLineEdit::LeadingPosition);
    _emailErrorLabel = new QLabel(_content);
    _emailErrorLabel->setObjectName(QStringLiteral("loginEmailError"));
    _emailErrorLabel->setWordWrap(true);
    layout->addWidget(_email);
    layout->addWidget(_emailErrorLabel);
    layout->addSpacing(12);

    _passwordBlock = new QWidget(_content);
    auto *passwordLayout = new QVBoxLayout(_passwordBlock);
    passwordLayout->setContentsMargins(0, 0, 0, 0);
    passwordLayout->setSpacing(0);
    _password = new QLineEdit(_passwordBlock);
    _password->setObjectName(QStringLiteral("loginPassword"));
    _password->setEchoMode(QLineEdit::Password);
    _password->addAction(glyphIcon(QStringLiteral("⚿"), Qt::gray), QLineEdit::LeadingPosition);
    _eye = _password->addAction(glyphIcon(QStringLiteral("◉"), Qt::gray), QLineEdit::TrailingPosition);
    _eye->setObjectName(QStringLiteral("loginEye"));
    connect(_eye, &QAction::triggered, this, [this] {
        _obscurePassword = !_obscurePassword;
        _refresh();
    });
    _passwordErrorLabel = new QLabel(_passwordBlock);
    _passwordErrorLabel->setObjectName(QStringLiteral("loginPasswordError"));
    _passwordErrorLabel->setWordWrap(true);
    passwordLayout->addWidget(_password);
    passwordLayout->addWidget(_passwordErrorLabel);
    passwordLayout->addSpacing(6);
    auto *rememberRow = new QHBoxLayout();
    rememberRow->setSpacing(8);
    _remember = new QCheckBox(_passwordBlock);
    _remember->setObjectName(QStringLiteral("loginRemember"));
    _remember->setChecked(true);
    connect(_remember, &QCheckBox::toggled, this, [this](bool on) { _rememberMe = on; });
    _rememberLabel = new QLabel(_passwordBlock);
    rememberRow->addWidget(_remember);
    rememberRow->addWidget(_rememberLabel, 1);
    passwordLayout->addLayout(rememberRow);
    passwordLayout->addSpacing(12);
    layout->addWidget(_passwordBlock);

    _codeBlock = new QWidget(_content);
    auto *codeLayout = new QVBoxLayout(_codeBlock);
    codeLayout->setContentsMargins(0, 0, 0, 0);
    codeLayout->setSpacing(0);
    _code = new QLineEdit(_codeBlock);
    _code->setObjectName(QStringLiteral("loginCode"));
    _code->setInputMethodHints(Qt::ImhDigitsOnly);
    _code->addAction(glyphIcon(QStringLiteral("#"), Qt::gray), QLineEdit::LeadingPosition);
    _codeErrorLabel = new QLabel(_codeBlock);
    _codeErrorLabel->setObjectName(QStringLiteral("loginCodeError"));
    codeLayout->addWidget(_code);
    codeLayout->addWidget(_codeErrorLabel);
    codeLayout->addSpacing(16);
    layout->addWidget(_codeBlock);

    _submitButton = new QPushButton(_content);
    _submitButton->setObjectName(QStringLiteral("loginSubmit"));
    _submitButton->setMinimumHeight(52);
    _spinner = new ProgressSpinner(20, QColor(Qt::white), _submitButton);
    connect(_submitButton, &QPushButton::clicked, this, [this] { auto run = _submit(); });
    layout->addWidget(_submitButton);
    layout->addSpacing(8);

    _modeLink = new QPushButton(_content);
    _modeLink->setObjectName(QStringLiteral("loginModeLink"));
    _modeLink->setFlat(true);
    connect(_modeLink, &QPushButton::clicked, this, [this] {
        _switchMode(_mode == AuthMode::signIn ? AuthMode::signUp
                    : _mode == AuthMode::signUp ? AuthMode::signIn
                                                : AuthMode::signUp);
    });
    layout->addWidget(_modeLink);

    _errorBox = new QLabel(_content);
    _errorBox->setObjectName(QStringLiteral("loginErrorBox"));
    _infoBox = new QLabel(_content);
    _infoBox->setObjectName(QStringLiteral("loginInfoBox"));
    for (QLabel *box : {_errorBox, _infoBox}) {
        box->setWordWrap(true);
        box->setAlignment(Qt::AlignCenter);
        box->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addSpacing(0);
        layout->addWidget(box);
    }
    layout->addStretch(1);

    for (QLineEdit *field : {_email, _password, _code}) {
        field->installEventFilter(this);
        field->setMinimumHeight(48);
        connect(field, &QLineEdit::textChanged, this, [this] { _refresh(); });
    }
    if (_auth)
        connect(_auth, &AuthService::changed, this, [this] { _refresh(); });

    _applyLayoutMetrics();
    _refresh();
    auto loading = _loadSavedCredentials();
}

LoginScreen::~LoginScreen() = default;

const AppLocalizations &LoginScreen::_texts() const
{
    return AppLocalizations::ofOrEnglish(this);
}

bool LoginScreen::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FocusOut) {
        if (watched == _email)
            _emailTouched = true;
        else if (watched == _password)
            _passwordTouched = true;
        else if (watched == _code)
            _codeTouched = true;
        _refresh();
    }
    return QWidget::eventFilter(watched, event);
}

void LoginScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::PaletteChange)
        _refresh();
}

void LoginScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _applyLayoutMetrics();
}

void LoginScreen::_applyLayoutMetrics()
{
    // Compact: a narrow window, or one taller than wide.
    const QWidget *top = window();
    const QSize screen = top ? top->size() : size();
    const bool compact = screen.width() < 600 || screen.width() < screen.height();
    if (auto *layout = qobject_cast<QVBoxLayout *>(_content->layout())) {
        if (compact)
            layout->setContentsMargins(16, 16, 16, 16);
        else
            layout->setContentsMargins(24, 20, 24, 20);
    }
    if (top && top != this)
        setMaximumHeight(std::max(200, screen.height() - (compact ? 32 : 48)));
    _close->move(width() - _close->width() - 8, 8);
    _close->raise();
    _spinner->move((_submitButton->width() - 20) / 2, (_submitButton->height() - 20) / 2);
}

void LoginScreen::paintEvent(QPaintEvent *)
{
    // The card: rounded 24, a soft shadow for elevation.
    const ColorScheme scheme = AppTheme::of(this).colorScheme;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shadow;
    shadow.addRoundedRect(QRectF(rect()).adjusted(1, 3, -1, 0), 24, 24);
    p.fillPath(shadow, QColor(0, 0, 0, 40));
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()).adjusted(0, 0, 0, -3), 24, 24);
    p.fillPath(card, scheme.surfaceContainerLow.isValid() ? scheme.surfaceContainerLow : scheme.surface);
}

void LoginScreen::_refresh()
{
    const AppLocalizations &t = _texts();
    const ColorScheme scheme = AppTheme::of(this).colorScheme;
    const bool loading = _auth && _auth->isLoading();

    _title->setText(_mode == AuthMode::signIn   ? t.signIn()
                    : _mode == AuthMode::signUp ? t.createAccount()
                                                : t.verifyEmail());
    ThemedStyle::set(_title, QStringLiteral("font-size: 24px; font-weight: 700; color: {onSurface};"));
    _subtitle->setText(subtitleFor(_mode, t.localeName()));
    ThemedStyle::set(_subtitle, QStringLiteral("font-size: 13px; color: {onSurfaceVariant};"));

    const std::optional<QString> prompt = _auth ? _auth->loginPopupPrompt() : std::nullopt;
    _promptBox->setVisible(prompt.has_value());
    if (prompt)
        _promptText->setText(*prompt);
    ThemedStyle::set(_promptBox, QStringLiteral("#loginPrompt { background: {primaryContainer/0.25};"
                                                " border: 1px solid {primary/0.3}; border-radius: 12px; }"
                                                "QLabel { font-size: 13px; font-weight: 500; color: {onPrimaryContainer}; }"
                                                "#loginPromptIcon { color: {primary}; font-size: 18px; }"));

    const QString fieldRules = QStringLiteral("QLineEdit { border: 1px solid {outline}; border-radius: 12px;"
                                              " padding: 8px 10px; background: transparent; color: {onSurface};"
                                              " font-size: 15px; }"
                                              "QLineEdit:focus { border: 2px solid {primary}; }"
                                              "QLineEdit:disabled { color: {onSurface/0.38}; }");
    const QString errorRules = QStringLiteral("color: {error}; font-size: 12px; padding: 4px 12px 0 12px;");
    for (QLineEdit *field : {_email, _password, _code})
        ThemedStyle::set(field, fieldRules);
    _email->setPlaceholderText(t.emailAddress());
    _password->setPlaceholderText(t.password());
    _code->setPlaceholderText(t.verificationCode());
    _email->setEnabled(!loading && _mode != AuthMode::confirmSignUp);
    _password->setEnabled(!loading);
    _code->setEnabled(!loading);
    _password->setEchoMode(_obscurePassword ? QLineEdit::Password : QLineEdit::Normal);
    _eye->setIcon(glyphIcon(_obscurePassword ? QStringLiteral("◉") : QStringLiteral("○"), scheme.onSurfaceVariant));
    _eye->setToolTip(_obscurePassword ? QStringLiteral("Show password") : QStringLiteral("Hide password"));
    _remember->setEnabled(!loading);
    _rememberLabel->setText(t.rememberPassword());
    ThemedStyle::set(_rememberLabel, QStringLiteral("font-size: 14px; color: {onSurface};"));

    _passwordBlock->setVisible(_mode != AuthMode::confirmSignUp);
    _codeBlock->setVisible(_mode == AuthMode::confirmSignUp);

    const auto showError = [&](QLabel *label, bool shown, const QString &message) {
        ThemedStyle::set(label, errorRules);
        label->setText(message);
        label->setVisible(shown && !message.isEmpty());
    };
    showError(_emailErrorLabel, _emailTouched || _submitted, emailError(_email->text(), t));
    showError(_passwordErrorLabel, _passwordTouched || _submitted, passwordError(_password->text(), _mode, t));
    showError(_codeErrorLabel, _codeTouched || _submitted, codeError(_code->text(), t));

    _submitButton->setEnabled(!loading);
    _submitButton->setText(loading ? QString()
                           : _mode == AuthMode::signIn ? t.signIn()
                           : _mode == AuthMode::signUp ? t.signUp()
                                                       : t.verifyCode());
    _spinner->setVisible(loading);
    ThemedStyle::set(_submitButton, QStringLiteral("QPushButton { background: {primary}; color: {onPrimary}; border: none;"
                                                   " border-radius: 12px; padding: 16px; font-size: 16px; font-weight: 700; }"
                                                   "QPushButton:disabled { background: {primary/0.6}; }"));
    _modeLink->setText(_mode == AuthMode::signIn   ? t.dontHaveAccountSignUp()
                       : _mode == AuthMode::signUp ? t.alreadyHaveAccountSignIn()
                                                   : t.backToSignUp());
    ThemedStyle::set(_modeLink, QStringLiteral("QPushButton { border: none; color: {primary}; padding: 8px; font-size: 14px; }"));

    _errorBox->setVisible(_errorMessage.has_value());
    _errorBox->setText(_errorMessage.value_or(QString()));
    ThemedStyle::set(_errorBox, QStringLiteral("background: {errorContainer}; color: {onErrorContainer}; border-radius: 12px;"
                                               " padding: 12px; margin-top: 12px;"));
    _infoBox->setVisible(_infoMessage.has_value());
    _infoBox->setText(_infoMessage.value_or(QString()));
    ThemedStyle::set(_infoBox, QStringLiteral("background: {primaryContainer}; color: {onPrimaryContainer};"
                                              " border-radius: 12px; padding: 12px; margin-top: 12px;"));
    _applyLayoutMetrics();
}

QCoro::Task<> LoginScreen::_loadSavedCredentials()
{
    QPointer<LoginScreen> self(this);
    if (!_credentialStorage) {
        _credentialsLoaded = true;
        co_return;
    }
    SecureStorage *storage = _credentialStorage.get();
    const SecureStorageResult email = co_await storage->read(kSavedEmail);
    if (!self)
        co_return;
    const SecureStorageResult password = co_await storage->read(kSavedPassword);
    if (!self)
        co_return;
    std::optional<QString> savedEmail;
    std::optional<QString> savedPassword;
    if (email.status == SecureStorageResult::Status::Unavailable) {
        // No keyring: only the e-mail was remembered, in the preferences.
        if (_preferences)
            savedEmail = _preferences->getString(plainEmailKey);
    } else if (email.status == SecureStorageResult::Status::Error
               || password.status == SecureStorageResult::Status::Error) {
        qCWarning(lcAuth).noquote() << "Failed to load saved credentials:" << email.error + password.error;
        _credentialsLoaded = true;
        co_return;
    } else {
        savedEmail = email.value;
        savedPassword = password.value;
    }
    if (savedEmail)
        _email->setText(*savedEmail);
    if (savedPassword)
        _password->setText(*savedPassword);
    _rememberMe = savedEmail.has_value() || savedPassword.has_value();
    _remember->setChecked(_rememberMe);
    _credentialsLoaded = true;
    _refresh();
}

void LoginScreen::_resetValidation()
{
    _emailTouched = _passwordTouched = _codeTouched = false;
    _submitted = false;
    _errorMessage.reset();
    _infoMessage.reset();
}

void LoginScreen::_switchMode(AuthMode mode)
{
    _mode = mode;
    _errorMessage.reset();
    _resetValidation();
    _refresh();
}

bool LoginScreen::_validate()
{
    const AppLocalizations &t = _texts();
    bool valid = emailError(_email->text(), t).isEmpty();
    if (_mode == AuthMode::confirmSignUp)
        valid = valid && codeError(_code->text(), t).isEmpty();
    else
        valid = valid && passwordError(_password->text(), _mode, t).isEmpty();
    return valid;
}

QCoro::Task<> LoginScreen::_submit()
{
    QPointer<LoginScreen> self(this);
    _submitted = true;
    _errorMessage.reset();
    _infoMessage.reset();
    _refresh();
    if (!_validate() || !_auth)
        co_return;
    const QString email = _email->text();
    const QString password = _password->text();
    const QString code = _code->text();
    QPointer<AuthService> auth = _auth;
    std::optional<QString> failure;
    try {
        if (_mode == AuthMode::signIn) {
            const IdentitySignInResult result = co_await auth->signIn(email, password);
            if (!self)
                co_return;
            if (result.isSignedIn)
                co_await _finishSuccessfulLogin(email, password);
            else
                _errorMessage = _texts().signInFailed();
        } else if (_mode == AuthMode::signUp) {
            const IdentitySignUpResult result = co_await auth->signUp(email, password);
            if (!self)
                co_return;
            if (result.nextStep == SignUpNextStep::confirmSignUp) {
                _mode = AuthMode::confirmSignUp;
                _infoMessage = _texts().verificationCodeSent();
            } else if (result.isSignUpComplete) {
                const IdentitySignInResult signedIn = co_await auth->signIn(email, password);
                if (self && signedIn.isSignedIn)
                    co_await _finishSuccessfulLogin(email, password);
            }
        } else {
            const IdentityConfirmSignUpResult result = co_await auth->confirmSignUp(email, code);
            if (self && result.isSignUpComplete && auth) {
                const IdentitySignInResult signedIn = co_await auth->signIn(email, password);
                if (self && signedIn.isSignedIn)
                    co_await _finishSuccessfulLogin(email, password);
            }
        }
    } catch (const IdentityException &error) {
        qCDebug(lcAuth) << "Login AuthException:" << error.name();
        failure = error.message();
    } catch (const std::exception &error) {
        QString text = QString::fromUtf8(error.what());
        if (text.startsWith(QLatin1String("Exception: ")))
            text = text.mid(11);
        qCDebug(lcAuth) << "Login catch-all Exception";
        failure = text;
    }
    if (!self)
        co_return;
    if (failure)
        _errorMessage = failure;
    _refresh();
}

QCoro::Task<> LoginScreen::_finishSuccessfulLogin(QString email, QString password)
{
    QPointer<LoginScreen> self(this);
    QPointer<AuthService> auth = _auth;
    co_await _saveOrClearCredentials(email, password);
    if (self && auth)
        auth->setShowLoginPopup(false);
    if (!auth)
        co_return;
    try {
        co_await auth->replayPendingLoginIntent();
    } catch (const std::exception &error) {
        qCWarning(lcAuth) << "Failed to replay pending login intent:" << error.what();
    }
}

QCoro::Task<> LoginScreen::_saveOrClearCredentials(QString email, QString password)
{
    if (!_credentialStorage)
        co_return;
    QPointer<LoginScreen> self(this);
    SecureStorage *storage = _credentialStorage.get();
    PreferencesStore *preferences = _preferences;
    const bool remember = _rememberMe;
    SecureStorageResult first;
    SecureStorageResult second;
    if (remember) {
        first = co_await storage->write(kSavedEmail, email);
        if (!self)
            co_return;
        if (first.status == SecureStorageResult::Status::Unavailable) {
            // No keyring: the password is not kept anywhere; the e-mail is
            // not a secret and goes to the preferences.
            if (preferences)
                preferences->setString(plainEmailKey, email.trimmed());
            co_return;
        }
        second = co_await storage->write(kSavedPassword, password);
    } else {
        first = co_await storage->remove(kSavedEmail);
        if (!self)
            co_return;
        second = co_await storage->remove(kSavedPassword);
        if (preferences)
            preferences->remove(plainEmailKey);
    }
    for (const SecureStorageResult &result : {first, second})
        if (result.status == SecureStorageResult::Status::Error)
            qCWarning(lcAuth).noquote() << "Failed to save or clear credentials:" << result.error;
}

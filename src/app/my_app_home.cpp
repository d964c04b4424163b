#include "app/my_app_home.h"

#include "app/app_shell.h"
#include "app/window_context.h"
#include "core/utils/log_categories.h"
#include "features/auth/auth_service.h"
#include "features/auth/login_popup_overlay.h"
#include "features/settings/settings_screen.h"
#include "features/book_library/presentation/book_manage_screen.h"
#include "features/book_library/presentation/handle_open_book.h"
#include "features/book_library/presentation/widgets/auto_cloud_sync_dialog.h"
#include "features/book_library/presentation/widgets/drop_zone.h"
#include "features/book_library/services/book_service.h"
#include "features/reader/presentation/screens/standalone_book_viewer.h"
#include "l10n/app_localizations.h"
#include "platform/method_channel.h"
#include "services/ai_config_manager.h"
#include "services/general_settings_manager.h"
#include "shared/widgets/copyable_snack_bar.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QShortcut>
#include <QToolButton>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <qcoro/qcorosignal.h>

#include <exception>

namespace {

// A head over shoulders: the account glyph, drawn because the desktop's
// fonts need not have one.
QIcon accountIcon(const QColor &color)
{
    QPixmap pixmap(48, 48);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QRectF(15, 6, 18, 18));
    QPainterPath shoulders;
    shoulders.moveTo(6, 44);
    shoulders.cubicTo(6, 30, 42, 30, 42, 44);
    shoulders.closeSubpath();
    painter.drawPath(shoulders);
    return QIcon(pixmap);
}

} // namespace

MyAppHome::MyAppHome(WindowContext &context, std::optional<QString> initialFilePath, QWidget *parent)
    : QWidget(parent)
    , _context(context)
    , _initialFilePath(std::move(initialFilePath))
    , _library(new BookManageScreen(context, this))
{
    setObjectName(QStringLiteral("MyAppHome"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The bar over the library: its settings button (the desktop's
    // Ctrl+, does the same).
    auto *bar = new QHBoxLayout();
    bar->setContentsMargins(16, 8, 16, 0);
    bar->addStretch(1);
    _settingsButton = new QToolButton(this);
    _settingsButton->setObjectName(QStringLiteral("settingsButton"));
    _settingsButton->setAutoRaise(true);
    _settingsButton->setText(QStringLiteral("⚙"));
    QFont glyph = _settingsButton->font();
    glyph.setPixelSize(20);
    _settingsButton->setFont(glyph);
    _settingsButton->setFixedSize(40, 40);
    bar->addWidget(_settingsButton);
    bar->addSpacing(8);
    _profileButton = new QToolButton(this);
    _profileButton->setObjectName(QStringLiteral("profileButton"));
    _profileButton->setAutoRaise(true);
    _profileButton->setFixedSize(40, 40);
    bar->addWidget(_profileButton);
    layout->addLayout(bar);
    connect(_profileButton, &QToolButton::clicked, this, [this] { handleProfileClick(); });
    // Books dropped anywhere on the window go to the library's import.
    QPointer<BookManageScreen> library(_library);
    _dropZone = new DropZone(_library, [library](const QStringList &paths) {
        if (library)
            library->importDroppedPaths(paths);
    });
    layout->addWidget(_dropZone, 1);
    connect(_settingsButton, &QToolButton::clicked, this, [this] { openSettings(); });
    auto *shortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+,")), this);
    shortcut->setObjectName(QStringLiteral("settingsShortcut"));
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, [this] { openSettings(); });

    if (AuthService *auth = context.authService()) {
        _loginPopup = new LoginPopupOverlay(
            auth, [&context] { return context.makeLoginCredentialStorage(); }, &context.preferences(), this);
        // The library screen follows the account (its user switch).
        connect(auth, &AuthService::changed, this, &MyAppHome::_updateProfileButton);
    }
    _retranslate();

    if (MethodChannel *channel = context.channels().fileOpen) {
        QPointer<MyAppHome> self(this);
        channel->setMethodCallHandler([self](MethodCall call) -> QCoro::Task<MethodResult> {
            if (self && call.method == QStringLiteral("openFile") && call.arguments.typeId() == QMetaType::QString)
                self->_openDirectFile(call.arguments.toString());
            co_return MethodResult::success();
        });
    }
    _checkInitialFile();
}

void MyAppHome::_retranslate()
{
    const AppLocalizations *texts = AppLocalizations::of(this);
    _settingsButton->setToolTip(texts ? texts->settings() : QStringLiteral("Settings"));
    _updateProfileButton();
}

void MyAppHome::_updateProfileButton()
{
    AuthService *auth = _context.authService();
    const bool known = auth && auth->isInitialized() && auth->isSignedIn() && auth->email()
                       && !auth->email()->isEmpty();
    QFont font = _profileButton->font();
    if (known) {
        // The user's initial; the profile dialog itself belongs to the
        // library's top bar.
        font.setPixelSize(14);
        font.setBold(true);
        _profileButton->setIcon(QIcon());
        _profileButton->setText(auth->email()->left(1).toUpper());
        _profileButton->setToolTip(*auth->email());
    } else {
        font.setPixelSize(20);
        font.setBold(false);
        const AppLocalizations *texts = AppLocalizations::of(this);
        _profileButton->setText(QString());
        _profileButton->setIcon(accountIcon(_profileButton->palette().color(QPalette::ButtonText)));
        _profileButton->setIconSize(QSize(24, 24));
        _profileButton->setToolTip(texts ? texts->profile() : QStringLiteral("Profile"));
    }
    _profileButton->setFont(font);
    _profileButton->setEnabled(!known);
}

QCoro::Task<> MyAppHome::handleProfileClick()
{
    QPointer<MyAppHome> self(this);
    AuthService *auth = _context.authService();
    if (!auth)
        co_return;
    if (!auth->isInitialized()) {
        const AppLocalizations *texts = AppLocalizations::of(this);
        QPointer<QDialog> waiting = new QDialog(window());
        waiting->setObjectName(QStringLiteral("connectingDialog"));
        waiting->setAttribute(Qt::WA_DeleteOnClose);
        waiting->setModal(true);
        waiting->setWindowFlag(Qt::WindowCloseButtonHint, false);
        auto *column = new QVBoxLayout(waiting);
        column->setContentsMargins(32, 24, 32, 24);
        auto *busy = new QProgressBar(waiting);
        busy->setRange(0, 0);
        busy->setTextVisible(false);
        column->addWidget(busy);
        column->addSpacing(16);
        auto *text = new QLabel(texts ? texts->connectingToAccountService()
                                      : QStringLiteral("Connecting to account service..."),
                                waiting);
        QFont medium = text->font();
        medium.setWeight(QFont::Medium);
        text->setFont(medium);
        column->addWidget(text);
        waiting->show();
        QString failure;
        try {
            co_await auth->init();
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
        if (waiting)
            waiting->close();
        if (!self)
            co_return;
        if (!failure.isNull()) {
            const AppLocalizations *now = AppLocalizations::of(this);
            CopyableSnackBar::show(this, now ? now->failedToConnectAuth(failure)
                                             : QStringLiteral("Failed to connect to authentication service: ") + failure);
            co_return;
        }
    }
    if (!auth->isSignedIn())
        auth->setShowLoginPopup(true);
}

void MyAppHome::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::LanguageChange)
        _retranslate();
}

QCoro::Task<> MyAppHome::openSettings(int initialTabIndex)
{
    if (_settingsOpen)
        co_return;
    QPointer<MyAppHome> self(this);
    _settingsOpen = true;
    const SettingsDependencies deps = _context.settingsDependencies();
    co_await SettingsScreen::show(this, deps, initialTabIndex);
    if (self)
        _settingsOpen = false;
}

MyAppHome::~MyAppHome()
{
    if (MethodChannel *channel = _context.channels().fileOpen)
        channel->setMethodCallHandler({});
}

QCoro::Task<> MyAppHome::_checkInitialFile()
{
    QPointer<MyAppHome> self(this);
    QVariantList files;
    bool answered = false;
    if (MethodChannel *channel = _context.channels().fileOpen) {
        const QString method = QStringLiteral("getInitialFiles");
        const QVariant none;
        const MethodResult result = co_await channel->invokeMethod(method, none);
        if (!self)
            co_return;
        if (result.isSuccess() && result.value.canConvert<QVariantList>()) {
            files = result.value.toList();
            answered = !files.isEmpty();
        }
    }
    if (answered) {
        for (const QVariant &file : files) {
            if (file.typeId() != QMetaType::QString)
                continue;
            _openQueue.append(file.toString());
            _drainOpenQueue();
            if (!self)
                co_return;
        }
        co_return;
    }
    if (_initialFilePath)
        _openDirectFile(*_initialFilePath);
}

void MyAppHome::_openDirectFile(const QString &path)
{
    _openQueue.append(path);
    _drainOpenQueue();
}

QCoro::Task<> MyAppHome::_drainOpenQueue()
{
    if (_draining)
        co_return;
    QPointer<MyAppHome> self(this);
    _draining = true;
    QString failure;
    try {
        while (self && !_openQueue.isEmpty()) {
            const QString path = _openQueue.takeFirst();
            emit importStarted(path);
            co_await _importAndOpen(path);
            if (!self)
                co_return;
            emit importFinished(path);
        }
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    _draining = false;
    if (!failure.isNull())
        qCWarning(lcApp).noquote() << QStringLiteral("Failed to open a file: ") + failure;
}

QCoro::Task<> MyAppHome::_importAndOpen(const QString &path)
{
    QPointer<MyAppHome> self(this);
    BookService *books = _context.bookService();
    QString failure;
    std::optional<QString> fallbackPath;
    try {
        const std::pair<std::optional<Book>, bool> result = co_await books->importOrReuseFromPath(path);
        if (!self)
            co_return;
        const std::optional<Book> &book = result.first;
        const bool importedNow = result.second;
        if (!book) {
            const QString name = path.section(QLatin1Char('/'), -1);
            CopyableSnackBar::show(this, QStringLiteral("Could not open ") + name, std::nullopt, false);
            co_return;
        }
        fallbackPath = book->filePath;
        if (importedNow) {
            co_await _maybeAutoCloudSync(*book);
            if (!self)
                co_return;
        }
        const Book opened = *book;
        co_await handleOpenBook(this, opened, *_context.authService(), *books);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (failure.isNull() || !self)
        co_return;
    qCWarning(lcApp).noquote() << QStringLiteral("Failed to open imported book: ") + failure;
    if (AppShell *shell = AppShell::of(this))
        shell->push(new StandaloneBookViewer(_context, fallbackPath.value_or(path), false));
}

QCoro::Task<bool> MyAppHome::_askAutoCloudSync()
{
    co_return co_await AutoCloudSyncDialog::ask(this);
}

QCoro::Task<> MyAppHome::_maybeAutoCloudSync(const Book &book)
{
    QPointer<MyAppHome> self(this);
    AuthService *auth = _context.authService();
    if (!auth || !auth->isSignedIn())
        co_return;
    GeneralSettingsManager &settings = _context.generalSettingsManager();
    if (!settings.isAskedAutoCloudSync()) {
        const bool answer = co_await _askAutoCloudSync();
        if (!self)
            co_return;
        co_await settings.setIsAskedAutoCloudSync(true);
        if (answer)
            co_await settings.setAutoCloudSync(true, false);
        co_await _context.aiConfigManager().triggerSettingsSync();
        if (!self)
            co_return;
    }
    if (!settings.autoCloudSync() || !auth->isSignedIn())
        co_return;
    const std::optional<QString> token = co_await auth->getIdToken();
    if (!self || !token)
        co_return;
    QString failure;
    try {
        const QString value = *token;
        co_await _context.bookService()->syncBookToCloud(book, value);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!failure.isNull())
        qCWarning(lcApp).noquote() << QStringLiteral("Auto sync failed for book ") + book.title + QStringLiteral(": ")
                + failure;
}

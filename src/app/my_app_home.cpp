/*
 * Shows the library inside a drop zone and turns file paths handed to the program into open books.
 * Paths enter one queue from the answer to "getInitialFiles", from later "openFile" calls, or from
 * the start argument. A single running drain takes them out in order, imports or reuses the book,
 * may ask about cloud sync, and passes the book to the reader. The widget can be deleted while a
 * coroutine waits, so the longer coroutines keep a QPointer to it and give up when it has become
 * null.
 */
#include "app/my_app_home.h"

#include "app/app_shell.h"
#include "app/window_context.h"
#include "core/utils/log_categories.h"
#include "features/auth/auth_service.h"
#include "features/auth/login_popup_overlay.h"
#include "features/settings/settings_screen.h"
#include "features/book_library/presentation/book_manage_screen.h"
#include "features/book_library/presentation/handle_open_book.h"
#include "features/book_library/presentation/widgets/book_manage_top_bar.h"
#include "features/book_library/presentation/widgets/auto_cloud_sync_dialog.h"
#include "features/book_library/presentation/widgets/drop_zone.h"
#include "features/books/book_service.h"
#include "features/reader/presentation/screens/standalone_book_viewer.h"
#include "l10n/app_localizations.h"
#include "platform/method_channel.h"
#include "services/ai_config_manager.h"
#include "services/general_settings_manager.h"
#include "shared/widgets/copyable_snack_bar.h"
#include "shared/widgets/restore_failure_notice.h"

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
#include <QRegularExpression>
#include <QPushButton>
#include <QVBoxLayout>

#include <qcoro/qcorosignal.h>

#include <exception>
#include <functional>
#include <memory>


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

    // Books dropped anywhere on the window go to the library's import.
    QPointer<BookManageScreen> library(_library);
    // The callback holds a QPointer rather than the raw member, so a drop reported after the
    // library screen is gone does nothing.
    _dropZone = new DropZone(_library, [library](const QStringList &paths) {
        if (library)
            library->importDroppedPaths(paths);
    });
    layout->addWidget(_dropZone, 1);
    // The library top bar's settings button; the desktop's Ctrl+, does the same.
    connect(_library, &BookManageScreen::settingsRequested, this, [this] { openSettings(); });
    auto *shortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+,")), this);
    shortcut->setObjectName(QStringLiteral("settingsShortcut"));
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, [this] { openSettings(); });

    // Without an auth service the pop-up stays null, and loginPopup() returns that null. The
    // storage factory captures the context by reference, so the context has to outlive the pop-up.
    if (AuthService *auth = context.authService()) {
        _loginPopup = new LoginPopupOverlay(
            auth, [&context] { return context.makeLoginCredentialStorage(); }, &context.preferences(), this);
    }

    if (MethodChannel *channel = context.channels().fileOpen) {
        QPointer<MyAppHome> self(this);
        channel->setMethodCallHandler([self](MethodCall call) -> QCoro::Task<MethodResult> {
            // Another method, or an argument that is not a string, is ignored and still answered
            // with success. The answer does not wait for the import: _openDirectFile returns once
            // the drain first suspends.
            if (self && call.method == QStringLiteral("openFile") && call.arguments.typeId() == QMetaType::QString)
                self->_openDirectFile(call.arguments.toString());
            co_return MethodResult::success();
        });
    }
    // Comes last because the coroutine starts running inside this constructor; the "openFile"
    // handler is then already in place for files that arrive while the initial list is awaited.
    _checkInitialFile();
}

QToolButton *MyAppHome::settingsButton() const
{
    return _library->topBar()->settingsButton();
}

QToolButton *MyAppHome::profileButton() const
{
    return _library->topBar()->profileButton();
}

QCoro::Task<> MyAppHome::handleProfileClick()
{
    co_await _library->topBar()->_handleProfileClick();
}

// A call made while the screen is open returns at once and leaves the shown tab as it is.
QCoro::Task<> MyAppHome::openSettings(int initialTabIndex)
{
    if (_settingsOpen)
        co_return;
    QPointer<MyAppHome> self(this);
    _settingsOpen = true;
    // A named local lives in the coroutine frame, so the dependencies stay valid for as long as
    // the settings screen is awaited.
    const SettingsDependencies deps = _context.settingsDependencies();
    co_await SettingsScreen::show(this, deps, initialTabIndex);
    if (self)
        _settingsOpen = false;
}

// The handler is taken off the channel through the context, so the context must still be alive
// here. WindowContext's destructor deletes its root widget before its members go, which keeps that
// order.
MyAppHome::~MyAppHome()
{
    if (MethodChannel *channel = _context.channels().fileOpen)
        channel->setMethodCallHandler({});
}

// A non-empty list from the channel wins over the start argument. An answer of ["a.epub", 3]
// queues "a.epub", skips the 3 and leaves the start path unopened; a missing channel, a failed
// call or an empty list falls back to the start path.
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
            // The first call starts the drain. If that is still waiting on an import, the calls
            // for the following paths return at once and the running loop picks those paths up.
            // The drain runs in part before it returns here, so the window is checked again
            // afterwards.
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

// The one consumer of the queue. _draining ensures that two imports do not overlap, however many
// callers append paths and call this.
QCoro::Task<> MyAppHome::_drainOpenQueue()
{
    if (_draining)
        co_return;
    QPointer<MyAppHome> self(this);
    _draining = true;
    QString failure;
    try {
        while (self && !_openQueue.isEmpty()) {
            // The path leaves the queue before its import begins, so openQueue() lists the waiting
            // files without the one in progress.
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
    // Clearing the flag lets the next arrival start a new drain; left set, later paths would be
    // queued and not opened.
    _draining = false;
    if (!failure.isNull())
        qCWarning(lcApp).noquote() << QStringLiteral("Failed to open a file: ") + failure;
}

// The path is a reference to the drain's local variable, which stays alive because the drain is
// suspended on this call. An import that yields no book ends with a message, while an exception
// leads to the standalone viewer at the bottom.
QCoro::Task<> MyAppHome::_importAndOpen(const QString &path)
{
    QPointer<MyAppHome> self(this);
    BookService *books = _context.bookService();
    QString failure;
    std::optional<QString> fallbackPath;
    // Told by the reader that opens on top of this window, where the user
    // looks; here only when no reader window opens.
    const auto restoredNotice = std::make_shared<QString>();
    try {
        // A named function: GCC 12 mis-handles temporaries passed into a coroutine call.
        const auto reason = std::make_shared<QString>();
        const std::function<void(const QString &)> onFailure = [reason](const QString &why) { *reason = why; };
        QPointer<MyAppHome> home(this);
        const std::function<void(const Book &, RestoredCopy)> onRestored =
            [home, restoredNotice](const Book &restored, RestoredCopy how) {
                if (!home)
                    return;
                const AppLocalizations &l10n = AppLocalizations::ofOrEnglish(home);
                *restoredNotice = how == RestoredCopy::wasMissing ? l10n.libraryCopyRestoredMissing(restored.title)
                                                                  : l10n.libraryCopyRestored(restored.title);
            };
        // Shared ownership, as for the reason and the notice, keeps the target alive for a
        // callback that is still held after this coroutine has ended.
        const auto told = std::make_shared<bool>(false);
        const std::function<void(const Book &, const std::exception &)> onRestoreFailed =
            [home, told](const Book &damaged, const std::exception &error) {
                *told = true;
                if (home)
                    RestoreFailureNotice::show(home, damaged.title, error);
            };
        const std::pair<std::optional<Book>, bool> result =
            co_await books->importOrReuseFromPath(path, onFailure, onRestored, onRestoreFailed);
        if (!self)
            co_return;
        const std::optional<Book> &book = result.first;
        const bool importedNow = result.second;
        // RestoreFailureNotice has already told the user why there is no book, so a second message
        // is left out.
        if (!book && *told)
            co_return;
        if (!book) {
            // The part after the last slash: "/books/a.epub" gives "a.epub".
            const QString name = path.section(QLatin1Char('/'), -1);
            // A reason in the reader's words is said as it is; an error's
            // own line ("Exception: ...") goes behind Details.
            static const QRegularExpression technical(QStringLiteral("^[A-Za-z]*(Exception|Error): "));
            // "FormatException: bad zip" matches and goes behind the details; "The file is empty"
            // does not match and is appended to the plain message.
            if (reason->contains(technical)) {
                CopyableSnackBar::showFailure(this, AppLocalizations::ofOrEnglish(this).openFailedFile(name), *reason);
                co_return;
            }
            QString message = QStringLiteral("Could not open ") + name;
            if (!reason->isEmpty())
                message += QStringLiteral(": ") + *reason;
            CopyableSnackBar::show(this, message, std::nullopt, false);
            co_return;
        }
        // Kept outside the try block: when a later step throws, the viewer opens the library's
        // file, and when the import itself threw, it opens the path that was given.
        fallbackPath = book->filePath;
        if (importedNow) {
            co_await _maybeAutoCloudSync(*book);
            if (!self)
                co_return;
        }
        const Book opened = *book;
        co_await handleOpenBook(this, opened, *_context.authService(), *books, *restoredNotice);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (failure.isNull() || !self)
        co_return;
    qCWarning(lcApp).noquote() << QStringLiteral("Failed to open imported book: ") + failure;
    if (!restoredNotice->isEmpty())
        CopyableSnackBar::show(this, *restoredNotice);
    // Without a shell around this widget there is nowhere to push the viewer, and the log line
    // above remains the record of the failure.
    if (AppShell *shell = AppShell::of(this))
        shell->push(new StandaloneBookViewer(_context, fallbackPath.value_or(path), false));
}

QCoro::Task<bool> MyAppHome::_askAutoCloudSync()
{
    co_return co_await AutoCloudSyncDialog::ask(this);
}

// Runs for newly imported books, not reused ones. After the question the setting is read back, so
// a fresh answer and one given long ago take the same path below.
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
        // The asked mark is stored for a "no" as well, so a refusal is not followed by the same
        // question at the next import.
        co_await settings.setIsAskedAutoCloudSync(true);
        if (answer)
            co_await settings.setAutoCloudSync(true, false);
        co_await _context.aiConfigManager().triggerSettingsSync();
        if (!self)
            co_return;
    }
    // The sign-in is tested again because the user may have signed out while the dialog or the
    // settings sync was awaited.
    if (!settings.autoCloudSync() || !auth->isSignedIn())
        co_return;
    const std::optional<QString> token = co_await auth->getIdToken();
    if (!self || !token)
        co_return;
    QString failure;
    // An upload failure stops here and is logged. If it left this method, the caller would take it
    // for a failure to open the book and show the standalone viewer instead of the reader.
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

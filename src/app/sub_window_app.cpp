#include "app/sub_window_app.h"

#include "app/startup_error_page.h"
#include "app/window_context.h"
#include "core/database/app_database.h"
#include "core/utils/log_categories.h"
#include "features/auth/auth_service.h"
#include "features/auth/login_popup_overlay.h"
#include "language/speech/tts_manager.h"
#include "features/reader/presentation/screens/reader_screen_factory.h"
#include "features/reader/presentation/screens/standalone_book_viewer.h"
#include "features/settings/settings_screen.h"
#include "platform/method_channel.h"
#include "platform/platform_folders.h"

#include "shared/widgets/copyable_snack_bar.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QKeySequence>
#include <QShortcut>
#include <QPointer>

SubWindowApp::SubWindowApp(WindowContext &context, QVariantMap arguments, QWidget *parent)
    : AppShell(context, titleFor(arguments), parent)
    , _arguments(std::move(arguments))
{
    setObjectName(QStringLiteral("SubWindowApp"));
    if (MethodChannel *channel = context.channels().windowControl) {
        TtsManager *tts = &context.ttsManager();
        channel->setMethodCallHandler([tts](MethodCall call) -> QCoro::Task<MethodResult> {
            if (call.method == QStringLiteral("windowWillClose")) {
                tts->prepareWindowClose();
                co_await tts->stop();
            }
            co_return MethodResult::success();
        });
    }
    // The process is going away: nothing may go on speaking.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [tts = &context.ttsManager()] { tts->stop(); });

    QWidget *home = nullptr;
    try {
        home = _buildHome();
    } catch (const std::exception &e) {
        const QString message = QString::fromUtf8(e.what());
        qCWarning(lcApp).noquote() << QStringLiteral("Failed to open the reader window: ") + message;
        home = new StartupErrorPage(message);
    }
    setHome(home);
    // What the opening did to the library (a damaged copy restored) is
    // said here, in the window the user is looking at.
    // Queued: the bar belongs to the window, which this root joins only
    // once it is built.
    const QVariant notice = _arguments.value(QStringLiteral("notice"));
    if (notice.typeId() == QMetaType::QString && !notice.toString().isEmpty()) {
        QPointer<QWidget> shown(home);
        QMetaObject::invokeMethod(
            this, [shown, text = notice.toString()] { CopyableSnackBar::show(shown, text); }, Qt::QueuedConnection);
    }

    // The screens of a reader window ask for sign-in (translation, AI) as
    // the main window's do.
    if (AuthService *auth = context.authService()) {
        _loginPopup = new LoginPopupOverlay(
            auth, [&context] { return context.makeLoginCredentialStorage(); }, &context.preferences(), this);
    }

    auto *shortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+,")), this);
    shortcut->setObjectName(QStringLiteral("settingsShortcut"));
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, [this] { openSettings(); });
}

QCoro::Task<> SubWindowApp::openSettings(int initialTabIndex)
{
    if (_settingsOpen)
        co_return;
    QPointer<SubWindowApp> self(this);
    _settingsOpen = true;
    const SettingsDependencies deps = context().settingsDependencies();
    co_await SettingsScreen::show(this, deps, initialTabIndex);
    if (self)
        _settingsOpen = false;
}

SubWindowApp::~SubWindowApp()
{
    if (MethodChannel *channel = context().channels().windowControl)
        channel->setMethodCallHandler({});
    context().ttsManager().stop();
}

QString SubWindowApp::titleFor(const QVariantMap &arguments)
{
    const QVariant title = arguments.value(QStringLiteral("title"));
    return title.typeId() == QMetaType::QString ? title.toString() : QStringLiteral("Reader");
}

QString SubWindowApp::_requiredString(const char *key) const
{
    const QVariant value = _arguments.value(QString::fromLatin1(key));
    if (value.typeId() != QMetaType::QString)
        throw std::invalid_argument(
            QStringLiteral("The reader window arguments lack \"%1\"").arg(QString::fromLatin1(key)).toStdString());
    return value.toString();
}

QWidget *SubWindowApp::_buildHome()
{
    if (_arguments.value(QStringLiteral("type")).toString() == QStringLiteral("file_loader"))
        return new StandaloneBookViewer(context(), _requiredString("filePath"), true);
    const QString bookUuid = _requiredString("bookUuid");
    // The opener's path of a library book may name its own documents folder
    // (another process, a tool's temporary data home): the book lives under
    // this window's books folder, as the start-up re-rooted the rows.
    // A path that names an existing file stays as it is.
    const QString given = _requiredString("filePath");
    const QString filePath = QFileInfo(given).isFile()
        ? given
        : AppDatabase::rerootPath(given, PlatformFolders::documentsFolder()).value_or(QString());
    const QString format = _requiredString("format");
    return createReaderScreen(context(), filePath, bookUuid, format, true);
}

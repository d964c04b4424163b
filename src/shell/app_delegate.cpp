/*
 * Builds the program's windows and connects each to a context, and routes files to open to the
 * main window's app side. start() and startStandaloneReader() are the two ways in, while reader
 * windows come from the factory given to the registry. Contexts use the registry and the speech
 * engine owned here, so the windows must go before those members do. A file waits in _pendingFiles
 * until the app side has asked for its initial files, and is sent directly after that.
 */
#include "shell/app_delegate.h"

#include "platform/speech/espeak_engine.h"
#include "platform/speech/pc_audio_output.h"

#include "app/window_context.h"
#include "core/utils/log_categories.h"
#include "platform/preferences_store.h"
#include "shell/main_host_window.h"
#include "shell/sub_host_window.h"

#include <QGuiApplication>
#include <QScreen>

AppDelegate::AppDelegate(QObject *parent)
    : QObject(parent)
    , _preferences(std::make_unique<PreferencesStore>())
{
    _registry.setWindowFactory([this](WindowId id, const QString &arguments) {
        return _createReaderWindow(id, arguments);
    });
}

EspeakEngine &AppDelegate::_speechEngine()
{
    // Made on first use and then shared: each context receives a reference to this one engine,
    // which therefore has to outlive them all.
    if (!_speech)
        _speech = std::make_unique<EspeakEngine>(std::make_unique<PcAudioOutput>());
    return *_speech;
}

AppDelegate::~AppDelegate()
{
    // Reader windows have no parent: close their contexts (and database
    // connections) before the process ends.
    for (const WindowEntry &entry : _registry.windows()) {
        // The main window is left for last. Deleting in the destructor's body matters, since the
        // members that windows and contexts refer to are still alive here.
        if (QWidget *window = _registry.window(entry.id); window && window != _mainWindow)
            delete window;
    }
    delete _mainWindow.data();
}

void AppDelegate::start()
{
    // A new main window has a new app side, which asks for its files first.
    _isAppSideReady = false;
    _hasStarted = true;
    auto *window = new MainHostWindow(*_preferences);
    // Closing destroys the window, which clears _mainWindow and the file channel pointer. Other
    // methods read that null as "no main window" and call start() again.
    window->setAttribute(Qt::WA_DeleteOnClose);
    _mainWindow = window;
    window->placeOnScreen();
    _registry.registerMainWindow(window);
    // The handler has to be in place before context->main() runs, or an early "getInitialFiles"
    // from the app side would find nobody to answer it.
    window->fileOpenChannel()->setMethodCallHandler([this](MethodCall call) { return handleFileOpenCall(call); });
    setFileOpenChannel(window->fileOpenChannel());

    auto *context = new WindowContext({}, &_registry, window,
                                      WindowChannels{window->appFileOpenChannel(), window->appWindowControlChannel(),
                                                     window->appVisionOcrChannel()},
                                      window);
    window->setContext(context);
    _mainContext = context;
    window->show();
    window->raise();
    window->activateWindow();
    context->useSpeechEngine(_speechEngine());
    context->main();
}

void AppDelegate::startStandaloneReader(const QString &argumentJson)
{
    auto *window = new SubHostWindow();
    // Closing only hides this window. _mainWindow and _hasStarted stay unset in this mode, so
    // deliverOpenedFile() does not create a library window.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    _registry.registerMainWindow(window, argumentJson);
    std::optional<QRect> available;
    if (QScreen *screen = QGuiApplication::primaryScreen())
        available = screen->availableGeometry();
    // The 1024 x 720 frame is used only when there is no screen or its available area is empty.
    window->setGeometry(MainHostWindow::mainWindowFrame(available, QRect(0, 0, 1024, 720)));
    auto *context = new WindowContext({QStringLiteral("standalone_reader"), argumentJson}, &_registry, window,
                                      WindowChannels{nullptr, window->appWindowControlChannel(), window->appVisionOcrChannel()}, window);
    window->setContext(context);
    window->show();
    context->useSpeechEngine(_speechEngine());
    context->main();
}

QWidget *AppDelegate::_createReaderWindow(WindowId id, const QString &arguments)
{
    auto *window = new SubHostWindow();
    if (_mainWindow) {
        const bool fullScreen = _mainWindow->isFullScreen();
        window->setGeometry(SubHostWindow::frameFor(_mainWindow->geometry(), fullScreen));
    }
    auto *context = new WindowContext({QStringLiteral("multi_window"), QString::number(id), arguments}, &_registry,
                                      window, WindowChannels{nullptr, window->appWindowControlChannel(), window->appVisionOcrChannel()}, window);
    window->setContext(context);
    context->useSpeechEngine(_speechEngine());
    // The context starts once the registry knows the window (it asks for its id).
    QPointer<WindowContext> started(context);
    // Queued, so that it runs after this factory has returned the window to the registry. The
    // window may be deleted before then, taking its context along, hence the QPointer.
    QMetaObject::invokeMethod(
        this, [started] {
            if (started)
                started->main();
        },
        Qt::QueuedConnection);
    emit readerWindowCreated(id, window);
    return window;
}

void AppDelegate::setFileOpenChannel(MethodChannel *channel)
{
    _fileOpenChannel = channel;
}

void AppDelegate::deliverOpenedFile(const QString &path)
{
    // On Linux the main window may have been closed while reader windows
    // stayed open; a file to open brings it back.
    if (!_mainWindow && _hasStarted)
        start();
    if (_isAppSideReady && _fileOpenChannel) {
        // The lambda captures nothing on purpose: its parameters are copied into the coroutine
        // frame, whereas captures would die with the temporary lambda at the first suspension. The
        // call is not awaited, so delivery does not block the caller.
        [](QPointer<MethodChannel> channel, QString path) -> QCoro::Task<> {
            const QString method = QStringLiteral("openFile");
            const QVariant argument(path);
            if (channel)
                co_await channel->invokeMethod(method, argument);
        }(_fileOpenChannel, path);
        return;
    }
    _pendingFiles.append(path);
}

QCoro::Task<MethodResult> AppDelegate::handleFileOpenCall(MethodCall call)
{
    if (call.method != QStringLiteral("getInitialFiles"))
        co_return MethodResult::notImplemented();
    QVariantList files;
    for (const QString &path : std::as_const(_pendingFiles))
        files.append(path);
    // Nothing suspends between copying the list, clearing it and setting the flag, so no path is
    // lost or delivered twice. With two files waiting, the answer holds both, and a third arriving
    // later goes out as "openFile".
    _pendingFiles.clear();
    _isAppSideReady = true;
    co_return MethodResult::success(QVariant(files));
}

void AppDelegate::applicationShouldHandleReopen()
{
    if (!_mainWindow) {
        // The main window was closed while reader windows stayed: make it again.
        start();
        return;
    }
    // show() alone would leave a minimized window minimized.
    if (_mainWindow->isMinimized())
        _mainWindow->showNormal();
    else
        _mainWindow->show();
    _mainWindow->raise();
    _mainWindow->activateWindow();
}

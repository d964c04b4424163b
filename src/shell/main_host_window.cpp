/*
 * Sets up the main window's frame and its three channel pairs. Each pair has a host end and an app
 * end with the same name, linked in the constructor; the window control and OCR handlers are
 * attached there, while the file-open handler comes from the window's creator. The frame makes a
 * round trip through the preferences: closeEvent() saves it and placeOnScreen() restores it.
 */
#include "shell/main_host_window.h"

#include "app/window_context.h"
#include "platform/method_channel.h"
#include "platform/preferences_store.h"
#include "shell/tesseract_recognizer.h"
#include "shell/vision_ocr_channel.h"
#include "shell/window_control_handlers.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

const QString MainHostWindow::frameAutosaveName = QStringLiteral("MainWindow");

QRect MainHostWindow::mainWindowFrame(const std::optional<QRect> &availableArea, const QRect &currentFrame)
{
    if (!availableArea || availableArea->isEmpty())
        return currentFrame;
    const QRect &v = *availableArea;
    auto axis = [](int available, int minimum, int maximum) {
        // An available width of 1920 gives 1536, 2560 gives 2048 and is capped at 1600, and 800
        // gives 800, because the minimum of 960 is itself limited to what is available.
        const int wanted = std::max(int(available * 0.8), std::min(available, minimum));
        return std::min(maximum, wanted);
    };
    const int width = axis(v.width(), 960, 1600);
    const int height = axis(v.height(), 640, 1000);
    // The area's own origin is added, as it need not start at 0,0 when a panel takes up an edge.
    return QRect(v.x() + (v.width() - width) / 2, v.y() + (v.height() - height) / 2, width, height);
}

MainHostWindow::MainHostWindow(PreferencesStore &preferences, QWidget *parent)
    : QMainWindow(parent)
    , _preferences(preferences)
    , _fileOpenHost(new MethodChannel(QStringLiteral("quorvel/file_open"), this))
    , _fileOpenApp(new MethodChannel(QStringLiteral("quorvel/file_open"), this))
    , _windowControlHost(new MethodChannel(QStringLiteral("quorvel/window_control"), this))
    , _windowControlApp(new MethodChannel(QStringLiteral("quorvel/window_control"), this))
    , _visionOcrHost(new MethodChannel(VisionOcrChannel::channelName, this))
    , _visionOcrApp(new MethodChannel(VisionOcrChannel::channelName, this))
{
    setWindowTitle(QStringLiteral("Quorvel Reader"));
    MethodChannel::link(*_fileOpenHost, *_fileOpenApp);
    MethodChannel::link(*_windowControlHost, *_windowControlApp);
    _windowControlHost->setMethodCallHandler(WindowControlHandlers::mainWindowHandler(QPointer<QWidget>(this)));
    MethodChannel::link(*_visionOcrHost, *_visionOcrApp);
    VisionOcrChannel::registerHandler(*_visionOcrHost, TesseractRecognizer::shared());
}

MainHostWindow::~MainHostWindow()
{
    // Must happen in this body: the channels are child objects and are only deleted later, by the
    // base class destructor.
    delete _context.data();
}

void MainHostWindow::placeOnScreen()
{
    std::optional<QRect> available;
    if (QScreen *screen = QGuiApplication::primaryScreen())
        available = screen->availableGeometry();
    setGeometry(mainWindowFrame(available, geometry()));
    // Comes second so that it overrides the computed frame; when restoreGeometry() rejects the
    // stored data, the computed frame remains.
    if (const auto saved = _preferences.getString(frameAutosaveName))
        restoreGeometry(QByteArray::fromBase64(saved->toLatin1()));
}

void MainHostWindow::saveFrame()
{
    // saveGeometry() returns binary data, and Base64 makes it fit a string preference.
    _preferences.setString(frameAutosaveName, QString::fromLatin1(saveGeometry().toBase64()));
}

void MainHostWindow::closeEvent(QCloseEvent *event)
{
    saveFrame();
    QMainWindow::closeEvent(event);
}

/*
 * Builds a reader window around two linked channel pairs and steers its closing. A first close
 * event is refused while the delegate tells the app side; its closeNow signal then sets _closeNow
 * and calls close() again, which passes. The accepted event schedules the window's deletion.
 */
#include "shell/sub_host_window.h"

#include "platform/method_channel.h"
#include "shell/sub_window_close_delegate.h"
#include "shell/tesseract_recognizer.h"
#include "shell/vision_ocr_channel.h"
#include "shell/window_control_handlers.h"

#include <QCloseEvent>
#include <QTimer>

QRect SubHostWindow::frameFor(const QRect &mainFrame, bool mainIsFullScreen)
{
    if (mainIsFullScreen)
        return mainFrame;
    // A main frame at 0,0 of 1000x800 gives 40,40 and 920x720.
    return mainFrame.adjusted(inset, inset, -inset, -inset);
}

SubHostWindow::SubHostWindow(QWidget *parent)
    : QWidget(parent, Qt::Window)
    , _hostChannel(new MethodChannel(QStringLiteral("quorvel/window_control"), this))
    , _appChannel(new MethodChannel(QStringLiteral("quorvel/window_control"), this))
    , _visionOcrHost(new MethodChannel(VisionOcrChannel::channelName, this))
    , _visionOcrApp(new MethodChannel(VisionOcrChannel::channelName, this))
    , _delegate(new SubWindowCloseDelegate(_hostChannel, this))
{
    MethodChannel::link(*_hostChannel, *_appChannel);
    MethodChannel::link(*_visionOcrHost, *_visionOcrApp);
    VisionOcrChannel::registerHandler(*_visionOcrHost, TesseractRecognizer::shared());
    _hostChannel->setMethodCallHandler(WindowControlHandlers::readerWindowHandler(QPointer<QWidget>(this)));
    connect(_delegate, &SubWindowCloseDelegate::closeNow, this, [this] {
        _closeNow = true;
        close();
    });
}

SubHostWindow::~SubHostWindow()
{
    // The channels are children, destroyed only after this body, so they still exist here. A
    // context already gone reads as null.
    delete _context.data();
}

void SubHostWindow::closeEvent(QCloseEvent *event)
{
    if (!_closeNow && !_delegate->windowShouldClose(this)) {
        event->ignore();
        return;
    }
    // A second request during the wait gets here with _closeNow still false and deletes after 300
    // ms; after closeNow the delay is 0.
    event->accept();
    const bool told = _delegate->isClosing();
    _delegate->windowWillClose();
    // A window closed without the handshake gives its app side the same
    // moment to hear "windowWillClose" before the context goes.
    QTimer::singleShot(told && _closeNow ? 0 : SubWindowCloseDelegate::closeDelayMs, this, &QObject::deleteLater);
}

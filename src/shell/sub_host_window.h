#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>

class MethodChannel;
class SubWindowCloseDelegate;
#include "app/window_context.h"

// A reader window of the host: the top-level widget a reader window's
// context puts its root into. Its close requests go through the
// SubWindowCloseDelegate handshake; it deletes itself once closed.
class SubHostWindow : public QWidget
{
    Q_OBJECT
public:
    // The frame of a new reader window: the main window's frame when that is
    // full screen, else the main window's frame inset by 40 on every side.
    static QRect frameFor(const QRect &mainFrame, bool mainIsFullScreen);
    static constexpr int inset = 40;

    SubHostWindow(QWidget *parent = nullptr);
    // The context goes first: its app side holds the channel ends this
    // window owns and lets go of them as it goes.
    ~SubHostWindow() override;

    // The host's end of this window's "quorvel/window_control".
    MethodChannel *windowControlChannel() const { return _hostChannel; }
    // The app side's end, handed to the window's context.
    MethodChannel *appWindowControlChannel() const { return _appChannel; }
    // The two ends of this window's "quorvel/vision_ocr".
    MethodChannel *visionOcrChannel() const { return _visionOcrHost; }
    MethodChannel *appVisionOcrChannel() const { return _visionOcrApp; }
    SubWindowCloseDelegate *closeDelegate() const { return _delegate; }

    void setContext(WindowContext *context) { _context = context; }
    WindowContext *context() const { return _context; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    MethodChannel *_hostChannel;
    MethodChannel *_appChannel;
    MethodChannel *_visionOcrHost;
    MethodChannel *_visionOcrApp;
    SubWindowCloseDelegate *_delegate;
    QPointer<WindowContext> _context;
    bool _closeNow = false;
};

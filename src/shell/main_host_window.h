#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QRect>

#include <optional>

class MethodChannel;
class PreferencesStore;
class WindowContext;

// The host's main window. It is sized and centred on the screen's available
// area by mainWindowFrame(), then takes the frame remembered under
// "MainWindow" when there is one, and remembers its frame when it closes.
class MainHostWindow : public QMainWindow
{
    Q_OBJECT
public:
    static const QString frameAutosaveName; // "MainWindow"

    // 80 % of the available area per axis, at least 960 x 640 (or the whole
    // area when that is smaller) and at most 1600 x 1000, centred in the
    // area. Without a screen the current frame stays.
    static QRect mainWindowFrame(const std::optional<QRect> &availableArea, const QRect &currentFrame);

    explicit MainHostWindow(PreferencesStore &preferences, QWidget *parent = nullptr);
    // The context goes first: its app side holds the channel ends this
    // window owns and lets go of them as it goes.
    ~MainHostWindow() override;

    // Places the window (computed frame, then the remembered one).
    void placeOnScreen();

    MethodChannel *fileOpenChannel() const { return _fileOpenHost; }
    MethodChannel *appFileOpenChannel() const { return _fileOpenApp; }
    MethodChannel *windowControlChannel() const { return _windowControlHost; }
    MethodChannel *appWindowControlChannel() const { return _windowControlApp; }
    MethodChannel *visionOcrChannel() const { return _visionOcrHost; }
    MethodChannel *appVisionOcrChannel() const { return _visionOcrApp; }

    void saveFrame();

    void setContext(WindowContext *context) { _context = context; }
    WindowContext *context() const { return _context; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    PreferencesStore &_preferences;
    MethodChannel *_fileOpenHost;
    MethodChannel *_fileOpenApp;
    MethodChannel *_windowControlHost;
    MethodChannel *_windowControlApp;
    MethodChannel *_visionOcrHost;
    MethodChannel *_visionOcrApp;
    QPointer<WindowContext> _context;
};

#pragma once

#include "platform/method_channel.h"
#include "platform/window_registry.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <memory>

#include "shell/main_host_window.h"
class PreferencesStore;
class SubHostWindow;
#include "app/window_context.h"

// The host program: it owns the window registry, the main window and its
// context, makes a reader window (with its own context) whenever the app
// asks the registry for one, and brings files the operating system wants
// opened to the app side.
//
// File delivery: a path goes to the app side as "openFile" once the app side
// has asked for the initial files ("getInitialFiles") and the main window's
// channel exists; until then it waits in pendingFiles, whose paths are the
// answer to that first "getInitialFiles".
class EspeakEngine;

class AppDelegate : public QObject
{
    Q_OBJECT
public:
    explicit AppDelegate(QObject *parent = nullptr);
    ~AppDelegate() override;

    // Creates, places and shows the main window and starts its context.
    void start();
    // A window that runs one book without the library ("standalone_reader").
    void startStandaloneReader(const QString &argumentJson);

    void deliverOpenedFile(const QString &path);
    // The second launch without files: show the main window again.
    void applicationShouldHandleReopen();

    // The handler of the host's end of "quorvel/file_open".
    QCoro::Task<MethodResult> handleFileOpenCall(MethodCall call);
    void setFileOpenChannel(MethodChannel *channel);

    QStringList pendingFiles() const { return _pendingFiles; }
    bool isAppSideReady() const { return _isAppSideReady; }
    MethodChannel *fileOpenChannel() const { return _fileOpenChannel; }
    WindowRegistry &registry() { return _registry; }
    MainHostWindow *mainWindow() const { return _mainWindow; }
    WindowContext *mainContext() const { return _mainContext; }

signals:
    void readerWindowCreated(WindowId id, SubHostWindow *window);

private:
    QWidget *_createReaderWindow(WindowId id, const QString &arguments);

    // espeak-ng for every window, made with the first window.
    EspeakEngine &_speechEngine();

    WindowRegistry _registry;
    std::unique_ptr<EspeakEngine> _speech;
    std::unique_ptr<PreferencesStore> _preferences;
    QPointer<MainHostWindow> _mainWindow;
    QPointer<WindowContext> _mainContext;
    QStringList _pendingFiles;
    QPointer<MethodChannel> _fileOpenChannel;
    bool _isAppSideReady = false;
    bool _hasStarted = false;
};

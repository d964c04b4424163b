#pragma once

#include "native_bridge/native_token.h"

#include <QLibrary>
#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>
#include <vector>

class NativeBridgeApi;

// The window's entry point to the native analysis library "quorvel_native"
// (Japanese tokenisation, local embeddings).
//
// init() loads the library (installed in <prefix>/lib/quorvel/ beside the
// program, else from the build tree, or the path given to setLibraryPath),
// checks its interface hash against the one these bindings were built with
// and runs its initialiser (function 7). A library that is missing, cannot
// be loaded, is out of step or fails to start does not stop the window: init
// records why, isAvailable() stays false, and every call then fails at once
// with that text. Calls before init has finished fail at once with a state
// error; a second init fails with a state error.
class NativeBridge : public QObject
{
    Q_OBJECT
public:
    explicit NativeBridge(QObject *parent = nullptr);
    ~NativeBridge() override;

    // Where init() looks, in order; the first file that exists is loaded.
    static QStringList defaultLibraryPaths();
    // Loads exactly this file instead (tests, tools). Before init() only.
    void setLibraryPath(const QString &path) { _libraryPath = path; }

    QCoro::Task<> init();

    bool hasInitStarted() const { return _state != State::uninitialised; }
    bool isInitialized() const { return _state == State::initialised; }
    bool isAvailable() const { return _api != nullptr; }
    // Why the library is not available (empty when it is).
    QString loadError() const { return _loadError; }

    QCoro::Task<std::vector<NativeToken>> analyzeJapanese(QString text);
    QCoro::Task<> initDictionaries(QString dictionaryPath);
    QCoro::Task<std::vector<float>> embedTextLocal(QString modelPath, QString text, bool isQuery);
    QCoro::Task<std::vector<std::vector<float>>> embedTextsLocal(QString modelPath, QStringList texts, bool isQuery);

private:
    enum class State { uninitialised, initialising, initialised };

    // Loads, binds and checks the library; "" or why it cannot be used.
    QString _load();
    // The API of an initialised, available bridge; throws otherwise.
    NativeBridgeApi &_checkedApi() const;

    QString _libraryPath;
    QLibrary _library;
    State _state = State::uninitialised;
    QString _loadError;
    std::unique_ptr<NativeBridgeApi> _api;
};

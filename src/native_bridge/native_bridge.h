#pragma once

#include <QLibrary>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

// The bridge to the native analysis library "quorvel_native" (Japanese
// tokenisation, local embeddings). The library ships separately; a build
// without it still starts, and the features that need it report it missing.
class NativeBridge : public QObject
{
    Q_OBJECT
public:
    explicit NativeBridge(QObject *parent = nullptr);

    // Loads the library once; later calls return at once.
    QCoro::Task<> init();

    bool isInitialized() const { return _initialized; }
    bool isAvailable() const { return _library.isLoaded(); }
    // Why the library is not available (empty when it is).
    QString loadError() const { return _loadError; }

private:
    QLibrary _library;
    bool _initialized = false;
    QString _loadError;
};

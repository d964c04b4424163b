#include "native_bridge/native_bridge.h"

#include "core/utils/log_categories.h"

NativeBridge::NativeBridge(QObject *parent)
    : QObject(parent)
    , _library(QStringLiteral("quorvel_native"))
{
}

QCoro::Task<> NativeBridge::init()
{
    if (_initialized)
        co_return;
    _initialized = true;
    if (!_library.load()) {
        // Not fatal: tokenisation and local embeddings check isAvailable().
        _loadError = _library.errorString();
        qCInfo(lcAi) << "NativeBridge: quorvel_native not loaded:" << _loadError;
    }
    co_return;
}

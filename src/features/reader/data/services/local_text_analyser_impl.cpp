#include "features/reader/data/services/local_text_analyser_impl.h"

#include "native_bridge/native_bridge.h"

LocalTextAnalyserImpl::LocalTextAnalyserImpl(NativeBridge &bridge, QObject *parent)
    : QObject(parent)
    , _bridge(bridge)
{
}

QCoro::Task<> LocalTextAnalyserImpl::preload()
{
    if (_preloaded)
        co_return;
    co_await _bridge.init();
    _hasJapaneseTokenizer = _bridge.isAvailable();
    _preloaded = true;
}

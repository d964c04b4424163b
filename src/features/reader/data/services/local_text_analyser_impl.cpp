#include "features/reader/data/services/local_text_analyser_impl.h"

#include "core/utils/log_categories.h"
#include "native_bridge/native_bridge.h"

#include <QPointer>

namespace {

// The converter's failure is logged here and does not fail the preload.
QCoro::Task<> loadChineseScriptConverter(ChineseScriptConverter &converter)
{
    QString error;
    try {
        co_await converter.ensureLoaded();
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    if (!error.isEmpty())
        qCWarning(lcLanguage).noquote() << "Error loading Chinese script converter: " + error;
}

} // namespace

LocalTextAnalyserImpl::LocalTextAnalyserImpl(NativeBridge &bridge, QObject *parent)
    : QObject(parent)
    , _bridge(bridge)
{
}

QCoro::Task<> LocalTextAnalyserImpl::preload()
{
    if (_preloaded)
        co_return;
    QPointer<LocalTextAnalyserImpl> self(this);
    co_await loadChineseScriptConverter(_chineseScriptConverter);
    if (!self)
        co_return;
    // The start-up initialises the bridge first; a second init would fail.
    if (!_bridge.hasInitStarted()) {
        co_await _bridge.init();
        if (!self)
            co_return;
    }
    _hasJapaneseTokenizer = _bridge.isAvailable();
    _preloaded = true;
}

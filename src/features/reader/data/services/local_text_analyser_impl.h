#pragma once

#include "features/reader/data/services/chinese_script_converter.h"

#include <QObject>

#include <qcoro/qcorotask.h>

class NativeBridge;

// Local text analysis (segmentation, script conversion, Japanese
// tokenisation). preload() warms up what can be prepared ahead of the first
// selection; the start-up runs it in the background.
class LocalTextAnalyserImpl : public QObject
{
    Q_OBJECT
public:
    explicit LocalTextAnalyserImpl(NativeBridge &bridge, QObject *parent = nullptr);

    QCoro::Task<> preload();

    bool isPreloaded() const { return _preloaded; }
    // Traditional Chinese is segmented through its simplified proxy; the
    // table loads during preload(), and a failed load leaves the proxy equal
    // to the text.
    const ChineseScriptConverter &chineseScriptConverter() const { return _chineseScriptConverter; }
    // Whether Japanese tokenisation can run (it needs the native library).
    bool hasJapaneseTokenizer() const { return _hasJapaneseTokenizer; }

private:
    NativeBridge &_bridge;
    ChineseScriptConverter _chineseScriptConverter;
    bool _preloaded = false;
    bool _hasJapaneseTokenizer = false;
};

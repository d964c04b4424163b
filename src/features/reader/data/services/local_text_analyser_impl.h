#pragma once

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
    // Whether Japanese tokenisation can run (it needs the native library).
    bool hasJapaneseTokenizer() const { return _hasJapaneseTokenizer; }

private:
    NativeBridge &_bridge;
    bool _preloaded = false;
    bool _hasJapaneseTokenizer = false;
};

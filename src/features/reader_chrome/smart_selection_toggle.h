#pragma once

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

class ReaderSettingsManager;

// The magnet switch of both readers: flips smart selection, first making sure
// the Japanese tokenizer is there when a Japanese book switches it on (without
// it nothing changes), then a short fixed notice over the host; a switch that
// cannot be saved stays as it was, and the host says why.
class SmartSelectionToggle
{
public:
    static constexpr int kNoticeWidth = 200;
    static constexpr int kNoticeMs = 1000;

    // ensureTokenizer is asked only when switching on with requiresTokenizer;
    // an exception from it counts as "not available". Answers whether the
    // setting changed.
    static QCoro::Task<bool> toggle(QPointer<QWidget> host, ReaderSettingsManager &settings, bool requiresTokenizer,
                                    std::function<QCoro::Task<bool>()> ensureTokenizer);
};

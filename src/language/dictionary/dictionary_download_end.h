#pragma once

#include "language/dictionary/dictionary_download.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <coroutine>
#include <optional>

// How a download stream ended. Kept apart from the awaiter, which GCC 12
// may copy: the awaiter only holds plain pointers.
struct DictionaryDownloadOutcome
{
    bool ok = false;
    QString error;
    // Set when the failure was a file that could not be written.
    std::optional<WriteFailure> writeFailure;
    bool resumed = false;
};

// Waits for a download stream's end: finished, failed, or gone. The outcome
// lives beside the awaiter in the waiting coroutine.
struct DictionaryDownloadEnd
{
    DictionaryDownload *download = nullptr; // alive until its end is seen
    DictionaryDownloadOutcome *outcome = nullptr;

    bool await_ready() const noexcept { return !download; }
    void await_suspend(std::coroutine_handle<> waiter)
    {
        DictionaryDownloadOutcome *out = outcome;
        const auto resume = [out, waiter] {
            if (out->resumed)
                return;
            out->resumed = true;
            QTimer::singleShot(0, [waiter] { waiter.resume(); });
        };
        QObject::connect(download, &DictionaryDownload::finished, download, [out, resume] {
            out->ok = true;
            resume();
        });
        DictionaryDownload *stream = download;
        QObject::connect(download, &DictionaryDownload::failed, download, [out, resume, stream](const QString &text) {
            out->error = text;
            out->writeFailure = stream->writeFailure();
            resume();
        });
        QObject::connect(download, &QObject::destroyed, [resume] { resume(); });
    }
    void await_resume() const noexcept {}
};

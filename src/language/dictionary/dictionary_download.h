#pragma once

#include "core/utils/write_failure.h"
#include "language/dictionary/download_progress_info.h"

#include <QObject>
#include <QString>

#include <optional>

// The stream of one dictionary download: progress events, then either
// finished() or failed(text). The work starts in a later turn of the event
// loop, so a caller connects first. cancel() stops it at the next step; a
// cancelled download emits nothing more. The object deletes itself once the
// stream has ended (hold it in a QPointer). When the install failed because
// a file could not be written (a full disk, a folder that cannot be
// written), writeFailure() says so by the time failed() is emitted.
class DictionaryDownload : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    bool isCancelled() const { return _cancelled; }
    void cancel();

    const std::optional<WriteFailure> &writeFailure() const { return _writeFailure; }
    void setWriteFailure(const std::optional<WriteFailure> &failure) { _writeFailure = failure; }

signals:
    void progress(const DownloadProgressInfo &info);
    void finished();
    void failed(const QString &error);
    // A cancel was asked for (the running step aborts its transfer).
    void cancelRequested();

private:
    bool _cancelled = false;
    std::optional<WriteFailure> _writeFailure;
};

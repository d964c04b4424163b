#pragma once

#include "language/dictionary/download_progress_info.h"

#include <QObject>
#include <QString>

// The stream of one dictionary download: progress events, then either
// finished() or failed(text). The work starts in a later turn of the event
// loop, so a caller connects first. cancel() stops it at the next step; a
// cancelled download emits nothing more. The object deletes itself once the
// stream has ended (hold it in a QPointer).
class DictionaryDownload : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    bool isCancelled() const { return _cancelled; }
    void cancel();

signals:
    void progress(const DownloadProgressInfo &info);
    void finished();
    void failed(const QString &error);
    // A cancel was asked for (the running step aborts its transfer).
    void cancelRequested();

private:
    bool _cancelled = false;
};

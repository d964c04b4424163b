#pragma once

#include "core/utils/write_failure.h"
#include "language/dictionary/download_progress_info.h"

#include <QObject>
#include <QString>

#include <optional>

// The progress of one dictionary's running download, or none while nothing
// runs. Outlives the screens, so a dialog opened mid-download shows it at once.
class DictionaryProgressNotifier : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    const std::optional<DownloadProgressInfo> &value() const { return _value; }
    // Emits changed() only when the value differs; ended() when it goes.
    void setValue(const std::optional<DownloadProgressInfo> &value);
    // The running download failed; a screen opened after it began (Settings
    // closed and opened again) hears it here.
    void reportFailure(const QString &error, const std::optional<WriteFailure> &writeFailure);

signals:
    void changed();
    // After changed(), when a download ended (installed, failed or
    // cancelled): what is on the device is to be asked again. A screen
    // opened after the download started learns of its end only here.
    void ended();
    // writeFailure: a file could not be written (a full disk, say).
    void failed(const QString &error, const std::optional<WriteFailure> &writeFailure);

private:
    std::optional<DownloadProgressInfo> _value;
};

#pragma once

#include "language/dictionary/download_progress_info.h"

#include <QObject>

#include <optional>

// The progress of one dictionary's running download, or none while nothing
// runs. Outlives the screens, so a dialog opened mid-download shows it at once.
class DictionaryProgressNotifier : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    const std::optional<DownloadProgressInfo> &value() const { return _value; }
    // Emits changed() only when the value differs.
    void setValue(const std::optional<DownloadProgressInfo> &value);

signals:
    void changed();

private:
    std::optional<DownloadProgressInfo> _value;
};

#pragma once

#include <QMetaType>
#include <QtGlobal>

#include <chrono>
#include <optional>

// One step of a dictionary's download and installation, as one bar shows it:
// the download fills 0.0 to 0.8 (archives) or 0.9 (plain files), unpacking
// the rest up to 1.0.
struct DownloadProgressInfo
{
    double progress = 0.0;
    qint64 receivedBytes = 0;
    qint64 totalBytes = 0;
    double speedBytesPerSecond = 0.0;
    // The estimated remaining download time, whole seconds.
    std::optional<std::chrono::seconds> eta;
    bool isExtracting = false;

    bool operator==(const DownloadProgressInfo &) const = default;
};

Q_DECLARE_METATYPE(DownloadProgressInfo)

#pragma once

#include "language/dictionary/download_progress_info.h"

#include <QWidget>

#include <chrono>
#include <optional>

// The progress line under a dictionary while it downloads or installs: the
// state and the bytes, a bar, and (while downloading) speed and remaining
// time. The options dialog shows the compact version with fixed English
// texts; the settings page the larger one with the app's texts.
class DownloadProgressRow : public QWidget
{
    Q_OBJECT
public:
    enum class Style { dialog, settings };

    static constexpr quint32 accentColor = 0xFFDAA520;

    DownloadProgressRow(const DownloadProgressInfo &info, Style style, QWidget *parent = nullptr);

    // "5.00MB": mebibytes with two decimals, no blank.
    static QString _formatSize(qint64 bytes);
    // "1023 B/s", "1.0 KB/s", "1.0 MB/s".
    static QString _formatSpeed(double bytesPerSecond);
    // "--" for none, "7s", "1m 35s".
    static QString _formatEta(std::optional<std::chrono::seconds> eta);

    // The header's state text ("Installing..." / "Downloading... 12.5%").
    QString stateText() const;
    QString bytesText() const;
    QString remainingText() const;

private:
    DownloadProgressInfo _info;
    Style _style;
};

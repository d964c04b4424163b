/*
 * Builds one row of labels and a bar from a snapshot of download progress. The constructor copies
 * the info and the style, then fills the labels through the text methods, which read those copies
 * and pass the raw numbers to the static formatters. The texts are set once and the class has no
 * setter, so new progress needs a new row. The style picks both the sizes and the source of the
 * state and remaining-time texts.
 */
#include "shared/widgets/download_progress_row.h"

#include "core/theme/themed_style.h"
#include "shared/settings_texts.h"
#include "l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

DownloadProgressRow::DownloadProgressRow(const DownloadProgressInfo &info, Style style, QWidget *parent)
    : QWidget(parent)
    , _info(info)
    , _style(style)
{
    const bool dialog = style == Style::dialog;
    const int textSize = dialog ? 10 : 11;
    const int barHeight = dialog ? 5 : 6;
    // name() gives the colour as "#daa520", without the alpha byte, ready for the style sheets
    // below.
    const QString accent = QColor::fromRgba(accentColor).name();

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(4);

    auto *header = new QHBoxLayout;
    auto *state = new QLabel(stateText(), this);
    state->setObjectName(QStringLiteral("progressState"));
    state->setStyleSheet(QStringLiteral("color: %1; font-weight: 700; font-size: %2px;").arg(accent).arg(textSize));
    auto *bytes = new QLabel(bytesText(), this);
    bytes->setObjectName(QStringLiteral("progressBytes"));
    bytes->setStyleSheet(QStringLiteral("font-size: %1px;").arg(textSize));
    header->addWidget(state);
    header->addStretch(1);
    header->addWidget(bytes);
    column->addLayout(header);

    auto *bar = new QProgressBar(this);
    bar->setObjectName(QStringLiteral("progressBar"));
    bar->setRange(0, 1000);
    // The range of 1000 gives steps of a tenth of a percent. Progress is clamped first, so 1.2
    // fills the bar and a negative value leaves it empty; 0.1256 becomes 125, as the fraction is
    // cut off.
    bar->setValue(int(qBound(0.0, info.progress, 1.0) * 1000));
    bar->setTextVisible(false);
    bar->setFixedHeight(barHeight);
    // The track in the theme's faint text colour, the filled part in the fixed accent.
    ThemedStyle::set(bar, QStringLiteral("QProgressBar { border: none; border-radius: 4px; background: {onSurface/0.12}; }"
                                         "QProgressBar::chunk { border-radius: 4px; background: %1; }")
                              .arg(accent));
    column->addWidget(bar);

    // While extracting, the speed and remaining labels are not created at all, so a lookup by
    // their object names finds nothing.
    if (!info.isExtracting) {
        auto *details = new QHBoxLayout;
        // The speed and timer marks stand for the icons of the design.
        auto *speed = new QLabel(QStringLiteral("⇣ ") + _formatSpeed(info.speedBytesPerSecond), this);
        speed->setObjectName(QStringLiteral("progressSpeed"));
        auto *remaining = new QLabel(QStringLiteral("⏱ ") + remainingText(), this);
        remaining->setObjectName(QStringLiteral("progressRemaining"));
        for (QLabel *label : {speed, remaining})
            label->setStyleSheet(QStringLiteral("font-size: %1px;").arg(textSize));
        details->addWidget(speed);
        details->addSpacing(12);
        details->addWidget(remaining);
        details->addStretch(1);
        column->addLayout(details);
    }
}

QString DownloadProgressRow::stateText() const
{
    // The dialog keeps one decimal, the settings page rounds to a whole number: a progress of
    // 0.125 reads 12.5% in the first and 13 in the second.
    const QString percent = QString::number(_info.progress * 100.0, 'f', 1);
    if (_style == Style::dialog)
        return _info.isExtracting ? QStringLiteral("Installing...") : QStringLiteral("Downloading... ") + percent + u'%';
    const AppLocalizations &texts = settingsTexts(this);
    // The app's message takes a whole percentage.
    return _info.isExtracting ? texts.installing() : texts.downloadingPercent(qRound(_info.progress * 100.0));
}

QString DownloadProgressRow::bytesText() const
{
    // 1572864 of 5242880 bytes reads "1.50MB/5.00MB".
    return _formatSize(_info.receivedBytes) + u'/' + _formatSize(_info.totalBytes);
}

QString DownloadProgressRow::remainingText() const
{
    if (_style == Style::dialog)
        return QStringLiteral("Remaining: ") + _formatEta(_info.eta);
    return settingsTexts(this).remainingTime(_formatEta(_info.eta));
}

QString DownloadProgressRow::_formatSize(qint64 bytes)
{
    return QString::number(double(bytes) / 1048576.0, 'f', 2) + QStringLiteral("MB");
}

QString DownloadProgressRow::_formatSpeed(double bytesPerSecond)
{
    // The unit is chosen before rounding, with steps of 1024: 1536 gives "1.5 KB/s" and 2621440
    // gives "2.5 MB/s".
    if (bytesPerSecond < 1024)
        return QString::number(bytesPerSecond, 'f', 0) + QStringLiteral(" B/s");
    if (bytesPerSecond < 1048576)
        return QString::number(bytesPerSecond / 1024.0, 'f', 1) + QStringLiteral(" KB/s");
    return QString::number(bytesPerSecond / 1048576.0, 'f', 1) + QStringLiteral(" MB/s");
}

QString DownloadProgressRow::_formatEta(std::optional<std::chrono::seconds> eta)
{
    if (!eta)
        return QStringLiteral("--");
    const qint64 total = eta->count();
    // 95 seconds split into 1 and 35. Minutes do not roll over into hours, so 3725 seconds read
    // "62m 5s".
    const qint64 minutes = total / 60;
    const qint64 seconds = total % 60;
    if (minutes > 0)
        return QStringLiteral("%1m %2s").arg(minutes).arg(seconds);
    return QStringLiteral("%1s").arg(seconds);
}

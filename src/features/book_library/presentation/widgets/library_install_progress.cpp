/*
 * Shows how far an installation has come, as a painted bar above a text label. setProgress()
 * stores the record and _refresh() derives the label's text and colour from it, while paintEvent()
 * reads the bar's share through fraction(). The label's own text is the one text() answers.
 * Language, palette and parent changes run _refresh() again, since texts and colours are looked up
 * through the widget.
 */
#include "features/book_library/presentation/widgets/library_install_progress.h"

#include "features/books/book_actions_support.h"
#include "features/book_library/presentation/widgets/library_collections_view.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/scheme_colors.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

LibraryInstallProgress::LibraryInstallProgress(QWidget *parent)
    : QWidget(parent)
    , _label(new QLabel(this))
{
    setObjectName(QStringLiteral("installProgress"));
    _label->setObjectName(QStringLiteral("installProgressText"));
    QFont font = _label->font();
    font.setPixelSize(12);
    _label->setFont(font);
    auto *column = new QVBoxLayout(this);
    // The top margin of 16 keeps the label clear of the bar, which is painted straight onto the
    // widget and is unknown to the layout.
    column->setContentsMargins(0, barHeight + 8, 0, 0);
    column->addWidget(_label);
    _refresh();
}

QString LibraryInstallProgress::textFor(const std::optional<LibraryIndexInstallProgress> &progress,
                                        const QString &startingText, const QString &processingText)
{
    // Processing is checked first, because a record in that phase may still carry byte counts. A
    // total of 0 or less falls through to the starting text.
    if (progress && progress->isProcessing)
        return processingText.isEmpty() ? QStringLiteral("Installing index...") : processingText;
    if (progress && progress->totalBytes > 0)
        return LibraryCollectionsView::formatLibraryBytes(progress->receivedBytes) + QStringLiteral(" / ")
               + LibraryCollectionsView::formatLibraryBytes(progress->totalBytes);
    return startingText.isEmpty() ? QStringLiteral("Starting download...") : startingText;
}

void LibraryInstallProgress::setProgress(const std::optional<LibraryIndexInstallProgress> &progress)
{
    if (_progress == progress)
        return;
    _progress = progress;
    _refresh();
}

double LibraryInstallProgress::fraction() const
{
    // NaN or infinity counts as no progress; clamping alone would let a NaN through to the
    // painting code.
    if (!_progress || !std::isfinite(_progress->progress))
        return 0.0;
    return std::clamp(_progress->progress, 0.0, 1.0);
}

QString LibraryInstallProgress::text() const
{
    return _label->text();
}

void LibraryInstallProgress::_refresh()
{
    const AppLocalizations &texts = BookActionsSupport::textsOf(this);
    _label->setText(textFor(_progress, texts.exploreStartingDownload(), texts.exploreInstallingIndex()));
    QPalette palette = _label->palette();
    palette.setColor(QPalette::WindowText, SchemeColors::of(this).onSurfaceVariant);
    _label->setPalette(palette);
    update();
}

void LibraryInstallProgress::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::PaletteChange
        || event->type() == QEvent::ParentChange)
        _refresh();
}

void LibraryInstallProgress::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const SchemeColors colors = SchemeColors::of(this);
    const QRectF track(0, 0, width(), barHeight);
    const qreal radius = barHeight / 2.0;
    p.setPen(Qt::NoPen);
    p.setBrush(SchemeColors::withOpacity(colors.primary, 0.16));
    p.drawRoundedRect(track, radius, radius);
    const double share = fraction();
    if (share <= 0.0)
        return;
    // A sliver narrower than the bar's height would draw as a dot.
    const qreal fill = std::max<qreal>(track.width() * share, barHeight);
    p.setBrush(colors.primary);
    p.drawRoundedRect(QRectF(0, 0, std::min(fill, track.width()), barHeight), radius, radius);
}

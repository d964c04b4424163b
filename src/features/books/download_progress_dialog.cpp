/*
 * Shows the download of one book as a ring and a line of text. Each changed() of the book service
 * runs _refresh, which asks for this book's byte counts and derives the percentage, the ring's
 * fraction and the label from them. A negative fraction is the ring's signal for "total unknown"
 * and sets it turning on a timer that runs only while the ring is visible.
 */
#include "features/books/download_progress_dialog.h"

#include "core/theme/app_theme.h"
#include "features/books/book_service.h"
#include "l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

// A circular indicator: an arc of the fraction, or a turning arc while the
// total is unknown.
class CircularIndicator : public QWidget
{
public:
    explicit CircularIndicator(QWidget *parent)
        : QWidget(parent)
        , _spin(new QTimer(this))
    {
        _spin->setInterval(40);
        connect(_spin, &QTimer::timeout, this, [this] {
            // 12 degrees every 40 ms is 30 ticks, so one turn takes about 1.2 s.
            _angle = (_angle + 12) % 360;
            update();
        });
    }
    // Negative: indeterminate.
    void setFraction(double fraction)
    {
        _fraction = fraction;
        // A hidden ring does not start its timer here; showEvent does that once it appears.
        if (fraction < 0 && isVisible())
            _spin->start();
        else if (fraction >= 0)
            _spin->stop();
        update();
    }

protected:
    void showEvent(QShowEvent *) override
    {
        if (_fraction < 0)
            _spin->start();
    }
    void hideEvent(QHideEvent *) override { _spin->stop(); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Half of the 4-wide pen falls outside the ellipse, so the inset of 3 keeps the stroke
        // within the widget.
        const QRectF box = QRectF(rect()).adjusted(3, 3, -3, -3);
        const QColor accent = palette().color(QPalette::Highlight);
        QColor track = accent;
        track.setAlphaF(0.2);
        painter.setPen(QPen(track, 4));
        painter.drawEllipse(box);
        painter.setPen(QPen(accent, 4, Qt::SolidLine, Qt::RoundCap));
        // drawArc counts in sixteenths of a degree from three o'clock, counter-clockwise. 90 * 16
        // is therefore the top and a negative span runs clockwise: a fraction of 0.25 gives -1440,
        // a quarter turn.
        if (_fraction < 0)
            painter.drawArc(box, (90 - _angle) * 16, -100 * 16);
        else
            painter.drawArc(box, 90 * 16, -int(std::lround(std::clamp(_fraction, 0.0, 1.0) * 360 * 16)));
    }

private:
    QTimer *_spin;
    double _fraction = -1;
    int _angle = 0;
};

} // namespace

DownloadProgressDialog::DownloadProgressDialog(BookService &bookService, QString bookUuid, QWidget *parent)
    : QDialog(parent)
    , _books(&bookService)
    , _uuid(std::move(bookUuid))
{
    setObjectName(QStringLiteral("downloadProgressDialog"));
    setModal(true);
    setWindowFlag(Qt::WindowCloseButtonHint, false);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(24, 24, 24, 24);
    row->setSpacing(20);
    _indicator = new CircularIndicator(this);
    _indicator->setFixedSize(40, 40);
    row->addWidget(_indicator);
    _label = new QLabel(this);
    _label->setWordWrap(true);
    row->addWidget(_label, 1);
    setMinimumWidth(320);
    connect(&bookService, &BookService::changed, this, &DownloadProgressDialog::_refresh);
    // Needs _indicator and _label, so it runs after both exist.
    _refresh();
    // A window of its own inherits no theme. Applied once the dialog is
    // built, the opener's palette reaches everything in it.
    if (parent)
        AppTheme::apply(this, AppTheme::of(parent));
}

QString DownloadProgressDialog::text() const
{
    return _label->text();
}

void DownloadProgressDialog::_refresh()
{
    const AppLocalizations *texts = AppLocalizations::of(this);
    const std::optional<std::pair<qint64, qint64>> progress =
        _books ? _books->getDownloadProgress(_uuid) : std::nullopt;
    // Also taken when progress is no longer reported, which returns the dialog to the turning arc.
    // A total of 0 must stop here because it is the divisor below.
    if (!progress || progress->second <= 0) {
        _percent = -1;
        static_cast<CircularIndicator *>(_indicator)->setFraction(-1);
        _label->setText(texts ? texts->downloadingStatus() : QStringLiteral("Downloading..."));
        return;
    }
    const double fraction = double(progress->first) / double(progress->second);
    // 1 of 3 bytes gives 33; a count beyond the total stays at 100.
    _percent = int(std::lround(std::clamp(fraction * 100.0, 0.0, 100.0)));
    static_cast<CircularIndicator *>(_indicator)->setFraction(std::clamp(fraction, 0.0, 1.0));
    _label->setText(texts ? texts->downloadingPercent(_percent)
                          : QStringLiteral("Downloading... %1%").arg(_percent));
}

/*
 * Draws a frameless modal dialog that mirrors a progress holder: each changed() signal copies the
 * holder's value into the bar and the two status labels. Texts, icon and label colours are set
 * apart from that and again when the language or palette changes. The usual ways out of a QDialog
 * are disabled, so the close button reports to a callback and finish() does the closing.
 */
#include "features/books/public_import/public_book_import_dialog.h"

#include "features/books/book_actions_support.h"
#include "features/books/public_import/public_book_import_progress_holder.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/material_glyphs.h"
#include "shared/widgets/scheme_colors.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

// The rounded progress bar; without a fraction a segment sweeps along it.
class PublicBookImportDialog::Bar : public QWidget
{
public:
    explicit Bar(QWidget *parent)
        : QWidget(parent)
        , _sweep(new QTimer(this))
    {
        setFixedHeight(PublicBookImportDialog::barHeight);
        // A tick each 16 ms moves the phase by 0.012, so one sweep takes about 84 ticks, or 1.3
        // seconds. fmod keeps the phase below 1.
        _sweep->setInterval(16);
        connect(_sweep, &QTimer::timeout, this, [this] {
            _phase = std::fmod(_phase + 0.012, 1.0);
            update();
        });
    }

    void setFraction(std::optional<double> fraction)
    {
        _fraction = fraction;
        // The timer runs just while the bar is visible and has no fraction; a bar still hidden
        // here gets its timer started by showEvent.
        if (_fraction)
            _sweep->stop();
        else if (isVisible())
            _sweep->start();
        update();
    }

protected:
    void showEvent(QShowEvent *) override
    {
        if (!_fraction)
            _sweep->start();
    }
    void hideEvent(QHideEvent *) override { _sweep->stop(); }

    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const SchemeColors colors = SchemeColors::of(this);
        const qreal radius = 4;
        QPainterPath track;
        track.addRoundedRect(QRectF(rect()), radius, radius);
        p.fillPath(track, SchemeColors::withOpacity(colors.primary, 0.16));
        // The clip keeps the moving segment and a very narrow fill inside the track's rounded
        // ends.
        p.setClipPath(track);
        p.setPen(Qt::NoPen);
        p.setBrush(colors.primary);
        if (_fraction) {
            // A download may report more bytes than its announced total, so the fraction can
            // exceed 1.
            const qreal share = std::clamp(*_fraction, 0.0, 1.0);
            if (share > 0)
                p.drawRoundedRect(QRectF(0, 0, width() * share, height()), radius, radius);
            return;
        }
        const qreal segment = width() * 0.3;
        // The segment starts fully outside on the left and leaves fully on the right. With a width
        // of 376 it is 112.8 wide: phase 0 puts its left edge at -112.8, phase 0.5 at 131.6
        // (centred), and near phase 1 it approaches 376.
        const qreal left = -segment + (width() + segment) * _phase;
        p.drawRoundedRect(QRectF(left, 0, segment, height()), radius, radius);
    }

private:
    QTimer *_sweep;
    std::optional<double> _fraction;
    qreal _phase = 0;
};

PublicBookImportDialog::PublicBookImportDialog(QString title, QString author, PublicBookImportProgressHolder *progress,
                                               std::function<void()> onCancel, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
    , _progress(progress)
    , _onCancel(std::move(onCancel))
    , _heading(new QLabel(this))
    , _close(new QToolButton(this))
    , _title(new QLabel(title, this))
    , _author(new QLabel(author, this))
    , _bar(new Bar(this))
    , _message(new QLabel(this))
    , _detail(new QLabel(this))
{
    setObjectName(QStringLiteral("PublicBookImportDialog"));
    setModal(true);
    // Leaves the corners outside the rounded surface drawn in paintEvent see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    // A window of its own: take the window's theme (palette, font) anyway.
    setAttribute(Qt::WA_WindowPropagation);
    setFixedWidth(420);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 20, 22);
    column->setSpacing(10);

    auto *headingRow = new QHBoxLayout();
    QFont headingFont = _heading->font();
    headingFont.setPixelSize(17);
    headingFont.setBold(true);
    _heading->setFont(headingFont);
    _heading->setObjectName(QStringLiteral("importHeading"));
    _close->setObjectName(QStringLiteral("importCloseButton"));
    _close->setAutoRaise(true);
    _close->setIconSize(QSize(20, 20));
    _close->setCursor(Qt::PointingHandCursor);
    // The button does not close the dialog itself; the callback's owner is expected to call
    // finish(). Without a callback the click has no effect.
    connect(_close, &QToolButton::clicked, this, [this] {
        if (_onCancel)
            _onCancel();
    });
    headingRow->addWidget(_heading, 1);
    headingRow->addWidget(_close, 0, Qt::AlignTop);
    column->addLayout(headingRow);

    // Titles, authors and messages are shown as written, so markup characters in them are not read
    // as rich text.
    for (QLabel *label : {_title, _author, _message, _detail})
        label->setTextFormat(Qt::PlainText);
    _title->setWordWrap(true);
    _author->setWordWrap(true);
    QFont titleFont = _title->font();
    titleFont.setPixelSize(15);
    titleFont.setWeight(QFont::DemiBold);
    _title->setFont(titleFont);
    column->addWidget(_title);
    column->addWidget(_author);
    column->addSpacing(6);
    column->addWidget(_bar);
    auto *status = new QHBoxLayout();
    _message->setObjectName(QStringLiteral("importMessage"));
    _detail->setObjectName(QStringLiteral("importDetail"));
    status->addWidget(_message, 1);
    status->addWidget(_detail, 0, Qt::AlignRight);
    column->addLayout(status);

    // A null holder is allowed: nothing is connected, and _follow shows an empty value.
    if (_progress)
        connect(_progress, &PublicBookImportProgressHolder::changed, this, &PublicBookImportDialog::_follow);
    _retranslate();
    // The holder signals later changes but not its present value, so that is read once here.
    _follow();
}

PublicBookImportDialog::~PublicBookImportDialog() = default;

QString PublicBookImportDialog::formatBytes(qint64 bytes)
{
    // 1023 gives "1023 B", 1536 gives "1.5 KB" and 1048576 gives "1.0 MB". Rounding comes after
    // the unit is chosen, so 1048575 reads "1024.0 KB".
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" B");
    if (bytes < 1048576)
        return QString::number(double(bytes) / 1024.0, 'f', 1) + QStringLiteral(" KB");
    return QString::number(double(bytes) / 1048576.0, 'f', 1) + QStringLiteral(" MB");
}

QString PublicBookImportDialog::heading() const
{
    return _heading->text();
}

QString PublicBookImportDialog::title() const
{
    return _title->text();
}

QString PublicBookImportDialog::author() const
{
    return _author->text();
}

QString PublicBookImportDialog::message() const
{
    return _message->text();
}

QString PublicBookImportDialog::detail() const
{
    return _detail->text();
}

void PublicBookImportDialog::_follow()
{
    // The pointer turns null once the holder is destroyed; the dialog then shows blank texts and
    // the sweeping bar.
    const PublicBookImportProgress value = _progress ? _progress->value() : PublicBookImportProgress{};
    _fraction = value.progress;
    _bar->setFraction(value.progress);
    _message->setText(value.message);
    _detail->setText(value.detail);
}

void PublicBookImportDialog::_retranslate()
{
    // The parent is asked first because the dialog is a window of its own; without a parent it
    // asks for itself.
    const AppLocalizations &texts = BookActionsSupport::textsOf(parentWidget() ? parentWidget() : this);
    _heading->setText(texts.importingBookToLibrary());
    _close->setToolTip(texts.close());
    const SchemeColors colors = SchemeColors::of(this);
    _close->setIcon(MaterialGlyphs::icon(MaterialGlyphs::Close, 20, colors.onSurfaceVariant));
    // These palettes and the icon hold fixed colours taken from the scheme, so they must be set
    // again after a palette change.
    for (QLabel *label : {_author, _detail, _message}) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, colors.onSurfaceVariant);
        label->setPalette(palette);
    }
}

void PublicBookImportDialog::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::PaletteChange)
        _retranslate();
}

void PublicBookImportDialog::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        // Accepting the event also keeps Escape from travelling on to the parent.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// QDialog routes a close request through reject(); as the dialog stays visible afterwards, the
// request is ignored.
void PublicBookImportDialog::reject() {}

void PublicBookImportDialog::finish()
{
    // Calls done() directly, since reject() has no effect here.
    QDialog::done(QDialog::Rejected);
}

void PublicBookImportDialog::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const SchemeColors colors = SchemeColors::of(this);
    p.setPen(QPen(colors.outlineVariant, 1));
    p.setBrush(colors.surface);
    // The half-pixel inset puts the 1-pixel outline on whole pixels and keeps it from being cut at
    // the edge.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
}

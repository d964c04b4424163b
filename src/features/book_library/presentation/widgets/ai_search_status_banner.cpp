#include "features/book_library/presentation/widgets/ai_search_status_banner.h"

#include "core/theme/app_theme.h"
#include "features/book_library/presentation/book_library_search.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVariantAnimation>

namespace {

// A 14-px circular progress indicator with a stroke of 2.
class Spinner : public QWidget
{
public:
    explicit Spinner(QWidget *parent)
        : QWidget(parent)
    {
        setFixedSize(14, 14);
    }
    double angle = 0;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(AppTheme::of(this).colorScheme.primary, 2, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(QRectF(1, 1, 12, 12), int(-angle * 16), 270 * 16);
    }
};

} // namespace

AiSearchStatusBanner::AiSearchStatusBanner(BookLibrarySearch *search, QWidget *parent)
    : QWidget(parent)
    , _search(search)
{
    setObjectName(QStringLiteral("aiSearchStatusBanner"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 6, 16, 6);
    row->setSpacing(8);
    _spinner = new Spinner(this);
    row->addWidget(_spinner);
    _text = new QLabel(this);
    _text->setObjectName(QStringLiteral("aiSearchStatusText"));
    _text->setWordWrap(true);
    row->addWidget(_text, 1);
    _turn = new QVariantAnimation(this);
    _turn->setStartValue(0.0);
    _turn->setEndValue(360.0);
    _turn->setDuration(1000);
    _turn->setLoopCount(-1);
    connect(_turn, &QVariantAnimation::valueChanged, _spinner, [this](const QVariant &value) {
        static_cast<Spinner *>(_spinner)->angle = value.toDouble();
        _spinner->update();
    });
    connect(_search, &BookLibrarySearch::changed, this, &AiSearchStatusBanner::refresh);
    refresh();
}

bool AiSearchStatusBanner::isSpinning() const
{
    return _turn->state() == QAbstractAnimation::Running;
}

void AiSearchStatusBanner::refresh()
{
    const bool loading = _search->isLoading();
    const std::optional<QString> notice = _search->notice();
    const bool shown = _search->showsStatusBanner() && (loading || notice);
    setVisible(shown);
    _spinner->setVisible(shown && loading);
    if (shown && loading) {
        if (!isSpinning())
            _turn->start();
    } else {
        _turn->stop();
    }
    QFont small = font();
    small.setPixelSize(12);
    _text->setFont(small);
    const ColorScheme scheme = AppTheme::of(this).colorScheme;
    _text->setStyleSheet(QStringLiteral("color: %1;").arg(scheme.onSurfaceVariant.name()));
    _text->setText(loading ? QStringLiteral("Searching semantically...") : notice.value_or(QString()));
}

void AiSearchStatusBanner::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange)
        refresh();
}

#include "features/book_library/presentation/widgets/ai_search_status_banner.h"

#include "core/theme/app_theme.h"
#include "core/theme/themed_style.h"
#include "features/book_library/presentation/book_library_search.h"
#include "shared/widgets/progress_spinner.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>

AiSearchStatusBanner::AiSearchStatusBanner(BookLibrarySearch *search, QWidget *parent)
    : QWidget(parent)
    , _search(search)
{
    setObjectName(QStringLiteral("aiSearchStatusBanner"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 6, 16, 6);
    row->setSpacing(8);
    _spinner = new ProgressSpinner(14, std::nullopt, this);
    row->addWidget(_spinner);
    _text = new QLabel(this);
    _text->setObjectName(QStringLiteral("aiSearchStatusText"));
    _text->setWordWrap(true);
    row->addWidget(_text, 1);
    connect(_search, &BookLibrarySearch::changed, this, &AiSearchStatusBanner::refresh);
    refresh();
}

bool AiSearchStatusBanner::isSpinning() const
{
    // The spinner turns whenever it is on screen.
    return !_spinner->isHidden();
}

void AiSearchStatusBanner::refresh()
{
    const bool loading = _search->isLoading();
    const std::optional<QString> notice = _search->notice();
    const bool shown = _search->showsStatusBanner() && (loading || notice);
    setVisible(shown);
    _spinner->setVisible(shown && loading);
    QFont small = font();
    small.setPixelSize(12);
    _text->setFont(small);
    const ColorScheme scheme = AppTheme::of(this).colorScheme;
    _spinner->setColor(scheme.primary);
    ThemedStyle::set(_text, QStringLiteral("color: {onSurfaceVariant};"));
    _text->setText(loading ? QStringLiteral("Searching semantically...") : notice.value_or(QString()));
}

void AiSearchStatusBanner::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange)
        refresh();
}

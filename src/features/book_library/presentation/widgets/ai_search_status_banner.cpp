/*
 * Shows the state of a library search as a single line, driven by the BookLibrarySearch handed to
 * the constructor. Construction builds the spinner, the sentence and the collapsible details, then
 * connects the search's changed signal to refresh(). That method reads the search afresh and
 * overwrites visibility, colours and text, so no search state is cached here. Palette and parent
 * changes take the same path.
 */
#include "features/book_library/presentation/widgets/ai_search_status_banner.h"

#include "core/theme/app_theme.h"
#include "core/theme/themed_style.h"
#include "features/book_library/presentation/book_library_search.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/expandable_details_widget.h"
#include "shared/widgets/progress_spinner.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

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
    auto *column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(_text);
    // The raw failure (a request line, an address) stays out of the sentence
    // and behind a toggle, for whoever reports or copies it.
    _details = new _ExpandableDetailsWidget(QString(), this);
    _details->setObjectName(QStringLiteral("aiSearchStatusDetails"));
    _details->hide();
    column->addWidget(_details);
    row->addLayout(column, 1);
    // The search is used without a null check and is not owned here, so the caller must pass a
    // live one.
    connect(_search, &BookLibrarySearch::changed, this, &AiSearchStatusBanner::refresh);
    refresh();
}

// isHidden() reads the spinner's own flag, so the answer does not depend on whether the window
// around it is on screen yet.
bool AiSearchStatusBanner::isSpinning() const
{
    // The spinner turns whenever it is on screen.
    return !_spinner->isHidden();
}

void AiSearchStatusBanner::refresh()
{
    const bool loading = _search->isLoading();
    const std::optional<QString> notice = _search->notice();
    // The search must allow the banner and there must be something to say: with no load running
    // and no notice, the banner hides even when it is allowed.
    const bool shown = _search->showsStatusBanner() && (loading || notice);
    setVisible(shown);
    _spinner->setVisible(shown && loading);
    QFont small = font();
    small.setPixelSize(12);
    _text->setFont(small);
    const ColorScheme scheme = AppTheme::of(this).colorScheme;
    _spinner->setColor(scheme.primary);
    ThemedStyle::set(_text, QStringLiteral("color: {onSurfaceVariant};"));
    const AppLocalizations &texts = AppLocalizations::ofOrEnglish(this);
    QString text = notice.value_or(QString());
    // The two failure kinds replace the raw notice with a translated sentence; a plain message
    // keeps the notice as it came.
    switch (_search->noticeKind()) {
    case BookLibrarySearch::NoticeKind::embeddingFailed:
        text = texts.librarySearchEmbeddingFailed();
        break;
    case BookLibrarySearch::NoticeKind::searchFailed:
        text = texts.librarySearchFailed();
        break;
    case BookLibrarySearch::NoticeKind::message:
        break;
    }
    _text->setText(loading ? QStringLiteral("Searching semantically...") : text);
    // A running search hides the details of an earlier notice, just as its progress text wins over
    // the notice below.
    const QString details = (!loading && notice) ? _search->noticeDetails().value_or(QString()) : QString();
    if (_details->detailsLabel()->text() != details)
        _details->setDetails(details);
    _details->setVisible(!details.isEmpty());
}

void AiSearchStatusBanner::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange)
        refresh();
}

/*
 * Shows a floating search card and the rows of results in it. The panel does no searching itself:
 * typing goes out as queryEdited, and showResults() takes the answer, replaces the old rows and
 * fixes the panel's height to fit. A click on a row arrives as tapped and leaves the panel as
 * resultTapped with the annotation. _query remembers the query last answered, because it decides
 * which message an empty result area shows. The panel watches for no language or theme changes, so
 * retranslate() and restyle() have to be called from outside.
 */
#include "features/book_library/presentation/widgets/annotation_search_panel.h"

#include "core/theme/themed_style.h"
#include "features/book_library/presentation/widgets/css_color.h"
#include "core/theme/app_theme.h"
#include "shared/widgets/annotation_text_block.h"
#include "features/book_library/presentation/widgets/book_annotations_collection_view.h"
#include "features/book_library/presentation/widgets/library_bar_icons.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/material_glyphs.h"
#include "shared/widgets/query_emphasis.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

// --- result item ------------------------------------------------------------------------

AnnotationSearchResultItem::AnnotationSearchResultItem(const Annotation &annotation, const Book &book,
                                                       const QString &query, QWidget *parent)
    : QWidget(parent)
    , _annotation(annotation)
    , _title(book.title)
{
    setObjectName(QStringLiteral("annotationSearchResult"));
    setCursor(Qt::PointingHandCursor);
    _page = annotation.pageNumber ? QStringLiteral("Page %1").arg(*annotation.pageNumber) : QStringLiteral("Page unknown");
    const QString note = BookAnnotationsCollectionView::shownNote(annotation);
    // The note wins over the highlight; an annotation with neither gets an empty body.
    _body = !note.isEmpty() ? note : annotation.highlightedText.value_or(QString());
    const ColorScheme scheme = AppTheme::of(parent).colorScheme;
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(3);
    auto *title = new QLabel(this);
    QFont titleFont = font();
    titleFont.setPixelSize(11);
    titleFont.setWeight(QFont::Bold);
    title->setFont(titleFont);
    // Cut to 280, which fits the 296 left of the panel's 320 after two margins of 12. The label
    // would not shorten the text by itself; titleText() still gives the whole title.
    title->setText(QFontMetrics(titleFont).elidedText(_title, Qt::ElideRight, 280));
    title->setTextFormat(Qt::PlainText);
    ThemedStyle::set(title, QStringLiteral("color: {onSurface};"));
    column->addWidget(title);
    auto *page = new QLabel(_page, this);
    QFont pageFont = font();
    pageFont.setPixelSize(10);
    page->setFont(pageFont);
    ThemedStyle::set(page, QStringLiteral("color: {onSurface/0.6};"));
    column->addWidget(page);
    auto *body = new AnnotationTextBlock(this);
    body->setObjectName(QStringLiteral("annotationSearchResultText"));
    QFont bodyFont = font();
    bodyFont.setPixelSize(13);
    body->setTextFont(bodyFont, 1.4);
    // Keeps a long note from filling the list; bodyText() still returns all of it.
    body->setMaxLines(3);
    body->setColor(scaledAlpha(scheme.onSurface, 0.8));
    // Both colours hang on the same test so that they stay a matching pair: container with its own
    // text colour, or primary with onPrimary when the scheme has no container colour.
    const QColor background = scheme.primaryContainer.isValid() ? scheme.primaryContainer : scheme.primary;
    const QColor foreground = scheme.primaryContainer.isValid() ? scheme.onPrimaryContainer : scheme.onPrimary;
    // The emphasis is worked out on the very string that is set, so its positions fit the text.
    body->setText(_body, queryEmphasisFormats(_body, query, background, foreground));
    column->addWidget(body);
}

// Letting go outside the row cancels the tap, so a press can still be taken back by dragging away.
void AnnotationSearchResultItem::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit tapped();
}

void AnnotationSearchResultItem::paintEvent(QPaintEvent *)
{
    // Without the mouse over it the row paints nothing, and the panel's own background shows
    // through.
    if (!underMouse())
        return;
    QPainter p(this);
    p.fillRect(rect(), scaledAlpha(AppTheme::of(this).colorScheme.onSurface, 0.05));
}

// --- panel ------------------------------------------------------------------------------

AnnotationSearchPanel::AnnotationSearchPanel(QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("annotationSearchPanel"));
    setFixedWidth(kWidth);
    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(24);
    shadow->setOffset(0, 4);
    shadow->setColor(QColor(0, 0, 0, 70));
    setGraphicsEffect(shadow);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *row = new QWidget(this);
    row->setFixedHeight(kRowHeight);
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(12, 0, 6, 0);
    rowLayout->setSpacing(6);
    _searchIcon = new QLabel(row);
    _searchIcon->setFixedSize(18, 18);
    rowLayout->addWidget(_searchIcon);
    _field = new QLineEdit(row);
    _field->setObjectName(QStringLiteral("annotationSearchField"));
    _field->setFrame(false);
    rowLayout->addWidget(_field, 1);
    _clear = new QToolButton(row);
    _clear->setObjectName(QStringLiteral("annotationSearchClear"));
    _clear->setAutoRaise(true);
    _clear->setIconSize(QSize(16, 16));
    rowLayout->addWidget(_clear);
    _close = new QToolButton(row);
    _close->setObjectName(QStringLiteral("annotationSearchClose"));
    _close->setAutoRaise(true);
    _close->setIconSize(QSize(18, 18));
    rowLayout->addWidget(_close);
    column->addWidget(row);
    _divider = new QFrame(this);
    _divider->setFixedHeight(1);
    column->addWidget(_divider);
    // Holds two pages, the message and the list of results. A stacked widget asks for the room of
    // its largest page, so showResults() fixes the height for the page in view.
    _area = new QStackedWidget(this);
    _message = new QLabel(_area);
    _message->setObjectName(QStringLiteral("annotationSearchMessage"));
    _message->setAlignment(Qt::AlignCenter);
    // Also the height of the whole area while a message shows: the panel is then 40 + 1 + 72 = 113
    // high.
    _message->setMinimumHeight(72);
    _area->addWidget(_message);
    _scroll = new QScrollArea(_area);
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _list = new QWidget(_scroll);
    _listLayout = new QVBoxLayout(_list);
    _listLayout->setContentsMargins(0, 0, 0, 0);
    _listLayout->setSpacing(0);
    _scroll->setWidget(_list);
    _area->addWidget(_scroll);
    column->addWidget(_area);

    connect(_field, &QLineEdit::textChanged, this, &AnnotationSearchPanel::queryEdited);
    connect(_clear, &QToolButton::clicked, this, [this] {
        // Silences textChanged during the clear, so that one click sends clearRequested alone and
        // not an empty queryEdited before it.
        const QSignalBlocker quiet(_field);
        _field->clear();
        emit clearRequested();
    });
    connect(_close, &QToolButton::clicked, this, &AnnotationSearchPanel::closeRequested);
    retranslate();
    ThemedStyle::set(this, QStringLiteral("AnnotationSearchPanel { background: {surfaceContainerHigh}; border-radius: 16px;"
                                          " border: 1px solid {outlineVariant/0.4}; }"));
    ThemedStyle::set(_field, QStringLiteral("QLineEdit { background: transparent; font-size: 14px; }"));
    ThemedStyle::set(_message, QStringLiteral("color: {onSurfaceVariant}; font-size: 13px;"));
    ThemedStyle::set(_divider, QStringLiteral("background: {outlineVariant/0.5};"));
    ThemedStyle::set(_scroll, ThemedStyle::transparentScrollArea() +
                                  QStringLiteral(" QScrollArea > QWidget > QWidget { background: transparent; }"));
    restyle();
    // Starts in the empty state, which also gives the panel its first height.
    showResults(QString(), {}, {});
}

// Rebuilds the rows from nothing on each call. bookOfEach runs parallel to results and must be at
// least as long, since at() throws on a missing entry.
void AnnotationSearchPanel::showResults(const QString &query, const std::vector<Annotation> &results,
                                        const std::vector<Book> &bookOfEach)
{
    _query = query;
    // Deleted later and not at once, because this can run while a row's own tapped signal is still
    // being handled.
    for (AnnotationSearchResultItem *item : _items)
        item->deleteLater();
    _items.clear();
    // Empties the layout of dividers as well as rows. takeAt() hands the layout item over, so it
    // is deleted here; a second deleteLater() on a row still deletes it only once.
    while (QLayoutItem *item = _listLayout->takeAt(0)) {
        if (QWidget *w = item->widget())
            w->deleteLater();
        delete item;
    }
    // Chooses the message from _query, so it has to follow the assignment above.
    retranslate();
    if (query.isEmpty() || results.empty()) {
        _area->setCurrentWidget(_message);
        _area->setFixedHeight(_message->minimumHeight());
        setFixedHeight(kRowHeight + 1 + _area->height());
        return;
    }
    for (size_t i = 0; i < results.size(); ++i) {
        if (i > 0) {
            auto *line = new QFrame(_list);
            line->setFixedHeight(1);
            ThemedStyle::set(line, QStringLiteral("background: {outlineVariant/0.4};"));
            _listLayout->addWidget(line);
            line->show();
        }
        auto *item = new AnnotationSearchResultItem(results[i], bookOfEach.at(i), query, _list);
        // Copied into the handler, because the tap comes long after the results passed in may be
        // gone.
        const Annotation annotation = results[i];
        connect(item, &AnnotationSearchResultItem::tapped, this, [this, annotation] { emit resultTapped(annotation); });
        _listLayout->addWidget(item);
        // Shown now, so that the layout counts it below.
        item->show();
        _items.push_back(item);
    }
    _area->setCurrentWidget(_scroll);
    // The rows wrap their text, so their height depends on the width. Fixing the width and
    // activating the layout now gives the true height at once instead of after the next pass of
    // the event loop.
    _list->setFixedWidth(kWidth);
    _listLayout->activate();
    const int listHeight = _listLayout->hasHeightForWidth() ? _listLayout->totalHeightForWidth(kWidth)
                                                            : _listLayout->totalSizeHint().height();
    // Rows totalling 500 are held at 350 and scroll, which makes the panel 40 + 1 + 350 = 391
    // high; the 1 is the divider.
    _area->setFixedHeight(std::clamp(listHeight, 1, kResultsMaxHeight));
    setFixedHeight(kRowHeight + 1 + _area->height());
}

// Goes by _query and not by the field's text, so the message stays as it is while the user types,
// until showResults() brings the next answer.
void AnnotationSearchPanel::retranslate()
{
    const AppLocalizations *texts = AppLocalizations::of(this);
    _field->setPlaceholderText(texts ? texts->searchAnnotationsHint() : QStringLiteral("Search annotations..."));
    if (_query.isEmpty())
        _message->setText(texts ? texts->typeToSearch() : QStringLiteral("Type something to search"));
    else
        _message->setText(texts ? texts->noResultsFound() : QStringLiteral("No results found"));
    _close->setToolTip(texts ? texts->close() : QStringLiteral("Close"));
    _clear->setToolTip(texts ? texts->clear() : QStringLiteral("Clear"));
}

// Icons are painted in a fixed colour and have to be made again for a new theme.
void AnnotationSearchPanel::restyle()
{
    const ColorScheme scheme = AppTheme::of(this).colorScheme;
    _searchIcon->setPixmap(LibraryBarIcons::icon(LibraryBarIcons::search, scheme.onSurfaceVariant, 18).pixmap(18, 18));
    _clear->setIcon(MaterialGlyphs::icon(MaterialGlyphs::Close, 16, scheme.onSurfaceVariant));
    _close->setIcon(LibraryBarIcons::icon(LibraryBarIcons::clear, scheme.onSurfaceVariant, 18));
}

/*
 * Builds a fixed-height card for one book and the annotations the caller picked for it. The
 * constructor creates the header, a summary per annotation and, if some are left over, a footer;
 * nothing is rebuilt later, so new data needs a new card. Painting draws the rounded background
 * and reads the theme and hover state each time. A left click on the card and a click on the
 * footer button both end in tapped().
 */
#include "features/book_library/presentation/widgets/annotation_book_card.h"

#include "core/theme/themed_style.h"
#include "features/book_library/presentation/widgets/css_color.h"
#include "core/theme/app_theme.h"
#include "features/book_library/presentation/widgets/annotation_icons.h"
#include "shared/widgets/annotation_text_block.h"
#include "features/book_library/presentation/widgets/book_annotations_collection_view.h"
#include "features/book_library/presentation/widgets/book_cover.h"
#include "l10n/app_localizations.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

AnnotationBookCard::AnnotationBookCard(const Book &book, const std::vector<Annotation> &shown, int count,
                                       bool compact, CachedFileExistence *existence, ThemeManager *themes,
                                       QWidget *parent)
    : QWidget(parent)
    , _book(book)
{
    setObjectName(QStringLiteral("annotationBookCard"));
    setProperty("bookUuid", book.uuid);
    setFixedHeight(compact ? kCompactHeight : kHeight);
    setCursor(Qt::PointingHandCursor);
    // Colours taken from this scheme, such as those of the title, the notes and the note icons,
    // are set once during construction, whereas paintEvent() looks the scheme up again.
    const ColorScheme scheme = AppTheme::of(parent).colorScheme;
    const AppLocalizations *texts = AppLocalizations::of(parent);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 12);
    column->setSpacing(8);
    auto *header = new QHBoxLayout;
    header->setSpacing(12);
    // The cover needs both services. If either is null the header simply begins with the title and
    // author.
    if (existence && themes) {
        auto *cover = new BookCover(*existence, *themes, this);
        cover->setFixedSize(50, 75);
        cover->setBorderRadius(8);
        cover->setBook(book);
        header->addWidget(cover, 0, Qt::AlignTop);
    }
    auto *names = new QVBoxLayout;
    names->setSpacing(4);
    auto *title = new AnnotationTextBlock(this);
    title->setObjectName(QStringLiteral("cardTitle"));
    QFont titleFont = font();
    titleFont.setPixelSize(16);
    titleFont.setWeight(QFont::Bold);
    title->setTextFont(titleFont, 1.25);
    title->setMaxLines(2);
    title->setColor(scheme.onSurface);
    title->setText(book.title);
    names->addWidget(title);
    auto *author = new QLabel(this);
    author->setObjectName(QStringLiteral("cardAuthor"));
    // A missing author and one made of spaces both count as unknown; a real name is shown as
    // stored, without trimming.
    const QString authorText = book.author && !book.author->trimmed().isEmpty()
                                   ? *book.author
                                   : (texts ? texts->unknownAuthor() : QStringLiteral("Unknown Author"));
    author->setText(authorText);
    ThemedStyle::set(author, QStringLiteral("color: {onSurfaceVariant}; font-size: 13px;"));
    names->addWidget(author);
    names->addStretch(1);
    header->addLayout(names, 1);
    _contextButton = new QToolButton(this);
    _contextButton->setObjectName(QStringLiteral("collectionContextButton"));
    _contextButton->setAutoRaise(true);
    header->addWidget(_contextButton, 0, Qt::AlignTop);
    column->addLayout(header);

    auto *divider = new QFrame(this);
    divider->setFixedHeight(1);
    ThemedStyle::set(divider, QStringLiteral("background: {outlineVariant/0.5};"));
    column->addWidget(divider);

    const QColor primary = scheme.primary;
    // Each annotation passed in gets a summary widget, even one with neither highlight nor note,
    // so summaries() matches the given vector in length and order.
    for (const Annotation &annotation : shown) {
        auto *summary = new QWidget(this);
        summary->setObjectName(QStringLiteral("annotationSummary"));
        auto *rows = new QVBoxLayout(summary);
        rows->setContentsMargins(0, 2, 0, 2);
        rows->setSpacing(4);
        const QString highlighted = annotation.highlightedText.value_or(QString());
        const QString note = BookAnnotationsCollectionView::shownNote(annotation);
        // One colour serves both parts of the highlight box: at 0.8 of its alpha for the left bar
        // and at 0.06 for the faint background.
        const QColor bar = BookAnnotationsCollectionView::_getAnnotationColor(annotation.color, primary);
        QString shownHighlight;
        // The trimmed text only decides whether there is a highlight to show; the label gets the
        // original text, shortened with a limit of kSummaryLength. A blank highlight leaves the
        // property below empty.
        if (!highlighted.trimmed().isEmpty()) {
            shownHighlight = BookAnnotationsCollectionView::_truncate(highlighted, kSummaryLength);
            auto *text = new QLabel(shownHighlight, summary);
            text->setObjectName(QStringLiteral("summaryHighlight"));
            // Highlighted passages are arbitrary text. Left on automatic detection, QLabel could
            // take one containing tags for rich text and swallow them.
            text->setTextFormat(Qt::PlainText);
            text->setWordWrap(true);
            // The bar keeps the highlight's own colour; the text follows the theme.
            ThemedStyle::set(text, QStringLiteral("QLabel { font-style: italic; font-size: 13px; color: {onSurface};"
                                                  " background: %2; border: none; border-left: 3px solid %1;"
                                                  " padding: 2px 0 2px 8px; }")
                                       .arg(cssColor(scaledAlpha(bar, 0.8)), cssColor(scaledAlpha(bar, 0.06))));
            rows->addWidget(text);
        }
        if (!note.isEmpty()) {
            auto *noteRow = new QHBoxLayout;
            noteRow->setSpacing(6);
            auto *icon = new QLabel(summary);
            icon->setPixmap(AnnotationIcons::pixmap(AnnotationIcons::note, scheme.onSurfaceVariant, 14));
            icon->setFixedSize(14, 14);
            noteRow->addWidget(icon, 0, Qt::AlignTop);
            auto *text = new AnnotationTextBlock(summary);
            text->setObjectName(QStringLiteral("summaryNote"));
            QFont noteFont = font();
            noteFont.setPixelSize(12);
            text->setTextFont(noteFont, 1.3);
            text->setMaxLines(2);
            text->setColor(scheme.onSurfaceVariant);
            text->setText(note);
            noteRow->addWidget(text, 1);
            rows->addLayout(noteRow);
        }
        summary->setProperty("highlightText", shownHighlight);
        summary->setProperty("noteText", note);
        summary->setProperty("barColor", bar);
        column->addWidget(summary);
        _summaries.push_back(summary);
    }
    // Takes up the spare height, so the footer sits at the bottom of the card however few
    // summaries there are.
    column->addStretch(1);
    // The count covers the book's annotations as the caller counted them, not just those shown:
    // with 12 counted and 3 shown, 9 remain. At zero or below no footer is built, and _remainder
    // and _viewAll stay null.
    const int remaining = count - int(shown.size());
    if (remaining > 0) {
        auto *footer = new QHBoxLayout;
        _remainder = new QLabel(BookAnnotationsCollectionView::remainderText(remaining), this);
        _remainder->setObjectName(QStringLiteral("cardRemainder"));
        ThemedStyle::set(_remainder, QStringLiteral("color: {onSurfaceVariant}; font-size: 12px;"));
        footer->addWidget(_remainder);
        footer->addStretch(1);
        _viewAll = new QPushButton(texts ? texts->viewAll() : QStringLiteral("View All"), this);
        _viewAll->setObjectName(QStringLiteral("cardViewAll"));
        _viewAll->setFlat(true);
        _viewAll->setCursor(Qt::PointingHandCursor);
        ThemedStyle::set(_viewAll, QStringLiteral("QPushButton { color: {primary}; font-weight: 600; border: none;"
                                                  " padding: 4px 8px; background: transparent; }"));
        // The button consumes its own mouse events, so a click on it does not reach
        // mouseReleaseEvent() as well and tapped() is emitted once.
        connect(_viewAll, &QPushButton::clicked, this, &AnnotationBookCard::tapped);
        footer->addWidget(_viewAll);
        column->addLayout(footer);
    }
}

void AnnotationBookCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme scheme = AppTheme::of(this).colorScheme;
    p.setPen(QPen(scaledAlpha(scheme.outlineVariant, 0.6), 1));
    // The hover state is read at paint time, so the fill changes with the next repaint after the
    // pointer enters or leaves.
    p.setBrush(underMouse() ? scheme.surfaceContainerHigh : scheme.surfaceContainerLow);
    // The half-pixel inset centres the 1-pixel border on whole pixels. A card 300 wide gets its
    // outline from 0.5 to 299.5; without the inset half of the line would be cut off at the edges.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 20, 20);
}

void AnnotationBookCard::mouseReleaseEvent(QMouseEvent *event)
{
    // Checking the position lets the user cancel a click by dragging off the card before
    // releasing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit tapped();
}

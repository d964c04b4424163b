/*
 * Builds the card of one annotation and paints its rounded background. The constructor does nearly
 * all the work: it gets the texts from BookAnnotationsCollectionView, lays out the top line with
 * its four buttons, and adds the highlight and the note only when there is something to show. The
 * buttons get no click handlers here; the accessors hand them out. The content is fixed once
 * built, so a changed annotation needs a new item.
 */
#include "features/book_library/presentation/widgets/annotation_list_item.h"

#include "core/theme/themed_style.h"
#include "features/book_library/presentation/widgets/css_color.h"
#include "core/theme/app_theme.h"
#include "features/book_library/presentation/widgets/annotation_icons.h"
#include "features/book_library/presentation/widgets/book_annotations_collection_view.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/material_glyphs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// These buttons show only an icon, so the tooltip doubles as the name for screen readers.
QToolButton *smallButton(QWidget *parent, const QString &name, const QString &tooltip)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setIconSize(QSize(18, 18));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

AnnotationListItem::AnnotationListItem(const Annotation &annotation, QWidget *parent)
    : QWidget(parent)
    , _annotation(annotation)
{
    setObjectName(QStringLiteral("annotationListItem"));
    // Colours and texts are looked up once, here. The icons below are painted with these colours,
    // while the styles set through ThemedStyle name theme roles instead.
    const ColorScheme scheme = AppTheme::of(parent).colorScheme;
    const AppLocalizations *texts = AppLocalizations::of(parent);
    _barColor = BookAnnotationsCollectionView::_getAnnotationColor(annotation.color, scheme.primary);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(8);
    auto *top = new QHBoxLayout;
    // The lookup of the texts may give null; English words then stand in, here and for the
    // tooltips below.
    _line = new QLabel(BookAnnotationsCollectionView::expandedItemLine(
                           annotation, texts ? texts->highlightLabel() : QStringLiteral("Highlight"),
                           texts ? texts->menuNote() : QStringLiteral("Note")),
                       this);
    _line->setObjectName(QStringLiteral("annotationItemLine"));
    ThemedStyle::set(_line, QStringLiteral("color: {onSurfaceVariant}; font-size: 12px; font-weight: 600;"));
    // The stretch gives the line all spare width, which keeps the buttons at the right edge.
    top->addWidget(_line, 1);
    _context = smallButton(this, QStringLiteral("annotationContextButton"), QString());
    _chat = smallButton(this, QStringLiteral("annotationChatButton"),
                        texts ? texts->chatWithAnnotation() : QStringLiteral("Chat with annotation"));
    _chat->setIcon(AnnotationIcons::icon(AnnotationIcons::chat, scaledAlpha(scheme.onSurface, 0.7), 18));
    _copy = smallButton(this, QStringLiteral("annotationCopyButton"), texts ? texts->menuCopy() : QStringLiteral("Copy"));
    _copy->setIcon(MaterialGlyphs::icon(MaterialGlyphs::ContentCopy, 18, scaledAlpha(scheme.onSurface, 0.7)));
    _delete = smallButton(this, QStringLiteral("annotationDeleteButton"),
                          texts ? texts->menuDelete() : QStringLiteral("Delete"));
    _delete->setIcon(MaterialGlyphs::icon(MaterialGlyphs::Delete, 18, scaledAlpha(scheme.error, 0.85)));
    for (QToolButton *button : {_context, _chat, _copy, _delete})
        top->addWidget(button);
    column->addLayout(top);

    // A missing highlight and one made only of blanks are treated alike: no label is built and
    // _highlight stays null. The trim serves the test alone; the untrimmed text is what gets
    // shortened.
    const QString highlighted = annotation.highlightedText.value_or(QString());
    if (!highlighted.trimmed().isEmpty()) {
        _highlight = new QLabel(BookAnnotationsCollectionView::_truncate(highlighted, kTextLength), this);
        _highlight->setObjectName(QStringLiteral("annotationItemHighlight"));
        // Highlighted text is foreign content: left to guess, QLabel could take something like <b>
        // in it for markup.
        _highlight->setTextFormat(Qt::PlainText);
        _highlight->setWordWrap(true);
        _highlight->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // The bar keeps the highlight's own colour; the text follows the theme.
        ThemedStyle::set(_highlight, QStringLiteral("QLabel { font-style: italic; font-size: 14px; color: {onSurface};"
                                                    " background: %1; border-left: 4px solid %2; border-radius: 8px;"
                                                    " padding: 10px 12px; }")
                                         .arg(cssColor(scaledAlpha(_barColor, 0.12)), cssColor(_barColor)));
        column->addWidget(_highlight);
    }
    // An empty answer leaves out the whole row, icon included, and _note stays null.
    const QString note = BookAnnotationsCollectionView::shownNote(annotation);
    if (!note.isEmpty()) {
        auto *noteRow = new QHBoxLayout;
        noteRow->setSpacing(8);
        auto *icon = new QLabel(this);
        icon->setFixedSize(18, 18);
        icon->setPixmap(AnnotationIcons::pixmap(AnnotationIcons::note, scheme.primary, 18));
        // Top aligned, so that the icon stays beside the first line when a long note wraps.
        noteRow->addWidget(icon, 0, Qt::AlignTop);
        _note = new QLabel(note, this);
        _note->setObjectName(QStringLiteral("annotationItemNote"));
        _note->setWordWrap(true);
        _note->setTextFormat(Qt::PlainText);
        _note->setTextInteractionFlags(Qt::TextSelectableByMouse);
        ThemedStyle::set(_note, QStringLiteral("color: {onSurface}; font-size: 14px;"));
        noteRow->addWidget(_note, 1);
        column->addLayout(noteRow);
    }
}

QString AnnotationListItem::lineText() const
{
    return _line->text();
}

// Gives the text as displayed, after the cut; the full text is in annotation().
QString AnnotationListItem::highlightText() const
{
    return _highlight ? _highlight->text() : QString();
}

QString AnnotationListItem::noteText() const
{
    return _note ? _note->text() : QString();
}

// Paints only the card; the labels and buttons are drawn over it. The theme is read on each paint,
// so a repaint is enough to pick up new colours here.
void AnnotationListItem::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme scheme = AppTheme::of(this).colorScheme;
    p.setPen(QPen(scaledAlpha(scheme.outlineVariant, 0.5), 1));
    p.setBrush(scheme.surfaceContainerLow);
    // Half a pixel in on each side puts the 1-wide outline wholly inside the widget, where a line
    // centred on the edge would lose its outer half. A card 300 wide is outlined from 0.5 to
    // 299.5.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
}

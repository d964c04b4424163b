/*
 * Builds a small card about one graph node and reports what the user does on it. The constructor
 * fills everything once from the node and copies out what it needs, so a changed node calls for a
 * new card. The content sits in a scroll area, and _fit() sets the card's height from it, first at
 * the end of construction and again when an occurrence tile shows its context. Buttons merely emit
 * actionTriggered; the card changes no data itself. Entering and leaving with the pointer is
 * tracked, so the owner can decide when to take the card away.
 */
#include "features/book_mentions/book_connection_tooltip_card.h"

#include "core/theme/app_theme.h"
#include "core/theme/themed_style.h"
#include "features/book_mentions/book_connection_style.h"
#include "features/book_mentions/book_mention_occurrence_tile.h"
#include "features/book_mentions/book_relation_pill.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/material_glyphs.h"
#include "shared/widgets/scheme_colors.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kCardIconSize = 15;

} // namespace

QPoint BookConnectionTooltipCard::placement(const QPointF &point, double radius, const QSize &view)
{
    // Tries the right side first. For a node at x 700 with radius 10 in a view 800 wide, the card
    // would start at 722 and end at 1022, past 792, so it moves to the left side: 700 - 10 - 12 -
    // 300 = 378.
    double x = point.x() + radius + 12;
    if (x + kWidth > view.width() - 8)
        x = point.x() - radius - 12 - kWidth;
    // std::clamp needs its lower bound not to exceed the upper one. In a view 200 wide the upper
    // bound would be -108, so the inner max raises it to 8 and the card simply starts there.
    x = std::clamp(x, 8.0, std::max(8.0, double(view.width() - kWidth - 8)));
    // Uses the greatest height the card can have and not its present one, so the card still fits
    // at this position after its contexts load and it grows.
    const double y = std::clamp(point.y() - 40, 8.0, std::max(8.0, double(view.height() - kMaxHeight - 8)));
    return QPoint(int(std::round(x)), int(std::round(y)));
}

BookConnectionTooltipCard::BookConnectionTooltipCard(const BookConnectionGraphModel::GraphNode &node,
                                                     BookMentionContextLoader *loader, QWidget *parent)
    : QFrame(parent)
    , _nodeId(node.id)
{
    setObjectName(QStringLiteral("bookConnectionTooltipCard"));
    setAttribute(Qt::WA_StyledBackground);
    const AppLocalizations &texts = AppLocalizations::ofOrEnglish(parent);
    const ColorScheme colors = AppTheme::of(parent ? parent : this).colorScheme;
    ThemedStyle::set(this, QStringLiteral("QFrame#bookConnectionTooltipCard { background: {surface};"
                                          " border: 1px solid {outlineVariant}; border-radius: 12px; }"));
    setFixedWidth(kWidth);

    auto *outer = new QVBoxLayout(this);
    // Leaves one pixel on each side of the scroll area; _fit() counts these margins in.
    outer->setContentsMargins(1, 1, 1, 1);
    _scroll = new QScrollArea(this);
    _scroll->setObjectName(QStringLiteral("tooltipCardScroll"));
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(_scroll);
    _content = new QWidget(_scroll);
    auto *layout = new QVBoxLayout(_content);
    layout->setContentsMargins(11, 10, 11, 10);
    layout->setSpacing(6);

    // Dot and label.
    auto *head = new QHBoxLayout;
    head->setSpacing(6);
    // The graph's own node colours.
    const ColorScheme scheme = AppTheme::of(parent ? parent : this).colorScheme;
    const QColor dotColor = BookConnectionStyle::nodeColor(node, scheme);
    auto *dot = new QLabel(_content);
    dot->setPixmap(BookConnectionStyle::dot(dotColor, 10));
    head->addWidget(dot, 0, Qt::AlignTop);
    auto *label = new QLabel(node.label, _content);
    label->setObjectName(QStringLiteral("tooltipCardLabel"));
    label->setWordWrap(true);
    ThemedStyle::set(label, QStringLiteral("color: {onSurface}; font-size: 14px; font-weight: 600;"));
    head->addWidget(label, 1);
    layout->addLayout(head);

    // The verdict pill is for mentions with a stored recommendation. create() may give null, in
    // which case nothing is added and relationPill() stays null.
    if (!node.isBook() && node.recommendationText) {
        _pill = BookRelationPill::create(*node.recommendationText, _content);
        if (_pill)
            layout->addWidget(_pill, 0, Qt::AlignLeft);
    }
    _count = new QLabel(texts.bookConnectionsMentionCount(int(node.occurrences.size())), _content);
    _count->setObjectName(QStringLiteral("tooltipCardCount"));
    ThemedStyle::set(_count, QStringLiteral("color: {onSurfaceVariant}; font-size: 12px;"));
    layout->addWidget(_count);

    // Long lists are cut: with 8 occurrences there are 5 tiles and the label below reads "+3".
    const int shown = std::min(int(node.occurrences.size()), kMaxTiles);
    for (int i = 0; i < shown; ++i) {
        auto *tile = new BookMentionOccurrenceTile(node.occurrences[i], loader, _content);
        // Queued, so the height is measured after the tile has finished handling its own signal
        // and control is back in the event loop.
        connect(tile, &BookMentionOccurrenceTile::contextShown, this, &BookConnectionTooltipCard::_fit,
                Qt::QueuedConnection);
        layout->addWidget(tile);
    }
    if (node.occurrences.size() > kMaxTiles) {
        _more = new QLabel(QStringLiteral("+%1").arg(node.occurrences.size() - kMaxTiles), _content);
        _more->setObjectName(QStringLiteral("tooltipCardMore"));
        ThemedStyle::set(_more, QStringLiteral("color: {onSurfaceVariant}; font-size: 12px;"));
        layout->addWidget(_more);
    }

    // Books get no buttons at all. A mention gets three: favour or unfavour, dismiss, and unlink
    // or associate. actionButton() returns null for the choices not made here.
    if (!node.isBook()) {
        _actions = new QWidget(_content);
        auto *row = new QHBoxLayout(_actions);
        row->setContentsMargins(0, 2, 0, 0);
        row->setSpacing(2);
        const QColor plain = colors.onSurfaceVariant;
        if (node.isFavored)
            _addButton(Action::unfavor, texts.bookConnectionsRemoveFromFavorites(),
                       MaterialGlyphs::icon(MaterialGlyphs::Star, kCardIconSize, BookConnectionStyle::favoredMention()));
        else
            _addButton(Action::favor, texts.bookConnectionsFavor(),
                       MaterialGlyphs::icon(MaterialGlyphs::StarBorder, kCardIconSize, plain));
        _addButton(Action::dismiss, texts.bookConnectionsDismiss(),
                   MaterialGlyphs::icon(MaterialGlyphs::Close, kCardIconSize, plain));
        if (node.linkedBookUuid)
            _addButton(Action::unlink, texts.bookConnectionsUnlink(),
                       MaterialGlyphs::icon(MaterialGlyphs::LinkOff, kCardIconSize, plain));
        else
            _addButton(Action::associate, texts.mentionAssociateWithBook(),
                       MaterialGlyphs::icon(MaterialGlyphs::Link, kCardIconSize, plain));
        row->addStretch(1);
        layout->addWidget(_actions);
    }
    layout->addStretch(1);
    _scroll->setWidget(_content);
    _content->setAutoFillBackground(false);
    _scroll->viewport()->setAutoFillBackground(false);
    // The border of the card's rules takes its room once polished.
    ensurePolished();
    _fit();
}

QToolButton *BookConnectionTooltipCard::_addButton(Action action, const QString &tooltip, const QIcon &icon)
{
    auto *button = new QToolButton(_actions);
    button->setObjectName(QStringLiteral("tooltipCardAction"));
    // Stores the action on the button as well, so it can be read from the widget without the
    // card's hash.
    button->setProperty("action", QVariant::fromValue(action));
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setAutoRaise(true);
    button->setIcon(icon);
    button->setIconSize(QSize(kCardIconSize, kCardIconSize));
    button->setFixedSize(kCardIconSize + 12, kCardIconSize + 12);
    button->setCursor(Qt::PointingHandCursor);
    connect(button, &QToolButton::clicked, this, [this, action] { emit actionTriggered(action); });
    _actions->layout()->addWidget(button);
    // Keyed by the enum's integer value, the same cast that actionButton() uses for its lookup.
    _buttons.insert(int(action), button);
    return button;
}

QString BookConnectionTooltipCard::countText() const
{
    return _count->text();
}

QString BookConnectionTooltipCard::moreText() const
{
    return _more ? _more->text() : QString();
}

void BookConnectionTooltipCard::_fit()
{
    // Round the list: the card's border and its layout's margins. Left out,
    // a card that fits its content came out two pixels short, grew a scroll
    // bar, wrapped narrower and cut off its buttons.
    const QMargins frame = contentsMargins() + layout()->contentsMargins();
    // From here on the name layout means the content's layout; the line above still called the
    // card's own layout() method.
    QLayout *layout = _content->layout();
    const int inner = kWidth - frame.left() - frame.right();
    // Wrapped labels make the height depend on the width, so the layout is asked for its height at
    // the real inner width. If the frame takes 2 on each side, the inner width is 296 and content
    // 200 high gives a card of 204; beyond kMaxHeight the scroll area takes over.
    const int wanted = layout->hasHeightForWidth() ? layout->totalHeightForWidth(inner) : layout->totalSizeHint().height();
    setFixedHeight(std::min(wanted + frame.top() + frame.bottom(), kMaxHeight));
}

void BookConnectionTooltipCard::enterEvent(QEnterEvent *event)
{
    QFrame::enterEvent(event);
    _pointerOver = true;
}

void BookConnectionTooltipCard::leaveEvent(QEvent *event)
{
    QFrame::leaveEvent(event);
    // Cleared before the signal goes out, so a slot on left() that asks isPointerOver() gets
    // false.
    _pointerOver = false;
    emit left();
}

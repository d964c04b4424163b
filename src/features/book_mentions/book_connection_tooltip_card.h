#pragma once

#include "features/book_mentions/book_connection_graph_model.h"

#include <QFrame>
#include <QHash>
#include <QPoint>

class BookMentionContextLoader;
class BookRelationPill;
class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

// The card a hovered node of the connection graph shows: its dot and
// label, the stored verdict of a mentioned title, the count, its first
// occurrences with their context and, for a mentioned title, the buttons
// that favour, dismiss, unlink or associate it. A child widget over the
// graph; the screen places it beside the node and performs the actions.
class BookConnectionTooltipCard : public QFrame
{
    Q_OBJECT
public:
    static constexpr int kWidth = 300;
    static constexpr int kMaxHeight = 320;
    static constexpr int kMaxTiles = 5;

    enum class Action { favor, unfavor, dismiss, unlink, associate };
    Q_ENUM(Action)

    // The card's top left for a node at `point` with screen radius `radius`
    // in a view of `view`: right of the node, or left of it when the card
    // would pass the right edge; kept 8 from the edges where it fits.
    static QPoint placement(const QPointF &point, double radius, const QSize &view);

    BookConnectionTooltipCard(const BookConnectionGraphModel::GraphNode &node, BookMentionContextLoader *loader,
                              QWidget *parent = nullptr);

    const QString &nodeId() const { return _nodeId; }
    QString countText() const;
    // "+<n>" when more than five occurrences; empty otherwise.
    QString moreText() const;
    BookRelationPill *relationPill() const { return _pill; }
    QToolButton *actionButton(Action action) const { return _buttons.value(int(action)); }
    bool isPointerOver() const { return _pointerOver; }

signals:
    void actionTriggered(BookConnectionTooltipCard::Action action);
    // The pointer left the card.
    void left();

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void _fit();
    QToolButton *_addButton(Action action, const QString &tooltip, const QIcon &icon);

    QString _nodeId;
    QScrollArea *_scroll = nullptr;
    QWidget *_content = nullptr;
    QLabel *_count = nullptr;
    QLabel *_more = nullptr;
    BookRelationPill *_pill = nullptr;
    QWidget *_actions = nullptr;
    QHash<int, QToolButton *> _buttons;
    bool _pointerOver = false;
};

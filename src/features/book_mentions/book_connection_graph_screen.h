#pragma once

#include "core/utils/timer_source.h"
#include "features/book_mentions/book_connection_tooltip_card.h"
#include "features/book_mentions/book_resource_dialog_services.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>

class BookConnectionGraph;
class BookConnectionPlaybackBar;
class BookConnectionReadNextList;
class BookMentionContextLoader;
class BookService;
class Clock;
class QDialog;
class QLabel;
class QStackedWidget;
class QToolButton;

// The library's connection graph with its controls: a header (title, the
// switch between the graph and the Read Next list, fit-in, favour-only and
// refresh), the graph or the list, the legend and the playback bar; an
// empty state when there is nothing to draw. A node rested on shows a card
// with its mentions and actions; a tapped node opens its mentions, a tapped
// arrow the connection dialog. Every action writes to the database and then
// loads the graph again (nodes keep their places).
class BookConnectionGraphScreen : public QWidget
{
    Q_OBJECT
public:
    // How long the card waits for the pointer after it left the node.
    static constexpr int kCardGraceMs = 250;

    BookConnectionGraphScreen(BookResourceDialogServices services, BookService *books, TimerSource &timers,
                              const Clock &clock, QWidget *parent = nullptr);
    ~BookConnectionGraphScreen() override;

    BookConnectionGraph *graph() const { return _graph; }
    BookConnectionReadNextList *readNextList() const { return _readNext; }
    BookConnectionPlaybackBar *playbackBar() const { return _playbackBar; }
    BookConnectionTooltipCard *tooltipCard() const { return _card.data(); }
    BookMentionContextLoader *contextLoader() const { return _contexts; }
    QToolButton *graphViewButton() const { return _graphViewButton; }
    QToolButton *readNextButton() const { return _readNextButton; }
    QToolButton *fitInButton() const { return _fitInButton; }
    QToolButton *favoredOnlyButton() const { return _favoredOnlyButton; }
    QToolButton *refreshButton() const { return _refreshButton; }
    QWidget *emptyState() const { return _empty; }
    QWidget *legend() const { return _legend; }
    bool isShowingReadNext() const;
    bool isEmptyShown() const;
    // The dialog a tap opened, while it is open.
    QDialog *openDialog() const { return _dialog.data(); }

    void showReadNext(bool on);
    // The card of a node, placed beside it (what resting on it shows).
    void showTooltipFor(const QString &nodeId);
    void hideTooltip();

    // What taps do; each completes when its dialog closed and the graph
    // loaded again.
    QCoro::Task<> openNode(QString nodeId);
    QCoro::Task<> openEdge(QString fromId, QString toId);
    QCoro::Task<> runCardAction(QString nodeId, BookConnectionTooltipCard::Action action);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void _buildHeader(QWidget *header);
    QWidget *_buildLegend();
    QWidget *_buildEmptyState();
    void _onLoaded();
    void _onNodeHovered(const QString &nodeId);
    void _refreshToggles();
    QCoro::Task<> _awaitDialog(QDialog *dialog);

    BookResourceDialogServices _services;
    TimerSource &_timers;
    BookConnectionGraph *_graph = nullptr;
    BookConnectionReadNextList *_readNext = nullptr;
    BookConnectionPlaybackBar *_playbackBar = nullptr;
    BookMentionContextLoader *_contexts = nullptr;
    QStackedWidget *_pages = nullptr;
    QStackedWidget *_views = nullptr;
    QWidget *_empty = nullptr;
    QWidget *_legend = nullptr;
    QToolButton *_graphViewButton = nullptr;
    QToolButton *_readNextButton = nullptr;
    QToolButton *_fitInButton = nullptr;
    QToolButton *_favoredOnlyButton = nullptr;
    QToolButton *_refreshButton = nullptr;
    QPointer<BookConnectionTooltipCard> _card;
    QPointer<QDialog> _dialog;
    std::unique_ptr<TimerSource::Handle> _cardGrace;
};

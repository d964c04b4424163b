/*
 * Builds the connection graph screen and ties the graph widget's signals to cards, dialogs and
 * database writes. Each load of the graph feeds its model to the Read Next list and picks the
 * content or the empty page. Taps and card actions run as coroutines that look a node up by id in
 * the current model, copy it and may wait for a dialog before the graph is refreshed. One hover
 * card is held at a time in _card, while _cardGrace delays its removal. After a wait, a QPointer
 * to the screen is checked before members are used, since the screen can be deleted meanwhile.
 */
#include "features/book_mentions/book_connection_graph_screen.h"

#include "core/database/app_database.h"
#include "core/theme/app_theme.h"
#include "core/theme/themed_style.h"
#include "core/utils/log_categories.h"
#include "features/book_mentions/book_connection_graph.h"
#include "features/book_mentions/book_connection_playback_bar.h"
#include "features/book_mentions/book_connection_read_next_list.h"
#include "features/book_mentions/book_connection_style.h"
#include "features/book_mentions/book_extraction_result_dialog.h"
#include "features/book_mentions/book_mention_association.h"
#include "features/book_mentions/book_mention_context_loader.h"
#include "reader_stores/book_mention_status_cache.h"
#include "features/book_mentions/connection_management_dialog.h"
#include "core/utils/signal_waiter.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/material_glyphs.h"
#include "shared/widgets/scheme_colors.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>

namespace {

constexpr int kScreenIconSize = 20;

// Only the fill is made translucent (85 %); the outline is darkened from the untouched colour, so
// it keeps that colour's own alpha and the dot stays crisp at its edge.
QPixmap graphScreenLegendDot(const QColor &color)
{
    QColor fill = color;
    fill.setAlphaF(0.85f);
    return BookConnectionStyle::dot(fill, 10, 2, QPen(color.darker(125), 1.5));
}

// Shared look of the header's icon buttons; icon, tooltip and checkable state are left to the
// caller. The hover rule comes last with the same weight as the checked rule, so a checked button
// under the pointer takes the hover tint.
QToolButton *graphScreenToolButton(QWidget *parent, const QString &objectName)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setIconSize(QSize(kScreenIconSize, kScreenIconSize));
    button->setCursor(Qt::PointingHandCursor);
    ThemedStyle::set(button, QStringLiteral("QToolButton { border: none; border-radius: 8px; padding: 5px; } "
                                            "QToolButton:checked { background: {primary/0.14}; } "
                                            "QToolButton:hover { background: {primary/0.08}; }"));
    return button;
}

} // namespace

// The build order matters: the graph must exist before the playback bar, which connects to it, and
// before _buildHeader, which reads its fit-in state. The closing calls need every widget in place.
BookConnectionGraphScreen::BookConnectionGraphScreen(BookResourceDialogServices services, BookService *books,
                                                     TimerSource &timers, const Clock &clock, QWidget *parent)
    : QWidget(parent)
    , _services(std::move(services))
    , _timers(timers)
{
    setObjectName(QStringLiteral("bookConnectionGraphScreen"));
    _contexts = new BookMentionContextLoader(_services.mentionService, this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("bookConnectionHeader"));
    layout->addWidget(header);

    _pages = new QStackedWidget(this);
    _pages->setObjectName(QStringLiteral("bookConnectionPages"));
    auto *content = new QWidget(_pages);
    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(0);
    _views = new QStackedWidget(content);
    // Reads the member _services, because the parameter of nearly the same name has already been
    // moved from.
    _graph = new BookConnectionGraph(_services.mentions.database, books, timers, clock, _views,
                                     _services.pullMentionedBooks);
    _views->addWidget(_graph);
    _readNext = new BookConnectionReadNextList(_views);
    _views->addWidget(_readNext);
    contentLayout->addWidget(_views, 1);
    _legend = _buildLegend();
    contentLayout->addWidget(_legend);
    _playbackBar = new BookConnectionPlaybackBar(_graph, content);
    contentLayout->addWidget(_playbackBar);
    _pages->addWidget(content);
    _empty = _buildEmptyState();
    _pages->addWidget(_empty);
    layout->addWidget(_pages, 1);
    // The header widget took its place at the top of the layout earlier, but is filled only now
    // that _graph, _legend and _playbackBar are set, as its buttons' handlers use them.
    _buildHeader(header);

    connect(_graph, &BookConnectionGraph::loaded, this, &BookConnectionGraphScreen::_onLoaded);
    connect(_graph, &BookConnectionGraph::fitInChanged, this, &BookConnectionGraphScreen::_refreshToggles);
    connect(_graph, &BookConnectionGraph::nodeHovered, this,
            [this](const QString &nodeId) { _onNodeHovered(nodeId); });
    // The returned task is dropped on purpose in these lambdas: a QCoro task starts at once and
    // runs on to its end without its Task object being kept.
    connect(_graph, &BookConnectionGraph::nodeTapped, this, [this](const QString &nodeId) { openNode(nodeId); });
    connect(_graph, &BookConnectionGraph::edgeTapped, this,
            [this](const QString &from, const QString &to) { openEdge(from, to); });
    connect(_readNext, &BookConnectionReadNextList::nodeActivated, this,
            [this](const QString &nodeId) { openNode(nodeId); });
    // The graph loaded once while it was made.
    _onLoaded();
    _refreshToggles();
}

// This body runs before the other members and the child widgets are destroyed, so the grace
// timer's handle, whose callback uses _card, is released first.
BookConnectionGraphScreen::~BookConnectionGraphScreen()
{
    _cardGrace.reset();
}

void BookConnectionGraphScreen::_buildHeader(QWidget *header)
{
    const AppLocalizations &texts = AppLocalizations::ofOrEnglish(this);
    const ColorScheme colors = AppTheme::of(this).colorScheme;
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(20, 0, 12, 8);
    row->setSpacing(6);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto *title = new QLabel(texts.bookConnectionsTitle(), header);
    title->setObjectName(QStringLiteral("bookConnectionTitle"));
    ThemedStyle::set(title, QStringLiteral("QLabel { color: {onSurface}; font-size: 20px; font-weight: bold; }"));
    titles->addWidget(title);
    auto *subtitle = new QLabel(texts.bookConnectionsSubtitle(), header);
    subtitle->setObjectName(QStringLiteral("bookConnectionSubtitle"));
    subtitle->setWordWrap(true);
    ThemedStyle::set(subtitle, QStringLiteral("QLabel { color: {onSurfaceVariant}; font-size: 13px; }"));
    titles->addWidget(subtitle);
    row->addLayout(titles, 1);

    // The two views as a segmented switch.
    auto *segments = new QWidget(header);
    segments->setObjectName(QStringLiteral("bookConnectionViewSwitch"));
    ThemedStyle::set(
        segments,
        QStringLiteral("QToolButton { border: 1px solid {outlineVariant}; padding: 5px 12px; color: {onSurface}; }"
                       "QToolButton:checked { background: {secondaryContainer}; color: {onSecondaryContainer}; }"
                       "QToolButton#graphViewButton { border-top-left-radius: 14px; border-bottom-left-radius: 14px; }"
                       "QToolButton#readNextButton { border-top-right-radius: 14px; border-bottom-right-radius: 14px; "
                       "border-left: none; }"));
    auto *segmentRow = new QHBoxLayout(segments);
    segmentRow->setContentsMargins(0, 0, 0, 0);
    segmentRow->setSpacing(0);
    // In an exclusive group, checking one button unchecks the other. That is why the toggled
    // signal of _readNextButton alone covers both directions of the switch.
    auto *group = new QButtonGroup(segments);
    group->setExclusive(true);
    _graphViewButton = new QToolButton(segments);
    _graphViewButton->setObjectName(QStringLiteral("graphViewButton"));
    _graphViewButton->setText(texts.bookConnectionsGraphView());
    _graphViewButton->setCheckable(true);
    _graphViewButton->setChecked(true);
    _readNextButton = new QToolButton(segments);
    _readNextButton->setObjectName(QStringLiteral("readNextButton"));
    _readNextButton->setText(texts.bookConnectionsReadNextView());
    _readNextButton->setCheckable(true);
    for (QToolButton *button : {_graphViewButton, _readNextButton}) {
        button->setCursor(Qt::PointingHandCursor);
        group->addButton(button);
        segmentRow->addWidget(button);
    }
    connect(_readNextButton, &QToolButton::toggled, this, [this](bool on) { showReadNext(on); });
    row->addWidget(segments, 0, Qt::AlignVCenter);
    row->addSpacing(8);

    const QColor plain = colors.onSurfaceVariant;
    _fitInButton = graphScreenToolButton(header, QStringLiteral("fitInButton"));
    _fitInButton->setCheckable(true);
    // Set before the connection below, so taking over the graph's present state does not call
    // setFitIn back on it.
    _fitInButton->setChecked(_graph->fitIn());
    connect(_fitInButton, &QToolButton::toggled, this, [this](bool on) {
        _graph->setFitIn(on);
        _refreshToggles();
    });
    row->addWidget(_fitInButton, 0, Qt::AlignVCenter);
    _favoredOnlyButton = graphScreenToolButton(header, QStringLiteral("favoredOnlyButton"));
    _favoredOnlyButton->setCheckable(true);
    // The card is taken down before the filter changes what the graph draws, and the icon and
    // tooltip are then read back from the graph.
    connect(_favoredOnlyButton, &QToolButton::toggled, this, [this](bool on) {
        hideTooltip();
        _graph->setFavoredOnly(on);
        _refreshToggles();
    });
    row->addWidget(_favoredOnlyButton, 0, Qt::AlignVCenter);
    _refreshButton = graphScreenToolButton(header, QStringLiteral("refreshButton"));
    _refreshButton->setIcon(MaterialGlyphs::icon(MaterialGlyphs::Refresh, kScreenIconSize, plain));
    _refreshButton->setToolTip(texts.bookConnectionsRefresh());
    _refreshButton->setAccessibleName(texts.bookConnectionsRefresh());
    connect(_refreshButton, &QToolButton::clicked, this, [this] {
        hideTooltip();
        _graph->refresh();
    });
    row->addWidget(_refreshButton, 0, Qt::AlignVCenter);
}

// Brings both toggles in line with the graph, which owns the state. It runs after a click and also
// on fitInChanged, so the fit-in button follows when the graph changes that mode by itself.
void BookConnectionGraphScreen::_refreshToggles()
{
    const AppLocalizations &texts = AppLocalizations::ofOrEnglish(this);
    const ColorScheme colors = AppTheme::of(this).colorScheme;
    const bool fit = _graph->fitIn();
    if (_fitInButton->isChecked() != fit) {
        // Without the blocker, setChecked would emit toggled, and its handler would call setFitIn
        // and then this method again. The blocker ends with this block, so later clicks are
        // reported as usual.
        const QSignalBlocker blocker(_fitInButton);
        _fitInButton->setChecked(fit);
    }
    const QString fitTip = fit ? texts.bookConnectionsFitInModeOn() : texts.bookConnectionsFitInModeOff();
    _fitInButton->setToolTip(fitTip);
    _fitInButton->setAccessibleName(fitTip);
    _fitInButton->setIcon(MaterialGlyphs::icon(MaterialGlyphs::FitScreen, kScreenIconSize,
                                                 fit ? colors.primary : colors.onSurfaceVariant));
    const bool favored = _graph->favoredOnly();
    const QString favoredTip = favored ? texts.bookConnectionsFavorOnlyOn() : texts.bookConnectionsFavorOnlyOff();
    _favoredOnlyButton->setToolTip(favoredTip);
    _favoredOnlyButton->setAccessibleName(favoredTip);
    _favoredOnlyButton->setIcon(favored
                                    ? MaterialGlyphs::icon(MaterialGlyphs::Star, kScreenIconSize, BookConnectionStyle::favoredMention())
                                    : MaterialGlyphs::icon(MaterialGlyphs::StarBorder, kScreenIconSize,
                                                           colors.onSurfaceVariant));
}

// Returns the legend row for the constructor to place below the views. Its parent here is the
// screen, but adding it to the content layout moves it under the content page, so it disappears
// together with that page when the graph is empty.
QWidget *BookConnectionGraphScreen::_buildLegend()
{
    const AppLocalizations &texts = AppLocalizations::ofOrEnglish(this);
    const ColorScheme scheme = AppTheme::of(this).colorScheme;
    auto *legend = new QWidget(this);
    legend->setObjectName(QStringLiteral("bookConnectionLegend"));
    auto *row = new QHBoxLayout(legend);
    row->setContentsMargins(20, 6, 20, 2);
    row->setSpacing(16);
    // Order here is the order on screen, from left to right; the stretch after the loop keeps the
    // entries packed to the left.
    const std::pair<QColor, QString> entries[] = {
        {scheme.primary, texts.bookConnectionsLegendLibrary()},
        {scheme.secondary, texts.bookConnectionsLegendMention()},
        {BookConnectionStyle::favoredMention(), texts.bookConnectionsLegendFavored()},
        {BookConnectionStyle::favoredBook(), texts.bookConnectionsLegendGrown()},
    };
    for (const auto &[color, text] : entries) {
        auto *entry = new QHBoxLayout;
        entry->setSpacing(6);
        auto *dot = new QLabel(legend);
        dot->setPixmap(graphScreenLegendDot(color));
        entry->addWidget(dot);
        auto *label = new QLabel(text, legend);
        label->setObjectName(QStringLiteral("legendText"));
        ThemedStyle::set(label, QStringLiteral("QLabel { color: {onSurfaceVariant}; font-size: 12px; }"));
        entry->addWidget(label);
        row->addLayout(entry);
    }
    row->addStretch(1);
    return legend;
}

// Builds the page that _onLoaded shows when the model has no nodes. The stretches of 1 above and 2
// below share out the spare height, so with 300 px to spare, 100 go above and 200 below, and the
// text sits a little over the middle.
QWidget *BookConnectionGraphScreen::_buildEmptyState()
{
    const AppLocalizations &texts = AppLocalizations::ofOrEnglish(this);
    const ColorScheme colors = AppTheme::of(this).colorScheme;
    auto *empty = new QWidget(_pages);
    empty->setObjectName(QStringLiteral("bookConnectionEmpty"));
    auto *layout = new QVBoxLayout(empty);
    layout->setContentsMargins(60, 20, 60, 40);
    layout->setSpacing(12);
    layout->addStretch(1);
    auto *icon = new QLabel(empty);
    icon->setPixmap(MaterialGlyphs::pixmap(MaterialGlyphs::AutoStories, 72,
                                           SchemeColors::withOpacity(colors.primary, 0.6)));
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    auto *title = new QLabel(texts.bookConnectionsTitle(), empty);
    title->setObjectName(QStringLiteral("emptyTitle"));
    ThemedStyle::set(title, QStringLiteral("color: {onSurface}; font-size: 18px; font-weight: bold;"));
    layout->addWidget(title, 0, Qt::AlignHCenter);
    auto *text = new QLabel(texts.bookConnectionsEmpty(), empty);
    text->setObjectName(QStringLiteral("emptyText"));
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    ThemedStyle::set(text, QStringLiteral("color: {onSurfaceVariant}; font-size: 14px;"));
    layout->addWidget(text);
    layout->addStretch(2);
    return empty;
}

// The surface colour is looked up at each paint rather than stored, so a repaint after a theme
// change uses the new colour.
void BookConnectionGraphScreen::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), AppTheme::of(this).colorScheme.surface);
}

bool BookConnectionGraphScreen::isShowingReadNext() const
{
    return _views->currentWidget() == _readNext;
}

bool BookConnectionGraphScreen::isEmptyShown() const
{
    return _pages->currentWidget() == _empty;
}

// Reached both from the switch and by direct calls. From the switch the button already matches, so
// the last block is skipped; a direct call moves the check mark itself.
void BookConnectionGraphScreen::showReadNext(bool on)
{
    hideTooltip();
    // The cast gives both branches a common pointer type, since the two view classes do not
    // convert to each other.
    _views->setCurrentWidget(on ? static_cast<QWidget *>(_readNext) : _graph);
    _legend->setVisible(!on);
    _playbackBar->setVisible(!on);
    if (_readNextButton->isChecked() != on) {
        // To leave the list, the graph button is checked instead of unchecking this one, because
        // an exclusive group ignores unchecking its checked button. The group then unchecks
        // _readNextButton, and the blocker keeps that from calling showReadNext a second time.
        const QSignalBlocker blocker(_readNextButton);
        (on ? _readNextButton : _graphViewButton)->setChecked(true);
    }
}

// Runs for each loaded signal and once from the constructor. The list is rebuilt even while it is
// hidden, so switching to it later needs no further work.
void BookConnectionGraphScreen::_onLoaded()
{
    // The card belongs to the graph it was made for.
    hideTooltip();
    _readNext->rebuild(_graph->model());
    // Page 0 is the content page, as the constructor adds it before the empty state; changing that
    // order would break this choice.
    _pages->setCurrentWidget(_graph->model().nodes().empty() ? _empty : _pages->widget(0));
}

// Can be called with no card shown. The card is deleted later because this may run inside one of
// its own signals, as with actionTriggered leading to runCardAction. Clearing _card at once makes
// the rest of the class see it as gone before the event loop deletes it.
void BookConnectionGraphScreen::hideTooltip()
{
    _cardGrace.reset();
    if (_card) {
        _card->hide();
        _card->deleteLater();
        _card = nullptr;
    }
}

// Replaces the present card, if there is one. An id the model does not know leaves no card at all,
// since the old one is hidden before the lookup.
void BookConnectionGraphScreen::showTooltipFor(const QString &nodeId)
{
    hideTooltip();
    const int index = _graph->model().indexOf(nodeId);
    if (index < 0)
        return;
    const auto &node = _graph->model().nodes()[size_t(index)];
    // Node positions and radii are in the graph's own coordinates and the card is a child of
    // _graph, so both are converted to widget pixels. m11 is the horizontal scale: a radius of 20
    // at a scale of 1.5 becomes 30.
    const QTransform view = _graph->viewTransform();
    const QPointF at = view.map(node.position);
    const double radius = BookConnectionGraphModel::radiusOf(node) * view.m11();
    _card = new BookConnectionTooltipCard(node, _contexts, _graph);
    _card->move(BookConnectionTooltipCard::placement(at, radius, _graph->size()));
    // Remembers which card the queued call came from. When the pointer goes from node A to node B,
    // the leaving report of A's card can arrive after B's card is up; the comparison with _card
    // then fails and B's card stays.
    QPointer<BookConnectionTooltipCard> card(_card);
    // Queued: a card that is being hidden reports leaving too.
    connect(
        _card, &BookConnectionTooltipCard::left, this,
        [this, card] {
            if (card && _card == card)
                hideTooltip();
        },
        Qt::QueuedConnection);
    connect(_card, &BookConnectionTooltipCard::actionTriggered, this,
            [this, nodeId](BookConnectionTooltipCard::Action action) { runCardAction(nodeId, action); });
    _card->show();
    _card->raise();
}

// An empty id means that the pointer left the node. The card then stays for kCardGraceMs, and
// showing another card within that time drops the pending timer through hideTooltip.
void BookConnectionGraphScreen::_onNodeHovered(const QString &nodeId)
{
    if (!nodeId.isEmpty()) {
        showTooltipFor(nodeId);
        return;
    }
    if (!_card)
        return;
    // The pointer may be on its way from the node to the card.
    _cardGrace = _timers.startSingleShot(std::chrono::milliseconds(kCardGraceMs), [this] {
        // With the pointer on the card nothing happens here, and the card's left signal takes it
        // down later. The steps of hideTooltip are repeated without its reset of _cardGrace, which
        // would destroy the handle of the timer now running.
        if (_card && !_card->isPointerOver()) {
            // Deleted later: this runs inside the grace timer's own call.
            _card->hide();
            _card->deleteLater();
            _card = nullptr;
        }
    });
}

// Opens a dialog, waits until it finishes and reloads the graph. The dialog deletes itself on
// close, which also empties _dialog; until then openNode and openEdge return early, so a second
// tap opens nothing.
QCoro::Task<> BookConnectionGraphScreen::_awaitDialog(QDialog *opened)
{
    // The dialogs are children of the window, not of this screen, so the screen can be deleted
    // while one is open.
    QPointer<BookConnectionGraphScreen> self(this);
    QPointer<QDialog> dialog(opened);
    _dialog = dialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    // open() returns at once, and the coroutine is suspended here while the event loop goes on.
    // From this line on, this may be dangling until self has been checked.
    co_await SignalWaiter<QDialog, int>{dialog.data(), &QDialog::finished};
    if (!self)
        co_return;
    // A screen that was hidden in the meantime skips the reload.
    if (isVisible())
        _graph->refresh();
}

// The id is taken by value so that the coroutine frame holds its own copy. An unknown id or a
// dialog that is still open ends the call without any effect.
QCoro::Task<> BookConnectionGraphScreen::openNode(QString nodeId)
{
    const int index = _graph->model().indexOf(nodeId);
    if (index < 0 || _dialog)
        co_return;
    const BookConnectionGraphModel::GraphNode node = _graph->model().nodes()[size_t(index)];
    hideTooltip();
    QDialog *dialog = nullptr;
    // A node with a book opens the dialog for that book; one without is known only by its label
    // and the occurrences collected for it, so those are passed instead.
    if (node.book)
        dialog = new BookExtractionResultDialog(_services, *node.book, false, window());
    else
        dialog = new BookExtractionResultDialog(_services, node.label, node.occurrences, window());
    co_await _awaitDialog(dialog);
}

// Both ends must be in the current model; if either is missing, as after a reload that dropped it,
// nothing opens.
QCoro::Task<> BookConnectionGraphScreen::openEdge(QString fromId, QString toId)
{
    const int from = _graph->model().indexOf(fromId);
    const int to = _graph->model().indexOf(toId);
    if (from < 0 || to < 0 || _dialog)
        co_return;
    // Both nodes are copied, so the dialog's arguments do not hang on the model's storage while
    // the hover and selection are cleared.
    const BookConnectionGraphModel::GraphNode source = _graph->model().nodes()[size_t(from)];
    const BookConnectionGraphModel::GraphNode target = _graph->model().nodes()[size_t(to)];
    hideTooltip();
    _graph->clearHoverAndSelection();
    auto *dialog = new ConnectionManagementDialog(_services, source, target, _contexts, window());
    co_await _awaitDialog(dialog);
}

// Carries out a card's action on a mention; book nodes are turned away. Status changes write at
// once, unlinking asks first, and any other action opens the associate dialog.
QCoro::Task<> BookConnectionGraphScreen::runCardAction(QString nodeId, BookConnectionTooltipCard::Action action)
{
    using Action = BookConnectionTooltipCard::Action;
    const int index = _graph->model().indexOf(nodeId);
    if (index < 0)
        co_return;
    // A copy, because the graph may load again during the waits below and a reference into nodes()
    // would not survive that. For the same reason the database pointer, user id and keys are put
    // in locals, which live in the coroutine frame.
    const BookConnectionGraphModel::GraphNode node = _graph->model().nodes()[size_t(index)];
    if (node.isBook())
        co_return;
    QPointer<BookConnectionGraphScreen> self(this);
    _graph->clearHoverAndSelection();
    hideTooltip();
    AppDatabase *database = _services.mentions.database;
    const QString userId = _services.mentions.userId();
    const QString label = node.label;
    const QString titleKey = node.titleKey;
    if (action == Action::favor || action == Action::unfavor || action == Action::dismiss) {
        // Unfavouring writes "active", so the mention goes back to the plain state rather than
        // being dismissed.
        const QString status = action == Action::favor     ? QStringLiteral("favored")
                               : action == Action::unfavor ? QStringLiteral("active")
                                                           : QStringLiteral("dismissed");
        if (!database)
            co_return;
        try {
            // The database is written first. If it throws, the call ends here, before the cache
            // and the refresh, so the cache never holds a status that was not stored.
            database->setMentionedBookStatus(userId, titleKey, label, status);
        } catch (const std::exception &e) {
            qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to set mentioned book status: ")
                    + QString::fromUtf8(e.what());
            co_return;
        }
        if (_services.mentions.statusCache)
            _services.mentions.statusCache->setStatus(userId, titleKey, status);
    } else if (action == Action::unlink) {
        const bool confirmed = co_await showUnlinkMentionedBookDialog(this, label);
        // self is tested first, as the screen may have gone while the question was open. A
        // declined question or a null database leaves the link as it is, without a reload.
        if (!self || !confirmed || !database)
            co_return;
        try {
            database->clearMentionedBookLink(userId, titleKey);
        } catch (const std::exception &e) {
            qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to unlink mentioned book: ")
                    + QString::fromUtf8(e.what());
            co_return;
        }
    } else {
        // Copied into the coroutine frame, so the dialog's services do not depend on the screen's
        // own member while it is open.
        const BookMentionServices services = _services.mentions;
        co_await showAssociateBookDialog(this, services, label, titleKey, std::nullopt,
                                         booksOfOccurrences(node.occurrences));
        if (!self)
            co_return;
    }
    // Reached after a successful write, or once the associate dialog has closed, whatever its
    // outcome; the failed and declined paths have returned before.
    _graph->refresh();
}

/*
 * Turns a graph model into a scrolling column of clickable rows, one for each favoured mention or
 * favoured book. The owner calls rebuild() with a model; it clears the column, asks entries()
 * which nodes to list and in what order, and has _buildRow() make a frame for each. Each frame
 * carries its node id as a dynamic property, which both row() and the event filter read back to
 * tell the rows apart. A left click on a row comes out as nodeActivated with that id, so the list
 * itself holds no model after rebuild() returns.
 */
#include "features/book_mentions/book_connection_read_next_list.h"

#include "core/theme/app_theme.h"
#include "core/theme/themed_style.h"
#include "features/book_mentions/book_connection_style.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/scheme_colors.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <algorithm>

BookConnectionReadNextList::BookConnectionReadNextList(QWidget *parent)
    : QScrollArea(parent)
{
    setObjectName(QStringLiteral("bookConnectionReadNextList"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget;
    _layout = new QVBoxLayout(content);
    _layout->setContentsMargins(20, 12, 20, 12);
    _layout->setSpacing(8);
    setWidget(content);
    content->setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
}

// Picks the favoured nodes by index and orders them by number of occurrences, highest first. The
// sort is stable, so equal counts keep the model's order: nodes 0, 1 and 2 with 2, 5 and 2
// occurrences come out as 1, 0, 2. The result holds indexes into this model's nodes and means
// nothing for another model.
std::vector<int> BookConnectionReadNextList::entries(const BookConnectionGraphModel &model)
{
    std::vector<int> listed;
    const auto &nodes = model.nodes();
    for (int i = 0; i < int(nodes.size()); ++i) {
        const auto &node = nodes[size_t(i)];
        if (node.isBook() ? node.isFavoredBook : node.isFavored)
            listed.push_back(i);
    }
    std::stable_sort(listed.begin(), listed.end(), [&nodes](int a, int b) {
        return nodes[size_t(a)].occurrences.size() > nodes[size_t(b)].occurrences.size();
    });
    return listed;
}

void BookConnectionReadNextList::rebuild(const BookConnectionGraphModel &model)
{
    // takeAt() hands over the layout item but not the widget in it, so the two are freed
    // separately. Widgets go through deleteLater() and therefore remain children of the content
    // until the event loop runs; hiding them first is what lets row() tell them from the new rows.
    while (QLayoutItem *item = _layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    _ids.clear();
    // The old label was just queued for deletion with the other widgets, so the pointer must not
    // outlive this call; emptyLabel() returns null while there are rows.
    _empty = nullptr;
    const std::vector<int> listed = entries(model);
    if (listed.empty()) {
        _empty = new QLabel(AppLocalizations::ofOrEnglish(this).bookConnectionsReadNextEmpty(), widget());
        _empty->setObjectName(QStringLiteral("readNextEmpty"));
        _empty->setWordWrap(true);
        _empty->setAlignment(Qt::AlignCenter);
        ThemedStyle::set(_empty, QStringLiteral("color: {onSurfaceVariant}; font-size: 14px;"));
        // One part of free space above and two below put the message about a third of the way down
        // the view.
        _layout->addStretch(1);
        _layout->addWidget(_empty);
        _layout->addStretch(2);
        _empty->show();
        return;
    }
    for (int index : listed) {
        const auto &node = model.nodes()[size_t(index)];
        // Ids and rows are added in the same pass, which keeps rowIds() in the order shown.
        _ids << node.id;
        _layout->addWidget(_buildRow(node));
    }
    // Takes up the spare height, so a few rows stay at the top at their natural size.
    _layout->addStretch(1);
}

QWidget *BookConnectionReadNextList::_buildRow(const BookConnectionGraphModel::GraphNode &node)
{
    const AppLocalizations &texts = AppLocalizations::ofOrEnglish(this);
    auto *row = new QFrame(widget());
    row->setObjectName(QStringLiteral("readNextRow"));
    // row() and eventFilter() find the node again through this property and the object name;
    // changing either one here means changing it there too.
    row->setProperty("nodeId", node.id);
    row->setCursor(Qt::PointingHandCursor);
    row->setAttribute(Qt::WA_StyledBackground);
    ThemedStyle::set(row, QStringLiteral("QFrame#readNextRow { border: 1px solid {outlineVariant}; border-radius: 10px; }"
                                         "QFrame#readNextRow:hover { background: {primary/0.06}; }"));
    row->installEventFilter(this);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(10);
    auto *dot = new QLabel(row);
    dot->setPixmap(BookConnectionStyle::dot(
        node.isBook() ? BookConnectionStyle::favoredBook() : BookConnectionStyle::favoredMention(), 12));
    // The labels in the row let the mouse through, so the frame itself receives the click that the
    // event filter watches for.
    dot->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(dot, 0, Qt::AlignVCenter);
    auto *texts_ = new QVBoxLayout;
    texts_->setSpacing(2);
    auto *label = new QLabel(node.label, row);
    label->setObjectName(QStringLiteral("readNextLabel"));
    label->setWordWrap(true);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    ThemedStyle::set(label, QStringLiteral("color: {onSurface}; font-size: 14px; font-weight: 600;"));
    texts_->addWidget(label);
    if (node.isBook()) {
        auto *inLibrary = new QLabel(texts.bookConnectionsReadNextInLibrary(), row);
        inLibrary->setObjectName(QStringLiteral("readNextInLibrary"));
        inLibrary->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The favour green is a fixed colour and not a theme role, so it goes in by value while
        // the other labels name a role.
        inLibrary->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(BookConnectionStyle::favoredBook().name()));
        texts_->addWidget(inLibrary);
    }
    layout->addLayout(texts_, 1);
    auto *count = new QLabel(texts.bookConnectionsMentionCount(int(node.occurrences.size())), row);
    count->setObjectName(QStringLiteral("readNextCount"));
    count->setAttribute(Qt::WA_TransparentForMouseEvents);
    ThemedStyle::set(count, QStringLiteral("color: {onSurfaceVariant}; font-size: 12px;"));
    layout->addWidget(count, 0, Qt::AlignVCenter);
    row->show();
    return row;
}

// Looks among the frames by object name and property. Rows replaced by a rebuild can still be
// children for a moment, and the isHidden() test skips them. Returns null for an id that is not
// listed.
QWidget *BookConnectionReadNextList::row(const QString &nodeId) const
{
    for (QFrame *found : widget()->findChildren<QFrame *>(QStringLiteral("readNextRow"))) {
        if (found->property("nodeId").toString() == nodeId && !found->isHidden())
            return found;
    }
    return nullptr;
}

bool BookConnectionReadNextList::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonRelease && watched->objectName() == QLatin1String("readNextRow")) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton) {
            emit nodeActivated(watched->property("nodeId").toString());
            return true;
        }
    }
    return QScrollArea::eventFilter(watched, event);
}

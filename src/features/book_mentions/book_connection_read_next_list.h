#pragma once

#include "features/book_mentions/book_connection_graph_model.h"

#include <QScrollArea>
#include <QStringList>

#include <vector>

class QLabel;
class QVBoxLayout;

// The graph's "Read Next" view: the shown titles the user favoured and the
// library books a favoured title led to, most mentioned first. A row acts
// as its node does in the graph.
class BookConnectionReadNextList : public QScrollArea
{
    Q_OBJECT
public:
    explicit BookConnectionReadNextList(QWidget *parent = nullptr);

    // The indexes of the listed nodes, in list order.
    static std::vector<int> entries(const BookConnectionGraphModel &model);

    void rebuild(const BookConnectionGraphModel &model);

    // The node ids of the rows, in order.
    QStringList rowIds() const { return _ids; }
    QWidget *row(const QString &nodeId) const;
    QLabel *emptyLabel() const { return _empty; }

signals:
    void nodeActivated(const QString &nodeId);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *_buildRow(const BookConnectionGraphModel::GraphNode &node);

    QVBoxLayout *_layout = nullptr;
    QLabel *_empty = nullptr;
    QStringList _ids;
};

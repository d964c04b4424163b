#pragma once

#include "features/ai_context/ai_context_annotation_item.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QStringList>

#include <optional>
#include <vector>

// The annotations picked as context for the library chat of one window
// (WindowServices::aiContextWaitingRoom): an ordered map from annotation id
// to its item, in the order the ids first came in. The annotations view
// adds and removes; the chat reads items().
class AIContextWaitingRoom : public QObject
{
    Q_OBJECT
public:
    explicit AIContextWaitingRoom(QObject *parent = nullptr);

    bool contains(const QString &annotationId) const;
    int size() const { return int(_ids.size()); }
    bool isEmpty() const { return _ids.isEmpty(); }
    // Ids in order.
    QStringList annotationIds() const { return _ids; }
    std::vector<AIContextAnnotationItem> items() const;
    std::optional<AIContextAnnotationItem> item(const QString &annotationId) const;

    // Puts each item under its id (an id already present gets the new item
    // and keeps its place). Notifies when the input was not empty; answers
    // how many ids were new.
    int addAnnotations(const std::vector<AIContextAnnotationItem> &items);
    // Notify only when something was removed.
    void removeAnnotations(const QStringList &annotationIds);
    void removeAnnotation(const QString &annotationId);
    void clear();

signals:
    void changed();

private:
    QStringList _ids;
    QHash<QString, AIContextAnnotationItem> _items;
};

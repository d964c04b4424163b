#pragma once

#include "features/ai_context/ai_context_annotation_item.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <optional>
#include <vector>

class AppDatabase;

// The annotations picked as context for the library chat of one window
// (WindowServices::aiContextWaitingRoom): an ordered map from annotation id
// to its item, in the order the ids first came in. The annotations view
// adds and removes; the chat reads items().
//
// The items follow the annotations they were taken from: after a write to
// the annotations table (this window's, or another's relayed to this
// window's database) a deleted annotation leaves the room and an edited one
// takes its new text, so the chat never quotes what is no longer stored.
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

    // Follows the annotations of `database` (null stops following).
    void followAnnotations(AppDatabase *database);

signals:
    void changed();

private:
    void _refreshFromAnnotations();

    QPointer<AppDatabase> _database;
    QMetaObject::Connection _annotationWrites;
    bool _refreshScheduled = false;
    QStringList _ids;
    QHash<QString, AIContextAnnotationItem> _items;
};

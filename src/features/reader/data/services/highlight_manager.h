#pragma once

#include "features/reader/data/services/highlight.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class AppDatabase;

// The highlight store of one window: the current user's highlights and
// notes, grouped by book and content (chapter path or PDF page). Notifies
// through changed() whenever highlights are added, changed or removed.
class HighlightManager : public QObject
{
    Q_OBJECT
public:
    explicit HighlightManager(QObject *parent = nullptr);

    // Loads the user's ("guest" when empty) highlight records; database
    // errors reach the caller and leave the store as it was.
    QCoro::Task<> init(AppDatabase *database, const QString &userId = QStringLiteral("guest"));

    // A sorted copy (by start node, then offset) of the content's highlights.
    QList<Highlight> getHighlights(const QString &contentId, const std::optional<QString> &bookUuid) const;

    QString userId() const { return _userId; }

signals:
    void changed();

private:
    static QString _key(const QString &contentId, const std::optional<QString> &bookUuid);

    AppDatabase *_database = nullptr;
    QString _userId = QStringLiteral("guest");
    QHash<QString, QList<Highlight>> _byContent;
};

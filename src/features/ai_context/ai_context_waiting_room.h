#pragma once

#include <QObject>
#include <QStringList>

// The annotations picked as context for the library chat (their uuids).
class AIContextWaitingRoom : public QObject
{
    Q_OBJECT
public:
    explicit AIContextWaitingRoom(QObject *parent = nullptr);

    QStringList annotationUuids() const { return _uuids; }
    void add(const QString &uuid);
    void remove(const QString &uuid);
    void clear();

signals:
    void changed();

private:
    QStringList _uuids;
};

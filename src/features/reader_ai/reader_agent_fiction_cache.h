#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <optional>

// The reader agent's fiction verdicts by book uuid, one cache per window:
// every agent conversation of the window on that book reuses the verdict,
// so the classification request runs at most once per book while the
// window is open.
class ReaderAgentFictionCache : public QObject
{
    Q_OBJECT
public:
    // The cache among owner's children (the window's services), made on
    // first use.
    static ReaderAgentFictionCache *of(QObject &owner);

    explicit ReaderAgentFictionCache(QObject *parent = nullptr) : QObject(parent) {}

    std::optional<bool> verdict(const QString &bookUuid) const;
    void store(const QString &bookUuid, bool isFiction);

private:
    QHash<QString, bool> _verdicts;
};

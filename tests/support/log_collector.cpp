/*
 * Records log messages in file-level lists while a collector lives, through a Qt message handler
 * that then passes each message to the handler it replaced. One mutex guards both lists, because
 * Qt calls the handler on whichever thread logs.
 */
#include "support/log_collector.h"

#include <QMutex>

namespace {

QMutex logMutex;
QStringList *collected = nullptr;
QList<QtMsgType> *types = nullptr;
QtMessageHandler previous = nullptr;

void collect(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        // The lock ends with this block, before the message is passed on, so a previous handler
        // that calls lines() does not deadlock.
        QMutexLocker lock(&logMutex);
        if (collected) {
            collected->append(message);
            types->append(type);
        }
    }
    if (previous)
        previous(type, context, message);
}

} // namespace

LogCollector::LogCollector()
{
    QMutexLocker lock(&logMutex);
    collected = new QStringList;
    types = new QList<QtMsgType>;
    previous = qInstallMessageHandler(collect);
}

LogCollector::~LogCollector()
{
    // Put back before the lists go; a collect() call still under way then finds null and skips
    // recording.
    qInstallMessageHandler(previous);
    QMutexLocker lock(&logMutex);
    delete collected;
    collected = nullptr;
    delete types;
    types = nullptr;
}

QStringList LogCollector::lines() const
{
    QMutexLocker lock(&logMutex);
    return collected ? *collected : QStringList();
}

QStringList LogCollector::lines(QtMsgType type) const
{
    QMutexLocker lock(&logMutex);
    QStringList found;
    // Both lists grow together under the lock, so one index fits both.
    for (qsizetype i = 0; collected && i < collected->size(); ++i) {
        if (types->at(i) == type)
            found << collected->at(i);
    }
    return found;
}

bool LogCollector::contains(const QString &text) const
{
    for (const QString &line : lines()) {
        if (line.contains(text))
            return true;
    }
    return false;
}

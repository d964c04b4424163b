#include "support/log_collector.h"

#include <QMutex>

namespace {

QMutex logMutex;
QStringList *collected = nullptr;
QtMessageHandler previous = nullptr;

void collect(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        QMutexLocker lock(&logMutex);
        if (collected)
            collected->append(message);
    }
    if (previous)
        previous(type, context, message);
}

} // namespace

LogCollector::LogCollector()
{
    QMutexLocker lock(&logMutex);
    collected = new QStringList;
    previous = qInstallMessageHandler(collect);
}

LogCollector::~LogCollector()
{
    qInstallMessageHandler(previous);
    QMutexLocker lock(&logMutex);
    delete collected;
    collected = nullptr;
}

QStringList LogCollector::lines() const
{
    QMutexLocker lock(&logMutex);
    return collected ? *collected : QStringList();
}

bool LogCollector::contains(const QString &text) const
{
    for (const QString &line : lines()) {
        if (line.contains(text))
            return true;
    }
    return false;
}

#include "book_files_test_support.h"

#include <QDir>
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

QStringList fixtureEpubs()
{
    QStringList out;
    const QDir dir(fixturePath(QStringLiteral("books/epub")));
    for (const QString &name : dir.entryList({QStringLiteral("*.epub")}, QDir::Files, QDir::Name))
        out << QStringLiteral("books/epub/") + name;
    return out;
}

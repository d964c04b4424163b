/*
 * Runs the resolver's asynchronous load to its end before returning, by awaiting it in a coroutine
 * that shares an error text, a done flag and a local event loop with its caller.
 */
#include "features/reader/presentation/widgets/views/command_line_book.h"

#include "epub/epub_v2_resolver.h"

#include <QEventLoop>

#include <qcoro/qcorotask.h>

#include <exception>

namespace {

// A failure is caught here so that the caller's event loop always ends.
QCoro::Task<void> commandLineBookLoad(EpubV2Resolver &resolver, QByteArray bytes, QString &error, QEventLoop &loop,
                                    bool &done)
{
    try {
        co_await resolver.load(bytes);
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    done = true;
    loop.quit();
}

} // namespace

QString CommandLineBook::load(EpubV2Resolver &resolver, const QByteArray &bytes)
{
    QEventLoop loop;
    QString error;
    bool done = false;
    commandLineBookLoad(resolver, bytes, error, loop, done);
    // quit() has no effect on a loop that is not yet running, so after a load that finished at
    // once exec() would never return.
    if (!done)
        loop.exec();
    return error;
}

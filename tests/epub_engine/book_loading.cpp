/*
 * Lets a plain test load a book through the resolver's coroutine and wait for it, and builds the
 * container and chapter markup such books need.
 */
#include "book_loading.h"

#include <QEventLoop>

namespace {

// The bytes are copied into the coroutine, while the other arguments refer to locals of loadBook,
// which stays until done is set.
QCoro::Task<void> runLoad(EpubV2Resolver &resolver, QByteArray bytes, std::optional<QString> &error, QEventLoop &loop,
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

std::optional<QString> loadBook(EpubV2Resolver &resolver, const QByteArray &bytes)
{
    QEventLoop loop;
    std::optional<QString> error;
    bool done = false;
    runLoad(resolver, bytes, error, loop, done);
    // A load that finishes without suspending has already called quit, which has no effect on a
    // loop not yet running; exec would then wait forever.
    if (!done)
        loop.exec();
    return error;
}

QByteArray containerXml(const QString &opfPath)
{
    return QStringLiteral("<?xml version=\"1.0\"?>\n"
                          "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
                          "  <rootfiles><rootfile full-path=\"%1\" media-type=\"application/oebps-package+xml\"/></rootfiles>\n"
                          "</container>\n")
        .arg(opfPath)
        .toUtf8();
}

QByteArray chapterXhtml(const QString &body, const QString &head)
{
    return (QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE html>\n"
                           "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\">"
                           "<head><title>t</title>")
            + head + QStringLiteral("</head><body>") + body + QStringLiteral("</body></html>"))
        .toUtf8();
}

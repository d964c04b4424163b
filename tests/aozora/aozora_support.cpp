/*
 * Lets plain synchronous tests drive the resolver's coroutines, and builds the pages and encoded
 * bytes they feed it. Each blocking helper starts a wrapper coroutine that catches what the load
 * throws, stores the outcome in the helper's locals, sets a flag and quits a local event loop. The
 * helper enters that loop only while the flag is unset, and returns the outcome afterwards.
 */
#include "aozora_support.h"

#include <gtest/gtest.h>

#include <QEventLoop>

#include <iconv.h>

namespace {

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

QCoro::Task<void> runRestore(EpubV2Resolver &resolver, QString json, QString fingerprint, RestoreOutcome &outcome,
                             QEventLoop &loop, bool &done)
{
    try {
        outcome = co_await resolver.loadFromAozoraCacheJson(json, fingerprint);
    } catch (const std::exception &e) {
        outcome = QString::fromUtf8(e.what());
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
    // The coroutine writes through references to these locals, so this function must not return
    // before done is set. A load that finishes without suspending has already called quit(), which
    // has no effect on a loop that is not running; exec() would then wait forever.
    runLoad(resolver, bytes, error, loop, done);
    if (!done)
        loop.exec();
    return error;
}

RestoreOutcome restoreBook(EpubV2Resolver &resolver, const QString &json, const QString &fingerprint)
{
    QEventLoop loop;
    RestoreOutcome outcome = false;
    bool done = false;
    runRestore(resolver, json, fingerprint, outcome, loop, done);
    if (!done)
        loop.exec();
    return outcome;
}

QByteArray encodeWith(const char *charset, const QString &text)
{
    const QByteArray in = text.toUtf8();
    iconv_t cd = iconv_open(charset, "UTF-8");
    EXPECT_NE(cd, iconv_t(-1)) << charset;
    if (cd == iconv_t(-1))
        return {};
    // Room for four output bytes per input byte plus 16; the part iconv leaves unused is cut off
    // below.
    QByteArray out(in.size() * 4 + 16, '\0');
    char *inPtr = const_cast<char *>(in.constData());
    size_t inLeft = size_t(in.size());
    char *outPtr = out.data();
    size_t outLeft = size_t(out.size());
    const size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    EXPECT_NE(rc, size_t(-1)) << "iconv cannot encode the text as " << charset;
    out.resize(out.size() - qsizetype(outLeft));
    return out;
}

QString htmlPage(const QString &body, const std::optional<QString> &title, const QString &head)
{
    QString page = QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">");
    if (title)
        page += QStringLiteral("<title>%1</title>").arg(*title);
    page += head + QStringLiteral("</head><body>") + body + QStringLiteral("</body></html>");
    return page;
}

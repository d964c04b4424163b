/*
 * Reads an EPUB from disk into a resolver and looks up chapter titles in its contents tree.
 * Loading is asynchronous, so it is wrapped in a task that the caller waits for, with failures
 * handed back as text.
 */
#include "aictl/aictl_book.h"

#include "epub/epub_v2_resolver.h"
#include "epub/toc_item.h"
#include "core/utils/task_wait.h"

#include <QFile>

#include <qcoro/qcorotask.h>

namespace {

// Holds raw pointers to the caller's objects, so the caller must wait for it before they go out of
// scope.
QCoro::Task<> aictlBookLoad(EpubV2Resolver *resolver, QByteArray bytes, QString *error)
{
    try {
        co_await resolver->load(bytes);
    } catch (const std::exception &e) {
        *error = QString::fromUtf8(e.what());
    }
}

} // namespace

namespace aictl {

bool loadBook(EpubV2Resolver &resolver, const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    const QByteArray bytes = file.readAll();
    QString failure;
    waitForTask(aictlBookLoad(&resolver, bytes, &failure));
    if (!failure.isEmpty()) {
        *error = failure;
        return false;
    }
    return true;
}

// Searches depth first, an item before its children, ignoring fragments in the contents paths;
// chapterPath must come without one.
QString chapterTitleIn(const QList<TocItem> &toc, const QString &chapterPath)
{
    for (const TocItem &item : toc) {
        if (item.path.section(QLatin1Char('#'), 0, 0) == chapterPath)
            return item.title;
        const QString below = chapterTitleIn(item.children, chapterPath);
        if (!below.isEmpty())
            return below;
    }
    return {};
}

} // namespace aictl

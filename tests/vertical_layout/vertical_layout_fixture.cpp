/*
 * Builds the inputs of the vertical layout tests and turns results into values that are easy to
 * compare. A body string is wrapped into a full XHTML page and parsed to a node tree, which
 * layoutBody hands to the engine with an in-memory archive; columnTexts then reads the resulting
 * units back as one string per column. loadBookFile instead loads a whole book from disk.
 */
#include "vertical_layout_fixture.h"

#include "epub/xhtml_parser.h"
#include "layout/vertical/vertical_layout_dump.h"

#include <QBuffer>
#include <QFile>
#include <QImage>

#include <map>

EpubNode parseBody(const QString &body, const QString &css)
{
    CssResolver resolver;
    resolver.parse(css);
    XhtmlParser parser(resolver);
    return parser.parse(QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                       "<html xmlns=\"http://www.w3.org/1999/xhtml\" "
                                       "xmlns:xlink=\"http://www.w3.org/1999/xlink\"><head><title>t</title></head>"
                                       "<body>")
                        + body + QStringLiteral("</body></html>"));
}

ArchiveResourceManager makeArchive(const ArchiveResourceManager::FileList &files)
{
    ArchiveResourceManager archive;
    // The chapter entry is only a stub, because layoutBody passes the parsed tree separately.
    ArchiveResourceManager::FileList all{{kChapterPath, QByteArray("<html/>")}};
    all.insert(all.end(), files.begin(), files.end());
    archive.loadRawFiles(all);
    return archive;
}

int layoutBody(VerticalLayoutEngine &engine, const QString &body, VerticalLayoutEngine::UnitList &units,
               const SmallPage &page, const ArchiveResourceManager &archive)
{
    const EpubNode root = parseBody(body);
    // Height goes before width here; both are doubles, so swapping them would still compile.
    return engine.layoutChapter(kChapterPath, units, archive, root, SmallPage::lineHeight, SmallPage::fontSize,
                                page.height, page.width, SmallPage::allowance);
}

QStringList columnTexts(const VerticalLayoutEngine::UnitList &units, int page)
{
    const std::vector<int> columns = VerticalLayoutDump::columnsOf(units, SmallPage::columnWidth);
    std::map<int, QString> texts;
    for (size_t i = 0; i < units.size(); ++i) {
        if (units[i].pageIndex != page)
            continue;
        // The lookup creates the column's entry even if the unit has no text, so a column holding
        // just an image still yields an empty string.
        QString &text = texts[columns[i]];
        text += units[i].isLineBreak() ? QStringLiteral("⏎") : units[i].text;
    }
    QStringList out;
    for (const auto &[column, text] : texts)
        out << text;
    return out;
}

QByteArray pngBytes(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    // A new QImage has undefined pixels until it is filled.
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

std::optional<QString> loadBookFile(EpubV2Resolver &resolver, const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read ") + path;
    const QByteArray bytes = file.readAll();
    try {
        // Blocks until the coroutine has finished, so bytes outlives the load and an exception
        // thrown in it arrives in the catch below.
        QCoro::waitFor(resolver.load(bytes));
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
    return std::nullopt;
}

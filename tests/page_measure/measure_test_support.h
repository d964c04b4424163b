/*
 * Helpers that turn a body of markup into a laid-out chapter whose measurement a test can read.
 * MeasuredChapter loads its pictures, parses the markup, flattens it to blocks and builds a
 * FlowChapterView over them; the view's callback copies each measurement into `result` and counts
 * it. The measurement comes in a later turn of the event loop, so a test has to wait for `calls`
 * to rise before it reads the rest.
 */
#pragma once

#include "core/theme/app_theme.h"
#include "epub/archive_resource_manager.h"
#include "epub/xhtml_parser.h"
#include "layout/builder/epub_widget_builder.h"
#include "layout/views/flatten_to_blocks.h"
#include "layout/views/flow_chapter_view.h"

#include <QBuffer>
#include <QImage>
#include <QUuid>

// Chapters made from markup and measured the way the paginated view does.
namespace measure_test {

// `body` is pasted unescaped into an XHTML document, so it has to be well-formed XML. The css goes
// into the resolver first, because the parser works from that resolver.
inline std::shared_ptr<const EpubNode> parseBody(const QString &body, const QString &css = QString())
{
    CssResolver resolver;
    resolver.parse(css);
    XhtmlParser parser(resolver);
    return std::make_shared<const EpubNode>(
        parser.parse(QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                    "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t</title></head>"
                                    "<body>") +
                     body + QStringLiteral("</body></html>")));
}

inline QByteArray pngBytes(int width, int height, QColor colour = Qt::darkGray)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

inline EpubBuildContext lightContext()
{
    const AppThemeData theme = AppTheme::forThemeId(QStringLiteral("light"));
    EpubBuildContext context;
    context.palette = ReaderThemePalette::resolve(theme.colorScheme, QStringLiteral("light"));
    context.fallbackFamilies = QStringList{QStringLiteral("Noto Sans"), QStringLiteral("Noto Sans CJK JP")};
    context.screenSize = QSizeF(800, 1000);
    return context;
}

// One measurement result.
struct Measurement
{
    QList<qreal> pageOffsets;
    BlockKeyMap<int> pageOfKey;
    BlockKeyMap<qreal> offsetOfKey;
    // Stays -1 until a measurement arrives, which tells "no result yet" from an empty chapter's
    // height of 0.
    qreal contentHeight = -1;
    int calls = 0;
};

// A chapter parsed from markup, with an archive of pictures, measured at a
// content size.
struct MeasuredChapter
{
    // Declared before `view`, so it is destroyed after it: the view's builder holds a pointer to
    // this archive.
    ArchiveResourceManager archive;
    std::shared_ptr<const EpubNode> root;
    Measurement result;
    std::unique_ptr<FlowChapterView> view;

    // Chapters given one `cacheNamespace` stand for one book: their pictures
    // share the decode cache.
    MeasuredChapter(const QString &markup, qreal width, qreal height,
                    ArchiveResourceManager::FileList files = {}, const QString &css = QString(),
                    const QString &cacheNamespace = QString())
    {
        // Without a namespace a chapter gets a fresh one, so a picture of the same name in another
        // test cannot come from the shared decode cache.
        archive.loadRawFiles(files, cacheNamespace.isEmpty() ? QUuid::createUuid().toString() : cacheNamespace);
        root = parseBody(markup, css);
        auto builder = std::make_shared<EpubWidgetBuilder>(QString(), QStringLiteral("c.xhtml"), &archive,
                                                           lightContext());
        view = std::make_unique<FlowChapterView>(
            flattenToBlocks(root), QStringLiteral("c.xhtml"), width, height, builder,
            [this](const QList<qreal> &offsets, const BlockKeyMap<int> &pages, const BlockKeyMap<qreal> &tops,
                   qreal contentHeight) {
                result.pageOffsets = offsets;
                result.pageOfKey = pages;
                result.offsetOfKey = tops;
                result.contentHeight = contentHeight;
                ++result.calls;
            });
        view->build();
    }
};

} // namespace measure_test

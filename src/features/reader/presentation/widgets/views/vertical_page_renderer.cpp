/*
 * Paints chapters of a book in vertical layout into numbered PNG files and returns a summary of
 * pages and layout time. One view, kept off the screen, takes its settings, theme and marks from a
 * set of callbacks, then goes through the chapters: jump, wait for the images, paint page by page.
 * The two parsers turn colon-separated text into the kinds of marks that the render options carry.
 * The first error ends the render, and files written before it stay on disk.
 */
#include "features/reader/presentation/widgets/views/vertical_page_renderer.h"

#include "core/theme/app_theme.h"
#include "core/theme/linux_fallback_fonts.h"
#include "epub/epub_v2_resolver.h"
#include "layout/views/vertical_reader_sources.h"
#include "features/reader/presentation/widgets/views/vertical_reader_view.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace {

// Units without a picture are skipped by the null test. The answer changes as decoding goes on, so
// waitForImages() asks again on each turn.
bool hasPendingImages(const VerticalLayoutEngine::UnitList &units)
{
    return std::any_of(units.cbegin(), units.cend(),
                       [](const VerticalTextUnit &u) { return u.picture && u.picture->awaitsDecode(); });
}

// Image decoding completes on the event loop; give it a bounded wait so a
// page never shows a placeholder only because the tool was too quick.
void waitForImages(const VerticalReaderView &view)
{
    // Each pass handles events for at most about 20 ms, then looks again. After five seconds the
    // wait ends without an error, and the pages are painted with whatever has been decoded.
    QElapsedTimer timer;
    timer.start();
    while (hasPendingImages(view.units()) && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

} // namespace

// Needs a loaded resolver. An empty object means failure, as a successful one always has its three
// keys; `error` may be null when the caller does not want the text.
QJsonObject VerticalPageRenderer::render(EpubV2Resolver &resolver, const Options &options, QString *error)
{
    if (!QDir().mkpath(options.outDir)) {
        if (error)
            *error = QStringLiteral("cannot create ") + options.outDir;
        return {};
    }
    VerticalReaderSources sources;
    ReaderLayoutSettings settings;
    settings.fontSize = options.fontSize;
    settings.lineSpacing = options.lineSpacing;
    settings.horizontalPadding = options.horizontalPadding;
    settings.verticalPadding = options.verticalPadding;
    // The callbacks hold their own copies of the settings, theme and marks. The view is given a
    // pointer to `sources`, which is declared earlier and so outlives it.
    sources.settings = [settings] { return settings; };
    sources.themeId = [id = options.themeId] { return id; };
    sources.highlights = [list = options.highlights](const QString &chapter, const std::optional<QString> &) {
        QList<Highlight> out;
        // Cuts the last underscore part off the node id to get the chapter: text_ch1.xhtml_12
        // belongs to text_ch1.xhtml. Only the start node decides, and an id without an underscore
        // matches no chapter.
        for (const Highlight &h : list)
            if (h.startNodeId.section(u'_', 0, -2) == chapter)
                out << h;
        return out;
    };
    sources.lookups = [list = options.lookups](const std::optional<QString> &) { return list; };

    // Chapters asked for by name are rendered in the order given, which need not be that of the
    // book.
    const QStringList chapters = options.chapters.isEmpty() ? resolver.spine() : options.chapters;
    if (chapters.isEmpty()) {
        if (error)
            *error = QStringLiteral("the book has no chapters");
        return {};
    }
    VerticalReaderView::Options viewOptions;
    viewOptions.chapterPath = chapters.first();
    viewOptions.bookUuid = options.bookUuid;
    LinuxFallbackFonts::ensureBundledFontRegistered();
    VerticalReaderView view(&resolver, &sources, viewOptions);
    AppTheme::apply(&view, AppTheme::forThemeId(options.themeId));
    view.resize(options.size);
    view.setAttribute(Qt::WA_DontShowOnScreen, true);
    view.show();

    QJsonArray chapterList;
    int totalPages = 0;
    qint64 layoutMs = 0;
    const ReaderThemePalette palette = view.palette();
    for (const QString &path : chapters) {
        // The place in the book's spine, not in the list asked for, so a page gets the same file
        // name in a partial render as in a full one.
        const int spineIndex = int(resolver.spine().indexOf(path));
        if (spineIndex < 0) {
            if (error)
                *error = QStringLiteral("no chapter ") + path;
            return {};
        }
        QElapsedTimer timer;
        timer.start();
        view.jumpToChapter(path);
        // Counts the jump alone, without the wait for images or the painting. Each chapter adds
        // whole milliseconds, so 3.9 ms adds 3.
        layoutMs += timer.elapsed();
        // The jump reports nothing that is used here, so a view still on another chapter is how a
        // failed layout shows.
        if (view.currentChapterPath() != path) {
            if (error)
                *error = QStringLiteral("cannot lay out ") + path;
            return {};
        }
        waitForImages(view);
        const int pages = view.totalPages();
        // A limit of 0 or less means no limit. With 12 pages and a limit of 5, five files are
        // written while the summary still counts 12.
        const int written = options.maxPagesPerChapter > 0 ? std::min(pages, options.maxPagesPerChapter) : pages;
        for (int page = 0; page < written; ++page) {
            const int item = page + (view.hasPreviousSlot() ? 1 : 0);
            const QImage image = view.renderItem(item, palette.background);
            // Spine entry 7, page 12 becomes 007-0012.png, both counted from 0. The padding makes
            // names sort in reading order; larger numbers are not cut.
            const QString file = QDir(options.outDir)
                                     .filePath(QStringLiteral("%1-%2.png")
                                                   .arg(spineIndex, 3, 10, QLatin1Char('0'))
                                                   .arg(page, 4, 10, QLatin1Char('0')));
            if (!image.save(file)) {
                if (error)
                    *error = QStringLiteral("cannot write ") + file;
                return {};
            }
        }
        chapterList.append(QJsonObject{{QStringLiteral("path"), path}, {QStringLiteral("pages"), pages}});
        totalPages += pages;
    }
    return QJsonObject{{QStringLiteral("chapters"), chapterList},
                       {QStringLiteral("totalPages"), totalPages},
                       {QStringLiteral("layoutMs"), double(layoutMs)}};
}

// Takes NODE:START:END, such as ch1_4:10:25, with both ends in the same node. A node id that
// itself holds a colon gives more than three parts and is refused, as are an empty id and offsets
// that are not integers.
std::optional<Highlight> VerticalPageRenderer::parseHighlightArgument(const QString &text)
{
    const QStringList parts = text.split(u':');
    if (parts.size() != 3)
        return std::nullopt;
    bool okStart = false, okEnd = false;
    const int start = parts[1].toInt(&okStart);
    const int end = parts[2].toInt(&okEnd);
    if (!okStart || !okEnd || parts[0].isEmpty())
        return std::nullopt;
    return Highlight{QStringLiteral("render_%1").arg(text), parts[0], start, parts[0], end, 0xFFFFEB3B,
                     std::nullopt, std::nullopt};
}

// Takes NODE:START:END:TERM under the same rules, so a term with a colon is refused too, while an
// empty term passes. The uuid is built from the text, so the same argument gives the same uuid.
std::optional<DictionaryLookupSyncRecord> VerticalPageRenderer::parseLookupArgument(const QString &text)
{
    const QStringList parts = text.split(u':');
    if (parts.size() != 4)
        return std::nullopt;
    bool okStart = false, okEnd = false;
    const int start = parts[1].toInt(&okStart);
    const int end = parts[2].toInt(&okEnd);
    if (!okStart || !okEnd || parts[0].isEmpty())
        return std::nullopt;
    DictionaryLookupSyncRecord record;
    record.uuid = QStringLiteral("render_%1").arg(text);
    record.term = parts[3];
    // The position travels as JSON text inside the record, with the one node id written as both
    // start and end.
    const QJsonObject context{{QStringLiteral("startNodeId"), parts[0]},
                              {QStringLiteral("startOffsetInNode"), start},
                              {QStringLiteral("endNodeId"), parts[0]},
                              {QStringLiteral("endOffsetInNode"), end}};
    record.contextJson = QString::fromUtf8(QJsonDocument(context).toJson(QJsonDocument::Compact));
    return record;
}

// Shows a book in one of the reader's views in a window of its own.
//   quorvel-view --mode paged [--size 800x1000] [--font-size N] [--theme ID] [--chapter PATH]
//                [--node NODE_ID] [--highlight ...] [--lookup ...] [--turn FRACTION]
//                [--screenshot OUT.png] BOOK
//   quorvel-view --mode scroll [--size 800x1000] [--font-size N] [--theme ID] [--chapter PATH]
//                [--node NODE_ID] [--highlight ...] [--lookup ...] [--screenshot OUT.png] BOOK
//   quorvel-view --mode vertical [--size 800x1000] [--font-size N] [--theme light|dark|true_dark_red]
//                [--chapter PATH] [--node NODE_ID] [--highlight NODE:START:END]...
//                [--lookup NODE:START:END:TERM]... [--screenshot OUT.png] BOOK
// --screenshot grabs the window once the page is laid out and quits (works
// under xvfb-run or offscreen). Every page of a book as PNGs:
// quorvel-render --mode vertical.
#include "core/theme/app_theme.h"
#include "core/theme/linux_fallback_fonts.h"
#include "epub/epub_v2_resolver.h"
#include "features/reader/presentation/widgets/views/command_line_book.h"
#include "layout/views/horizontal_reader_segmenter.h"
#include "features/reader/presentation/widgets/views/horizontal_reader_view.h"
#include "features/reader/presentation/widgets/views/paginated_horizontal_reader_view.h"
#include "features/reader/presentation/widgets/views/vertical_page_renderer.h"
#include "layout/views/vertical_reader_sources.h"
#include "features/reader/presentation/widgets/views/vertical_reader_view.h"
#include "shared/widgets/item_positions_listener.h"
#include "shared/widgets/item_scroll_controller.h"
#include "shared/widgets/scroll_offset_controller.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTextStream>
#include <QThreadPool>
#include <QTimer>

#include <exception>

namespace {

// Built on first use and shared by all modes. It buffers, so messages without a flush are written
// when the stream is destroyed at normal exit.
QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

// Exit code 2 stands for wrong arguments; 1 is kept for books that cannot be read and pictures
// that cannot be written.
int usage()
{
    err() << "usage: quorvel-view --mode paged [--size WxH] [--font-size N] [--theme ID] [--chapter PATH]\n"
             "                    [--node NODE_ID] [--highlight NODE:START:END] [--lookup NODE:START:END:TERM]\n"
             "                    [--turn FRACTION] [--screenshot OUT.png] BOOK\n"
             "       quorvel-view --mode scroll [--size WxH] [--font-size N] [--theme ID] [--chapter PATH]\n"
             "                    [--node NODE_ID] [--highlight NODE:START:END] [--lookup NODE:START:END:TERM]\n"
             "                    [--screenshot OUT.png] BOOK\n"
             "       quorvel-view --mode vertical [--size WxH] [--font-size N] [--theme ID] [--chapter PATH]\n"
             "                    [--node NODE_ID] [--highlight NODE:START:END] [--lookup NODE:START:END:TERM]\n"
             "                    [--screenshot OUT.png] BOOK\n";
    err().flush();
    return 2;
}

// Delivers the completion of a chapter parse still running when the window
// closed while the application exists: Qt 6.4 deadlocks destroying an
// undelivered one during the application's teardown.
int finish(int code)
{
    // The order matters: once the pool is idle its workers can post no more completions, so the
    // call after it delivers what is left. In paged and scroll mode the view is already destroyed
    // at this point, as it is local to its run function; in vertical mode main() still holds it.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents();
    return code;
}

} // namespace

// --- paged mode ---------------------------------------------------------------
namespace {

// main() fills this by position, so a field added or moved here has to be added or moved there
// too. An empty chapter, node or screenshot means that the option was not given.
struct PagedViewArguments
{
    QString themeId;
    QString chapter;
    QString node;
    QSize size;
    double fontSize = 18.0;
    QList<Highlight> highlights;
    QList<DictionaryLookupSyncRecord> lookups;
    // Shows the page this far into a turn (0..1) for the screenshot.
    double turn = 0.0;
    QString screenshot;
};

// Shows the window and returns the exit code of the event loop. The view and the sources live in
// this function, so pointers and references to them hold until exec() returns.
int runPagedView(QApplication &app, EpubV2Resolver &resolver, const PagedViewArguments &a)
{
    VerticalReaderSources sources;
    ReaderLayoutSettings settings;
    settings.fontSize = a.fontSize;
    // The view asks for its data through these callbacks. Each holds its own copy of the values,
    // so the answers stay the same for the whole run and do not depend on the arguments structure.
    sources.settings = [settings] { return settings; };
    sources.themeId = [themeId = a.themeId] { return themeId; };
    sources.highlights = [highlights = a.highlights](const QString &c, const std::optional<QString> &) {
        QList<Highlight> out;
        // A node id is the chapter path, an underscore and a last part, so cutting off the last
        // part gives the chapter: "ch_1.xhtml_42" belongs to "ch_1.xhtml". Underscores within the
        // path are kept. An id without an underscore gives an empty string and matches no real
        // path. Only the start node decides, so a highlight is listed under the chapter where it
        // begins.
        for (const Highlight &h : highlights)
            if (h.startNodeId.section(u'_', 0, -2) == c)
                out << h;
        return out;
    };
    // Unlike the highlights, the lookups are handed over whole, without a choice by chapter.
    sources.lookups = [lookups = a.lookups](const std::optional<QString> &) { return lookups; };

    PaginatedHorizontalReaderView::Options options;
    options.bookUuid = QStringLiteral("quorvel-view");
    // The view applies the initial node inside its initial chapter.
    const QString chapter = a.chapter.isEmpty() && !a.node.isEmpty() ? resolver.getChunkPathForNode(a.node) : a.chapter;
    // indexOf() gives -1 for a path that is not in the spine. max() turns that into 0, so an
    // unknown chapter opens the book at its first one.
    options.initialChapterIndex = chapter.isEmpty() ? 0 : std::max<int>(0, resolver.spine().indexOf(chapter));
    if (!a.node.isEmpty())
        options.initialNodeId = a.node;
    PaginatedHorizontalReaderView view(&resolver, &sources, options);
    // Connected before the window is shown, so the first page is reported too if it is announced
    // after that. The view counts pages from 0 and the output from 1: page 0 of 12 prints as "page
    // 1/12". A dash stands for a page without a first node.
    QObject::connect(&view, &ReadingView::pageChanged,
                     [](const QString &path, int page, int count, const std::optional<QString> &first) {
                         QTextStream(stdout) << path << " page " << page + 1 << "/" << count << " top "
                                             << first.value_or(QStringLiteral("-")) << "\n";
                     });
    AppTheme::apply(&view, AppTheme::forThemeId(a.themeId));
    view.setWindowTitle(QStringLiteral("quorvel-view"));
    view.resize(a.size);
    view.show();
    if (!a.screenshot.isEmpty()) {
        // The timer fires only once exec() below is running. That is needed because quit() and
        // exit() act on a running event loop. The lambda may use the locals by reference, since
        // they live until exec() returns.
        QTimer::singleShot(0, &view, [&] {
            QElapsedTimer timer;
            timer.start();
            // Let the chapter be measured and images decode.
            while (timer.elapsed() < 1500)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            // dragTo() takes a position in pages, not a distance: on page 3 a turn of 0.25 drags
            // to 3.25. The events are processed once more so that the moved page is ready for the
            // grab.
            if (a.turn > 0) {
                view.dragTo(view.pagePosition() + a.turn);
                QCoreApplication::processEvents();
            }
            if (!view.grab().save(a.screenshot)) {
                err() << "Failed to write " << a.screenshot << "\n";
                // exit() only asks the loop to stop and then returns here. Without the return the
                // code would go on to quit(), which asks for exit code 0.
                app.exit(1);
                return;
            }
            app.quit();
        });
    }
    return app.exec();
}

} // namespace

// --- the continuous horizontal view ---------------------------------------------
//   quorvel-view --mode scroll [--size WxH] [--font-size N] [--theme ID] [--chapter PATH]
//                [--node NODE_ID] [--highlight ...] [--lookup ...] [--screenshot OUT.png] BOOK
// The whole book as one scroll (wheel or touchpad); the paragraph at the top
// is printed whenever it changes.
namespace {

// Takes the same choices as the paged view, without the turn, and also returns the event loop's
// exit code. It shows all chapters in one view, so chapter and node are places to jump to and not
// what to load.
int runScrollView(QApplication &app, EpubV2Resolver &resolver, QSize size, double fontSize, const QString &themeId,
                  const QString &chapter, const QString &node, const QString &screenshot,
                  const QList<Highlight> &highlights, const QList<DictionaryLookupSyncRecord> &lookups)
{
    VerticalReaderSources sources;
    ReaderLayoutSettings settings;
    settings.fontSize = fontSize;
    // These callbacks follow the same rules as in runPagedView(): they own copies, highlights are
    // picked by the chapter of their start node, and lookups are passed on unfiltered. A change to
    // how node ids are cut has to be made in all three modes.
    sources.settings = [settings] { return settings; };
    sources.themeId = [themeId] { return themeId; };
    sources.highlights = [highlights](const QString &c, const std::optional<QString> &) {
        QList<Highlight> out;
        for (const Highlight &h : highlights)
            if (h.startNodeId.section(u'_', 0, -2) == c)
                out << h;
        return out;
    };
    sources.lookups = [lookups](const std::optional<QString> &) { return lookups; };

    // The view and its options get plain pointers to the segmenter and the three controllers. They
    // are declared before the view so that they are destroyed after it.
    HorizontalReaderSegmenter segmenter(resolver);
    ItemScrollController itemScroll;
    ItemPositionsListener positions;
    ScrollOffsetController offsetScroll;
    HorizontalReaderView::Options options;
    options.itemScrollController = &itemScroll;
    options.itemPositionsListener = &positions;
    options.scrollOffsetController = &offsetScroll;
    options.horizontalPadding = 48.0;
    options.verticalPadding = 24.0;
    HorizontalReaderView view(&resolver, &segmenter, &sources, options);
    AppTheme::apply(&view, AppTheme::forThemeId(themeId));
    view.setWindowTitle(QStringLiteral("quorvel-view"));
    view.resize(size);
    // Connected before show() and the jump below, so positions reached by either are printed as
    // well.
    QObject::connect(&view, &ReadingView::readingPositionChanged, &view,
                     [](const QString &nodeId) { QTextStream(stdout) << nodeId << "\n"; });
    view.show();
    // A node is more exact than a chapter, so it wins when both are given. With neither the view
    // stays where it opens.
    if (!node.isEmpty())
        view.jumpToNode(node);
    else if (!chapter.isEmpty())
        view.jumpToChapter(chapter);
    if (!screenshot.isEmpty()) {
        // Starts from the event loop for the same reason as in the paged view. The time counts
        // from here, after the jump above has been requested, so the picture shows the place
        // jumped to.
        QTimer::singleShot(0, &view, [&] {
            QElapsedTimer timer;
            timer.start();
            // Let chapters parse and images decode before the picture is taken.
            while (timer.elapsed() < 1500)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            // A picture that cannot be written ends the program with 1, so a script notices it.
            if (!view.grab().save(screenshot)) {
                err() << "Failed to write " << screenshot << "\n";
                app.exit(1);
                return;
            }
            app.quit();
        });
    }
    return app.exec();
}

} // namespace

// Reads the options, loads the book and only then branches by mode, so all modes share the same
// checks and error texts. Paged and scroll have functions of their own; the vertical view is built
// here at the end.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    QString mode, themeId = QStringLiteral("light"), chapter, node, screenshot;
    QSize size(800, 1000);
    double fontSize = 18.0;
    double turn = 0.0;
    QList<Highlight> highlights;
    QList<DictionaryLookupSyncRecord> lookups;
    QStringList positional;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        // An option in last place has no value, so it matches none of the named branches and
        // reaches the "--" branch, which prints the usage.
        const bool hasValue = i + 1 < args.size();
        if (a == u"--mode" && hasValue) {
            mode = args[++i];
        } else if (a == u"--theme" && hasValue) {
            themeId = args[++i];
        } else if (a == u"--chapter" && hasValue) {
            chapter = args[++i];
        } else if (a == u"--node" && hasValue) {
            node = args[++i];
        } else if (a == u"--screenshot" && hasValue) {
            screenshot = args[++i];
        } else if (a == u"--turn" && hasValue) {
            // Used by paged mode alone and ignored by the others. Text that is no number gives 0,
            // which means no turn.
            turn = args[++i].toDouble();
        } else if (a == u"--font-size" && hasValue) {
            fontSize = args[++i].toDouble();
        } else if (a == u"--size" && hasValue) {
            // "800x1000" splits into two parts and is accepted, while "800" gives one part and the
            // usage. Parts that are no numbers become 0 and are turned away by the size check
            // after the loop.
            const QStringList wh = args[++i].split(u'x');
            if (wh.size() != 2)
                return usage();
            size = QSize(wh[0].toInt(), wh[1].toInt());
        } else if (a == u"--highlight" && hasValue) {
            // --highlight and --lookup may be repeated; each adds one entry. One that cannot be
            // parsed stops the program, so no mark is dropped silently.
            const auto h = VerticalPageRenderer::parseHighlightArgument(args[++i]);
            if (!h)
                return usage();
            highlights << *h;
        } else if (a == u"--lookup" && hasValue) {
            const auto l = VerticalPageRenderer::parseLookupArgument(args[++i]);
            if (!l)
                return usage();
            lookups << *l;
        } else if (a.startsWith(u"--")) {
            return usage();
        } else {
            positional << a;
        }
    }
    // There is no default mode, so leaving out --mode also gives the usage. isEmpty() is true as
    // soon as the width or the height is 0 or less.
    if ((mode != u"vertical" && mode != u"paged" && mode != u"scroll") || positional.size() != 1 || size.isEmpty() || fontSize <= 0)
        return usage();

    QFile file(positional[0]);
    if (!file.open(QIODevice::ReadOnly)) {
        err() << "Failed to read " << positional[0] << ": " << file.errorString() << "\n";
        return 1;
    }
    EpubV2Resolver resolver;
    const QString error = CommandLineBook::load(resolver, file.readAll());
    if (!error.isEmpty()) {
        err() << "Failed to load book: " << error << "\n";
        return 1;
    }
    // The modes rely on at least one chapter: paged falls back to index 0 and vertical calls
    // first() on the spine, which must not be done on an empty list.
    if (resolver.spine().isEmpty()) {
        err() << "Failed to load book: no chapters\n";
        return 1;
    }

    // Done before any view exists, so that the bundled font is available when text is first
    // measured.
    LinuxFallbackFonts::ensureBundledFontRegistered();
    if (mode == u"scroll")
        return finish(runScrollView(app, resolver, size, fontSize, themeId, chapter, node, screenshot, highlights,
                                    lookups));
    // The turn is kept within one page: 1.5 becomes 1.0 and -0.2 becomes 0, which shows the page
    // at rest. finish() runs only after the run function has returned.
    if (mode == u"paged")
        return finish(runPagedView(app, resolver,
                            PagedViewArguments{themeId, chapter, node, size, fontSize, highlights, lookups,
                                               std::clamp(turn, 0.0, 1.0), screenshot}));
    // Both other modes have returned above, so from here on the mode is vertical.
    VerticalReaderSources sources;
    ReaderLayoutSettings settings;
    settings.fontSize = fontSize;
    sources.settings = [settings] { return settings; };
    sources.themeId = [themeId] { return themeId; };
    // The same choice by start node as in the other two modes.
    sources.highlights = [highlights](const QString &c, const std::optional<QString> &) {
        QList<Highlight> out;
        for (const Highlight &h : highlights)
            if (h.startNodeId.section(u'_', 0, -2) == c)
                out << h;
        return out;
    };
    sources.lookups = [lookups](const std::optional<QString> &) { return lookups; };

    VerticalReaderView::Options options;
    // This view opens a single chapter by its path. A node given alone does not choose the chapter
    // here, whereas paged mode looks up the chapter of the node.
    options.chapterPath = chapter.isEmpty() ? resolver.spine().first() : chapter;
    if (!node.isEmpty())
        options.initialNodeId = node;
    // Set in the options before the view is built, so there is no signal to connect. The page
    // number is printed as it comes, without the 1 that paged mode adds.
    options.onVerticalProgressChanged = [](const QString &path, double progress, int page, int total) {
        QTextStream(stdout) << path << " page " << page << "/" << total << " (" << progress << ")\n";
    };
    VerticalReaderView view(&resolver, &sources, options);
    AppTheme::apply(&view, AppTheme::forThemeId(themeId));
    view.setWindowTitle(QStringLiteral("quorvel-view"));
    view.resize(size);
    view.show();
    if (!screenshot.isEmpty()) {
        // As in the other modes, this has to run inside the event loop. view, app and screenshot
        // are used by reference and outlive the exec() below.
        QTimer::singleShot(0, &view, [&] {
            QElapsedTimer timer;
            timer.start();
            // Let images decode before the picture is taken.
            while (timer.elapsed() < 1500)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            if (!view.grab().save(screenshot)) {
                err() << "Failed to write " << screenshot << "\n";
                app.exit(1);
                return;
            }
            app.quit();
        });
    }
    // exec() returns before finish() is entered, so the window is closed or the picture taken by
    // the time it waits for the pool. app still exists then, which the delivery of posted events
    // needs.
    return finish(app.exec());
}

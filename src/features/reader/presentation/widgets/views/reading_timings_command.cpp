/*
 * Measures how fast one book loads, lays out and paints, and prints the figures as one JSON
 * object. run() checks the arguments and reads the file; measure() passes the bytes to the paged
 * or the vertical runner, then adds the inflate time and the peak memory. Both runners fill the
 * same ReadingTimings in a fixed order, because later steps need what earlier ones leave behind:
 * the word counts to find the longest chapter, or a drained thread pool before the next timer
 * starts. Errors travel upwards as text, and an empty string means success.
 */
#include "features/reader/presentation/widgets/views/reading_timings_command.h"

#include "core/theme/app_theme.h"
#include "core/theme/linux_fallback_fonts.h"
#include "epub/archive_resource_manager.h"
#include "epub/epub_v2_resolver.h"
#include "layout/vertical/vertical_layout_engine.h"
#include "core/theme/reader_theme_palette.h"
#include "layout/word_advance_cache.h"
#include "features/reader/presentation/widgets/views/command_line_book.h"
#include "layout/views/paged_book_layout.h"
#include "layout/views/vertical_reader_sources.h"
#include "features/reader/presentation/widgets/views/vertical_reader_view.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QThreadPool>
#include <QTextStream>

#include <nlohmann/json.hpp>

#include <sys/resource.h>

#include <ctime>

#include <algorithm>
#include <exception>
#include <memory>
#include <vector>

namespace {

// Size and text size have defaults; mode and book have none, so parse() refuses a command line
// without them. measure() fills in only the size and the text size, since the two runners read
// nothing else from it.
struct Options
{
    QString mode;
    QSize size{800, 1000};
    qreal fontSize = 16;
    QString book;
};

// Text-size step of the reader settings sheet.
constexpr qreal kTextSizeStep = 2;

// The integer division drops everything below a microsecond first, which keeps the reported
// figures short: 1234567 ns becomes 1234 us and then 1.234 ms.
double msSince(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed() / 1000) / 1000.0;
}

// Sorts its own copy, so the caller's order stays. An even count averages the two middle values
// (1, 2, 4, 9 gives 3), and an empty list gives 0, which is what the page turns of a one-page
// chapter come to.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Adds up the CPU time of all threads of the process, so a difference of two calls can exceed the
// elapsed time when the pool parses while this thread lays out. 2 s and 500000000 ns give 2500.
double processCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Linux reports ru_maxrss in kilobytes, so 204800 gives 200. The value is a high-water mark that
// never falls, hence it covers the whole life of the process and not one step.
double peakRssMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// Lets the background work of a step end (chapter parses, their queued
// continuations, neighbours laid out after a page was painted), as it does
// while a reader looks at the page, so that the next step's time holds only
// its own work.
void settle()
{
    // A finished pool job may post an event whose handler starts another job, so a single pass
    // could leave work behind. Three rounds follow such a chain a few links deep; only jobs on the
    // global pool are waited for.
    for (int round = 0; round < 3; ++round) {
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents();
    }
}

// Runs the engine's load to its end; the error text, empty on success.
QString loadSync(EpubV2Resolver &resolver, const QByteArray &bytes)
{
    QString error = CommandLineBook::load(resolver, bytes);
    // The runners take the first spine entry and the one at size / 2 without a check, so a book
    // with an empty spine has to stop here.
    if (error.isEmpty() && resolver.spine().isEmpty())
        error = QStringLiteral("no chapters");
    return error;
}

// Reads the arguments in any order; a repeated option overrides the earlier one. `problem` must
// come in empty, because the end of the method takes any text in it as failure.
std::optional<Options> parse(const QStringList &args, QString &problem)
{
    Options o;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        const bool hasValue = i + 1 < args.size();
        // Tested before the check for a missing value, as this flag takes none and may stand last.
        // That check in turn comes before the options with values, so each of them can read
        // args[++i] without testing the bounds.
        if (a == QLatin1String("--timings")) {
            continue;
        } else if (a.startsWith(QLatin1String("--")) && !hasValue) {
            problem = QStringLiteral("missing value of ") + a;
            return std::nullopt;
        } else if (a == QLatin1String("--mode")) {
            o.mode = args[++i];
        } else if (a == QLatin1String("--size")) {
            static const QRegularExpression pattern(QStringLiteral("^(\\d+)x(\\d+)$"));
            const auto match = pattern.match(args[++i]);
            // The pattern admits digits only, so a sign never gets this far. toInt() gives 0 for a
            // number too large for an int, so the same test refuses both 0x500 and an overflowing
            // width.
            if (!match.hasMatch() || match.captured(1).toInt() <= 0 || match.captured(2).toInt() <= 0) {
                problem = QStringLiteral("--size takes WIDTHxHEIGHT");
                return std::nullopt;
            }
            o.size = QSize(match.captured(1).toInt(), match.captured(2).toInt());
        } else if (a == QLatin1String("--font-size")) {
            bool ok = false;
            o.fontSize = args[++i].toDouble(&ok);
            if (!ok || o.fontSize <= 0) {
                problem = QStringLiteral("--font-size takes a positive number");
                return std::nullopt;
            }
        } else if (a.startsWith(QLatin1String("--"))) {
            problem = QStringLiteral("unknown option ") + a;
            return std::nullopt;
        } else if (o.book.isEmpty()) {
            o.book = a;
        } else {
            problem = QStringLiteral("more than one book given");
            return std::nullopt;
        }
    }
    // Checked only after the loop, since the mode and the book may stand anywhere among the
    // arguments.
    if (o.mode != QLatin1String("paged") && o.mode != QLatin1String("vertical"))
        problem = QStringLiteral("--mode paged or --mode vertical is required");
    else if (o.book.isEmpty())
        problem = QStringLiteral("no book given");
    if (!problem.isEmpty())
        return std::nullopt;
    return o;
}

// The spine entry with the most text (the first of equals).
QString longestChapter(const EpubV2Resolver &resolver)
{
    // Needs a non-empty spine and finished word counts, so both runners call totalBookWordCount()
    // first. A path without a count is taken as 0. Starting at -1 lets the first entry win even
    // with no text, and the strict comparison keeps the earlier of equals: 120, 300, 300 picks the
    // second.
    QString longest = resolver.spine().first();
    int most = -1;
    for (const QString &path : resolver.spine()) {
        const int length = resolver.chapterWordCounts().value(path, 0);
        if (length > most) {
            most = length;
            longest = path;
        }
    }
    return longest;
}

// Takes the font families from the resolver, so the book must be loaded before this is called. The
// theme is fixed to light; between the layouts of one run only the text size and the resolver
// differ.
EpubBuildContext pagedContext(const EpubV2Resolver &resolver, qreal fontSize)
{
    const AppThemeData theme = AppTheme::forThemeId(QStringLiteral("light"));
    EpubBuildContext context;
    context.palette = ReaderThemePalette::resolve(theme.colorScheme, QStringLiteral("light"));
    context.darkAppTheme = theme.brightness() == ThemeMode::dark;
    context.fontFamilies = resolver.registeredFontFamilies();
    context.fallbackFamilies = LinuxFallbackFonts::families();
    context.settings.fontSize = fontSize;
    return context;
}

// One resolver serves all steps but the last. The whole-book layout comes after the jump, because
// it parses the longest chapter, which the jump must still find unparsed. On an error `t` keeps
// the figures taken so far.
QString runPaged(const Options &o, const QByteArray &bytes, ReadingTimings &t)
{
    QElapsedTimer timer;
    timer.start();
    EpubV2Resolver resolver;
    if (QString error = loadSync(resolver, bytes); !error.isEmpty())
        return error;
    // The timer runs on from here, so load, first page and spine pass all count from the same
    // start. Readings of 40, 55 and 120 mean that the first page took 15 after the load.
    t.loadMs = msSince(timer);
    {
        // As the view opens a book: the first chapter measured only as far
        // as its first page, that page painted, the rest measured after it.
        const PagedBookLayout layout(resolver, QSizeF(o.size), pagedContext(resolver, o.fontSize));
        // A chapter that cannot be laid out gives null; its painting is then skipped and the time
        // is still recorded. Later, a null longest chapter ends the run with an error instead.
        const auto first = layout.measureChapterUpTo(resolver.spine().first(), 0);
        if (first)
            layout.renderPage(*first, 0);
        t.firstPageMs = msSince(timer);
    }
    resolver.totalBookWordCount(); // waits for the pass over the spine documents
    t.spinePassMs = msSince(timer);

    settle();
    const QString longest = longestChapter(resolver);
    const PagedBookLayout layout(resolver, QSizeF(o.size), pagedContext(resolver, o.fontSize));
    // Restarted only when the longest chapter is known and the layout object exists, so that
    // neither counts as part of the jump.
    timer.restart();
    // As in the view: the chapter is measured as far as its first page
    // needs, that page shown, and the rest measured after it.
    std::unique_ptr<PagedChapter> chapter = layout.measureChapterUpTo(longest, 0);
    if (!chapter)
        return QStringLiteral("cannot lay out ") + longest;
    layout.renderPage(*chapter, 0);
    // Read before finishChapter(), as the rest of the chapter is not needed to show its first
    // page. The loop below does need it, because it walks up to the chapter's full page count.
    t.chapterJumpMs = msSince(timer);
    if (!chapter->complete)
        layout.finishChapter(*chapter);

    std::vector<double> turns;
    // Starts at 1 because page 0 was painted by the jump. Each page gets its own reading, and the
    // median keeps a single slow page from shifting the result.
    for (int page = 1; page < chapter->pageCount(); ++page) {
        timer.restart();
        layout.renderPage(*chapter, page);
        turns.push_back(msSince(timer));
    }
    t.pageTurnMs = median(turns);

    {
        const PagedBookLayout larger(resolver, QSizeF(o.size), pagedContext(resolver, o.fontSize + kTextSizeStep));
        // The block at the top of the middle page keeps its place, as in the
        // view, which measures the chapter as far as that block's page
        // before it shows it.
        const int middle = chapter->pageCount() / 2;
        // The loop has no break, so the last key on or before the middle page wins. With four
        // pages, middle is 2, and keys a, b, c, d on pages 0, 1, 2, 3 give c.
        QString top;
        for (const auto &[key, page] : chapter->pageOfKey)
            if (page <= middle)
                top = key;
        // indexOf() also gives -1 for a key it does not find, so a missing view and a missing
        // block are passed on alike.
        const int topBlock = chapter->view ? int(chapter->view->childIds().indexOf(top)) : -1;
        timer.restart();
        const auto relaid = larger.measureChapterUpTo(longest, 0, topBlock);
        // The block usually lands on another page at the larger size, so its page is looked up
        // again; if it has none, page 0 is painted.
        if (relaid)
            larger.renderPage(*relaid, relaid->pageOfKey.value(top).value_or(0));
        t.relayoutMs = msSince(timer);
    }
    // Frees the longest chapter before the whole book is laid out, so that its pages are not held
    // beside those of each chapter in turn.
    chapter.reset();

    // The counters already hold the lookups of the steps above, so the shares below are taken from
    // differences. With 700 hits in 1000 lookups before and 4300 in 5000 after, the rate is 3600 /
    // 4000 = 0.9. Words and bytes describe what is held at the end and are not subtracted.
    const WordAdvanceCache::Stats cacheBefore = WordAdvanceCache::forCurrentThread().stats();
    const double cpuStart = processCpuMs();
    timer.restart();
    const QStringList &spine = resolver.spine();
    for (qsizetype i = 0; i < spine.size(); ++i) {
        // The next chapter parses on the pool while this one is laid out.
        if (i + 1 < spine.size())
            resolver.parseChapterAhead(spine[i + 1]);
        // The measured chapter is dropped at the end of each turn, so only one is held at a time.
        // A chapter that gives null adds no pages, but its time still counts.
        if (const auto measured = layout.measureChapter(spine[i]))
            t.pages += measured->pageCount();
    }
    t.layoutMs = msSince(timer);
    t.layoutCpuMs = processCpuMs() - cpuStart;
    {
        const WordAdvanceCache::Stats cache = WordAdvanceCache::forCurrentThread().stats();
        const qint64 lookups = cache.wordLookups - cacheBefore.wordLookups;
        const qint64 paragraphs = cache.paragraphs - cacheBefore.paragraphs;
        t.wordCacheHitRate = lookups > 0 ? double(cache.wordHits - cacheBefore.wordHits) / double(lookups) : 0;
        t.wordCacheParagraphShare =
            paragraphs > 0 ? double(cache.cachedParagraphs - cacheBefore.cachedParagraphs) / double(paragraphs) : 0;
        t.wordCacheWords = cache.words;
        t.wordCacheKb = double(cache.bytes) / 1024.0;
    }

    {
        // A fresh load, then the middle page of the middle chapter, as a book
        // reopened at a remembered position deep inside it.
        settle();
        timer.restart();
        // A second resolver starts again from the bytes. Seven chapters give index 3, and a
        // chapter of ten pages gives page 5.
        EpubV2Resolver again;
        if (QString error = loadSync(again, bytes); !error.isEmpty())
            return error;
        const PagedBookLayout fresh(again, QSizeF(o.size), pagedContext(again, o.fontSize));
        const auto middle = fresh.measureChapter(again.spine()[again.spine().size() / 2]);
        if (middle)
            fresh.renderPage(*middle, middle->pageCount() / 2);
        t.reopenMs = msSince(timer);
    }
    return {};
}

// The vertical view's sources: plain settings at the given text size, no
// marks.
struct VerticalSetup
{
    // The view gets at this through the lambda below, which reads the current value on each call.
    // That is how runVertical() changes the text size between two layouts without building a new
    // view.
    ReaderLayoutSettings settings;
    VerticalReaderSources sources;

    explicit VerticalSetup(qreal fontSize)
    {
        settings.fontSize = fontSize;
        // Captures `this`, so a setup must stay where it was built and outlive the view using its
        // sources. Both callers declare it before the view, which destroys it after the view.
        sources.settings = [this] { return settings; };
        sources.themeId = [] { return QStringLiteral("light"); };
        sources.highlights = [](const QString &, const std::optional<QString> &) { return QList<Highlight>(); };
        sources.lookups = [](const std::optional<QString> &) { return QList<DictionaryLookupSyncRecord>(); };
    }
};

// Item numbers shift by one while the view has a slot for the previous chapter: page 4 is then
// item 5. The callers drop the image, as only the time to paint it matters.
QImage paintCurrent(VerticalReaderView &view)
{
    return view.renderItem(view.currentPage() + (view.hasPreviousSlot() ? 1 : 0), view.palette().background);
}

// Theme and size are set before the jump, so the chapter is laid out for the page it will be
// painted on. The attribute must precede show(), or a window would appear. The view is handed
// pointers to the resolver and to the setup's sources, so both must outlive it.
std::unique_ptr<VerticalReaderView> openVertical(EpubV2Resolver &resolver, VerticalSetup &setup, const QSize &size,
                                                 const QString &chapter)
{
    VerticalReaderView::Options options;
    options.chapterPath = chapter;
    auto view = std::make_unique<VerticalReaderView>(&resolver, &setup.sources, options);
    AppTheme::apply(view.get(), AppTheme::forThemeId(QStringLiteral("light")));
    view->resize(size);
    view->setAttribute(Qt::WA_DontShowOnScreen, true);
    view->show();
    view->jumpToChapter(chapter);
    return view;
}

// Follows the order of runPaged(), but drives a real widget for the steps a reader would see and
// the bare engine for the whole-book layout. The load, first page and spine pass again share one
// start.
QString runVertical(const Options &o, const QByteArray &bytes, ReadingTimings &t)
{
    QElapsedTimer timer;
    timer.start();
    EpubV2Resolver resolver;
    if (QString error = loadSync(resolver, bytes); !error.isEmpty())
        return error;
    t.loadMs = msSince(timer);
    VerticalSetup setup(o.fontSize);
    auto view = openVertical(resolver, setup, o.size, resolver.spine().first());
    paintCurrent(*view);
    t.firstPageMs = msSince(timer);
    resolver.totalBookWordCount(); // waits for the pass over the spine documents
    t.spinePassMs = msSince(timer);

    const QString longest = longestChapter(resolver);
    settle();
    timer.restart();
    view->jumpToChapter(longest);
    paintCurrent(*view);
    t.chapterJumpMs = msSince(timer);

    std::vector<double> turns;
    // Read once, as the loop makes no jump to another chapter. With a previous slot, page 1 is
    // item 2.
    const int offset = view->hasPreviousSlot() ? 1 : 0;
    for (int page = 1; page < view->totalPages(); ++page) {
        timer.restart();
        view->renderItem(page + offset, view->palette().background);
        turns.push_back(msSince(timer));
    }
    t.pageTurnMs = median(turns);

    settle();
    // Changing the value alone lays out nothing; relayoutWithAnchor() below makes the view take it
    // up. A text size of 16 becomes 18.
    setup.settings.fontSize = o.fontSize + kTextSizeStep;
    timer.restart();
    view->relayoutWithAnchor();
    paintCurrent(*view);
    t.relayoutMs = msSince(timer);
    // Puts the asked size back, so that the settings agree again with `f`, which the engine is
    // given below.
    setup.settings.fontSize = o.fontSize;

    // Every chapter once, at the view's page size.
    settle();
    const QSizeF page = view->pageSize();
    const double f = o.fontSize;
    VerticalLayoutEngine engine;
    const double cpuStart = processCpuMs();
    timer.restart();
    const QStringList &spine = resolver.spine();
    for (qsizetype i = 0; i < spine.size(); ++i) {
        const QString &path = spine[i];
        if (i + 1 < spine.size())
            resolver.parseChapterAhead(spine[i + 1]);
        try {
            VerticalLayoutEngine::UnitList units;
            // The height goes in before the width. When the engine or the parse throws, the
            // addition never happens and the count stays as it was; the loop then goes on with the
            // next chapter. At text size 16 the last argument is 6.4.
            t.pages += engine.layoutChapter(path, units, resolver.archive, *resolver.getChapter(path),
                                            setup.settings.lineSpacing, f, page.height(), page.width(), 0.4 * f);
        } catch (const std::exception &) {
            // an unreadable chapter has no pages
        }
    }
    t.layoutMs = msSince(timer);
    t.layoutCpuMs = processCpuMs() - cpuStart;

    {
        // A fresh load, then the middle chapter, as a book reopened deep inside.
        view.reset();
        // The old view is already gone here, so its leftover events cannot run inside the timing
        // that follows.
        settle();
        timer.restart();
        EpubV2Resolver again;
        if (QString error = loadSync(again, bytes); !error.isEmpty())
            return error;
        VerticalSetup fresh(o.fontSize);
        auto reopened = openVertical(again, fresh, o.size, again.spine()[again.spine().size() / 2]);
        paintCurrent(*reopened);
        t.reopenMs = msSince(timer);
    }
    return {};
}

} // namespace

QString ReadingTimingsCommand::usage()
{
    return QStringLiteral("usage: quorvel-render --mode paged|vertical --timings [--size WIDTHxHEIGHT] "
                          "[--font-size N] BOOK\n");
}

// Expects a positive size and text size, which only parse() checks, so other callers must see to
// it. `t` should be fresh: the runners add to its page count instead of setting it. The bundled
// font is registered before any layout, and a failed run returns before the inflate and memory
// figures are set.
QString ReadingTimingsCommand::measure(const QByteArray &book, bool vertical, const QSize &size, double fontSize,
                                       ReadingTimings &t)
{
    LinuxFallbackFonts::ensureBundledFontRegistered();
    Options o;
    o.size = size;
    o.fontSize = fontSize;
    const QString error = vertical ? runVertical(o, book, t) : runPaged(o, book, t);
    if (!error.isEmpty())
        return error;
    // The floor of loading: every entry inflated, nothing more (the median
    // of three, it is short).
    std::vector<double> inflates;
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer timer;
        timer.start();
        try {
            ArchiveResourceManager archive;
            archive.loadArchive(book);
        } catch (const std::exception &) {
            // not an archive (a single HTML file): nothing to inflate
        }
        // Stands outside the try block, so a failed run is counted too and there are three values:
        // 12, 9 and 10 give 10.
        inflates.push_back(msSince(timer));
    }
    t.inflateMs = median(inflates);
    // Taken last, so the mark includes the reopened book and the archives inflated above.
    t.peakRssMb = peakRssMb();
    return {};
}

// Exits with 2 for bad arguments, 1 when the file cannot be read or the book cannot be measured,
// and 0 otherwise. Only the JSON line goes to `out`, so a script can parse it without filtering
// messages.
int ReadingTimingsCommand::run(const QStringList &arguments, QTextStream &out, QTextStream &err)
{
    QString problem;
    const std::optional<Options> options = parse(arguments, problem);
    if (!options) {
        err << problem << "\n" << usage();
        err.flush();
        return 2;
    }
    QFile file(options->book);
    if (!file.open(QIODevice::ReadOnly)) {
        err << "Failed to read " << options->book << ": " << file.errorString() << "\n";
        return 1;
    }
    ReadingTimings t;
    const QString error =
        measure(file.readAll(), options->mode == QLatin1String("vertical"), options->size, options->fontSize, t);
    if (!error.isEmpty()) {
        err << "Failed to load book: " << error << "\n";
        err.flush();
        return 1;
    }
    // The ordered type keeps the keys as inserted here; the plain json type would sort them by
    // name.
    nlohmann::ordered_json report;
    report["loadMs"] = t.loadMs;
    report["inflateMs"] = t.inflateMs;
    report["firstPageMs"] = t.firstPageMs;
    report["spinePassMs"] = t.spinePassMs;
    report["layoutMs"] = t.layoutMs;
    report["pages"] = t.pages;
    report["pageTurnMs"] = t.pageTurnMs;
    report["chapterJumpMs"] = t.chapterJumpMs;
    report["relayoutMs"] = t.relayoutMs;
    report["reopenMs"] = t.reopenMs;
    report["layoutCpuMs"] = t.layoutCpuMs;
    report["peakRssMb"] = t.peakRssMb;
    // Only runPaged() fills these. In a vertical report they would be zeros that look like
    // measurements.
    if (options->mode != QLatin1String("vertical")) {
        report["wordCacheHitRate"] = t.wordCacheHitRate;
        report["wordCacheParagraphShare"] = t.wordCacheParagraphShare;
        report["wordCacheWords"] = t.wordCacheWords;
        report["wordCacheKb"] = t.wordCacheKb;
    }
    out << QString::fromStdString(report.dump()) << "\n";
    out.flush();
    return 0;
}

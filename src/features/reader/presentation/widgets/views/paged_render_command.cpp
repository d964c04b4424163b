/*
 * Renders chapters of one book to PNG pages from the command line and prints a JSON report of page
 * counts and layout time. The arguments are checked first, then the book is loaded into a resolver
 * that must stay alive while the layout measures and paints from it. Chapters are handled one at a
 * time, each measured, saved page by page and released before the next. The report goes to the
 * output stream and messages to the error stream. The exit status is 2 for bad arguments, 1 for a
 * failure while working and 0 otherwise.
 */
#include "features/reader/presentation/widgets/views/paged_render_command.h"

#include "core/theme/app_theme.h"
#include "core/theme/linux_fallback_fonts.h"
#include "epub/epub_v2_resolver.h"
#include "core/theme/reader_theme_palette.h"
#include "features/reader/presentation/widgets/views/command_line_book.h"
#include "layout/views/paged_book_layout.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTextStream>

#include <nlohmann/json.hpp>

#include <utility>
#include <vector>

namespace {

// An empty size, outDir or book means the argument was not given; parse refuses to return such a
// value. The font size is optional so that leaving it out keeps the build context's default.
struct Options
{
    QSize size;
    std::optional<qreal> fontSize;
    QString themeId = QStringLiteral("light");
    QString chapter;
    bool all = false;
    QString outDir;
    QString book;
};

// Walks the arguments once, each option consuming the one after it as its value. On failure it
// returns none with the reason in problem, which must be empty on entry because the last check
// reads it.
std::optional<Options> parse(const QStringList &args, QString &problem)
{
    Options o;
    QString mode;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        const bool hasValue = i + 1 < args.size();
        // Tested before the missing-value check because it is the one option without a value, so
        // it may stand last.
        if (a == QLatin1String("--all")) {
            o.all = true;
        } else if (a.startsWith(QLatin1String("--")) && !hasValue) {
            problem = QStringLiteral("missing value of ") + a;
            return std::nullopt;
        } else if (a == QLatin1String("--mode")) {
            mode = args[++i];
        } else if (a == QLatin1String("--size")) {
            static const QRegularExpression pattern(QStringLiteral("^(\\d+)x(\\d+)$"));
            const auto match = pattern.match(args[++i]);
            // The pattern also admits zero and numbers too large for an int, for which toInt gives
            // 0. Both are refused here, so "800x0" fails while "800x600" passes.
            if (!match.hasMatch() || match.captured(1).toInt() <= 0 || match.captured(2).toInt() <= 0) {
                problem = QStringLiteral("--size takes WIDTHxHEIGHT");
                return std::nullopt;
            }
            o.size = QSize(match.captured(1).toInt(), match.captured(2).toInt());
        } else if (a == QLatin1String("--font-size")) {
            bool ok = false;
            const qreal value = args[++i].toDouble(&ok);
            if (!ok || value <= 0) {
                problem = QStringLiteral("--font-size takes a positive number");
                return std::nullopt;
            }
            o.fontSize = value;
        } else if (a == QLatin1String("--theme")) {
            o.themeId = args[++i];
        } else if (a == QLatin1String("--chapter")) {
            o.chapter = args[++i];
        } else if (a == QLatin1String("--out")) {
            o.outDir = args[++i];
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
    // These checks wait until the loop is done because the options may come in any order. Only the
    // first problem found is reported.
    if (mode != QLatin1String("paged"))
        problem = QStringLiteral("--mode paged is required");
    else if (o.size.isEmpty())
        problem = QStringLiteral("--size is required");
    else if (o.outDir.isEmpty())
        problem = QStringLiteral("--out is required");
    else if (o.book.isEmpty())
        problem = QStringLiteral("no book given");
    else if (o.all && !o.chapter.isEmpty())
        problem = QStringLiteral("--chapter and --all exclude each other");
    if (!problem.isEmpty())
        return std::nullopt;
    return o;
}

} // namespace

QString PagedRenderCommand::usage()
{
    return QStringLiteral("usage: quorvel-render --mode paged --size WIDTHxHEIGHT [--font-size N] [--theme ID] "
                          "[--chapter PATH | --all] --out DIR BOOK\n");
}

int PagedRenderCommand::run(const QStringList &arguments, QTextStream &out, QTextStream &err)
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
    // Creates missing parent directories too, and succeeds when the directory already exists.
    if (!QDir().mkpath(options->outDir)) {
        err << "Failed to create " << options->outDir << "\n";
        return 1;
    }
    EpubV2Resolver resolver;
    const QString error = CommandLineBook::load(resolver, file.readAll());
    if (!error.isEmpty()) {
        err << "Failed to load book: " << error << "\n";
        return 1;
    }

    // (spine index, path): a spine may list one document twice, and each
    // occurrence has pages of its own.
    std::vector<std::pair<int, QString>> chapters;
    // The spine index is kept because it names the output files: a document listed at 2 and 7 gets
    // two sets of pages instead of overwriting its own. With --chapter the first occurrence is
    // used, and with neither option the first spine entry. An empty spine then leaves the list
    // empty, giving a report with no pages and status 0.
    if (options->all) {
        for (int i = 0; i < int(resolver.spine().size()); ++i)
            chapters.emplace_back(i, resolver.spine().at(i));
    } else if (!options->chapter.isEmpty()) {
        chapters.emplace_back(int(resolver.spine().indexOf(options->chapter)), options->chapter);
    } else if (!resolver.spine().isEmpty()) {
        chapters.emplace_back(0, resolver.spine().first());
    }
    // indexOf gave -1 for such a path, so this return keeps that index from reaching a file name.
    if (!options->chapter.isEmpty() && !resolver.spine().contains(options->chapter)) {
        err << "Failed to load chapter " << options->chapter << ": not in the spine\n";
        return 1;
    }

    LinuxFallbackFonts::ensureBundledFontRegistered();
    const AppThemeData theme = AppTheme::forThemeId(options->themeId);
    EpubBuildContext context;
    context.palette = ReaderThemePalette::resolve(theme.colorScheme, options->themeId);
    context.darkAppTheme = theme.brightness() == ThemeMode::dark;
    // Read after the book is loaded, since the families come from the resolver that loading fills.
    context.fontFamilies = resolver.registeredFontFamilies();
    context.fallbackFamilies = LinuxFallbackFonts::families();
    if (options->fontSize)
        context.settings.fontSize = *options->fontSize;
    const PagedBookLayout layout(resolver, QSizeF(options->size), context);
    // Cut lines are judged against the content height, not the window's, because padding and the
    // bottom band hold no text.
    const qreal pageHeight = layout.pageContentSize().height();

    // The ordered variant writes keys in insertion order: chapters, totalPages, layoutMs.
    nlohmann::ordered_json report;
    report["chapters"] = nlohmann::ordered_json::array();
    int totalPages = 0;
    qint64 layoutNanos = 0;
    int status = 0;
    for (const auto &[spineIndex, path] : chapters) {
        QElapsedTimer timer;
        timer.start();
        const std::unique_ptr<PagedChapter> chapter = layout.measureChapter(path);
        // The time is added before the null check, so failed chapters count too. Painting and PNG
        // writing are outside the measured span.
        layoutNanos += timer.nsecsElapsed();
        if (!chapter) {
            err << "Failed to load chapter " << path << "\n";
            status = 1;
            // An unreadable chapter is left out of the report and the rest still run, but the
            // final status stays 1.
            continue;
        }
        // Cut lines are only reported; they do not change the status.
        if (const int cuts = chapter->cutAtomCount(pageHeight))
            err << path << ": " << cuts << " lines cut by page breaks\n";
        for (int page = 0; page < chapter->pageCount(); ++page) {
            // Zero padding keeps files in reading order when sorted by name: page 12 of spine
            // entry 3 becomes "003-0012.png", with pages counted from 0.
            const QString name = QStringLiteral("%1/%2-%3.png")
                                     .arg(options->outDir)
                                     .arg(spineIndex, 3, 10, QLatin1Char('0'))
                                     .arg(page, 4, 10, QLatin1Char('0'));
            if (!layout.renderPage(*chapter, page).save(name, "PNG")) {
                err << "Failed to write " << name << "\n";
                // Unlike an unreadable chapter, a failed write ends the run without a report;
                // pages already written stay on disk.
                return 1;
            }
        }
        report["chapters"].push_back({{"path", path.toStdString()}, {"pages", chapter->pageCount()}});
        totalPages += chapter->pageCount();
    }
    report["totalPages"] = totalPages;
    // The integer division drops to whole microseconds first, so the figure has at most three
    // decimals: 12345678 ns becomes 12345, then 12.345 ms.
    report["layoutMs"] = double(layoutNanos / 1000) / 1000.0;
    out << QString::fromStdString(report.dump()) << "\n";
    out.flush();
    err.flush();
    return status;
}

// quorvel-pdftool: the reader's PDF engine on any PDF file.
//
//   quorvel-pdftool info FILE                        pages, their sizes, title, outline size
//   quorvel-pdftool text FILE --page N [--boxes]     the page text record (character boxes on request)
//   quorvel-pdftool text FILE --page N --cache [--ocr-dir DIR] [--language CODE]
//                                                    the page text as the reader's text cache gives it
//   quorvel-pdftool tokens FILE --page N             token bounds of the page text
//   quorvel-pdftool reflow FILE --page N             one JSON line per reflow block
//   quorvel-pdftool reflow FILE --all-pages          the same for every page, in one run
//   quorvel-pdftool render FILE --page N --dpi D OUT.png|OUT.ppm
//   quorvel-pdftool outline FILE                     one JSON line per outline entry, depth first
//   quorvel-pdftool toc FILE                         the reader's contents entries (depth first) and the
//                                                    entry that holds each page:
//                                                    {"entries": [{"path", "title", "level", "page"}, …],
//                                                     "closestByPage": [path or null, …]}
//   quorvel-pdftool view FILE [--page N] [--size WxH] [--fit width|page|ZOOM] [--theme ID]
//                  [--highlight page_A:S-page_B:E[:0xAARRGGBB[:NOTE]]]... [--lookup page_A:S-page_B:E:TERM]...
//                  [--active N] [--shot OUT.png]
//                  [--select page_A:S-page_B:E]
//                                                    the page viewer in a window (or a screenshot)
//   quorvel-pdftool select FILE --page N --char I [--to PAGE:CHAR] [--smart on|off]
//                                                    the published selection of a double click on a
//                                                    character (or a finished drag to another one)
//   quorvel-pdftool search FILE QUERY... [--max N]   the reader's in-book search: one JSON line per match
//                                                    {"nodeId", "offset", "id", "excerpt", "label"}
//   quorvel-pdftool recognize IMAGE [--languages ja,en]
//   quorvel-pdftool recognize --pdf FILE --page N [--languages ja,en]
//                                                    text recognition of an image or a page (2,600 px)
//
// Every command takes [--password PW]. Pages count from 1; rectangles are
// [left, top, right, bottom] in points, y up. Failures print
// {"ok": false, "locked": bool, "error": "..."} and exit with 1.

#include "pdf/pdf_document_ref.h"
#include "pdf/pdf_engine.h"
#include "pdf/pdf_ocr_service.h"
#include "pdf/pdf_toc_adapter.h"
#include "pdftool/recognize_command.h"
#include "pdftool/search_command.h"
#include "pdftool/select_command.h"
#include "pdftool/text_services_command.h"
#include "pdftool/view_command.h"

#include <QElapsedTimer>
#include <QApplication>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

namespace {

using ordered_json = nlohmann::ordered_json;

void print(const ordered_json &value)
{
    const std::string line = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
}

int fail(const QString &error, bool locked = false)
{
    ordered_json out;
    out["ok"] = false;
    out["locked"] = locked;
    out["error"] = error.toStdString();
    print(out);
    return 1;
}

// Points to a thousandth: enough for any display, short to read.
double num(double value)
{
    return std::round(value * 1000) / 1000;
}

ordered_json rectJson(const PdfTextRect &rect)
{
    return ordered_json::array({num(rect.left), num(rect.top), num(rect.right), num(rect.bottom)});
}

int usage()
{
    return fail(QStringLiteral("usage: quorvel-pdftool info|text|render|outline|toc|tokens|reflow FILE [--page N] "
                               "[--all-pages] [--boxes] [--cache [--ocr-dir DIR] [--language CODE]] [--dpi D] [--password PW] [OUT]"));
}

struct Options
{
    QString command;
    QString file;
    QString out;
    std::optional<QString> password;
    int page = 0;
    double dpi = 0;
    bool boxes = false;
    bool cache = false;
    bool allPages = false;
    std::optional<QString> ocrDir;
    std::optional<QString> language;
};

std::optional<Options> parse(const QStringList &args)
{
    Options options;
    QStringList positional;
    for (int i = 1; i < args.size(); ++i) {
        const QString &arg = args[i];
        bool ok = true;
        if (arg == QLatin1String("--boxes")) {
            options.boxes = true;
        } else if (arg == QLatin1String("--cache")) {
            options.cache = true;
        } else if (arg == QLatin1String("--all-pages")) {
            options.allPages = true;
        } else if (arg == QLatin1String("--ocr-dir") && i + 1 < args.size()) {
            options.ocrDir = args[++i];
        } else if (arg == QLatin1String("--language") && i + 1 < args.size()) {
            options.language = args[++i];
        } else if (arg == QLatin1String("--password") && i + 1 < args.size()) {
            options.password = args[++i];
        } else if (arg == QLatin1String("--page") && i + 1 < args.size()) {
            options.page = args[++i].toInt(&ok);
        } else if (arg == QLatin1String("--dpi") && i + 1 < args.size()) {
            options.dpi = args[++i].toDouble(&ok);
        } else if (arg.startsWith(QLatin1String("--"))) {
            return std::nullopt;
        } else {
            positional.append(arg);
        }
        if (!ok)
            return std::nullopt;
    }
    if (positional.size() < 2)
        return std::nullopt;
    options.command = positional[0];
    static const QStringList commands{QStringLiteral("info"), QStringLiteral("text"), QStringLiteral("render"),
                                      QStringLiteral("outline"), QStringLiteral("toc"), QStringLiteral("tokens"),
                                      QStringLiteral("reflow")};
    if (!commands.contains(options.command))
        return std::nullopt;
    options.file = positional[1];
    options.out = positional.value(2);
    // The recognition folder and the book language only mean something to the cache.
    if ((options.ocrDir || options.language) && !options.cache)
        return std::nullopt;
    if (options.cache && (options.command != QLatin1String("text") || options.boxes))
        return std::nullopt;
    if (options.allPages && (options.command != QLatin1String("reflow") || options.page != 0))
        return std::nullopt;
    return options;
}

void outlineLines(const QList<PdfOutlineNode> &nodes, int level)
{
    for (const PdfOutlineNode &node : nodes) {
        ordered_json line;
        line["level"] = level;
        line["title"] = node.title.toStdString();
        line["page"] = node.destination ? ordered_json(node.destination->pageNumber) : ordered_json(nullptr);
        line["kind"] = node.destination ? ordered_json(node.destination->kind.toStdString()) : ordered_json(nullptr);
        print(line);
        outlineLines(node.children, level + 1);
    }
}

void tocEntries(const PdfTocAdapter &adapter, const QList<TocItem> &items, ordered_json &out)
{
    for (const TocItem &item : items) {
        ordered_json entry;
        entry["path"] = item.path.toStdString();
        entry["title"] = item.title.toStdString();
        entry["level"] = item.level;
        const std::optional<PdfDestination> dest = adapter.destForPath(item.path);
        entry["page"] = dest ? ordered_json(dest->pageNumber) : ordered_json(nullptr);
        out.push_back(entry);
        tocEntries(adapter, item.children, out);
    }
}

int countEntries(const QList<PdfOutlineNode> &nodes)
{
    int count = int(nodes.size());
    for (const PdfOutlineNode &node : nodes)
        count += countEntries(node.children);
    return count;
}

int run(const Options &options)
{
    PdfEngine engine;
    if (!engine.open(options.file))
        return fail(QStringLiteral("Could not open this PDF: ") + engine.errorString());
    if (engine.isLocked()) {
        if (!options.password || options.password->isEmpty())
            return fail(PdfDocumentRef::passwordProtectedMessage(), true);
        if (!engine.unlock(*options.password))
            return fail(QStringLiteral("The password does not open this PDF."), true);
    }
    const QList<PdfPageSlot> pages = engine.enumeratePages();
    if (pages.isEmpty())
        return fail(PdfDocumentRef::noReadablePagesMessage());

    if (options.command == QLatin1String("info")) {
        ordered_json out;
        out["ok"] = true;
        out["pageCount"] = pages.size();
        ordered_json sizes = ordered_json::array();
        for (const PdfPageSlot &page : pages)
            sizes.push_back(ordered_json::array({num(page.size.width()), num(page.size.height())}));
        out["pageSizes"] = sizes;
        const QString title = engine.title();
        out["title"] = title.isEmpty() ? ordered_json(nullptr) : ordered_json(title.toStdString());
        out["outlineEntries"] = countEntries(engine.outline());
        print(out);
        return 0;
    }
    if (options.command == QLatin1String("outline")) {
        outlineLines(engine.outline(), 0);
        return 0;
    }
    if (options.command == QLatin1String("toc")) {
        const PdfTocAdapter adapter = PdfTocAdapter::fromOutline(engine.outline());
        ordered_json entries = ordered_json::array();
        tocEntries(adapter, adapter.entries(), entries);
        ordered_json closest = ordered_json::array();
        for (int page = 1; page <= pages.size(); ++page) {
            const std::optional<QString> path = adapter.findClosestTocPath(page);
            closest.push_back(path ? ordered_json(path->toStdString()) : ordered_json(nullptr));
        }
        ordered_json out;
        out["entries"] = entries;
        out["closestByPage"] = closest;
        print(out);
        return 0;
    }

    if (options.allPages) {
        TextServicesCommand::Options services;
        services.command = options.command;
        services.allPages = true;
        return TextServicesCommand::run(engine, pages, services);
    }
    if (options.page < 1 || options.page > pages.size())
        return fail(QStringLiteral("No page %1: the document has %2 pages").arg(options.page).arg(pages.size()));
    const PdfPageSlot &slot = pages[options.page - 1];

    if (options.cache || options.command == QLatin1String("tokens") || options.command == QLatin1String("reflow")) {
        TextServicesCommand::Options services;
        services.command = options.command;
        services.page = options.page;
        services.ocrDir = options.ocrDir;
        services.language = options.language;
        return TextServicesCommand::run(engine, pages, services);
    }

    if (options.command == QLatin1String("text")) {
        PdfPageText text;
        text.pageNumber = options.page;
        if (slot.readable) {
            const std::optional<PdfPageText> loaded = engine.loadPageText(options.page - 1);
            if (loaded)
                text = *loaded;
        }
        ordered_json out;
        out["page"] = options.page;
        out["width"] = num(slot.size.width());
        out["height"] = num(slot.size.height());
        out["text"] = text.text.toStdString();
        out["length"] = text.text.size();
        ordered_json fragments = ordered_json::array();
        for (const PdfTextFragment &fragment : text.fragments) {
            ordered_json item;
            item["start"] = fragment.start;
            item["length"] = fragment.length;
            item["bounds"] = rectJson(fragment.bounds);
            item["direction"] = fragment.direction.toStdString();
            fragments.push_back(item);
        }
        out["fragments"] = fragments;
        if (options.boxes) {
            ordered_json rects = ordered_json::array();
            for (const PdfTextRect &rect : text.charRects)
                rects.push_back(rectJson(rect));
            out["charRects"] = rects;
        }
        print(out);
        return 0;
    }

    if (options.command == QLatin1String("render")) {
        if (!(options.dpi > 0) || options.out.isEmpty())
            return usage();
        const QSize size(std::max(1, int(std::lround(slot.size.width() * options.dpi / 72.0))),
                         std::max(1, int(std::lround(slot.size.height() * options.dpi / 72.0))));
        QElapsedTimer timer;
        timer.start();
        QImage image = slot.readable ? engine.render(options.page - 1, size, Qt::white, true) : QImage();
        if (!slot.readable && PdfEngine::fitsRenderLimits(size)) {
            image = QImage(size, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::white);
        }
        const qint64 ms = timer.elapsed();
        if (image.isNull())
            return fail(QStringLiteral("The page could not be rendered at %1 x %2 px").arg(size.width()).arg(size.height()));
        const QImage opaque = image.convertToFormat(QImage::Format_RGB32);
        const QByteArray format = options.out.endsWith(QLatin1String(".ppm"), Qt::CaseInsensitive) ? "PPM" : "PNG";
        if (!opaque.save(options.out, format.constData()))
            return fail(QStringLiteral("Could not write ") + options.out);
        ordered_json out;
        out["page"] = options.page;
        out["width"] = image.width();
        out["height"] = image.height();
        out["ms"] = ms;
        print(out);
        return 0;
    }
    return usage();
}

// A page as the PDF reader sends it to text recognition: 2,600 px on its
// longer side, on white, without annotations.
std::optional<QImage> recognitionPage(const QString &file, int page, const std::optional<QString> &password,
                                      QString *error)
{
    PdfEngine engine;
    if (!engine.open(file)) {
        *error = QStringLiteral("Could not open this PDF: ") + engine.errorString();
        return std::nullopt;
    }
    if (engine.isLocked() && (!password || password->isEmpty() || !engine.unlock(*password))) {
        *error = password ? QStringLiteral("The password does not open this PDF.") : PdfDocumentRef::passwordProtectedMessage();
        return std::nullopt;
    }
    const QList<PdfPageSlot> pages = engine.enumeratePages();
    if (page < 1 || page > pages.size() || !pages[page - 1].readable) {
        *error = QStringLiteral("The PDF has no readable page %1").arg(page);
        return std::nullopt;
    }
    const QSizeF points = pages[page - 1].size;
    const QSize size = PdfOcrService::recognitionRenderSize(points.width(), points.height());
    QImage image = engine.render(page - 1, size, Qt::white, false);
    if (image.isNull()) {
        *error = QStringLiteral("The page could not be rendered at %1 x %2 px").arg(size.width()).arg(size.height());
        return std::nullopt;
    }
    return image;
}

} // namespace

int main(int argc, char **argv)
{
    // Only the viewer without --shot needs a screen.
    bool onScreen = argc > 1 && std::string(argv[1]) == "view";
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--shot")
            onScreen = false;
    if (!onScreen && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The dictionaries a user installed are in the program's own folder.
    QApplication::setApplicationName(QStringLiteral("quorvel"));
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.value(1) == QLatin1String("view"))
        return ViewCommand::run(arguments.mid(2));
    if (arguments.value(1) == QLatin1String("select"))
        return SelectCommand::run(arguments.mid(2));
    if (arguments.value(1) == QLatin1String("search"))
        return SearchCommand::run(arguments.mid(2));
    if (arguments.value(1) == QLatin1String("recognize"))
        return RecognizeCommand::run(arguments.mid(2), recognitionPage);
    const std::optional<Options> options = parse(QCoreApplication::arguments());
    if (!options)
        return usage();
    return run(*options);
}

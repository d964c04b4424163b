#include "pdftool/search_command.h"

#include "core/utils/timer_source.h"
#include "pdf/pdf_document_ref.h"
#include "pdf/pdf_engine.h"
#include "pdf/pdf_text_cache.h"
#include "features/pdf_reader/pdf_reader_screen.h"
#include "features/pdf_reader/pdf_text_searcher.h"
#include "pdftool/engine_page_source.h"

#include <QEventLoop>
#include <QHash>
#include <QtCore/qfuture.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <optional>
#include <string>

namespace {

using ordered_json = nlohmann::ordered_json;

void printSearchLine(const ordered_json &value)
{
    const std::string line = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
}

int searchFail(const QString &error, bool locked = false)
{
    ordered_json out;
    out["ok"] = false;
    out["locked"] = locked;
    out["error"] = error.toStdString();
    printSearchLine(out);
    return 1;
}

} // namespace

int SearchCommand::run(const QStringList &args)
{
    QStringList positional;
    std::optional<QString> password;
    std::optional<int> max;
    for (int i = 0; i < args.size(); ++i) {
        const QString &arg = args[i];
        if (arg == QLatin1String("--password") && i + 1 < args.size()) {
            password = args[++i];
        } else if (arg == QLatin1String("--max") && i + 1 < args.size()) {
            bool ok = false;
            max = args[++i].toInt(&ok);
            if (!ok || *max < 1)
                return searchFail(QStringLiteral("--max takes a positive number"));
        } else if (arg.startsWith(QLatin1String("--"))) {
            return searchFail(QStringLiteral("Unknown option: ") + arg);
        } else {
            positional.append(arg);
        }
    }
    if (positional.size() < 2)
        return searchFail(QStringLiteral("Usage: quorvel-pdftool search FILE QUERY... [--max N] [--password PW]"));

    PdfEngine engine;
    if (!engine.open(positional[0]))
        return searchFail(QStringLiteral("Could not open this PDF: ") + engine.errorString());
    if (engine.isLocked()) {
        if (!password || password->isEmpty())
            return searchFail(PdfDocumentRef::passwordProtectedMessage(), true);
        if (!engine.unlock(*password))
            return searchFail(QStringLiteral("The password does not open this PDF."), true);
    }
    const QList<PdfPageSlot> pages = engine.enumeratePages();
    if (pages.isEmpty())
        return searchFail(PdfDocumentRef::noReadablePagesMessage());

    EnginePageSource source(engine, pages);
    SystemTimerSource timers;
    PdfTextCache cache(source, PdfTextCache::OcrPageText(), TextAnalysisHooks{}, timers);
    // Several queries run one after the other, each line saying its query;
    // the pages read for the first are kept for the others (the cache
    // holds only a few).
    const QStringList queries = positional.mid(1);
    QHash<int, std::optional<PdfPageText>> kept;
    QObject keeper;
    const auto pageText = [&](int page) -> QFuture<std::optional<PdfPageText>> {
        if (const auto it = kept.constFind(page); it != kept.constEnd())
            return QtFuture::makeReadyFuture(*it);
        QFuture<std::optional<PdfPageText>> loading = cache.pageText(page);
        if (queries.size() > 1)
            loading = loading.then(&keeper, [&kept, page](std::optional<PdfPageText> text) {
                kept.insert(page, text);
                return text;
            });
        return loading;
    };
    PdfTextSearcher searcher(nullptr, int(pages.size()), pageText);
    for (const QString &query : queries) {
        const int loadedBefore = searcher.pagesLoaded();
        QEventLoop loop;
        int printed = 0;
        bool stopped = false;
        const QMetaObject::Connection changed = QObject::connect(&searcher, &PdfTextSearcher::changed, &loop, [&] {
            // Each notification holds every match so far: print the new ones.
            const QList<PdfTextSearcher::Match> &matches = searcher.matches();
            while (printed < matches.size() && !(max && printed >= *max)) {
                const PdfTextSearcher::Match &m = matches[printed];
                const SearchResult result = PdfReaderScreen::_searchResultFor(m.pageNumber, m.pageText, m.start, m.end,
                                                                              printed, &cache.wordCensus(), m.pieces);
                ordered_json line;
                if (queries.size() > 1)
                    line["query"] = query.toStdString();
                line["nodeId"] = result.nodeId.toStdString();
                line["offset"] = result.offset;
                line["id"] = result.id.toStdString();
                line["excerpt"] = result.excerpt.toStdString();
                line["label"] = result.chapterTitle.toStdString();
                printSearchLine(line);
                ++printed;
            }
            if (max && printed >= *max && !stopped) {
                stopped = true;
                loop.quit();
                return;
            }
            if (!searcher.isSearching())
                loop.quit();
        });
        searcher.startTextSearch(query);
        if (searcher.isSearching())
            loop.exec();
        QObject::disconnect(changed);
        ordered_json done;
        if (queries.size() > 1)
            done["query"] = query.toStdString();
        done["ok"] = true;
        done["matches"] = printed;
        done["pagesSearched"] = searcher.pagesLoaded() - loadedBefore;
        printSearchLine(done);
        searcher.resetTextSearch();
    }
    return 0;
}

#include "pdftool/search_command.h"

#include "core/utils/timer_source.h"
#include "pdf/pdf_document_ref.h"
#include "pdf/pdf_engine.h"
#include "pdf/pdf_text_cache.h"
#include "features/pdf_reader/pdf_reader_screen.h"
#include "features/pdf_reader/pdf_text_searcher.h"
#include "pdftool/engine_page_source.h"

#include <QEventLoop>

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
    if (positional.size() != 2)
        return searchFail(QStringLiteral("Usage: quorvel-pdftool search FILE QUERY [--max N] [--password PW]"));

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
    // The excerpts read line-end hyphens as the reader's do once its word
    // census is complete. The census counts the pages the search reads and
    // reads only those the search leaves; the results are written once it
    // is complete.
    cache.startWordCensus();
    PdfTextSearcher searcher(nullptr, int(pages.size()), [&cache](int page) { return cache.pageText(page); });
    const auto enough = [&] { return max && searcher.matches().size() >= *max; };
    QEventLoop loop;
    QObject::connect(&searcher, &PdfTextSearcher::changed, &loop, [&] {
        if (!searcher.isSearching() || enough())
            loop.quit();
    });
    searcher.startTextSearch(positional[1]);
    if (searcher.isSearching() && !enough())
        loop.exec();
    QList<PdfTextSearcher::Match> matches = searcher.matches();
    if (max && matches.size() > *max)
        matches.resize(*max);
    const int pagesSearched = searcher.pagesLoaded();
    searcher.resetTextSearch();
    QEventLoop counting;
    QObject::connect(&cache, &PdfTextCache::wordCensusCompleted, &counting, &QEventLoop::quit);
    if (!cache.isWordCensusComplete())
        counting.exec();
    int printed = 0;
    for (const PdfTextSearcher::Match &m : std::as_const(matches)) {
        const SearchResult result = PdfReaderScreen::_searchResultFor(m.pageNumber, m.pageText, m.start, m.end,
                                                                      printed, &cache.wordCensus(), m.pieces);
        ordered_json line;
        line["nodeId"] = result.nodeId.toStdString();
        line["offset"] = result.offset;
        line["id"] = result.id.toStdString();
        line["excerpt"] = result.excerpt.toStdString();
        line["label"] = result.chapterTitle.toStdString();
        printSearchLine(line);
        ++printed;
    }
    ordered_json done;
    done["ok"] = true;
    done["matches"] = printed;
    done["pagesSearched"] = pagesSearched;
    printSearchLine(done);
    return 0;
}

/*
 * Searches an opened PDF for one or more queries and prints the matches as JSON lines. The engine
 * is wrapped as a page source, a text cache reads from that, and one PdfTextSearcher, reused for
 * the queries in turn, asks for page texts through the pageText lambda. The work has three stages
 * that must keep their order: collect the matches of all queries, wait for the word census, then
 * build the excerpts and print. Waiting is done in local event loops on this thread.
 */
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
    // Malformed UTF-8 is replaced instead of raising an exception, so a damaged string cannot cut
    // the output short.
    const std::string line = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
}

// locked is true when the password is the obstacle, so a caller can ask for one and try again;
// other failures leave it false.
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
    // Empty means no limit on the matches.
    std::optional<int> max;
    for (int i = 0; i < args.size(); ++i) {
        const QString &arg = args[i];
        if (arg == QLatin1String("--password") && i + 1 < args.size()) {
            password = args[++i];
        } else if (arg == QLatin1String("--max") && i + 1 < args.size()) {
            bool ok = false;
            max = args[++i].toInt(&ok);
            // The test on ok comes first because a failed toInt() also stores 0; both cases end in
            // the same message.
            if (!ok || *max < 1)
                return searchFail(QStringLiteral("--max takes a positive number"));
        } else if (arg.startsWith(QLatin1String("--"))) {
            // This also catches --password or --max as the last word, since without a value they
            // miss their own branches.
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
        // An empty password counts as none given and gets the message for a protected file, not
        // the one for a wrong password.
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
    // The value is an optional so that a page without text is remembered too and not asked for
    // again.
    QHash<int, std::optional<PdfPageText>> kept;
    // Context object for the continuations below. Being declared after kept, it is destroyed
    // first, which cancels continuations still waiting before the map they write to goes away.
    QObject keeper;
    const auto pageText = [&](int page) -> QFuture<std::optional<PdfPageText>> {
        if (const auto it = kept.constFind(page); it != kept.constEnd())
            return QtFuture::makeReadyFuture(*it);
        QFuture<std::optional<PdfPageText>> loading = cache.pageText(page);
        // With a single query nothing would read the map again, so the future is handed on
        // unchanged.
        if (queries.size() > 1)
            loading = loading.then(&keeper, [&kept, page](std::optional<PdfPageText> text) {
                kept.insert(page, text);
                return text;
            });
        return loading;
    };
    // The excerpts read line-end hyphens as the reader's do once its word
    // census is complete. The census counts the pages the searches read and
    // reads only those they leave; the results are written once it is
    // complete.
    cache.startWordCensus();
    PdfTextSearcher searcher(nullptr, int(pages.size()), pageText);
    struct Found
    {
        QString query;
        QList<PdfTextSearcher::Match> matches;
        int pagesSearched = 0;
    };
    QList<Found> found;
    for (const QString &query : queries) {
        // The page count of a query is a difference: 10 loaded before it and 25 after it give
        // pagesSearched 15.
        const int loadedBefore = searcher.pagesLoaded();
        // Stays false without --max, so the search then runs to its end.
        const auto enough = [&] { return max && searcher.matches().size() >= *max; };
        QEventLoop loop;
        const QMetaObject::Connection changed = QObject::connect(&searcher, &PdfTextSearcher::changed, &loop, [&] {
            if (!searcher.isSearching() || enough())
                loop.quit();
        });
        searcher.startTextSearch(query);
        // A search that is already over, or already has enough matches, must not enter the loop: a
        // quit() that comes before exec() has no effect, and nothing might wake the loop again.
        if (searcher.isSearching() && !enough())
            loop.exec();
        QObject::disconnect(changed);
        // Copied out before resetTextSearch(), because the same searcher serves the next query.
        QList<PdfTextSearcher::Match> matches = searcher.matches();
        // Several matches can arrive before the count is looked at: with --max 5 and 7 matches
        // found, the last 2 are cut here.
        if (max && matches.size() > *max)
            matches.resize(*max);
        found.append({query, matches, searcher.pagesLoaded() - loadedBefore});
        searcher.resetTextSearch();
    }
    QEventLoop counting;
    QObject::connect(&cache, &PdfTextCache::wordCensusCompleted, &counting, &QEventLoop::quit);
    // Connecting first and testing afterwards covers both cases: a census that finished during the
    // searches skips the loop, a later one ends it.
    if (!cache.isWordCensusComplete())
        counting.exec();
    for (const Found &each : std::as_const(found)) {
        // Starts again at 0 for each query, so the index passed on for a result is its position
        // within its own query.
        int printed = 0;
        for (const PdfTextSearcher::Match &m : each.matches) {
            const SearchResult result = PdfReaderScreen::_searchResultFor(m.pageNumber, m.pageText, m.start, m.end,
                                                                          printed, &cache.wordCensus(), m.pieces);
            ordered_json line;
            if (queries.size() > 1)
                line["query"] = each.query.toStdString();
            line["nodeId"] = result.nodeId.toStdString();
            line["offset"] = result.offset;
            line["id"] = result.id.toStdString();
            line["excerpt"] = result.excerpt.toStdString();
            line["label"] = result.chapterTitle.toStdString();
            printSearchLine(line);
            ++printed;
        }
        ordered_json done;
        if (queries.size() > 1)
            done["query"] = each.query.toStdString();
        done["ok"] = true;
        // Counts the lines written, so it is the number after the cut to --max.
        done["matches"] = printed;
        done["pagesSearched"] = each.pagesSearched;
        printSearchLine(done);
    }
    return 0;
}

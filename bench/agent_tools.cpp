// The reader agent's book tools on the largest fixture book (Moby-Dick,
// 144 spine entries; the engine keeps 30 parsed chapters):
// - BM_SearchText: search_text for a rare phrase (every chapter walked),
//   first call: a freshly loaded engine, no chapter parsed (each is parsed
//   on the pool and awaited); later call: the same engine again.
// - BM_ReadParagraphs: read_paragraphs of a long chapter (13 paragraphs up
//   to the 4,000-character budget),
//   first call (not parsed) and a later one.
// A later search parses again most chapters the engine no longer keeps.
// Times are ms of the tool call alone (manual time), the event loop
// running as in a window.
#include "epub/epub_v2_resolver.h"
#include "features/reader_ai/epub_reader_agent_toolset.h"
#include "services/reference_store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <qcoro/qcorotask.h>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

const char *kAgentBenchBook = "books/epub/idpf-moby-dick.epub";

bool agentBenchWait(const std::function<bool()> &done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

const QByteArray &agentBenchBytes()
{
    static const QByteArray bytes = [] {
        QFile file(QStringLiteral(QUORVEL_FIXTURES_DIR "/") + QLatin1String(kAgentBenchBook));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    return bytes;
}

QCoro::Task<> agentBenchLoad(EpubV2Resolver *resolver, QByteArray bytes, bool *done)
{
    try {
        co_await resolver->load(bytes);
    } catch (const std::exception &) {
    }
    *done = true;
}

QCoro::Task<> agentBenchCall(AgentTool tool, nlohmann::ordered_json args, nlohmann::ordered_json *result, bool *done)
{
    try {
        QCoro::Task<nlohmann::ordered_json> running = tool.handler(args);
        *result = co_await running;
    } catch (const std::exception &e) {
        *result = nlohmann::ordered_json{{"error", e.what()}};
    }
    *done = true;
}

// A loaded engine and the tools over it, the reader at the last chapter.
struct AgentBenchBook
{
    std::unique_ptr<EpubV2Resolver> resolver = std::make_unique<EpubV2Resolver>();
    std::shared_ptr<EpubReaderAgentToolset> toolset;
    QList<AgentTool> tools;

    bool load()
    {
        bool done = false;
        agentBenchLoad(resolver.get(), agentBenchBytes(), &done);
        if (!agentBenchWait([&] { return done; }, 60000) || resolver->spine().isEmpty())
            return false;
        agentBenchWait([&] { return resolver->isSpinePassFinished(); }, 60000);
        const int last = int(resolver->spine().size()) - 1;
        toolset = std::make_shared<EpubReaderAgentToolset>(
            resolver.get(), [](const QString &path) { return path; }, EpubReaderAgentToolset::Book{},
            [last] { return last; }, false);
        EpubReaderAgentToolset::TurnHooks hooks;
        hooks.references = std::make_shared<ReferenceStore>();
        hooks.spoilerGuard = false;
        hooks.isGuardActive = [] { return false; };
        tools = toolset->buildTools(hooks);
        return true;
    }
    const AgentTool &tool(const QString &name) const
    {
        for (const AgentTool &t : tools)
            if (t.name == name)
                return t;
        return tools.first();
    }
    // ms of one call; the result's size in `count`.
    double call(const QString &name, const nlohmann::ordered_json &args, const char *countKey, double *count)
    {
        nlohmann::ordered_json result;
        bool done = false;
        QElapsedTimer timer;
        timer.start();
        agentBenchCall(tool(name), args, &result, &done);
        agentBenchWait([&] { return done; }, 120000);
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        *count = result.contains(countKey) ? double(result[countKey].size()) : -1;
        return seconds;
    }
};

void agentBenchRun(benchmark::State &state, const QString &name, const nlohmann::ordered_json &args,
                   const char *countKey)
{
    const bool later = state.range(0) == 1;
    if (agentBenchBytes().isEmpty()) {
        state.SkipWithError("fixture book missing");
        return;
    }
    std::unique_ptr<AgentBenchBook> warm;
    if (later) {
        warm = std::make_unique<AgentBenchBook>();
        if (!warm->load()) {
            state.SkipWithError("book did not load");
            return;
        }
        double count = 0;
        warm->call(name, args, countKey, &count);
    }
    double count = 0;
    for (auto _ : state) {
        std::unique_ptr<AgentBenchBook> fresh;
        AgentBenchBook *book = warm.get();
        if (!later) {
            fresh = std::make_unique<AgentBenchBook>();
            if (!fresh->load()) {
                state.SkipWithError("book did not load");
                return;
            }
            book = fresh.get();
        }
        state.SetIterationTime(book->call(name, args, countKey, &count));
    }
    state.counters["items"] = count;
}

void BM_SearchText(benchmark::State &state)
{
    agentBenchRun(state, QStringLiteral("search_text"), {{"query", "ivory leg"}, {"max_results", 60}}, "matches");
}

void BM_ReadParagraphs(benchmark::State &state)
{
    agentBenchRun(state, QStringLiteral("read_paragraphs"), {{"chapter_index", 20}, {"count", 30}}, "paragraphs");
}

} // namespace

BENCHMARK(BM_SearchText)->ArgName("later")->Arg(0)->Arg(1)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadParagraphs)->ArgName("later")->Arg(0)->Arg(1)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

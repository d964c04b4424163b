// quorvel-aictl search-books [--embed-provider NAME --embed-model M]
//                            [--provider NAME --model M [--base-url URL]] QUERY
//
// The library's AI search over the settings user's books in the app database
// under --home: brings their metadata vectors up to date as the search does
// (ensureEmbedded), ranks the books by cosine and lets the chat model re-rank
// the candidates. Without --embed-provider the user's embedding choice is
// used, without --provider the user's active AI provider. Prints
//   {"embedded": n, "candidates": [{"uuid", "title", "score"}, …],
//    "reranked": true, "results": [{"uuid", "title", "score"}, …]}
// or {"error": "…"} with exit 1.

#include "aictl/aictl_commands.h"
#include "aictl/aictl_context.h"
#include "aictl/aictl_embedding.h"
#include "aictl/aictl_request_service.h"
#include "core/database/app_database.h"
#include "core/utils/timer_source.h"
#include "features/ai_context/book_metadata_embedding_controller.h"
#include "features/ai_context/book_search_rag_service.h"
#include "features/ai_context/embedding_config_manager.h"
#include "features/ai_context/embedding_provider_loader.h"
#include "core/utils/task_wait.h"

namespace {

// Runs one search over the user's books and prints the cosine candidates beside the final ranking.
// The command turns its options into an embedding setup and a chat request service, attaches the
// embedding controller to the database and blocks on searchBooksOnce. That coroutine brings the
// book vectors up to date, reads them back, ranks the books and then asks for the re-ranking, in
// that order, because each step uses what the one before it left. Its findings travel back in a
// SearchBooksRun, which this helper turns into JSON lists.
nlohmann::ordered_json searchBooksList(const std::vector<BookSearchCandidate> &items)
{
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const BookSearchCandidate &item : items) {
        nlohmann::ordered_json entry;
        entry["uuid"] = item.book.uuid.toStdString();
        entry["title"] = item.book.title.toStdString();
        entry["score"] = item.score;
        list.push_back(std::move(entry));
    }
    return list;
}

// Filled in stage by stage, so after a failure the earlier fields may already hold values; the
// command looks at error before it prints the rest.
struct SearchBooksRun
{
    int embedded = 0;
    std::vector<BookSearchCandidate> candidates;
    BookSearchResult result;
    QString error;
};

// Writes through run instead of returning a value, so the caller keeps run and the other pointers
// alive until the task ends. Every std::exception thrown inside, including the two raised here,
// ends up in run->error.
QCoro::Task<> searchBooksOnce(AppDatabase *db, QString userId, BookMetadataEmbeddingController *controller,
                              const EmbeddingProviderResolver *resolver, AIService *ai, QString query,
                              SearchBooksRun *run)
{
    try {
        QCoro::Task<std::shared_ptr<BookSearchRagService>> making = BookSearchRagService::fromCurrentConfig(resolver, ai);
        std::shared_ptr<BookSearchRagService> service = co_await making;
        if (!service)
            throw std::runtime_error("no embedding model is available");
        std::vector<Book> books;
        // The filtered list feeds both the embedding and the ranking, so a book that has an
        // importStatus takes part in neither.
        for (Book &book : db->getAllBooks(userId)) {
            if (!book.importStatus)
                books.push_back(std::move(book));
        }
        QCoro::Task<> ensuring = controller->ensureEmbedded(books);
        co_await ensuring;
        // The sync can end as failed without throwing, so its status is read after the await;
        // going on would rank against whatever vectors the database happens to hold.
        if (controller->status() == BookMetadataEmbeddingStatus::failed)
            throw std::runtime_error("embedding the books failed");
        run->embedded = controller->embeddedCount();
        const std::optional<QString> modelId = service->currentModelId();
        // Read after the sync so that vectors just written are included, and only for the current
        // model id, since vectors of different models cannot be compared by cosine.
        const BookSearchRagService::BookVectors vectors = BookSearchRagService::decodeVectors(
            db->getBookMetadataEmbeddingBlobsForUser(userId, modelId.value_or(QString())));
        QCoro::Task<std::vector<BookSearchCandidate>> ranking = service->rankCandidates(query, books, vectors);
        run->candidates = co_await ranking;
        // With nothing to re-rank the chat model is not asked. This is still a success:
        // run->result keeps its default value and error stays empty.
        if (run->candidates.empty())
            co_return;
        const std::vector<BookSearchCandidate> candidates = run->candidates;
        QCoro::Task<BookSearchResult> reranking = service->rerankWithLLM(query, candidates);
        run->result = co_await reranking;
    } catch (const std::exception &e) {
        run->error = QString::fromUtf8(e.what());
    }
}

} // namespace

int runSearchBooksCommand(AictlContext &context, QStringList &args)
{
    bool ok = true;
    const std::optional<QString> embedName = aictl::takeOption(args, QStringLiteral("--embed-provider"), &ok);
    const std::optional<QString> embedModel = aictl::takeOption(args, QStringLiteral("--embed-model"), &ok);
    const std::optional<QString> providerName = aictl::takeOption(args, QStringLiteral("--provider"), &ok);
    const std::optional<QString> model = aictl::takeOption(args, QStringLiteral("--model"), &ok);
    const std::optional<QString> baseUrl = aictl::takeOption(args, QStringLiteral("--base-url"), &ok);
    std::optional<EmbeddingProvider> embedProvider;
    // Provider and model are accepted only as a pair: --provider alone gives true != false and
    // exit 2. Exactly one argument may be left over, so a query of several words must be quoted.
    if (!ok || args.size() != 1 || providerName.has_value() != model.has_value()
        || !AictlEmbedding::parseProvider(embedName, &embedProvider))
        return 2;
    // Stays empty without --provider, which leaves the choice of the chat model to the request
    // service.
    std::optional<AictlRequestService::ProviderChoice> choice;
    if (providerName) {
        const std::optional<AIProvider> provider = AIProviders::fromName(*providerName);
        if (!provider)
            return 2;
        choice = AictlRequestService::ProviderChoice{*provider, *model, baseUrl, std::nullopt};
    }
    const QString query = args[0];

    AictlEmbedding embedding(context, embedProvider, embedModel.value_or(QString()));
    const AictlRequestService requests(context, choice);
    AppDatabase db(AppDatabase::openConnection());
    SystemTimerSource timers;
    BookMetadataEmbeddingController::Dependencies deps;
    deps.providers = EmbeddingProviderLoader::sourceOf(embedding.resolver());
    // The lambda keeps this pointer and asks for the configuration at each call, so embedding has
    // to outlive the controller.
    EmbeddingConfigManager *config = &embedding.config();
    deps.config = [config] { return config->config(); };
    deps.timers = &timers;
    BookMetadataEmbeddingController controller(embedding.models(), deps);
    // Only this run's search syncs; the library is not followed.
    controller.setDebounce(std::chrono::hours(24));
    // The long debounce is already in place when the database is attached, and the sync this run
    // needs is requested explicitly by searchBooksOnce.
    controller.attach(&db, context.userId());

    SearchBooksRun run;
    waitForTask(searchBooksOnce(&db, context.userId(), &controller, embedding.resolver(), &requests.service(), query,
                                   &run));
    // Disposed before the error check so that both exits pass through it while the database and
    // the timers still exist.
    controller.dispose();
    if (!run.error.isEmpty()) {
        aictl::printJson({{"error", run.error.toStdString()}});
        return 1;
    }
    nlohmann::ordered_json out;
    out["embedded"] = run.embedded;
    // Both lists are printed so the order by cosine can be compared with the order after
    // re-ranking.
    out["candidates"] = searchBooksList(run.candidates);
    out["reranked"] = run.result.rankedByModel;
    out["results"] = searchBooksList(run.result.items);
    aictl::printJson(out);
    return 0;
}

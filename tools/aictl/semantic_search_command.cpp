// quorvel-aictl semantic-search BOOK [--model-file F | --embed-provider NAME
//                                --embed-model M] [--top-k N] [--repeat N] QUERY
//
// Searches an EPUB book by meaning as the reader's agent does: each search
// indexes up to five more chapters, so --repeat shows the coverage growing.
// The app always embeds with the local model (the support folder's, or F);
// the tool can use an online provider instead (NAME openai, googleAI or
// quorvelAI; QUORVEL_AI_KEY is the key). Prints one line per search:
//   {"indexed": 5, "total": 12, "unavailable": false,
//    "matches": [{"chapterPath", "chapterTitle", "paragraphIndex", "score", "text"}, …]}
// or {"error": "…"} with exit 1.

#include "aictl/aictl_book.h"
#include "aictl/aictl_commands.h"
#include "aictl/aictl_context.h"
#include "core/config/app_config.h"
#include "core/network/auth_access.h"
#include "core/network/client_headers.h"
#include "features/ai_context/book_semantic_index.h"
#include "features/ai_context/embedding_config_manager.h"
#include "features/ai_context/embedding_provider_resolver.h"
#include "features/ai_context/local_embedding_model_manager.h"
#include "epub/epub_v2_resolver.h"
#include "native_bridge/native_bridge.h"
#include "platform/platform_folders.h"
#include "services/ai_config_manager.h"
#include "core/utils/task_wait.h"

#include <QFileInfo>

namespace {

// Searches one EPUB by meaning, once or several times, and prints a JSON line for each search. The
// command checks its options, loads the book, prepares the embedding side and chooses a provider
// source: the resolver when an online provider is named, otherwise the local model through the
// bridge. A single index built on that source serves every pass, so what one search indexed is
// there for the next. Each pass runs semanticSearchOnce to the end and reads its outcome or error
// from a fresh SemanticSearchRun. The source refers to locals of the command, which therefore must
// outlive the index's use.
class SemanticSearchEnvironmentAuth final : public AuthAccess
{
public:
    explicit SemanticSearchEnvironmentAuth(QString token)
        : _token(std::move(token))
    {
    }
    QCoro::Task<std::optional<QString>> getIdToken() override
    {
        // An empty token is reported as nullopt, meaning no sign-in, instead of as a blank token.
        const std::optional<QString> token = _token.isEmpty() ? std::nullopt : std::optional<QString>(_token);
        co_return token;
    }
    void setShowLoginPopup(bool, std::optional<QString>) override {}

private:
    QString _token;
};

// Yields null when the resolver finds no usable provider. The shared pointer is copied out of the
// resolved value, so the provider stays alive after that local is gone.
QCoro::Task<std::shared_ptr<TextEmbeddingProvider>> semanticSearchOnlineProvider(const EmbeddingProviderResolver *resolver)
{
    const std::optional<ResolvedEmbeddingProvider> resolved = co_await resolver->resolve();
    std::shared_ptr<TextEmbeddingProvider> provider = resolved ? resolved->provider : nullptr;
    co_return provider;
}

// A set outcome means the search finished, even with no matches; without one, error holds the
// reason.
struct SemanticSearchRun
{
    std::optional<BookSemanticSearchOutcome> outcome;
    QString error;
};

// Catches exceptions from the table of contents and the search alike and stores their text in run,
// so the waiting loop only has to test run->outcome.
QCoro::Task<> semanticSearchOnce(BookSemanticIndex *index, EpubV2Resolver *resolver, QString bookTitle,
                                 QString query, int topK, SemanticSearchRun *run)
{
    try {
        const QList<TocItem> toc = resolver->toc();
        // The table of contents is captured by value, so the title lookup stays valid however long
        // the index keeps the function. QList shares its data, which makes the copy cheap.
        const std::function<QString(const QString &)> titleOf = [toc](const QString &path) {
            return aictl::chapterTitleIn(toc, path);
        };
        const std::optional<QString> none;
        QCoro::Task<BookSemanticSearchOutcome> searching =
            index->search(none, bookTitle, none, resolver, titleOf, query, topK);
        run->outcome = co_await searching;
    } catch (const std::exception &e) {
        run->error = QString::fromUtf8(e.what());
    }
}

} // namespace

int runSemanticSearchCommand(AictlContext &context, QStringList &args)
{
    bool ok = true;
    const std::optional<QString> modelFile = aictl::takeOption(args, QStringLiteral("--model-file"), &ok);
    const std::optional<QString> providerName = aictl::takeOption(args, QStringLiteral("--embed-provider"), &ok);
    const std::optional<QString> model = aictl::takeOption(args, QStringLiteral("--embed-model"), &ok);
    const std::optional<QString> topKText = aictl::takeOption(args, QStringLiteral("--top-k"), &ok);
    const std::optional<QString> repeatText = aictl::takeOption(args, QStringLiteral("--repeat"), &ok);
    bool numbers = true;
    const int topK = topKText ? topKText->toInt(&numbers) : 5;
    // A separate flag is needed because toInt sets its flag to true on success. With one shared
    // flag, "--top-k x --repeat 2" would fail on x and then be marked good again by 2.
    bool repeatOk = true;
    const int repeat = repeatText ? repeatText->toInt(&repeatOk) : 1;
    std::optional<EmbeddingProvider> provider;
    if (providerName) {
        provider = EmbeddingProviders::fromName(*providerName);
        // The local model is what runs when the option is absent, so naming it here is a usage
        // error, as is naming the disabled choice.
        if (!provider || *provider == EmbeddingProvider::local || *provider == EmbeddingProvider::disabled)
            return 2;
    }
    // Exactly the book and the query may remain. A model file only matters to the local model, so
    // it cannot be combined with an online provider.
    if (!ok || !numbers || !repeatOk || topK < 1 || repeat < 1 || args.size() != 2 || (modelFile && providerName))
        return 2;
    const QString bookPath = args[0];
    const QString query = args[1];

    EpubV2Resolver resolver;
    QString error;
    // The book is loaded before any key or provider setting is saved, so an unreadable one ends
    // the run with those untouched.
    if (!aictl::loadBook(resolver, bookPath, &error)) {
        aictl::printJson({{"error", error.toStdString()}});
        return 1;
    }
    // The fallback drops only the last suffix: "/books/my.book.epub" gives "my.book". The title
    // also goes to forBook and to every search, so it must stay the same throughout the run.
    const QString bookTitle = resolver.title().value_or(QFileInfo(bookPath).completeBaseName());

    AIConfigManager &ai = context.manager();
    // The key is saved only for a named provider that uses one of these two accounts. The loaded
    // configuration keeps its other fields, and the save must come before the first search
    // resolves the provider.
    if (provider && !context.aiKey().isEmpty()
        && (*provider == EmbeddingProvider::openai || *provider == EmbeddingProvider::googleAI)) {
        const AIProvider aiProvider = *provider == EmbeddingProvider::openai ? AIProvider::openai : AIProvider::googleAI;
        AIConfig config = waitForTask(ai.configForProvider(aiProvider));
        config.apiKey = context.aiKey();
        config.isConfigured = true;
        waitForTask(ai.saveProviderConfig(config));
    }
    EmbeddingConfigManager embeddingConfig(context.preferences(), ai);
    // Without an online provider the embedding choice is left alone, because the local source
    // below does not go through the resolver.
    if (provider)
        waitForTask(embeddingConfig.setConfig({*provider, model.value_or(QString())}, false));

    NativeBridge bridge;
    LocalEmbeddingModelManager models(PlatformFolders::applicationSupportFolder(), &bridge, context.http(),
                                      context.endpoints().modelHubBase);
    if (modelFile)
        models.setModelFile(*modelFile);
    ClientHeaders headers;
    SemanticSearchEnvironmentAuth auth(context.idToken());
    EmbeddingProviderResolver::Dependencies deps;
    deps.config = &embeddingConfig;
    deps.aiConfig = &ai;
    deps.localModel = &models;
    deps.bridge = &bridge;
    deps.http = context.http();
    deps.openAiApiBase = context.endpoints().openAiApiBase;
    deps.googleApiBase = context.endpoints().googleApiBase;
    deps.apiBaseUrl = context.apiBase().isEmpty() ? AppConfig::defaultApiBaseUrl : context.apiBase();
    deps.clientHeaders = &headers;
    deps.auth = &auth;
    const EmbeddingProviderResolver embedders(deps);

    BookSemanticIndex::ProviderSource source;
    // The online source resolves anew each time the index calls it, through a pointer to
    // embedders. The local source is given the model manager and the bridge directly, and the
    // bridge is initialised before the source is made.
    if (provider) {
        const EmbeddingProviderResolver *online = &embedders;
        source = [online] { return semanticSearchOnlineProvider(online); };
    } else {
        waitForTask(bridge.init());
        source = BookSemanticIndex::localModelSource(models, bridge);
    }
    // Declared after everything the source refers to, so it is destroyed before them. The index
    // comes back as a plain pointer that this function does not delete.
    QObject owner;
    BookSemanticIndex *index = BookSemanticIndex::forBook(owner, bookTitle, source);

    // The index is reused on purpose. With 12 chapters and five more indexed per search, --repeat
    // 3 reports 5, then 10, then 12.
    for (int i = 0; i < repeat; ++i) {
        // A new run for each pass keeps an earlier outcome from hiding a later failure.
        SemanticSearchRun run;
        waitForTask(semanticSearchOnce(index, &resolver, bookTitle, query, topK, &run));
        // A failure ends the whole command with exit 1, but the lines of the earlier passes are
        // already printed.
        if (!run.outcome) {
            aictl::printJson({{"error", run.error.toStdString()}});
            return 1;
        }
        nlohmann::ordered_json matches = nlohmann::ordered_json::array();
        for (const SemanticMatch &match : run.outcome->matches) {
            nlohmann::ordered_json item;
            item["chapterPath"] = match.chapterPath.toStdString();
            item["chapterTitle"] = match.chapterTitle.toStdString();
            item["paragraphIndex"] = match.paragraphIndex;
            item["score"] = match.score;
            item["text"] = match.text.toStdString();
            matches.push_back(std::move(item));
        }
        nlohmann::ordered_json out;
        out["indexed"] = run.outcome->indexedChapters;
        out["total"] = run.outcome->totalChapters;
        // An unavailable model is part of a finished search, not an error, so the loop goes on and
        // the exit code stays 0.
        out["unavailable"] = run.outcome->modelUnavailable;
        out["matches"] = std::move(matches);
        aictl::printJson(out);
    }
    return 0;
}

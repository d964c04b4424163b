// quorvel-aictl annotation-prompt --annotations ID[,ID…]
//                                 [--embed-provider NAME --embed-model M] REQUEST
//
// The library chat's prompt for REQUEST with the given annotations of the
// settings user (from the app database under --home) in the waiting room:
// the annotations closest to the request, or every one of them when they
// cannot be ranked. Stored vectors are reused and new ones stored. Prints
//   {"matches": [{"annotationId", "part", "score"}, …], "fallback": false,
//    "prompt": "…"}
// ("prompt" is null when no annotation matches) or {"error": "…"} with exit 1.

#include "aictl/aictl_commands.h"
#include "aictl/aictl_context.h"
#include "aictl/aictl_embedding.h"
#include "core/database/app_database.h"
#include "core/database/where.h"
#include "features/ai_context/annotation_rag_service.h"
#include "core/utils/task_wait.h"

namespace {

struct AnnotationPromptRun
{
    AnnotationRagService::PromptOutcome outcome;
    QString error;
};

QCoro::Task<> annotationPromptOnce(const EmbeddingProviderResolver *resolver, AppDatabase *db,
                                   QList<AIContextAnnotationItem> items, QString request, AnnotationPromptRun *run)
{
    try {
        QCoro::Task<std::shared_ptr<AnnotationRagService>> making = AnnotationRagService::fromCurrentConfig(resolver, db);
        std::shared_ptr<AnnotationRagService> service = co_await making;
        if (!service) {
            // No embedding model: every annotation goes in, as in the chat.
            run->outcome.fallback = true;
            run->outcome.prompt = AnnotationRagService::buildFullWaitingRoomPromptText(items).value_or(QString())
                                  + QStringLiteral("\n\n") + request;
            co_return;
        }
        QCoro::Task<AnnotationRagService::PromptOutcome> building = service->buildPrompt(items, request);
        run->outcome = co_await building;
    } catch (const std::exception &e) {
        run->error = QString::fromUtf8(e.what());
    }
}

} // namespace

int runAnnotationPromptCommand(AictlContext &context, QStringList &args)
{
    bool ok = true;
    const std::optional<QString> ids = aictl::takeOption(args, QStringLiteral("--annotations"), &ok);
    const std::optional<QString> embedName = aictl::takeOption(args, QStringLiteral("--embed-provider"), &ok);
    const std::optional<QString> embedModel = aictl::takeOption(args, QStringLiteral("--embed-model"), &ok);
    std::optional<EmbeddingProvider> embedProvider;
    if (!ok || !ids || args.size() != 1 || !AictlEmbedding::parseProvider(embedName, &embedProvider))
        return 2;
    const QStringList annotationIds = ids->split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (annotationIds.isEmpty())
        return 2;

    AppDatabase db(AppDatabase::openConnection());
    QList<AIContextAnnotationItem> items;
    for (const QString &rawId : annotationIds) {
        const QString id = rawId.trimmed();
        const std::vector<Annotation> found =
            db.select(db.annotations(), Where::eq(QStringLiteral("id"), id)
                                            && Where::eq(QStringLiteral("user_id"), context.userId()));
        const std::optional<Annotation> annotation =
            found.empty() ? std::nullopt : std::optional<Annotation>(found.front());
        if (!annotation) {
            aictl::printJson({{"error", ("no annotation " + id + " of user " + context.userId()).toStdString()}});
            return 1;
        }
        Book book;
        if (annotation->bookUuid) {
            if (const std::optional<Book> found = db.getBookByUuid(*annotation->bookUuid, context.userId()))
                book = *found;
        }
        items << AIContextAnnotationItem::fromAnnotation(*annotation, book);
    }

    AictlEmbedding embedding(context, embedProvider, embedModel.value_or(QString()));
    AnnotationPromptRun run;
    waitForTask(annotationPromptOnce(embedding.resolver(), &db, items, args[0], &run));
    if (!run.error.isEmpty()) {
        aictl::printJson({{"error", run.error.toStdString()}});
        return 1;
    }
    nlohmann::ordered_json matches = nlohmann::ordered_json::array();
    for (const AnnotationRagMatch &match : run.outcome.matches) {
        nlohmann::ordered_json entry;
        entry["annotationId"] = match.item.annotationId.toStdString();
        entry["part"] = AnnotationEmbeddingParts::tag(match.part).toStdString();
        entry["score"] = match.score;
        matches.push_back(std::move(entry));
    }
    nlohmann::ordered_json out;
    out["matches"] = std::move(matches);
    out["fallback"] = run.outcome.fallback;
    if (run.outcome.prompt)
        out["prompt"] = run.outcome.prompt->toStdString();
    else
        out["prompt"] = nullptr;
    aictl::printJson(out);
    return 0;
}

/*
 * Builds the function a chapter embedding controller calls to learn which provider to embed with.
 * The function holds a guarded pointer to the window and reads the window's configuration afresh
 * at each call, so a changed choice counts from the next call on.
 */
#include "features/ai_context/chapter_embedding_provider_source.h"

#include "features/ai_context/embedding_config_manager.h"
#include "features/ai_context/embedding_provider_resolver.h"
#include "features/ai_context/embedding_provider.h"
#include "features/ai_context/local_embedding_model_manager.h"
#include "services/window_services.h"

#include <QPointer>

namespace {

QCoro::Task<ChapterEmbeddingController::ProviderChoice> chapterEmbedderOfWindow(QPointer<WindowServices> window)
{
    ChapterEmbeddingController::ProviderChoice choice;
    if (!window)
        co_return choice;
    const EmbeddingProvider configured = window->embeddingConfigManager().provider();
    choice.configuredName = EmbeddingProviders::name(configured);
    if (configured == EmbeddingProvider::local) {
        LocalEmbeddingModelManager *models = &window->localEmbeddingModelManager();
        co_await models->init();
        // The window can be destroyed while init() is awaited. The guarded pointer is then null,
        // and the answer carries the configured name alone.
        if (!window)
            co_return choice;
    }
    const EmbeddingProviderResolver *resolver = window->embeddingProviderResolver();
    if (!resolver)
        co_return choice;
    choice.resolved = co_await resolver->resolve();
    co_return choice;
}

} // namespace

ChapterEmbeddingController::ProviderSource ChapterEmbeddingProviderSource::of(WindowServices &window)
{
    QPointer<WindowServices> guard(&window);
    return [guard] { return chapterEmbedderOfWindow(guard); };
}

#pragma once

#include "features/ai_context/chapter_embedding_controller.h"

class WindowServices;

// The window's configured embedder for chapter vectors: the resolver's
// provider (the local model is loaded first when it is the one chosen) and
// the configured provider's name. The chapter controllers of a window and
// the questions asked against their vectors take it from here, so both sides
// of a search use the same model.
class ChapterEmbeddingProviderSource
{
public:
    static ChapterEmbeddingController::ProviderSource of(WindowServices &window);
};

#include "features/ai_context/book_search_rag_service.h"

std::shared_ptr<BookSearchRagService> BookSearchRagService::fromCurrentConfig(WindowServices &context)
{
    Q_UNUSED(context);
    return nullptr;
}

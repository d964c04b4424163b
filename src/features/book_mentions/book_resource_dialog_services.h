#pragma once

#include "core/database/tables/book.h"
#include "features/ai_context/chapter_embedding_controller.h"
#include "features/book_mentions/book_mention_services.h"

#include <qcoro/qcorotask.h>

#include <functional>

class BookMentionResourceService;
class LocalEmbeddingModelManager;
class QWidget;
class WindowServices;

// What the book resource dialog and the extraction dialog use of their
// window, in one place so that tests can hand them a temporary library.
// Empty members are done without (no pull, no download, no embeddings).
struct BookResourceDialogServices
{
    // Database, user, language, prompts, AI stream, status cache, sign-in.
    BookMentionServices mentions;
    BookMentionResourceService *mentionService = nullptr;
    LocalEmbeddingModelManager *modelManager = nullptr;
    ChapterEmbeddingController::ProviderSource embeddingProviders;
    // The sync service's pull of the user's mentioned books.
    std::function<QCoro::Task<>()> pullMentionedBooks;
    // confirmAndDownloadBook of the library: true when the file is on disk
    // afterwards.
    std::function<QCoro::Task<bool>(QWidget *context, Book book)> confirmAndDownloadBook;

    // Runs the pull, when there is one, and logs its failure instead of
    // raising it: whoever waits on it reads the stored rows either way.
    static QCoro::Task<> pullMentionedBooksLogged(std::function<QCoro::Task<>()> pull);

    static BookResourceDialogServices of(QWidget *context);
    static BookResourceDialogServices forWindow(WindowServices &window);
};

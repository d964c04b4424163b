// quorvel-aictl chapter-chunks BOOK CHAPTER_PATH
//
// Cuts one chapter of an EPUB book into the passages a chapter talk embeds
// (the title line from the book's contents). Prints
//   {"chapterPath": …, "contentHash": …, "chunks": [{"index", "startParagraph",
//    "endParagraph", "sourceStartOffset", "sourceEndOffset", "textHash", "text"}, …]}
// or {"error": "…"} with exit 1.

#include "aictl/aictl_book.h"
#include "aictl/aictl_commands.h"
#include "aictl/aictl_context.h"
#include "features/ai_context/chapter_rag_service.h"
#include "features/ai_context/embedding_vectors.h"
#include "epub/book_search_service.h"
#include "epub/epub_v2_resolver.h"

// Loads the book, checks the chapter, fills the same request a chapter talk uses and prints the
// chunks cut from it. A wrong word count answers 2; a book that does not load or a chapter it
// lacks prints an error and answers 1.
int runChapterChunksCommand(AictlContext &context, QStringList &args)
{
    Q_UNUSED(context);
    if (args.size() != 2)
        return 2;
    const QString bookPath = args[0];
    const QString chapterPath = args[1];
    EpubV2Resolver resolver;
    QString error;
    if (!aictl::loadBook(resolver, bookPath, &error)) {
        aictl::printJson({{"error", error.toStdString()}});
        return 1;
    }
    // The path must equal a spine entry exactly, so one with an anchor added is refused here,
    // before any paragraphs are collected.
    if (!resolver.spine().contains(chapterPath)) {
        aictl::printJson({{"error", QStringLiteral("The book has no chapter %1.").arg(chapterPath).toStdString()}});
        return 1;
    }
    ChapterTalkRequest request;
    request.bookTitle = resolver.title().value_or(QString());
    request.chapterPath = chapterPath;
    // Empty when the contents do not list the chapter; the chapter is still cut.
    request.chapterTitle = aictl::chapterTitleIn(resolver.toc(), chapterPath);
    request.paragraphs = BookSearchService::collectParagraphs(chapterPath, resolver);

    nlohmann::ordered_json chunks = nlohmann::ordered_json::array();
    // An empty result leaves "chunks" as an empty list, not null, because the array is created
    // before the loop.
    for (const ChapterChunk &chunk : ChapterRagService::chunkChapter(request)) {
        nlohmann::ordered_json item;
        item["index"] = chunk.index;
        item["startParagraph"] = chunk.startParagraph;
        item["endParagraph"] = chunk.endParagraph;
        item["sourceStartOffset"] = chunk.sourceStartOffset;
        item["sourceEndOffset"] = chunk.sourceEndOffset;
        item["textHash"] = chunk.textHash.toStdString();
        item["text"] = chunk.text.toStdString();
        chunks.push_back(std::move(item));
    }
    nlohmann::ordered_json out;
    out["chapterPath"] = chapterPath.toStdString();
    // This hash covers the content text of the whole request, while each textHash above belongs to
    // a single chunk.
    out["contentHash"] = EmbeddingVectors::contentHash(request.contentText()).toStdString();
    out["chunks"] = std::move(chunks);
    aictl::printJson(out);
    return 0;
}

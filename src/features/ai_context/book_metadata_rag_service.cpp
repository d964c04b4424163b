/*
 * Turns a book's metadata into the labelled text that is embedded for library search, dropping
 * optional fields that are blank and bounding the description's length.
 */
#include "features/ai_context/book_metadata_rag_service.h"

#include "features/ai_context/prompt_text_cut.h"

#include <QStringList>

QString BookMetadataRagService::embeddingTextForBook(const Book &book)
{
    QStringList lines{QStringLiteral("Title: ") + book.title};
    const std::pair<QString, std::optional<QString>> fields[] = {
        {QStringLiteral("Author: "), book.author},         {QStringLiteral("Tags: "), book.tags},
        {QStringLiteral("Collection: "), book.collection}, {QStringLiteral("Publisher: "), book.publisher},
        {QStringLiteral("Language: "), book.language},
    };
    // A missing field and one of nothing but spaces both come out empty, so neither leaves a bare
    // label in the embedded text.
    for (const auto &field : fields) {
        const QString value = field.second.value_or(QString()).trimmed();
        if (!value.isEmpty())
            lines << field.first + value;
    }
    const QString description = book.description.value_or(QString()).trimmed();
    if (!description.isEmpty())
        lines << QString() << PromptTextCut::left(description, descriptionBudget);
    return lines.join(QLatin1Char('\n')).trimmed();
}

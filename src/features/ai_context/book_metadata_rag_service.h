#pragma once

#include "core/database/tables/book.h"

#include <QString>

// The text a book's metadata vector is made from.
class BookMetadataRagService
{
public:
    BookMetadataRagService() = delete;

    static constexpr int descriptionBudget = 3500;

    // "Title: " with the title as stored, then "Author: ", "Tags: ",
    // "Collection: ", "Publisher: " and "Language: " lines for the fields that
    // are not blank (trimmed), then an empty line and the trimmed description
    // cut to 3,500 units; the whole trimmed.
    static QString embeddingTextForBook(const Book &book);
};

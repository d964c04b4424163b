#pragma once

#include "core/database/tables/book.h"

#include <QString>

#include <optional>

// How one opening of a public catalogue's work ended.
struct PublicBookOpening
{
    // False when the opening was ignored: the work is being opened already,
    // or a Gutenberg book has no EPUB address.
    bool started = false;
    bool canceled = false;
    // What the user was told (the failure message, the sign-in prompt);
    // none after a success or a cancel.
    std::optional<QString> error;
    // The technical text behind that message, where it is told apart.
    std::optional<QString> details;
    // The library book that was opened.
    std::optional<Book> book;
    bool downloaded = false;
    // The book was in the library without its file and got it back.
    bool restored = false;
};

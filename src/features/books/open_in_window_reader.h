#pragma once

#include "core/database/tables/book.h"

class BookService;
class QWidget;

// The reader inside the context's own window, for when no reader window can
// be made: one at a time (a second book is refused and logged); the book is
// the active reader book while its page lives.
void openInWindowReader(QWidget *context, const Book &book, BookService &bookService);

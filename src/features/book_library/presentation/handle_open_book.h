#pragma once

#include "core/database/tables/book.h"

#include <qcoro/qcorotask.h>

class AuthService;
class BookService;
class QWidget;

// Opens the book in a reader window of its own (or brings its window
// forward); when no window can be made, the reader opens in the window of
// the context widget instead. Raises when the book cannot be opened at all
// (its file is missing and only the cloud holds it).
QCoro::Task<> handleOpenBook(QWidget *context, const Book &book, AuthService &authService, BookService &bookService);

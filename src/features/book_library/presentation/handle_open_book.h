#pragma once

#include "core/database/tables/book.h"

#include <qcoro/qcorotask.h>

class AuthService;
class BookService;
class QWidget;

// Opens the book in a reader window of its own (an open window of the same
// book comes to the front instead). A book whose file is missing but which
// has a cloud copy is downloaded first, after sign-in and the user's
// consent; one without a cloud copy gets a message that names the missing
// file and the way on, and stays until closed. The last-read time is
// stamped on opening. When no window can be made, the reader opens inside
// the context's window, unless a reader is open there already. Raises only
// what the cloud size query raises. A notice is shown by the reader that
// opens, or in the context's window when no new reader window opens.
QCoro::Task<> handleOpenBook(QWidget *context, const Book &book, AuthService &authService, BookService &bookService,
                             QString notice = QString());

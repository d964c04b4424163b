#pragma once

#include "core/database/tables/book.h"

#include <qcoro/qcorotask.h>

class QWidget;

// Scans the book at once for the books it mentions and lists them
// (BookExtractionResultDialog); a press outside does not close it. Completes
// when the dialog closes.
QCoro::Task<> showQuorvelLibraryFromBookDialog(QWidget *context, Book book);

// The book's AI resources (BookResourceManagementDialog); completes when the
// dialog closes.
QCoro::Task<> showBookResourceManagementDialog(QWidget *context, Book book);

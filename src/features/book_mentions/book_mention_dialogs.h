#pragma once

#include "core/database/tables/book.h"

#include <qcoro/qcorotask.h>

class QWidget;

// Scans the book's chapters (its local file must exist) for mentioned book
// titles and lists what it finds, most frequent first; completes when the
// dialog closes.
QCoro::Task<> showQuorvelLibraryFromBookDialog(QWidget *context, Book book);

// The book's stored chapter resources (type, chapter, key, last update);
// completes when the dialog closes.
QCoro::Task<> showBookResourceManagementDialog(QWidget *context, Book book);

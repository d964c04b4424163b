#pragma once

#include "core/database/tables/book.h"
#include "features/book_mentions/book_mention_occurrence.h"
#include "features/book_mentions/book_mention_services.h"

#include <QList>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class QWidget;

// The flows that link a mentioned title to a book of the library, shared by
// the mention sheet's actions row, the scan dialogs and the connection
// graph. Each opens its dialogs over context's window; the overloads without
// services take those of that window.

// Asks how to find the book (import a file, or pick one of the library),
// then stores the link for the title. foundIn: the books the title was
// found in. A book does not mention itself, so none of them is offered, and
// a link to one of them (an imported copy of the same file, say) is refused
// with a snack bar. True when a link was stored; false when the user backed
// out, the import failed, the link was refused or nothing could be written.
QCoro::Task<bool> showAssociateBookDialog(QWidget *context, BookMentionServices services, QString displayTitle,
                                          QString titleKey, std::optional<QString> sideTitle = std::nullopt,
                                          QSet<QString> foundIn = {});
QCoro::Task<bool> showAssociateBookDialog(QWidget *context, QString displayTitle, QString titleKey,
                                          std::optional<QString> sideTitle = std::nullopt, QSet<QString> foundIn = {});

// The books of a title's occurrences.
QSet<QString> booksOfOccurrences(const QList<BookMentionOccurrence> &occurrences);

// Asks whether to remove the link of a title; true when confirmed.
QCoro::Task<bool> showUnlinkMentionedBookDialog(QWidget *context, QString title);

// Lets the user choose one book file and imports it; the new book, or none
// when the pick was cancelled or the import failed (the failure shown in a
// snack bar).
QCoro::Task<std::optional<Book>> importBookForAssociation(QWidget *context, BookMentionServices services);

#pragma once

#include "core/database/tables/book.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class AppDatabase;
class QWidget;
class WindowServices;

// Immersive reading as both reader screens run it: the language AI answers
// follow while it is on, taken from the book or asked of the user.

// The book's language when it is a reader language (no dialog); otherwise
// the language dialog, suggesting what detect() finds (none: no
// suggestion). A chosen code is handed to save() (awaited) and answered;
// a dismissed dialog or a screen gone meanwhile answers none.
QCoro::Task<std::optional<QString>>
resolveReaderImmersiveLanguage(QWidget *screen, const WindowServices &context, std::optional<QString> bookLanguage,
                               std::function<QCoro::Task<std::optional<QString>>()> detect,
                               std::function<QCoro::Task<>(QString code)> save);

// Writes only the book row's language column (the held row may be older
// than the stored one) and answers the stored row after the write (the held
// one with the new language when it cannot be read back). Throws with the
// reason when nothing was written.
Book writeReaderBookLanguage(AppDatabase *db, const Book &book, const QString &code);

// The snack bar of a toggle: "on" names the language's label where the
// reader knows it (else the code), "off" the interface's language tag.
void showImmersiveModeMessage(QWidget *screen, bool on, const QString &code = QString());

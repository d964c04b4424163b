#pragma once

#include "core/database/tables/book.h"
#include "core/utils/write_failure.h"
#include "epub/toc_item.h"

#include <QString>

#include <functional>
#include <optional>

class AppDatabase;
class QDialog;
class QWidget;

// The user's own contents entries, as both reader screens keep them.

// "Add to Table of Contents": an autofocused title field, Cancel and Add.
// onAdd gets the title trimmed, and only when it is not blank. The dialog is
// open (not modal to the process) and deletes itself when closed.
QDialog *showAddCustomTocItemDialog(QWidget *screen, std::function<void(const QString &title)> onAdd);

// Writes only the book row's custom contents column (the held row may be
// older than the stored one: a whole-row write would revert what another
// window or a sync changed). Answers none once stored, else why nothing was.
std::optional<WriteFailure> writeCustomTocJson(AppDatabase *db, const Book &book, const QString &json);

// Shows a failed write the way both readers do: logged as "Failed to save
// custom table of contents: " + the technical text, and a failure snack bar
// on the screen that says why in plain words (the text behind Details).
void reportCustomTocWriteFailure(QWidget *screen, const WriteFailure &failure);

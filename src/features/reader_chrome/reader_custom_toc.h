#pragma once

#include "core/database/tables/book.h"
#include "epub/toc_item.h"

#include <QString>

#include <functional>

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
// window or a sync changed). False with the error when nothing was stored.
bool writeCustomTocJson(AppDatabase *db, const Book &book, const QString &json, QString &error);

// Shows a failed write the way both readers do: logged as "Failed to save
// custom table of contents: " + error, and a snack bar on the screen.
void reportCustomTocWriteFailure(QWidget *screen, const QString &error);

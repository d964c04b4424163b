#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class AppLocalizations;
class BookService;
struct Book;
class QDialog;
class QWidget;
class WindowServices;

// Small pieces the per-book actions share: the window of a context widget,
// its texts, messages, and the confirmation and waiting dialogs.
namespace BookActionsSupport {

// The window context of the widget's window (also from a dialog of it).
WindowServices *windowServicesOf(const QWidget *context);
// The context's texts; English outside a localisation scope.
const AppLocalizations &textsOf(const QWidget *context);
// A message through CopyableSnackBar (without the copy button unless asked).
void showMessage(QWidget *context, const QString &message, bool copyable = false,
                 std::optional<QColor> background = std::nullopt);
// A modal question; true for yes. Object names: "bookActionConfirmDialog",
// buttons "confirmNo" and "confirmYes". Closing it any other way is no.
QCoro::Task<bool> askConfirmation(QWidget *context, QString title, QString body, QString noText, QString yesText,
                                  std::optional<QColor> yesColor = std::nullopt);
// The modal "Loading..." dialog ("bookActionLoadingDialog"), shown at once;
// the caller closes it.
QDialog *showLoadingDialog(QWidget *context);
// The book's cloud file size, asked while the "Loading..." dialog shows;
// the dialog closes also when the query raises (which passes on).
QCoro::Task<std::optional<qint64>> loadCloudSizeWithLoadingDialog(QWidget *context, Book book,
                                                                  BookService &bookService);
// An 18-point icon of a glyph in a colour (the palette's text colour when none).
QIcon menuIcon(unsigned glyph, std::optional<QColor> color, const QWidget *context);

} // namespace BookActionsSupport

#pragma once

#include "core/database/tables/book.h"
#include "features/book_library/presentation/handle_open_book.h"
#include "features/books/book_cloud_download.h"

#include <QList>
#include <QPoint>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

class AuthService;
class BookService;
class QAction;
class QDialog;
class QMenu;
class QWidget;

// The operations on one library book (the upload also on a list): fetching
// a cloud-only file, uploading, deleting the local file, the cloud copy or
// both, the per-book cloud menu and its dispatcher, the full sync and the
// error details. They keep no state: every per-book state lives in the
// BookService, whose listeners redraw. Each takes the widget it was started
// from as its context; after every wait an operation whose context is gone
// ends quietly, leaving what the book service runs to finish there.
//
// A book has a cloud copy when isSynced is set or its cloudId is not empty
// (an empty cloudId counts as none in every flow).

// Menu item ids.
namespace BookMenuIds {
inline const QString upload = QStringLiteral("upload");
inline const QString deleteCloud = QStringLiteral("delete_cloud");
inline const QString download = QStringLiteral("download");
inline const QString deleteLocal = QStringLiteral("delete_local");
inline const QString pin = QStringLiteral("pin");
inline const QString unpin = QStringLiteral("unpin");
inline const QString deleteEverywhere = QStringLiteral("delete_everywhere");
inline const QString quorvelLibrary = QStringLiteral("quorvel_library");
inline const QString bookResources = QStringLiteral("book_resources");
} // namespace BookMenuIds


// Adds the book's entries to the menu (each action's data is its id;
// entries without an id are disabled) and starts the queries whose answers
// fill in labels later. storageState: "local_only", "synced", "cloud_only",
// "failed"; anything else gives only the common entries.
QList<QAction *> buildBookSyncMenuItems(QMenu *menu, const Book &book, BookService &bookService, QWidget *context,
                                        const QString &storageState, std::optional<qint64> fileSize = std::nullopt);
// Runs the action of a menu id; any other id does nothing.
QCoro::Task<> handleBookSyncMenuSelection(AuthService &authService, Book book, BookService &bookService,
                                          QWidget *context, std::optional<QString> errorText, QString selectedId,
                                          std::function<void()> onDeleted = {});
// Shows the book's menu at a global position and acts on the choice.
QCoro::Task<> showBookSyncMenu(QWidget *context, QPoint globalPosition, Book book, AuthService &authService,
                               BookService &bookService, QString storageState,
                               std::optional<qint64> fileSize = std::nullopt,
                               std::optional<QString> errorText = std::nullopt, std::function<void()> onDeleted = {});

// Uploads the books one after another; a storage-limit failure stops the
// batch and returns the books not tried to "idle".
QCoro::Task<> handleCloudSync(QWidget *context, std::vector<Book> books, AuthService &authService,
                              BookService &bookService);
QCoro::Task<> handleCloudDelete(QWidget *context, Book book, AuthService &authService, BookService &bookService);
QCoro::Task<> handleLocalDelete(QWidget *context, Book book, BookService &bookService);
QCoro::Task<> handleDeleteEverywhere(QWidget *context, Book book, AuthService &authService, BookService &bookService);
// One full sync round of the window's sync service.
QCoro::Task<> handleSyncWithCloud(QWidget *context, AuthService &authService);

// Shows the failure of a book (title, exception text, copy and close);
// answers the dialog at once.
QDialog *showErrorDetailsDialog(QWidget *context, const Book &book, const std::optional<QString> &errorText,
                                const std::optional<QString> &title = std::nullopt);

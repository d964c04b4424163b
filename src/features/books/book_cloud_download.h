#pragma once

#include "core/database/tables/book.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class AuthService;
class BookService;
class QWidget;

// Fetching a cloud-only book file: the sign-in it needs, the question with
// the download's size and the transfer with its progress dialog; and the size
// texts of those questions. Screens of the library, the catalogues and the
// mention dialogs share them.
//
// A book has a cloud copy when isSynced is set or its cloudId is not empty
// (an empty cloudId counts as none in every flow).

bool bookHasCloudCopy(const Book &book);

// The size text of the download questions: none gives "Unknown size";
// above 1,048,576 bytes "x.xx MB", above 1,024 "x.x KB", else "n Bytes".
QString bookDownloadSizeText(std::optional<qint64> bytes, const QWidget *context = nullptr);
// The app's text of a byte count, wherever a size shows (the library grid
// and its menus, the catalogues, the dictionaries): "0 B", "512 B", "1.5 KB",
// "12 MB".
QString bookFileSizeText(qint64 bytes);

// The identity token for a cloud operation, or none: waits for the account
// service's start-up, raises the sign-in prompt (remembering onLoginRequired
// to run after the next sign-in) when nobody is signed in, and says so when
// no token can be had.
QCoro::Task<std::optional<QString>> ensureAuthenticatedForCloud(QWidget *context, AuthService &authService,
                                                                std::function<QCoro::Task<>()> onLoginRequired = {});

// Downloads the book's cloud file (with a full sync round beside it);
// answers the local path, or none. A second call while the book is
// "syncing" answers none at once.
QCoro::Task<std::optional<QString>> handleCloudDownload(QWidget *context, Book book, AuthService &authService,
                                                        BookService &bookService);
// True when the book's file is on disk afterwards (it was, or it was
// downloaded after the user agreed).
QCoro::Task<bool> confirmAndDownloadBook(QWidget *context, Book book, AuthService &authService,
                                         BookService &bookService);

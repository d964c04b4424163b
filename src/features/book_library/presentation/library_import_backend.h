#pragma once

#include "core/database/tables/book.h"
#include "features/books/book_import_failure.h"
#include "features/books/chosen_book_file.h"
#include "features/books/restored_copy.h"
#include "services/mobi_conversion_choice.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

// What the library's import flow needs of the window: the book service's
// duplicate check, background import and upload, the account's sign-in and
// token, the user's import settings and the import guidance task. The
// window's services stand behind WindowLibraryImportBackend; tests put a
// fake in its place where the import itself does not matter.
class LibraryImportBackend
{
public:
    virtual ~LibraryImportBackend() = default;

    virtual QCoro::Task<std::optional<Book>> findDuplicateByMD5(ChosenBookFile file) = 0;
    // Writes the library's copy of book again from file where the copy is
    // missing or damaged (BookService::restoreDamagedCopy), answering which;
    // none where it is whole.
    virtual QCoro::Task<RestoredCopy> restoreDamagedCopy(Book book, ChosenBookFile file) = 0;
    virtual QCoro::Task<std::vector<BookImportFailure>> importBooksInBackground(
        std::vector<ChosenBookFile> files, std::function<void(const Book &)> onImported) = 0;
    virtual QCoro::Task<> syncBookToCloud(Book book, QString idToken) = 0;

    virtual bool isSignedIn() const = 0;
    virtual QCoro::Task<std::optional<QString>> getIdToken() = 0;

    virtual MobiConversionChoice mobiConversionChoice() const = 0;
    virtual QCoro::Task<> setMobiConversionChoice(MobiConversionChoice choice) = 0;
    virtual bool autoCloudSync() const = 0;
    virtual bool isAskedAutoCloudSync() const = 0;
    // Records that the user was asked; on yes turns automatic sync on
    // (without the setter's own settings sync) and then syncs the settings once.
    virtual QCoro::Task<> recordAutoCloudSyncAnswer(bool yes) = 0;

    virtual void completeImportGuidance() = 0;
};

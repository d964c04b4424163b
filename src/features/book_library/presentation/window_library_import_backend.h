/*
 * Connects the import flow's interface to the services of one window: each override hands its call
 * on, and the object keeps no state besides the context reference.
 */
#pragma once

#include "features/book_library/presentation/library_import_backend.h"

class WindowServices;

// The import flow's services taken from a window context.
class WindowLibraryImportBackend : public LibraryImportBackend
{
public:
    // The context is not owned and must outlive this object and its unfinished tasks.
    explicit WindowLibraryImportBackend(WindowServices &context)
        : _context(context)
    {
    }

    // Parameters are values, not references, so they stay alive while the coroutine is suspended.
    QCoro::Task<std::optional<Book>> findDuplicateByMD5(ChosenBookFile file) override;
    QCoro::Task<RestoredCopy> restoreDamagedCopy(Book book, ChosenBookFile file) override;
    QCoro::Task<std::vector<BookImportFailure>> importBooksInBackground(
        std::vector<ChosenBookFile> files, std::function<void(const Book &)> onImported) override;
    QCoro::Task<> syncBookToCloud(Book book, QString idToken) override;
    bool isSignedIn() const override;
    QCoro::Task<std::optional<QString>> getIdToken() override;
    MobiConversionChoice mobiConversionChoice() const override;
    QCoro::Task<> setMobiConversionChoice(MobiConversionChoice choice) override;
    bool autoCloudSync() const override;
    bool isAskedAutoCloudSync() const override;
    QCoro::Task<> recordAutoCloudSyncAnswer(bool yes) override;
    void completeImportGuidance() override;

private:
    WindowServices &_context;
};

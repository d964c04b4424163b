/*
 * Passes each request of the book import flow to the service that answers it: the book service,
 * the sign-in service, the settings managers or the guidance service. Services are looked up in
 * the window context at each call and not stored, so a call sees the service that is there at that
 * time. Without a book service the book calls throw; without a sign-in service the user counts as
 * not signed in.
 */
#include "features/book_library/presentation/window_library_import_backend.h"

#include "services/window_services.h"
#include "features/auth/auth_service.h"
#include "features/books/book_service.h"
#include "services/ai_config_manager.h"
#include "services/general_settings_manager.h"
#include "services/guidance_service.h"

#include <stdexcept>

namespace {

// Throws instead of returning null; inside the coroutines below the exception reaches the caller
// when it awaits the task.
BookService &books(WindowServices &context)
{
    BookService *service = context.bookService();
    if (!service)
        throw std::runtime_error("The book service is not available");
    return *service;
}

} // namespace

QCoro::Task<std::optional<Book>> WindowLibraryImportBackend::findDuplicateByMD5(ChosenBookFile file)
{
    // Named arguments: GCC 12 mis-handles temporaries moved into a coroutine call.
    const ChosenBookFile chosen = file;
    co_return co_await books(_context).findDuplicateByMD5(chosen);
}

QCoro::Task<RestoredCopy> WindowLibraryImportBackend::restoreDamagedCopy(Book book, ChosenBookFile file)
{
    const Book duplicate = book;
    const QString path = file.path;
    co_return co_await books(_context).restoreDamagedCopy(duplicate, path);
}

QCoro::Task<std::vector<BookImportFailure>> WindowLibraryImportBackend::importBooksInBackground(
    std::vector<ChosenBookFile> files, std::function<void(const Book &)> onImported)
{
    const std::vector<ChosenBookFile> chosen = files;
    const std::function<void(const Book &)> callback = onImported;
    std::vector<BookImportFailure> failures = co_await books(_context).importBooksInBackground(chosen, callback);
    co_return failures;
}

QCoro::Task<> WindowLibraryImportBackend::syncBookToCloud(Book book, QString idToken)
{
    // Book and token are parameters by value and live in the coroutine's frame until this await
    // ends.
    co_await books(_context).syncBookToCloud(book, idToken);
}

bool WindowLibraryImportBackend::isSignedIn() const
{
    AuthService *auth = _context.authService();
    return auth && auth->isSignedIn();
}

QCoro::Task<std::optional<QString>> WindowLibraryImportBackend::getIdToken()
{
    AuthService *auth = _context.authService();
    if (!auth)
        co_return std::nullopt;
    co_return co_await auth->getIdToken();
}

MobiConversionChoice WindowLibraryImportBackend::mobiConversionChoice() const
{
    return _context.generalSettingsManager().mobiConversionChoice();
}

QCoro::Task<> WindowLibraryImportBackend::setMobiConversionChoice(MobiConversionChoice choice)
{
    co_await _context.generalSettingsManager().setMobiConversionChoice(choice);
}

bool WindowLibraryImportBackend::autoCloudSync() const
{
    return _context.generalSettingsManager().autoCloudSync();
}

bool WindowLibraryImportBackend::isAskedAutoCloudSync() const
{
    return _context.generalSettingsManager().isAskedAutoCloudSync();
}

// The question is recorded as asked first, for yes and for no, so isAskedAutoCloudSync() holds
// after either. Only a yes goes on to switch syncing on, and the settings sync is triggered last,
// after both values have been set.
QCoro::Task<> WindowLibraryImportBackend::recordAutoCloudSyncAnswer(bool yes)
{
    GeneralSettingsManager &settings = _context.generalSettingsManager();
    co_await settings.setIsAskedAutoCloudSync(true);
    if (!yes)
        co_return;
    co_await settings.setAutoCloudSync(true, false);
    co_await _context.aiConfigManager().triggerSettingsSync();
}

void WindowLibraryImportBackend::completeImportGuidance()
{
    _context.guidance().completeTask(GuidanceTaskId::importBook);
}

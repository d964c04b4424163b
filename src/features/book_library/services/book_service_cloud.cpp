/*
 * Each cloud operation here is a coroutine that raises std::runtime_error through notYet, so a
 * caller gets the failure when it awaits the returned task.
 */
#include "features/book_library/services/book_service.h"

#include <stdexcept>

// The cloud operations land one after another; until each does, it fails
// plainly instead of pretending to work.
namespace {
[[noreturn]] void notYet(const char *operation)
{
    throw std::runtime_error(std::string(operation) + " is not available in this build");
}
} // namespace

QCoro::Task<> BookService::fetchUserStorage(const QString &)
{
    notYet("fetchUserStorage");
    // Never reached, yet it makes the function a coroutine: the exception is stored in the task
    // and rethrown at co_await, instead of escaping from the call itself.
    co_return;
}

QCoro::Task<> BookService::fetchUserDbUsage(const QString &)
{
    notYet("fetchUserDbUsage");
    co_return;
}

QCoro::Task<> BookService::syncBookToCloud(const Book &, const QString &)
{
    notYet("Cloud upload");
    co_return;
}

QCoro::Task<QString> BookService::downloadBookFromCloud(const Book &, const QString &, DownloadProgress)
{
    notYet("Cloud download");
    co_return QString();
}

QCoro::Task<> BookService::deleteBookFromCloud(const Book &, const QString &)
{
    notYet("Cloud deletion");
    co_return;
}

QCoro::Task<> BookService::deleteBookEverywhere(const Book &, const std::optional<QString> &)
{
    notYet("Deletion everywhere");
    co_return;
}

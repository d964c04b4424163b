/*
 * Runs one QtKeychain job per operation and turns its outcome into a SecureStorageResult. Each
 * method builds a job for the scope and key, suspends until the job finishes, then reads its error
 * and, for a read, its text. Failures are logged and returned as a status.
 */
#include "platform/keychain_secure_storage.h"

#include "core/utils/log_categories.h"

#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

#include <memory>

namespace {

SecureStorageResult resultOf(QKeychain::Job &job)
{
    SecureStorageResult result;
    switch (job.error()) {
    case QKeychain::NoError:
        result.status = SecureStorageResult::Status::Ok;
        break;
    case QKeychain::EntryNotFound:
        result.status = SecureStorageResult::Status::NotFound;
        break;
    // These mean the keyring cannot be used at all, as opposed to one operation going wrong, which
    // falls to default.
    case QKeychain::NoBackendAvailable:
    case QKeychain::AccessDeniedByUser:
    case QKeychain::AccessDenied:
    case QKeychain::NotImplemented:
        result.status = SecureStorageResult::Status::Unavailable;
        result.error = job.errorString();
        break;
    default:
        result.status = SecureStorageResult::Status::Error;
        result.error = job.errorString();
        break;
    }
    return result;
}

template<typename JobT>
std::unique_ptr<JobT> makeJob(const QString &scope, const QString &key)
{
    auto job = std::make_unique<JobT>(scope);
    // The unique_ptr owns the job. With auto-delete on, the job would also delete itself after
    // finishing, while the caller still reads its error and text.
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(key);
    return job;
}

QCoro::Task<void> runJob(QKeychain::Job *job)
{
    // Connect before start(): a job without a backend may finish at once.
    auto finished = qCoro(job, &QKeychain::Job::finished);
    job->start();
    co_await std::move(finished);
}

} // namespace

KeychainSecureStorage::KeychainSecureStorage(QString scope)
    : _scope(std::move(scope))
{
}

QCoro::Task<SecureStorageResult> KeychainSecureStorage::read(const QString &key)
{
    auto job = makeJob<QKeychain::ReadPasswordJob>(_scope, key);
    co_await runJob(job.get());
    SecureStorageResult result = resultOf(*job);
    // The text is taken only on success, so a failed read leaves no value. A missing key is an
    // ordinary answer and is not logged.
    if (result.ok())
        result.value = job->textData();
    else if (result.status != SecureStorageResult::Status::NotFound)
        qCWarning(lcPlatform) << "Failed to read secure value:" << result.error;
    co_return result;
}

QCoro::Task<SecureStorageResult> KeychainSecureStorage::write(const QString &key, const QString &value)
{
    auto job = makeJob<QKeychain::WritePasswordJob>(_scope, key);
    job->setTextData(value);
    co_await runJob(job.get());
    SecureStorageResult result = resultOf(*job);
    if (!result.ok())
        qCWarning(lcPlatform) << "Failed to write secure value:" << result.error;
    co_return result;
}

QCoro::Task<SecureStorageResult> KeychainSecureStorage::remove(const QString &key)
{
    auto job = makeJob<QKeychain::DeletePasswordJob>(_scope, key);
    co_await runJob(job.get());
    SecureStorageResult result = resultOf(*job);
    // This must come before the ok() check, or removing an absent key would be logged as a
    // failure.
    if (result.status == SecureStorageResult::Status::NotFound)
        result.status = SecureStorageResult::Status::Ok; // deleting nothing is fine
    if (!result.ok())
        qCWarning(lcPlatform) << "Failed to delete secure value:" << result.error;
    co_return result;
}

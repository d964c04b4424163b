#include "platform/debug_file_secure_storage.h"

// Every operation completes without suspending, so calls from one thread run
// one at a time in call order without a lock of their own.

DebugFileSecureStorage::DebugFileSecureStorage(QString scope)
    : _scope(std::move(scope))
{
}

QCoro::Task<SecureStorageResult> DebugFileSecureStorage::read(const QString &key)
{
    const auto it = _cache.constFind(key);
    if (it == _cache.constEnd())
        co_return SecureStorageResult{SecureStorageResult::Status::NotFound, std::nullopt, {}};
    co_return SecureStorageResult{SecureStorageResult::Status::Ok, *it, {}};
}

QCoro::Task<SecureStorageResult> DebugFileSecureStorage::write(const QString &key, const QString &value)
{
    _cache.insert(key, value);
    co_return SecureStorageResult{};
}

QCoro::Task<SecureStorageResult> DebugFileSecureStorage::remove(const QString &key)
{
    _cache.remove(key);
    co_return SecureStorageResult{};
}

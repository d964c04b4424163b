/*
 * Keeps values in a hash and answers through the same coroutine interface as a real store. While
 * the store is switched off, each operation returns Unavailable before touching the hash, so
 * earlier values reappear when it is switched on again.
 */
#include "platform/in_memory_secure_storage.h"

namespace {

SecureStorageResult unavailable()
{
    return {SecureStorageResult::Status::Unavailable, std::nullopt, QStringLiteral("No keyring available")};
}

} // namespace

InMemorySecureStorage::InMemorySecureStorage(QString scope)
    : _scope(std::move(scope))
{
}

QCoro::Task<SecureStorageResult> InMemorySecureStorage::read(const QString &key)
{
    if (!_available)
        co_return unavailable();
    const auto it = _values.constFind(key);
    if (it == _values.constEnd())
        co_return SecureStorageResult{SecureStorageResult::Status::NotFound, std::nullopt, {}};
    co_return SecureStorageResult{SecureStorageResult::Status::Ok, *it, {}};
}

QCoro::Task<SecureStorageResult> InMemorySecureStorage::write(const QString &key, const QString &value)
{
    if (!_available)
        co_return unavailable();
    _values.insert(key, value);
    co_return SecureStorageResult{};
}

QCoro::Task<SecureStorageResult> InMemorySecureStorage::remove(const QString &key)
{
    if (!_available)
        co_return unavailable();
    // Removing an absent key changes nothing and still succeeds, as in KeychainSecureStorage.
    _values.remove(key);
    co_return SecureStorageResult{};
}

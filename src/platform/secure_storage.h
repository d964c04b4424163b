#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// Outcome of a secure-storage call. "Unavailable" means no keyring answered:
// nothing was stored anywhere, and callers treat the secret as absent.
struct SecureStorageResult
{
    enum class Status { Ok, NotFound, Unavailable, Error };
    Status status = Status::Ok;
    std::optional<QString> value; // read only
    QString error;

    bool ok() const { return status == Status::Ok; }
    bool operator==(const SecureStorageResult &) const = default;
};

// Strings kept secret in a named scope (the keychain's "service").
// Secrets are never written in the clear: an implementation that cannot keep
// them safe reports Unavailable instead of falling back to a file.
class SecureStorage
{
public:
    virtual ~SecureStorage() = default;
    virtual QString scope() const = 0;
    virtual QCoro::Task<SecureStorageResult> read(const QString &key) = 0;
    virtual QCoro::Task<SecureStorageResult> write(const QString &key, const QString &value) = 0;
    virtual QCoro::Task<SecureStorageResult> remove(const QString &key) = 0;
};

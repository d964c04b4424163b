#pragma once

#include "platform/secure_storage.h"

#include <QHash>

#include <optional>

// The credential store of the developer environment ("local"), where no
// keychain prompt should get in the way. It keeps the serialised behaviour
// of a store (operations run one at a time, in call order) but holds the
// values for the session only: tokens and passwords are never written to a
// plain file, so a developer build signs in again after a restart.
class DebugFileSecureStorage final : public SecureStorage
{
public:
    explicit DebugFileSecureStorage(QString scope);

    QString scope() const override { return _scope; }
    QCoro::Task<SecureStorageResult> read(const QString &key) override;
    QCoro::Task<SecureStorageResult> write(const QString &key, const QString &value) override;
    QCoro::Task<SecureStorageResult> remove(const QString &key) override;

private:
    QString _scope;
    QHash<QString, QString> _cache;
};

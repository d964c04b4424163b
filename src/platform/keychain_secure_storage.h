#pragma once

#include "platform/secure_storage.h"

// SecureStorage over QtKeychain, which speaks to the Secret Service (GNOME
// Keyring, KWallet) on Linux. QtKeychain's clear-text fallback stays off.
class KeychainSecureStorage final : public SecureStorage
{
public:
    explicit KeychainSecureStorage(QString scope);

    QString scope() const override { return _scope; }
    QCoro::Task<SecureStorageResult> read(const QString &key) override;
    QCoro::Task<SecureStorageResult> write(const QString &key, const QString &value) override;
    QCoro::Task<SecureStorageResult> remove(const QString &key) override;

private:
    QString _scope;
};

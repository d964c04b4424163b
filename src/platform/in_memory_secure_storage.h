#pragma once

#include "platform/secure_storage.h"

#include <QHash>

// SecureStorage held in memory only: for tests, and for anything that must
// not outlive the process. setAvailable(false) mimics a machine without a
// keyring.
class InMemorySecureStorage final : public SecureStorage
{
public:
    explicit InMemorySecureStorage(QString scope = QStringLiteral("test"));

    QString scope() const override { return _scope; }
    QCoro::Task<SecureStorageResult> read(const QString &key) override;
    QCoro::Task<SecureStorageResult> write(const QString &key, const QString &value) override;
    QCoro::Task<SecureStorageResult> remove(const QString &key) override;

    void setAvailable(bool available) { _available = available; }
    int size() const { return _values.size(); }

private:
    QString _scope;
    bool _available = true;
    QHash<QString, QString> _values;
};

/*
 * Computes digests with QCryptographicHash and returns them as hex text, strings being hashed
 * through their UTF-8 bytes.
 */
#include "core/utils/hash_utils.h"

#include <QCryptographicHash>
#include <QFile>

namespace HashUtils {

QString sha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QString sha256Hex(const QString &text)
{
    return sha256Hex(text.toUtf8());
}

QString md5Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

QString md5HexOfFile(const QString &path)
{
    QFile file(path);
    // The empty answer cannot be confused with an empty file, whose digest still has 32 digits.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Md5);
    // Fails when reading breaks off, so no digest of partial content is returned.
    if (!hash.addData(&file))
        return {};
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace HashUtils

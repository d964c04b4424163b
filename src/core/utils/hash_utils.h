#pragma once

#include <QByteArray>
#include <QString>

// Content digests in lower-case hex, as stored in rows and sent to the back end.
namespace HashUtils {
QString sha256Hex(const QByteArray &bytes);
QString sha256Hex(const QString &text); // of the UTF-8 bytes
QString md5Hex(const QByteArray &bytes);
// MD5 of a file's bytes, read in chunks; empty when the file cannot be read.
QString md5HexOfFile(const QString &path);
} // namespace HashUtils

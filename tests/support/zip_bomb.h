#pragma once

#include <QByteArray>
#include <QString>

#include <utility>
#include <vector>

// A ZIP whose stored entries come first and whose last entry, bombName, is
// inflatedSize deflated zero bytes (with zip64 fields when the size needs
// them): a few MB on disk for gigabytes inflated. declaredSize is the size the
// headers claim (the true size when negative). Written by hand, since libzip
// would deflate every one of those bytes.
QByteArray zeroBombZip(const std::vector<std::pair<QString, QByteArray>> &storedEntries, const QString &bombName,
                       quint64 inflatedSize, qint64 declaredSize = -1);

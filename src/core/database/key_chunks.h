#pragma once

#include "core/database/sql_value.h"

#include <QStringList>

#include <vector>

// Key lists of "IN (?, ?, ...)" filters, cut into pieces that stay well below
// SQLite's limit on bound variables per statement (32766, or 999 in older
// builds), so an operation over a large library never fails on the list size.
namespace KeyChunks {
constexpr int kChunkSize = 500;
// Empty for an empty list; duplicates are kept (IN ignores them).
std::vector<std::vector<SqlValue>> split(const QStringList &keys, int chunkSize = kChunkSize);
} // namespace KeyChunks

#pragma once

#include <QString>

// Alignment of a table column, read from the separator row (":--", ":-:", "--:").
enum class TableAlignment { none = 0, left = 1, center = 2, right = 3 };

// "none", "left", "center" or "right".
QString tableAlignmentName(TableAlignment alignment);

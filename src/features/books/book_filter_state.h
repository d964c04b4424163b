#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <utility>

// How a library filter applies: off, only matching books, or all but them.
enum class BookFilterState { none, include, exclude };

// Filter key → state, in the order the keys were first chosen (the order the
// filters are tested in).
using BookFilterStates = QList<std::pair<QString, BookFilterState>>;
// Filter key → the chosen value.
using BookFilterValues = QHash<QString, QString>;

#pragma once

// What BookService::restoreDamagedCopy did with the library's copy of a book:
// nothing (the copy was whole, or the file another), or wrote it again where
// it was missing or where it was damaged; the user is told which.
enum class RestoredCopy { none, wasMissing, wasDamaged };

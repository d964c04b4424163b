#pragma once

// The field the library orders its books by (the screen does the ordering).
enum class BookSortField { title, author, publishYear, importDate, readDateTime, readingProgress, fileSize };

/*
 * Generates the row code alone; no companion is defined here.
 */
#include "core/database/tables/book_name_extraction.h"

QDB_DEFINE_ROW(BookNameExtraction, QUORVEL_BOOK_NAME_EXTRACTIONS_COLUMNS, "book_name_extractions", QStringLiteral("id"))

#pragma once

#include "core/database/sql_value.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

// One row of a test catalogue's works table (one per work and author).
struct CatalogueRow
{
    SqlValue workId;
    QString title;
    std::optional<QString> titleKana;
    std::optional<QString> lastName;
    std::optional<QString> firstName;
    QString releaseDate;
    std::optional<qint64> characterCount;
    std::optional<QString> subtitle = std::nullopt;
    std::optional<qint64> htmlFileSize = std::nullopt;
};

// Writes a catalogue file with these rows (work_id declared without a type,
// so integer and text ids stay as given).
void writeCatalogue(const QString &path, const std::vector<CatalogueRow> &rows);
// The bytes of such a file.
QByteArray catalogueBytes(const std::vector<CatalogueRow> &rows);
// A SQLite file without a works table.
QByteArray databaseWithoutWorks();

// The catalogue most tests search: two authors, old and new kanji forms,
// kana readings, NULL counts, integer and text ids.
std::vector<CatalogueRow> sampleCatalogue();

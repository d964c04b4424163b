#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

// What a recovery of a damaged library kept, in the terms of what a user
// has (books, highlights, notes, collections) and per table for the log,
// the tools and the tests.
struct LibraryRecovery
{
    // The parts of a library a user knows, for the list of what could not
    // be recovered in full.
    enum class Part {
        books,
        highlights,
        readingHistory,
        savedLookups,
        aiConversations,
        bookMentions,
        settings,
        searchIndex,
        pendingSync,
        other,
    };

    // False when nothing at all could be read (not even one row): nothing
    // was written and nothing moved.
    bool schemaRead = false;
    // The damaged file, moved aside (empty until it is).
    QString keptPath;
    // Rows in the new file by table, and those of them made again from the
    // copies the library keeps of them (a book's row from its sync and local
    // records, a highlight from its annotation, and the other way round).
    QHash<QString, qint64> rows;
    QHash<QString, qint64> rebuilt;
    // Tables where pages or rows could not be read.
    QStringList incompleteTables;
    // What the user can reach in the recovered library: the books, the live
    // highlights and notes of those books, the collections. A highlight
    // with a note counts in notes only: the highlights are the two added.
    qint64 books = 0;
    qint64 highlights = 0;
    qint64 notes = 0;
    qint64 collections = 0;
    // Live highlights and notes whose book is not in the library (all three
    // of its rows were lost): importing the book's file again from its
    // folder brings them back.
    qint64 unattachedNotes = 0;
    // The parts of which something could not be recovered (no copy of it
    // was read whole), in the order of Part.
    QList<Part> lost;
    // Columns that rows made again from their copies lack, as no copy held
    // them and they could not be found otherwise ("books.source_md5": the
    // MD5 of the file a book was imported from, by which opening that file
    // again finds the book; "books.file_path"; "books.import_error";
    // "books.cloud_id"; "books.tts_location"; "book_sync_records.
    // cloud_file_path" and the other columns of a book's file in the
    // account; any column of a copied table that no copy fills), with how
    // many rows lack each. Only rows that had the column are counted.
    QHash<QString, qint64> columnsNotRecovered;
    // PDFs made again whose source-md5 file disagreed with the file itself:
    // the file's own digest was taken, as the file is what opening the
    // original again is compared with.
    qint64 sourceMd5FilesDisagreeing = 0;
    // Rows were taken from pages no table's tree reaches while the list of
    // the file's freed pages could not be read, and nothing (an index of
    // their table read whole) could tell them from deleted ones: entries
    // the user had deleted may be back.
    bool deletedMayBeBack = false;

    bool operator==(const LibraryRecovery &) const = default;

    nlohmann::ordered_json toJson() const;
    static LibraryRecovery fromJson(const nlohmann::json &json);
    // The name of a part in the JSON ("readingHistory").
    static QString partName(Part part);
};

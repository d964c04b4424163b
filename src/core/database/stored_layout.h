#pragma once

#include <QString>
#include <QStringList>

#include <vector>

// The orders a table's columns may have in a library file. A version of the
// program creates a table with the columns it knows, in the declared order;
// the versions after it add theirs at the end (ALTER TABLE ADD COLUMN), in
// the order of the migration steps. So in a library made by an older
// version and migrated, the columns added since are stored after the older
// ones, not where today's definition declares them; a row read from a page
// is matched to its columns by one of these orders, never by today's alone.
class StoredLayout
{
public:
    // Every column order table may have in a file at fileVersion, each a list
    // of column names (the record's values in that order), given the
    // columns the program declares for it today. Without duplicates; the
    // order of a table created at fileVersion (today's, for a file of the
    // present version) comes last. Empty for a table the file cannot hold.
    static std::vector<QStringList> candidates(const QString &table, const QStringList &declared, int fileVersion);

    // The version that made table as a file at fileVersion holds it at the
    // earliest (a version after fileVersion when such a file has none; 1 for
    // a table the history does not know).
    static int firstVersionOf(const QString &table, int fileVersion);
};

#pragma once

#include <QList>
#include <QString>

#include <vector>

class AppDatabase;
class BookService;

// The books of a user's library that mention other books, with the titles
// each mentions (from the stored chapter mentions) and the user's decision
// about each title ("active" when none).
struct BookMentionOverview
{
    struct Title
    {
        QString key;
        QString displayTitle;
        QString status;
    };
    struct Entry
    {
        QString bookUuid;
        QString bookTitle;
        QList<Title> titles;
    };
    std::vector<Entry> books;

    // Reads the book service's current user's library. Database failures
    // reach the caller.
    static BookMentionOverview load(AppDatabase &database, const BookService &books);
    // Distinct title keys whose status is neither "favored" nor "dismissed".
    int uncheckedCount() const;
};

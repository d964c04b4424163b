#include "catalogues/gutenberg/gutenberg_search_request.h"

#include "core/database/query_row.h"
#include "core/database/sqlite_connection.h"

namespace {

// A column read as text, empty when NULL.
QString text(const QueryRow &row, const QString &column)
{
    return row.readNullableString(column).value_or(QString());
}

qint64 number(const SqlValue &value)
{
    if (const auto *integer = std::get_if<qint64>(&value))
        return *integer;
    if (const auto *real = std::get_if<double>(&value))
        return qint64(*real);
    if (const auto *string = std::get_if<QString>(&value))
        return string->trimmed().toLongLong();
    return 0;
}

// A group_concat value split at the unit separator; none or empty: no items.
QStringList items(const QueryRow &row, const QString &column)
{
    const QString joined = text(row, column);
    if (joined.isEmpty())
        return {};
    return joined.split(QChar(31));
}

} // namespace

QString GutenbergSearchRequest::selectColumns()
{
    return QStringLiteral(
        "books.id, books.title, books.author_label, books.language_label, books.summary, books.download_count, "
        "books.copyright, books.formats_json, "
        "(SELECT group_concat(languages.language, char(31)) FROM languages WHERE languages.book_id = books.id) "
        "AS languages_value, "
        "(SELECT group_concat(subjects.subject, char(31)) FROM subjects WHERE subjects.book_id = books.id) "
        "AS subjects_value, "
        "(SELECT group_concat(bookshelves.bookshelf, char(31)) FROM bookshelves WHERE bookshelves.book_id = books.id) "
        "AS bookshelves_value");
}

GutenbergBook GutenbergSearchRequest::bookFromRow(const QueryRow &row)
{
    GutenbergBook book;
    book.id = number(row.value(QStringLiteral("id")));
    book.title = text(row, QStringLiteral("title"));
    if (book.title.isEmpty())
        book.title = QStringLiteral("Untitled");
    const QString author = text(row, QStringLiteral("author_label"));
    if (!author.isEmpty())
        book.authors.append(GutenbergAuthor{author});
    book.languages = items(row, QStringLiteral("languages_value"));
    book.formats = GutenbergBook::decodeFormats(text(row, QStringLiteral("formats_json")));
    book.downloadCount = number(row.value(QStringLiteral("download_count")));
    book.summary = text(row, QStringLiteral("summary"));
    book.bookshelves = items(row, QStringLiteral("bookshelves_value"));
    return book;
}

GutenbergDatabasePage GutenbergSearchRequest::run() const
{
    // One statement: the matching books are gathered once (id and sort keys
    // only) for both the count and the page, and the lists of a book are read
    // for the page's rows alone. The count row comes back with no book when
    // the page lies past the end.
    const QString query = QStringLiteral(
        "WITH matched AS MATERIALIZED (SELECT books.id AS id, books.download_count AS downloads, "
        "books.title AS sort_title FROM books WHERE ") + conditions + QStringLiteral(") "
        "SELECT counted.total AS total, ") + selectColumns() + QStringLiteral(
        " FROM (SELECT COUNT(*) AS total FROM matched) AS counted "
        "LEFT JOIN (SELECT id, downloads, sort_title FROM matched "
        "ORDER BY downloads DESC, sort_title COLLATE NOCASE ASC LIMIT ? OFFSET ?) AS page "
        "LEFT JOIN books ON books.id = page.id "
        "ORDER BY page.downloads DESC, page.sort_title COLLATE NOCASE ASC");
    // The connection closes when it goes out of scope, on success or failure.
    SqliteConnection connection(databasePath, SqliteConnection::OpenMode::readOnly);
    GutenbergDatabasePage page;
    for (const QueryRow &row : connection.select(query, pageParameters)) {
        page.total = number(row.value(QStringLiteral("total")));
        if (!isSqlNull(row.value(QStringLiteral("id"))))
            page.books.append(bookFromRow(row));
    }
    return page;
}

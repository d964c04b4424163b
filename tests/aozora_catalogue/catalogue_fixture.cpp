/*
 * Builds small SQLite catalogues for the tests, either as a file at a given path or as bytes to
 * pack into an archive. catalogueBytes() writes through writeCatalogue() into a temporary folder
 * and reads the file back. databaseWithoutWorks() gives a sound database that is not a catalogue.
 * sampleCatalogue() supplies the rows whose counts and labels the tests expect.
 */
#include "catalogue_fixture.h"

#include "core/database/sqlite_connection.h"

#include <QFile>
#include <QTemporaryDir>

namespace {

// A missing value becomes an empty SqlValue, not an empty string, so work 400 (no author) and work
// 700 (blank names) stay different in the table.
SqlValue optionalText(const std::optional<QString> &value)
{
    return value ? SqlValue(*value) : SqlValue();
}

SqlValue optionalNumber(const std::optional<qint64> &value)
{
    return value ? SqlValue(*value) : SqlValue();
}

// Ids come as integer or text; 100 and "100" both give "100" for the link. Any other kind gives an
// empty string.
QString idText(const SqlValue &id)
{
    if (const auto *number = std::get_if<qint64>(&id))
        return QString::number(*number);
    if (const auto *text = std::get_if<QString>(&id))
        return *text;
    return QString();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

void writeCatalogue(const QString &path, const std::vector<CatalogueRow> &rows)
{
    SqliteConnection db(path);
    // work_id has no declared type on purpose to the data: SQLite then stores each id as given,
    // integer 100 beside text "200". A TEXT or INTEGER column would convert them to one kind. The
    // script ends in BEGIN, so the inserts form one transaction.
    db.executeScript(QStringLiteral(
        "CREATE TABLE works (work_id, title TEXT, title_kana TEXT, subtitle TEXT, original_title TEXT, "
        "release_date TEXT, last_modified TEXT, html_file_url TEXT, html_file_size INTEGER, "
        "content_character_count INTEGER, last_name TEXT, first_name TEXT);"
        "BEGIN;"));
    for (const CatalogueRow &row : rows) {
        // Ten values are bound to twelve columns, as original_title and last_modified are fixed in
        // the statement. The values must follow the column order of the table.
        db.execute(QStringLiteral("INSERT INTO works VALUES (?, ?, ?, ?, NULL, ?, '2024-01-01', ?, ?, ?, ?, ?)"),
                   {row.workId, row.title, optionalText(row.titleKana), optionalText(row.subtitle),
                    row.releaseDate,
                    QStringLiteral("https://www.aozora.gr.jp/cards/%1.html").arg(idText(row.workId)),
                    optionalNumber(row.htmlFileSize), optionalNumber(row.characterCount),
                    optionalText(row.lastName), optionalText(row.firstName)});
    }
    db.executeScript(QStringLiteral("COMMIT;"));
}

QByteArray catalogueBytes(const std::vector<CatalogueRow> &rows)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("catalogue.db"));
    writeCatalogue(path, rows);
    // writeCatalogue() has closed its connection by now, so the file is complete. The bytes must
    // be read before dir goes out of scope and deletes it.
    return readFile(path);
}

QByteArray databaseWithoutWorks()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("other.db"));
    {
        // The inner block closes the connection before the file is read below.
        SqliteConnection db(path);
        db.executeScript(QStringLiteral("CREATE TABLE books (id INTEGER PRIMARY KEY, title TEXT);"
                                        "INSERT INTO books VALUES (1, 'x');"));
    }
    return readFile(path);
}

std::vector<CatalogueRow> sampleCatalogue()
{
    // The lengths sit in pairs around 5000, 20000 and 80000, such as 5000 for work 300 and 5001
    // for work 100, to test the borders of the length filter. Work 400 has no length. Adding or
    // changing a row shifts the count of 7 used in the tests.
    return {
        // id, title, kana, family, given, released, characters
        {qint64(100), QStringLiteral("國語の本"), QStringLiteral("こくごのほん"), QStringLiteral("夏目"),
         QStringLiteral("漱石"), QStringLiteral("2020-01-01"), 5001, std::nullopt, 12000},
        {QStringLiteral("200"), QStringLiteral("国の話"), QStringLiteral("くにのはなし"), QStringLiteral("澤田"),
         QStringLiteral("龍之介"), QStringLiteral("2021-05-05"), 20000, QStringLiteral("上巻"), std::nullopt},
        {QStringLiteral("300"), QStringLiteral("二人の作品"), QStringLiteral("ふたりのさくひん"),
         QStringLiteral("芥川"), QStringLiteral("龍之介"), QStringLiteral("2019-03-03"), 5000},
        {QStringLiteral("300"), QStringLiteral("二人の作品"), QStringLiteral("ふたりのさくひん"),
         QStringLiteral("菊池"), QStringLiteral("寛 "), QStringLiteral("2019-03-03"), 5000},
        {QStringLiteral("400"), QStringLiteral("数えない"), std::nullopt, std::nullopt, std::nullopt,
         QStringLiteral("2022-01-01"), std::nullopt},
        {QStringLiteral("500"), QStringLiteral("武蔵野"), QStringLiteral("むさしの"), QStringLiteral("国木田"),
         QStringLiteral("独步"), QStringLiteral("2018-01-01"), 80000},
        {QStringLiteral("600"), QStringLiteral("長い話"), QStringLiteral("ながいはなし"), QStringLiteral("森"),
         QStringLiteral("鷗外"), QStringLiteral("2017-01-01"), 80001},
        {qint64(700), QStringLiteral("中くらいの話"), QStringLiteral("なかくらいのはなし"), QStringLiteral(""),
         QStringLiteral("  "), QStringLiteral("2016-01-01"), 20001},
    };
}

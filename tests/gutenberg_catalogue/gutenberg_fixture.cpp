/*
 * Builds small SQLite catalogues in the Gutenberg layout from GutenbergRow values, so tests can
 * run the real database code on known books. A row starts in listedBook with an EPUB in place,
 * sampleGutenbergCatalogue bends single fields of such rows, and writeGutenbergCatalogue spreads
 * each row over the books table and its child tables. gutenbergCatalogueBytes sends the same
 * writer through a temporary file for tests that need the database as a download.
 */
#include "gutenberg_fixture.h"

#include "core/database/sqlite_connection.h"

#include <QFile>
#include <QTemporaryDir>

// The path must not already hold these tables, as they are created without IF NOT EXISTS. Category
// rows need withCategoriesTable, since their insert names that table.
void writeGutenbergCatalogue(const QString &path, const std::vector<GutenbergRow> &rows,
                             const GutenbergCatalogueOptions &options)
{
    SqliteConnection db(path);
    // No index is created here, so any index a test later finds was added afterwards.
    db.executeScript(QStringLiteral(
        "CREATE TABLE books (id INTEGER PRIMARY KEY, title TEXT, author_label TEXT, language_label TEXT, summary TEXT, "
        "download_count INTEGER, copyright INTEGER, formats_json TEXT, latest_contributor_death_year INTEGER);"
        "CREATE TABLE languages (book_id INTEGER, language TEXT);"
        "CREATE TABLE subjects (book_id INTEGER, subject TEXT);"
        "CREATE TABLE bookshelves (book_id INTEGER, bookshelf TEXT);"));
    if (options.withFormatsTable)
        db.executeScript(QStringLiteral("CREATE TABLE formats (book_id INTEGER, mime_type TEXT, url TEXT);"));
    if (options.withCategoriesTable)
        db.executeScript(QStringLiteral("CREATE TABLE categories (category TEXT);"));
    // One transaction for all rows; otherwise SQLite would commit every insert on its own, which
    // is much slower on disk.
    db.executeScript(QStringLiteral("BEGIN;"));
    for (const GutenbergRow &row : rows) {
        // The insert names no columns, so the nine values must keep the order of CREATE TABLE. The
        // language label is joined from the list: "en" and "fr" give "en, fr". An absent title or
        // death year goes in as a default SqlValue, distinct from an empty text or 0.
        db.execute(QStringLiteral("INSERT INTO books VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                   {row.id, row.title ? SqlValue(*row.title) : SqlValue(), row.author,
                    row.languages.join(QStringLiteral(", ")), row.summary, row.downloads, qint64(row.copyright),
                    row.formatsJson, row.deathYear ? SqlValue(*row.deathYear) : SqlValue()});
        for (const QString &language : row.languages)
            db.execute(QStringLiteral("INSERT INTO languages VALUES (?, ?)"), {row.id, language});
        for (const QString &subject : row.subjects)
            db.execute(QStringLiteral("INSERT INTO subjects VALUES (?, ?)"), {row.id, subject});
        for (const QString &bookshelf : row.bookshelves)
            db.execute(QStringLiteral("INSERT INTO bookshelves VALUES (?, ?)"), {row.id, bookshelf});
        if (options.withFormatsTable) {
            for (const auto &[type, url] : row.formats)
                db.execute(QStringLiteral("INSERT INTO formats VALUES (?, ?, ?)"), {row.id, type, url});
        }
    }
    for (const QString &category : options.categories)
        db.execute(QStringLiteral("INSERT INTO categories VALUES (?)"), {category});
    db.executeScript(QStringLiteral("COMMIT;"));
}

// The connection is local to writeGutenbergCatalogue, so it is closed before the file is read
// back. A file that can't be opened gives empty bytes.
QByteArray gutenbergCatalogueBytes(const std::vector<GutenbergRow> &rows, const GutenbergCatalogueOptions &options)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("g.db"));
    writeGutenbergCatalogue(path, rows, options);
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

GutenbergRow listedBook(qint64 id, const QString &title, qint64 downloads)
{
    GutenbergRow row;
    row.id = id;
    row.title = title;
    row.author = QStringLiteral("Author %1").arg(id);
    row.downloads = downloads;
    const QString url = QStringLiteral("https://www.gutenberg.org/ebooks/%1.epub3.images").arg(id);
    row.formats = {{QStringLiteral("application/epub+zip"), url}};
    row.formatsJson = QStringLiteral(R"({"application/epub+zip": "%1"})").arg(url);
    row.languages = {QStringLiteral("en")};
    return row;
}

std::vector<GutenbergRow> sampleGutenbergCatalogue()
{
    std::vector<GutenbergRow> rows;

    // The digits 1342 appear three ways in the sample: as this id, inside the id 21342 and in the
    // title of book 100.
    GutenbergRow pride = listedBook(1342, QStringLiteral("Pride and Prejudice"), 60000);
    pride.author = QStringLiteral("Austen, Jane");
    pride.deathYear = 1817;
    pride.subjects = {QStringLiteral("Love stories")};
    pride.bookshelves = {QStringLiteral("Category: Classics of Literature"), QStringLiteral("Best Books Ever Listings")};
    pride.formats.push_back({QStringLiteral("text/plain; charset=us-ascii"), QStringLiteral("https://x/1342.txt")});
    rows.push_back(pride);

    // Only an EPUB type with a parameter, and two languages.
    GutenbergRow zeta = listedBook(21342, QStringLiteral("Zeta"), 500);
    zeta.formats = {{QStringLiteral("application/epub+zip; charset=utf-8"), QStringLiteral("https://x/21342.epub")}};
    zeta.formatsJson = QStringLiteral(R"({"application/epub+zip; charset=utf-8": "https://x/21342.epub"})");
    zeta.languages = {QStringLiteral("en"), QStringLiteral("fr")};
    rows.push_back(zeta);

    GutenbergRow story = listedBook(100, QStringLiteral("The 1342 Story"), 15000);
    // 1956 and the 1957 of book 200 sit on either side of the year limit.
    story.deathYear = 1956;
    story.languages = {QStringLiteral("de")};
    story.bookshelves = {QStringLiteral("Category: Science-Fiction & Fantasy")};
    story.formats.push_back({QStringLiteral("application/x-mobipocket-ebook"), QStringLiteral("https://x/100.mobi")});
    // The front entry is still the EPUB from listedBook, as the other format was appended. Only
    // the table row changes; formatsJson keeps the https address.
    story.formats.front().second = QStringLiteral("http://x/100.epub");
    rows.push_back(story);

    GutenbergRow hidden = listedBook(200, QStringLiteral("Hidden Death"), 2000);
    hidden.deathYear = 1957;
    rows.push_back(hidden);

    GutenbergRow copyrighted = listedBook(300, QStringLiteral("Copyrighted"), 90000);
    copyrighted.copyright = 1;
    rows.push_back(copyrighted);

    GutenbergRow ftp = listedBook(400, QStringLiteral("Ftp Only"), 90000);
    // Table and JSON both get the ftp address, so neither source offers a web download.
    ftp.formats = {{QStringLiteral("application/epub+zip"), QStringLiteral("ftp://x/400.epub")}};
    ftp.formatsJson = QStringLiteral(R"({"application/epub+zip": "ftp://x/400.epub"})");
    rows.push_back(ftp);

    GutenbergRow none = listedBook(500, QStringLiteral("No Formats"), 90000);
    // Only the table rows go; formatsJson still names an EPUB, so the two sources disagree for
    // this book.
    none.formats.clear();
    rows.push_back(none);

    // The lower-case title sorts after "Zeta" by bytes but before it when case is ignored.
    GutenbergRow apple = listedBook(600, QStringLiteral("apple"), 2000);
    apple.subjects = {QStringLiteral("science-fiction & fantasy stories")};
    apple.formats.push_back({QStringLiteral("text/html"), QStringLiteral("https://x/600.html")});
    rows.push_back(apple);

    // Untitled, no author, no languages, subjects or bookshelves, and a
    // formats_json that does not decode.
    GutenbergRow bare = listedBook(700, QString(), 0);
    // listedBook stored an empty string as the title; reset makes it absent instead. The EPUB row
    // in formats stays.
    bare.title.reset();
    bare.author.clear();
    bare.languages.clear();
    bare.formatsJson = QStringLiteral("{not json");
    rows.push_back(bare);
    return rows;
}

#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

// One book of a test Gutenberg catalogue with its child rows.
struct GutenbergRow
{
    qint64 id = 0;
    std::optional<QString> title;
    QString author;
    qint64 downloads = 0;
    std::optional<qint64> deathYear;
    QString formatsJson = QStringLiteral("{}");
    // formats table rows: mime type, address
    std::vector<std::pair<QString, QString>> formats;
    QStringList languages;
    QStringList subjects;
    QStringList bookshelves;
    int copyright = 0;
    QString summary;
};

struct GutenbergCatalogueOptions
{
    bool withCategoriesTable = true;
    QStringList categories; // rows of the categories table
    bool withFormatsTable = true;
};

void writeGutenbergCatalogue(const QString &path, const std::vector<GutenbergRow> &rows,
                             const GutenbergCatalogueOptions &options = {});
QByteArray gutenbergCatalogueBytes(const std::vector<GutenbergRow> &rows, const GutenbergCatalogueOptions &options = {});

// An https EPUB download in both the formats table and formats_json.
GutenbergRow listedBook(qint64 id, const QString &title, qint64 downloads);

// The catalogue most tests search (test clock in 2026: death years up to
// 1956 are listed for everybody).
std::vector<GutenbergRow> sampleGutenbergCatalogue();

#pragma once

#include "catalogues/gutenberg/gutenberg_author.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

// One book of the Project Gutenberg catalogue.
struct GutenbergBook
{
    // MIME type -> download address, in the order of the catalogue's JSON
    // (the EPUB address is the first usable "epub" key in that order).
    using Formats = std::vector<std::pair<QString, QString>>;

    qint64 id = 0;
    QString title;
    QList<GutenbergAuthor> authors;
    QStringList languages;
    Formats formats;
    qint64 downloadCount = 0;
    QString summary;
    QStringList bookshelves;

    QString bookId() const { return QString::number(id); }
    // "Unknown author" without authors, else the names joined by " / ".
    QString authorLabel() const;
    // "Unknown" without languages, else the codes joined by ", ".
    QString languageLabel() const;
    // The "application/epub+zip" address when usable, else the first usable
    // one of a key containing "epub"; only http(s) addresses are usable.
    std::optional<QString> epubUrl() const;

    // formats_json as the catalogue stores it; text that is no JSON object of
    // strings gives an empty list.
    static Formats decodeFormats(const QString &json);

    bool operator==(const GutenbergBook &) const = default;
};

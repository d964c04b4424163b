#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

// Generated benchmark books that look like the ones that are not novels: a
// DocBook-like technical book (EPUB 2), a picture-heavy book (EPUB 3), a
// Japanese horizontal book with ruby (EPUB 3) and a small illustrated novel
// (EPUB 3, about 0.5 MB). Deterministic: the same kind and seed give the
// same bytes on every machine (the random numbers are mt19937's own, not a
// library distribution's).
//
// The big ones have 150 chapters and 300 figures, PNG and JPEG of 300x200 up
// to 2000x1500, tables of 5-40 rows, program listings of 10-80 lines,
// nested lists and footnotes. Two more look like the real books that are
// slow: a DocBook-made EPUB 2 of 13 files, five of them 110-280 KB with
// hundreds of "screen" listings and tables in nested divs and spans, and a
// Japanese document of 159 chapters (a few very long), 335 PNG figures and
// an "opf:"-prefixed package.
class GeneratedEpub
{
public:
    enum class Kind { technical, pictures, japanese, smallNovel, docbook, japaneseDocument };

    struct Book
    {
        Kind kind;
        QString name; // "generated-technical", ...
    };
    static std::vector<Book> all();

    // The book's bytes. Generating a big one takes seconds.
    static QByteArray generate(Kind kind, quint32 seed = 69);

    // The book written once into `dir` (or QUORVEL_BENCH_BOOKS_DIR, or a
    // folder under the temporary folder) and reused while its file is there;
    // answers the path, empty when it cannot be written. MuPDF and the render
    // tool read the same file.
    static QString path(Kind kind, const QString &dir = QString());
};

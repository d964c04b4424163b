/*
 * Reads and reflows the whole set of test books once and shares the result among the tests of the
 * suite. SetUpTestSuite collects the paths, has readBook turn each into a Book, and publishes them
 * in the static _loaded, which books and missingBooks read until TearDownTestSuite drops it. When
 * the fixtures are absent _loaded stays null, so the accessors may be used only in a test that
 * SetUp has let through.
 */
#include "whole_book_fixture.h"

#include "pdf/pdf_engine.h"
#include "pdf/pdf_reflow_extractor.h"
#include "pdf/pdf_word_census.h"
#include "support/fixture_books.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <iostream>

namespace {

// Each book's page count as pdfinfo gives it: a book that loads fewer pages
// drops out of every whole-book check unseen unless it is counted alone.
struct PageCount
{
    const char *file;
    int pages;
};
// Serves twice: it gives a book its expected page count, and a name here that no folder holds is
// reported as missing. A count of 0 is a real expectation, unlike a book without a row, whose
// pageCount stays empty.
constexpr PageCount wholeBookPageCounts[] = {
    {"ocrmypdf-c02-22-scanned.pdf", 1},
    // The page tree claims 213,804,087 pages in 256 objects: none is real.
    {"pdfjs-poppler-85140-0.pdf", 0},
    {"pdfjs-vertical.pdf", 3},
    {"pypdf-sample-005-libreoffice-writer-password.pdf", 1},
    {"pypdf-sample-006-pdflatex-outline.pdf", 4},
    {"pypdf-sample-026-multicolumn.pdf", 3},
    {"gitenberg-1342-pride-and-prejudice.pdf", 234},
    {"pypdf-sample-009-GeoTopo-komprimiert.pdf", 117},
    {"vivliostyle-vf2022report-ja.pdf", 13},
    {"captions-table.pdf", 1},
    {"lecture-notes.pdf", 1},
    {"paragraph-breaks.pdf", 1},
    {"side-by-side-captions.pdf", 1},
    {"verse.pdf", 1},
};

QStringList wholeBookPaths()
{
    QStringList paths;
    // Folders in this order and names sorted within each, so books come in the same order on every
    // run. A folder that does not exist lists no files and raises no error.
    for (const char *folder : {"/books/pdf", "/books/pdf-large", "/books/pdf-structure"}) {
        const QDir dir(fixturesRoot() + QLatin1String(folder));
        for (const QString &name : dir.entryList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Name))
            paths.append(dir.filePath(name));
    }
    // Pages made with pdflatex and a word processor beside the tests.
    const QDir made(QStringLiteral(QUORVEL_SOURCE_DIR "/tests/pdf_text/data"));
    for (const QString &name : made.entryList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Name))
        paths.append(made.filePath(name));
    return paths;
}

PdfWholeBooks::Book readBook(const QString &path)
{
    PdfWholeBooks::Book book;
    book.path = path;
    book.file = QFileInfo(path).fileName();
    // The file name decides: a book with "password" in it is unlocked with this one, any other is
    // opened without.
    if (book.file.contains(QLatin1String("password")))
        book.password = QStringLiteral("openpassword");
    for (const PageCount &count : wholeBookPageCounts)
        if (book.file == QLatin1String(count.file))
            book.pageCount = count.pages;
    PdfEngine engine;
    // A book that does not open is still returned, with its error and no pages, so it stays in the
    // list and is not taken for a missing file.
    if (!engine.open(path)) {
        book.openError = engine.errorString();
        return book;
    }
    if (!book.password.isEmpty() && !engine.unlock(book.password)) {
        book.openError = QStringLiteral("the password does not open it");
        return book;
    }
    PdfWordCensus census;
    census.setProducer(PdfWordCensus::producerOf(engine.producer()));
    const qsizetype pages = engine.enumeratePages().size();
    // The index counts from 0 over all pages, but a page whose text does not load adds no entry:
    // positions in book.pages can fall behind page numbers.
    for (int index = 0; index < pages; ++index)
        if (std::optional<PdfPageText> text = engine.loadPageText(index)) {
            // A blank page adds nothing to the census but is still kept in the book.
            if (!text->text.trimmed().isEmpty())
                census.addPage(text->pageNumber, text->text);
            // The text is moved away here, so the census has to read it first.
            book.pages.append({std::move(*text), {}});
        }
    const PdfReflowExtractor extractor;
    // A second loop on purpose: the first page is reflowed with the words of the last already
    // counted.
    for (PdfWholeBooks::Page &page : book.pages)
        page.blocks = extractor.extractFromPageText(page.text, &census);
    return book;
}

} // namespace

// Has to be complete before _loaded is defined below, since destroying the unique_ptr needs the
// full type.
struct PdfWholeBooks::Loaded
{
    QList<Book> books;
    QStringList missing;
};

std::unique_ptr<const PdfWholeBooks::Loaded> PdfWholeBooks::_loaded;

void PdfWholeBooks::SetUpTestSuite()
{
    if (!fixturesPresent())
        return;
    QElapsedTimer timer;
    timer.start();
    auto loaded = std::make_unique<Loaded>();
    int pages = 0;
    for (const QString &path : wholeBookPaths()) {
        loaded->books.append(readBook(path));
        pages += int(loaded->books.constLast().pages.size());
    }
    for (const PageCount &count : wholeBookPageCounts)
        if (std::none_of(loaded->books.cbegin(), loaded->books.cend(),
                         [&](const Book &book) { return book.file == QLatin1String(count.file); }))
            loaded->missing.append(QLatin1String(count.file));
    std::cout << "[ whole books ] " << loaded->books.size() << " books, " << pages << " pages read and reflowed in "
              << timer.elapsed() << " ms" << std::endl;
    // Handed over only when filled; from here on the books are const, so no test can change what
    // the next one reads.
    _loaded = std::move(loaded);
}

void PdfWholeBooks::TearDownTestSuite()
{
    _loaded.reset();
}

void PdfWholeBooks::SetUp()
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
}

const QList<PdfWholeBooks::Book> &PdfWholeBooks::books()
{
    return _loaded->books;
}

const QStringList &PdfWholeBooks::missingBooks()
{
    return _loaded->missing;
}

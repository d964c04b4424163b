/*
 * Builds small EPUB books in memory and runs them through the book service's import, so import
 * tests need few stored sample files. A test usually fills in a spec, turns it into archive bytes,
 * writes those under the fixture's incoming folder and awaits the import of that path. Afterwards
 * it checks the outcome, the recorded progress steps, the database rows and the folders on disk.
 * Work may still sit in the global thread pool at that point, so it can be drained before the
 * folders go.
 */
#pragma once

#include "book_library/book_library_test_support.h"
#include "core/utils/hash_utils.h"
#include "support/task_outcome.h"
#include "support/temp_documents.h"
#include "support/zip_builder.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QThreadPool>

#include <gtest/gtest.h>

// A small EPUB 2 book: the metadata given (none left out), one chapter and,
// when asked, a PNG cover declared by the cover meta.
struct EpubSpec
{
    // An unset optional leaves its element out of the OPF, while an empty string still writes an
    // empty element; tests can tell the two cases apart.
    std::optional<QString> title = QStringLiteral("A Small Book");
    std::optional<QString> creator = QStringLiteral("Ann Author");
    std::optional<QString> language = QStringLiteral("en");
    std::optional<QString> date;
    std::optional<QString> publisher;
    std::optional<QString> description;
    bool withCover = true;
    QString chapterText = QStringLiteral("It was a bright cold day in April, and the clocks were striking.");
};

// A one-colour PNG, encoded through a QBuffer that writes straight into the returned array.
inline QByteArray pngOf(int width, int height, QColor color)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

inline QByteArray makeEpub(const EpubSpec &spec = {})
{
    QString metadata;
    // Both values go into one arg call, so a "%1" inside a value is not expanded again. Values are
    // inserted as XML text: pass "&amp;" for an ampersand, or the OPF is no longer well-formed.
    auto field = [&metadata](const char *tag, const std::optional<QString> &value) {
        if (value)
            metadata += QStringLiteral("<dc:%1>%2</dc:%1>\n").arg(QString::fromLatin1(tag), *value);
    };
    field("title", spec.title);
    field("creator", spec.creator);
    field("language", spec.language);
    field("date", spec.date);
    field("publisher", spec.publisher);
    field("description", spec.description);
    if (spec.withCover)
        metadata += QStringLiteral("<meta name=\"cover\" content=\"cover-image\"/>\n");
    // The id "cover-image" must match the content of the cover meta above, as that is how EPUB 2
    // links the two. Hrefs are relative to the OPF's own folder, OEBPS.
    const QString manifest = QStringLiteral("<item id=\"ch1\" href=\"ch1.xhtml\" media-type=\"application/xhtml+xml\"/>\n")
        + (spec.withCover ? QStringLiteral("<item id=\"cover-image\" href=\"images/front.png\" media-type=\"image/png\"/>\n")
                          : QString());
    const QString opf = QStringLiteral(
                            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                            "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\" unique-identifier=\"id\">\n"
                            "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n%1</metadata>\n"
                            "<manifest>\n%2</manifest>\n<spine><itemref idref=\"ch1\"/></spine>\n</package>\n")
                            .arg(metadata, manifest);
    ZipBuilder zip;
    // The EPUB container format wants the mimetype entry first and uncompressed, so keep this add
    // ahead of the others.
    zip.add(QStringLiteral("mimetype"), "application/epub+zip", true);
    zip.add(QStringLiteral("META-INF/container.xml"),
            "<?xml version=\"1.0\"?><container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">"
            "<rootfiles><rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>"
            "</rootfiles></container>");
    zip.add(QStringLiteral("OEBPS/content.opf"), opf.toUtf8());
    zip.add(QStringLiteral("OEBPS/ch1.xhtml"),
            (QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p>") + spec.chapterText
             + QStringLiteral("</p></body></html>"))
                .toUtf8());
    if (spec.withCover)
        zip.add(QStringLiteral("OEBPS/images/front.png"), pngOf(60, 90, Qt::darkBlue));
    return zip.build();
}

// An unreadable file and an empty one both give an empty array.
inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A window's book service with the import helpers of the tests.
struct ImportFixture : LibraryFixture
{
    // Steps pile up over all imports of one fixture; clear the list between imports to compare
    // them separately.
    QStringList progress;
    BookService::ImportProgress recorder()
    {
        return [this](const QString &step) { progress << step; };
    }

    // Writes bytes under <temp>/incoming/<name> and answers the path.
    QString incoming(const QString &name, const QByteArray &bytes)
    {
        const QString path = QDir(fresh.home.root()).filePath(QStringLiteral("incoming/") + name);
        writeFile(path, bytes);
        return path;
    }
    QString incomingFixture(const QString &relative, const QString &name = {})
    {
        const QString source = fixturePath(relative);
        const QString target = name.isEmpty() ? QFileInfo(source).fileName() : name;
        return incoming(target, readFile(source));
    }

    // Without progress the service gets an empty callback, and the list stays as it was.
    TaskOutcome<Book> import(const QString &path, bool withProgress = false)
    {
        return awaitOutcome(books->importBook(path, withProgress ? recorder() : BookService::ImportProgress()));
    }

    std::vector<Book> rows() { return db.select(db.books(), Where(), QStringLiteral("id")); }
    QStringList bookFolders() const
    {
        return QDir(booksFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    }
};

// Lets workers finish before a test's folders go away.
inline void drainWorkers()
{
    // Wait first, then process events: workers that finish may leave events queued for this
    // thread.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
}

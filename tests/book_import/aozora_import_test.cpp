/*
 * Checks how Aozora ZIP archives are unpacked into a folder and how the book service imports them.
 * aozoraZip mixes ordinary files with climbing and absolute names, a symbolic link and a FIFO. The
 * extractor tests unpack archives below a temporary folder and look at what is on disk; the import
 * tests hand the bytes to the service and await a Book or an error text. Names are cleaned so that
 * files stay inside the folder, special entries are left out, and the first regular HTML entry
 * becomes the work's file.
 */
#include "book_import/import_test_support.h"

#include "catalogues/aozora/aozora_zip_extractor.h"
#include "epub/zip_writer.h"

#include <QSignalSpy>

#include <sys/stat.h>

namespace {

// The ZIP host number for Unix, under which the upper 16 bits of an entry's external attributes
// hold the file mode.
constexpr quint8 kUnix = 3;

// Without HTML only the text file, the link and the FIFO remain. The link's name ends in .html, so
// that variant also shows that a link does not count as an HTML file.
QByteArray aozoraZip(bool withHtml = true)
{
    ZipWriter zip;
    if (withHtml) {
        zip.addFile(QStringLiteral("rashomon/127_15260.html"), QByteArray(2000, 'a'));
        zip.addFile(QStringLiteral("rashomon/note.htm"), "small");
    }
    zip.addFile(QStringLiteral("rashomon/readme.txt"), "text");
    if (withHtml) {
        // Cleaned into the folder, so they are HTML files of the work too.
        zip.addFile(QStringLiteral("../evil.html"), "escaped");
        zip.addFile(QStringLiteral("/abs.html"), "absolute");
        zip.addFile(QStringLiteral("rashomon/../../sneaky.html"), "escaped too");
    }
    // The content of a symbolic link entry is the path it points to; the shift by 16 puts the mode
    // into the upper half of the attributes.
    zip.addFileWithAttributes(QStringLiteral("rashomon/link.html"), "/etc/passwd", ZipWriter::Compression::store,
                              kUnix, quint32(S_IFLNK | 0777) << 16, 0);
    zip.addFileWithAttributes(QStringLiteral("rashomon/fifo"), "", ZipWriter::Compression::store, kUnix,
                              quint32(S_IFIFO | 0644) << 16, 0);
    return zip.finish();
}

struct AozoraImportTest : ImportFixture, ::testing::Test
{
    // This body runs before the members of ImportFixture are destroyed, so workers finish while
    // the objects they use still exist.
    ~AozoraImportTest() override { drainWorkers(); }
};

TEST(AozoraZipExtractorTest, UnsafeEntriesNeverLeaveTheFolder)
{
    TempDocuments home;
    // Two levels deep on purpose: a name that climbed out by one step would land in out/, still
    // inside the temporary folder, where the checks below look for it.
    const QString folder = QDir(home.root()).filePath(QStringLiteral("out/work"));
    const ExtractedAozoraBook result = AozoraZipExtractor::extractBytes(aozoraZip(), folder);
    // The first HTML entry in archive order is the work's.
    EXPECT_EQ(result.htmlPath, QDir(folder).filePath(QStringLiteral("rashomon/127_15260.html")));
    // The size of the first HTML entry; the later note.htm holds only 5 bytes.
    EXPECT_EQ(result.htmlSize, 2000);
    EXPECT_TRUE(QFileInfo(QDir(folder).filePath(QStringLiteral("rashomon/readme.txt"))).isFile());
    EXPECT_FALSE(QFileInfo::exists(QDir(folder).filePath(QStringLiteral("rashomon/link.html"))));
    EXPECT_FALSE(QFileInfo::exists(QDir(folder).filePath(QStringLiteral("rashomon/fifo"))));
    EXPECT_FALSE(QFileInfo::exists(QDir(home.root()).filePath(QStringLiteral("out/evil.html"))));
    EXPECT_FALSE(QFileInfo::exists(QDir(home.root()).filePath(QStringLiteral("out/sneaky.html"))));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/abs.html")));
    // Climbing and absolute names are cleaned into the folder.
    EXPECT_EQ(readFile(QDir(folder).filePath(QStringLiteral("evil.html"))), QByteArray("escaped"));
    EXPECT_EQ(readFile(QDir(folder).filePath(QStringLiteral("abs.html"))), QByteArray("absolute"));
    EXPECT_EQ(readFile(QDir(folder).filePath(QStringLiteral("sneaky.html"))), QByteArray("escaped too"));

    struct Case
    {
        const char *name;
        const char *safe;
    };
    // Unlike normalizePath, a ".." with nothing left to cancel is dropped, so a/../../x gives x.
    // Backslashes separate parts as slashes do, and C: stays as a plain folder name. Names made
    // only of dots and separators leave no parts at all.
    const Case cases[] = {{"a/b.html", "a/b.html"}, {"./a//b.html", "a/b.html"}, {"a\\b.html", "a/b.html"},
                          {"../x", "x"},            {"/abs", "abs"},          {"//host/x", "host/x"},
                          {"a/x/../b", "a/b"},      {"a/../../x", "x"},       {"../../etc/x.html", "etc/x.html"},
                          {"..\\..\\x", "x"},     {"C:\\x", "C:/x"},       {"..", ""},
                          {"./.", ""},              {"", ""}};
    for (const Case &c : cases)
        EXPECT_EQ(AozoraZipExtractor::safePathParts(QString::fromUtf8(c.name)).join(QLatin1Char('/')),
                  QString::fromUtf8(c.safe))
            << c.name;
}

TEST(AozoraZipExtractorTest, EntryNamesFromTheArchive)
{
    TempDocuments home;
    // The three blocks below unpack into this same folder, but with different file names, so files
    // from an earlier block do not disturb the checks.
    const QString folder = QDir(home.root()).filePath(QStringLiteral("out/work"));
    {
        ZipWriter zip;
        zip.addFile(QStringLiteral("../../etc/x.html"), "climbing");
        zip.addFile(QStringLiteral("work/main.html"), QByteArray(5000, 'b'));
        const ExtractedAozoraBook book = AozoraZipExtractor::extractBytes(zip.finish(), folder);
        // The first HTML entry wins even though main.html is far larger; 8 is the length of
        // "climbing".
        EXPECT_EQ(book, (ExtractedAozoraBook{QDir(folder).filePath(QStringLiteral("etc/x.html")), 8}));
        EXPECT_TRUE(QFileInfo(QDir(folder).filePath(QStringLiteral("work/main.html"))).isFile());
    }
    {
        ZipWriter zip;
        zip.addFile(QStringLiteral("a.html"), "a");
        zip.addFile(QStringLiteral(".."), "nothing");
        // The name ".." cleans to nothing, so there is no file to write. That fails the whole
        // archive, although a.html before it is a valid entry.
        const AozoraZipExtractor::Outcome outcome = AozoraZipExtractor::tryExtractBytes(zip.finish(), folder);
        EXPECT_FALSE(outcome.result);
        EXPECT_EQ(outcome.error, QStringLiteral("Invalid Aozora ZIP entry: .."));
    }
    {
        // A link named like the work's file is refused, the real file taken.
        ZipWriter zip;
        zip.addFileWithAttributes(QStringLiteral("w/link.html"), "/etc/passwd", ZipWriter::Compression::store, kUnix,
                                  quint32(S_IFLNK | 0777) << 16, 0);
        zip.addFile(QStringLiteral("w/real.html"), "real");
        const ExtractedAozoraBook book = AozoraZipExtractor::extractBytes(zip.finish(), folder);
        EXPECT_EQ(book.htmlPath, QDir(folder).filePath(QStringLiteral("w/real.html")));
        EXPECT_FALSE(QFileInfo::exists(QDir(folder).filePath(QStringLiteral("w/link.html"))));
    }
}

TEST_F(AozoraImportTest, AWorkBecomesAReadyAozoraBook)
{
    // Connected before the import starts, so that the count at the end covers all of it.
    QSignalSpy changed(books.get(), &BookService::changed);
    const TaskOutcome<Book> outcome = awaitOutcome(books->importAozoraBookFromZipBytes(
        QStringLiteral("芥川 竜之介"), QStringLiteral("羅生門"), QStringLiteral("127"), aozoraZip()));
    // Shows the error text on failure and guards the dereference below.
    ASSERT_TRUE(outcome.value) << outcome.error.value_or(QString()).toStdString();
    const Book &book = *outcome.value;
    EXPECT_EQ(book.title, QStringLiteral("羅生門"));
    EXPECT_EQ(book.author, QStringLiteral("芥川 竜之介"));
    EXPECT_EQ(book.language, QStringLiteral("ja"));
    EXPECT_EQ(book.format, QStringLiteral("aozora"));
    // Made of the prefix "aozora:" and the work id passed in.
    EXPECT_EQ(book.cloudId, QStringLiteral("aozora:127"));
    EXPECT_EQ(book.collection, QStringLiteral("Aozora Bunko"));
    EXPECT_FALSE(book.sourceMd5);
    // An unset status is what marks the book as ready.
    EXPECT_FALSE(book.importStatus);
    EXPECT_FALSE(book.coverPath);
    // The path inside the archive is kept below the book's own folder.
    EXPECT_EQ(book.filePath, QDir(folderOf(book.uuid)).filePath(QStringLiteral("rashomon/127_15260.html")));
    // This is where ../evil.html would end up if its ".." were followed from the book's folder.
    EXPECT_FALSE(QFileInfo::exists(QDir(booksFolder()).filePath(QStringLiteral("evil.html"))));
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(AozoraImportTest, AZipWithoutHtmlMakesNoRow)
{
    // The author may be absent. The import has to fail for lack of an HTML file, with no row left
    // behind.
    const TaskOutcome<Book> outcome = awaitOutcome(books->importAozoraBookFromZipBytes(
        std::nullopt, QStringLiteral("Nothing"), QStringLiteral("1"), aozoraZip(false)));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(*outcome.error, QStringLiteral("No HTML file found in Aozora ZIP."));
    EXPECT_TRUE(rows().empty());

    // For bytes that are no archive only the presence of an error is checked, not its wording.
    const TaskOutcome<Book> garbage = awaitOutcome(books->importAozoraBookFromZipBytes(
        std::nullopt, QStringLiteral("Nothing"), QStringLiteral("2"), QByteArray("no zip")));
    EXPECT_TRUE(garbage.error);
    EXPECT_TRUE(rows().empty());
}

} // namespace

/*
 * Takes books through the whole conversion, from MOBI bytes to a finished EPUB, and checks the
 * result from outside. Inputs are built with a MobiWriter, often starting from sampleBook with a
 * field or two changed, or read from fixture files. The archive is then unzipped to look at its
 * documents, or given to the engine's EPUB loader, which must see the same book. Refusals arrive
 * as MobiConversionException and are compared through conversionError.
 */
#include "conversion_support.h"
#include "mobi_writer.h"

#include "mobi/mobi_conversion_exception.h"
#include "mobi/mobi_to_epub_converter.h"
#include "epub/archive_resource_manager.h"
#include "epub/epub_v2_resolver.h"
#include "support/fixture_books.h"
#include "support/temp_documents.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

QByteArray fixture(const QString &name)
{
    QFile file(fixturePath(QStringLiteral("books/mobi/") + name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An empty result means that the conversion succeeded. Other exception types are not caught here
// and fail the test.
QString conversionError(const QByteArray &bytes)
{
    try {
        MobiToEpubConverter::convert(bytes, QStringLiteral("Fallback"));
    } catch (const MobiConversionException &e) {
        return e.message;
    }
    return QString();
}

// Every file of the archive, read back through the engine's archive reader.
QMap<QString, QByteArray> unzip(const QByteArray &epub)
{
    ArchiveResourceManager archive;
    archive.loadArchive(epub);
    QMap<QString, QByteArray> out;
    for (const QString &path : archive.getKeys())
        out.insert(path, *archive.getFileAsBytes(path));
    return out;
}

// Depth-first, in the line format of navPoints, so an expected list shows the nesting by its
// indentation.
QStringList tocLines(const QList<TocItem> &items, int depth = 0)
{
    QStringList out;
    for (const TocItem &item : items) {
        out.append(QString(depth * 2, QLatin1Char(' ')) + item.title + QStringLiteral(" -> ") + item.path);
        out += tocLines(item.children, depth + 1);
    }
    return out;
}

// A small book with a contents page, two chapters, images and metadata.
MobiWriter sampleBook()
{
    MobiWriter writer;
    writer.fullName = "  Ashfield  ";
    // Record 201 is a four-byte big-endian number counted from 0: its value 1 means the second
    // image, img_2 in the manifest. The explicit length is needed because the value starts with
    // zero bytes, at which a plain string would end.
    writer.exth = {{100, "A. Writer"}, {103, "A story."}, {524, "en-GB"}, {201, QByteArray("\0\0\0\1", 4)}};
    // The literal is split after \xA0 because a hex escape takes in every hex digit that follows,
    // and the "a" of "au" is one.
    writer.text = resolveFilepos(
        "<html><head><guide><reference type=\"toc\" title=\"Contents\" filepos=@toc@@@@@@ /></guide></head><body>"
        "[toc]<h2>Contents</h2><blockquote><a filepos=@one@@@@@@>One</a>"
        "<blockquote><a filepos=@oneA@@@@@>One A</a></blockquote></blockquote>"
        "<a filepos=@two@@@@@@>Two</a><mbp:pagebreak/>"
        "[one]<h1>One</h1><p>[oneA]Caf\xC3\xA9\xC2\xA0" "au lait <img recindex=\"00002\"></p><mbp:pagebreak/>"
        "[two]<h1>Two</h1><p>End.</p></body></html>");
    writer.textRecordSize = 64; // several records
    // The first two records become images 1 and 2; the FLIS and EOF records must not count as
    // images, so the summary says 2.
    writer.extraRecords = {fakeImage("jpg", 400), fakeImage("png", 300), fakeImage("FLIS"), fakeImage("EOF\r", 4)};
    return writer;
}

TEST(MobiConversionTest, ConvertsABookThatTheEngineOpens)
{
    // The title is the header name with its blanks trimmed, so "Fallback" is not used. The
    // contents page is a chapter too, which makes three.
    const MobiConversionResult result = MobiToEpubConverter::convertWithResult(sampleBook().build(), "Fallback");
    EXPECT_EQ(result.title, QStringLiteral("Ashfield"));
    EXPECT_EQ(result.author, QStringLiteral("A. Writer"));
    EXPECT_EQ(result.summary.language, QStringLiteral("en-GB"));
    EXPECT_EQ(result.summary.chapters, 3);
    EXPECT_EQ(result.summary.images, 2);
    EXPECT_EQ(result.summary.tocEntries, 3);

    const auto files = unzip(result.epub);
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        if (it.key().endsWith(".xhtml") || it.key().endsWith(".opf") || it.key().endsWith(".ncx")
            || it.key().endsWith(".xml")) {
            EXPECT_EQ(xmlError(*it), QString()) << it.key().toStdString();
        }
    }
    const QString chapter2 = QString::fromUtf8(files["OEBPS/text/chapter_2.xhtml"]);
    EXPECT_TRUE(chapter2.contains(QStringLiteral("<p>[oneA]Caf\u00E9\u00A0au lait <img src=\"../images/img00002.png\"/></p>")))
        << chapter2.toStdString();
    const QString opf = QString::fromUtf8(files["OEBPS/content.opf"]);
    EXPECT_TRUE(opf.contains("<meta name=\"cover\" content=\"img_2\"/>")); // EXTH 201 = 1
    EXPECT_TRUE(opf.contains("<dc:description>A story.</dc:description>"));
    EXPECT_EQ(files["OEBPS/images/img00001.jpg"], fakeImage("jpg", 400));

    const _EpubLoadResult loaded = EpubV2Resolver::_runLoadWorker(result.epub);
    EXPECT_EQ(loaded.title, QStringLiteral("Ashfield"));
    EXPECT_EQ(loaded.spine, (QStringList{"OEBPS/text/chapter_1.xhtml", "OEBPS/text/chapter_2.xhtml",
                                         "OEBPS/text/chapter_3.xhtml"}));
    // The NCX holds targets such as text/chapter_2.xhtml, relative to itself; the engine reports
    // them from the archive root, with OEBPS/ in front.
    EXPECT_EQ(tocLines(loaded.toc),
              (QStringList{"One -> OEBPS/text/chapter_2.xhtml", "  One A -> OEBPS/text/chapter_2.xhtml",
                           "Two -> OEBPS/text/chapter_3.xhtml"}));
}

TEST(MobiConversionTest, ArchiveStartsWithAStoredMimetype)
{
    // The conversion runs twice in this test, so a clock time or random id in the output could
    // make the last check fail.
    const QByteArray epub = MobiToEpubConverter::convert(sampleBook().build(), "Fallback");
    // Local header of the first entry: signature, method 0, name "mimetype",
    // then the bytes themselves.
    ASSERT_GT(epub.size(), 58);
    // The fixed part of a local header is 30 bytes, with the method at offset 8. The 8-byte name
    // ends at 38 and the 20 bytes of content at 58; content right after the name also shows that
    // there is no extra field.
    EXPECT_EQ(epub.left(4), QByteArray("PK\x03\x04", 4));
    EXPECT_EQ(epub.mid(8, 2), QByteArray("\0\0", 2));
    EXPECT_EQ(epub.mid(30, 8), QByteArray("mimetype"));
    EXPECT_EQ(epub.mid(38, 20), QByteArray("application/epub+zip"));
    // One file always converts to the same bytes.
    EXPECT_EQ(MobiToEpubConverter::convert(sampleBook().build(), "Fallback"), epub);
}

TEST(MobiConversionTest, TitleFallsBackWhenTheHeaderHasNoName)
{
    MobiWriter writer = sampleBook();
    // Blanks alone count as no name, just like the empty name tried next.
    writer.fullName = " \t ";
    EXPECT_EQ(MobiToEpubConverter::convertWithResult(writer.build(), "From file").title, QStringLiteral("From file"));
    writer.fullName.clear();
    EXPECT_EQ(MobiToEpubConverter::convertWithResult(writer.build(), "From file").title, QStringLiteral("From file"));
}

TEST(MobiConversionTest, DocumentsStayWellFormedWithCharactersXmlForbids)
{
    MobiWriter writer;
    writer.fullName = QByteArray("Bad\x01Title\x0B<&>\"", 14);
    // Lengths are given because the description holds a zero byte: 4 + 1 + 7 = 12. The author ends
    // in the three bytes of U+FFFE, which XML 1.0 forbids although they are well-formed UTF-8.
    writer.exth = {{100, QByteArray("Au\x1Fthor\xEF\xBF\xBE", 10)}, {103, QByteArray("Desc\x00ription", 12)},
                   {524, QByteArray("\x02", 1)}};
    // Much of this passes in HTML but breaks XML if copied as it is: undeclared prefixes (mbp, o,
    // xlink), a quote inside an attribute name, a raw less-than sign in a value, a double hyphen
    // in a comment and elements never closed.
    writer.text = "<html><head><style>p > a { color: red }</style></head><body>"
                  "<h1>Head\x0C" "ing</h1><p>non\xC2\xA0" "breaking &nbsp; &amp; &lt;tag&gt; \x07 bell</p>"
                  "<mbp:nu>wrapped</mbp:nu><p o:p=\"x\" a\"b=\"1\" title='a<b'>odd attributes</p>"
                  "<svg viewBox=\"0 0 1 1\"><image xlink:href=\"x.png\"/></svg><!-- a -- comment -->"
                  "<p>unclosed<b>bold<i>both</p></body></html>";
    const MobiConversionResult result = MobiToEpubConverter::convertWithResult(writer.build(), "Fallback");
    const auto files = unzip(result.epub);
    ASSERT_TRUE(files.contains("OEBPS/text/chapter_1.xhtml"));
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        if (!it.key().contains("images/") && it.key() != "mimetype") {
            EXPECT_EQ(xmlError(*it), QString()) << it.key().toStdString() << "\n" << it->toStdString();
        }
    }
    // In metadata a forbidden character is dropped without a trace, so "Bad" and "Title" join up.
    EXPECT_TRUE(QString::fromUtf8(files["OEBPS/content.opf"]).contains("<dc:title>BadTitle&lt;&amp;&gt;&quot;</dc:title>"));
    EXPECT_TRUE(QString::fromUtf8(files["OEBPS/content.opf"]).contains("<dc:creator>Author</dc:creator>"));
    const QString chapter = QString::fromUtf8(files["OEBPS/text/chapter_1.xhtml"]);
    // Body text shows U+FFFD in place of the control character 07 instead of dropping it. The nbsp
    // entity must become the character itself, since XML without a DTD knows only five named
    // entities.
    EXPECT_TRUE(chapter.contains(QStringLiteral("non\u00A0breaking \u00A0 &amp; &lt;tag&gt; \uFFFD bell")))
        << chapter.toStdString();
    const _EpubLoadResult loaded = EpubV2Resolver::_runLoadWorker(result.epub);
    EXPECT_EQ(loaded.spine, QStringList{"OEBPS/text/chapter_1.xhtml"});
}

TEST(MobiConversionTest, PassesReaderFailuresThrough)
{
    MobiWriter writer = sampleBook();
    writer.encryption = 1;
    EXPECT_EQ(conversionError(writer.build()), QStringLiteral("This book is DRM-protected and cannot be converted."));
    writer = sampleBook();
    // Not empty, but both sections around the break are blank, so no chapter is left.
    writer.text = " <mbp:pagebreak/> ";
    EXPECT_EQ(conversionError(writer.build()), QStringLiteral("The MOBI file contains no readable text."));
    EXPECT_EQ(conversionError(QByteArray(200, 'x')),
              QStringLiteral("Not a MOBI file (PDB type \"xxxxxxxx\", expected \"BOOKMOBI\")."));
}

TEST(MobiConversionTest, ConvertsTheFixtureBooks)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    struct Case
    {
        const char *file;
        QString title;
        QString author;
        int images;
        std::optional<int> cover;
        QString language;
    };
    // The cover is an image number counted from 1, as in the manifest ids. Each case must set it,
    // because the check below dereferences the optional.
    const Case cases[] = {
        {"jsebook-testbook-lady-susan.mobi", "Lady Susan", "Austen, Jane", 2, 1, "en"},
        {"libmobi-sample-cp1252.mobi", "Libmobi test sample", "Bartek Fabiszewski", 3, 2, "en"},
    };
    for (const Case &c : cases) {
        const QByteArray bytes = fixture(c.file);
        // fixture() gives empty bytes for a file it cannot open; the fatal check stops the test
        // before they reach the converter.
        ASSERT_FALSE(bytes.isEmpty()) << c.file;
        const MobiConversionResult result = MobiToEpubConverter::convertWithResult(bytes, "Fallback");
        EXPECT_EQ(result.title, c.title) << c.file;
        EXPECT_EQ(result.author, c.author) << c.file;
        EXPECT_EQ(result.summary.images, c.images) << c.file;
        EXPECT_EQ(result.summary.language, c.language) << c.file;
        EXPECT_GE(result.summary.chapters, 1) << c.file;

        const auto files = unzip(result.epub);
        int imageFiles = 0;
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            if (it.key().startsWith("OEBPS/images/")) {
                ++imageFiles;
            } else if (it.key() != "mimetype") {
                EXPECT_EQ(xmlError(*it), QString()) << c.file << " " << it.key().toStdString();
            }
        }
        EXPECT_EQ(imageFiles, c.images) << c.file;
        EXPECT_TRUE(QString::fromUtf8(files["OEBPS/content.opf"])
                        .contains(QStringLiteral("<meta name=\"cover\" content=\"img_%1\"/>").arg(*c.cover)))
            << c.file;
        const _EpubLoadResult loaded = EpubV2Resolver::_runLoadWorker(result.epub);
        // Each chapter in the summary must have its place in the spine the engine reads.
        EXPECT_EQ(loaded.spine.size(), result.summary.chapters) << c.file;
        EXPECT_GT(loaded.totalBookWordCount, 1000) << c.file;
    }

    // The CP1252 sample's typographic quotes and accents come through.
    const auto cp1252 = unzip(MobiToEpubConverter::convert(fixture("libmobi-sample-cp1252.mobi"), "Fallback"));
    QString text;
    for (auto it = cp1252.cbegin(); it != cp1252.cend(); ++it) {
        if (it.key().endsWith(".xhtml"))
            text += QString::fromUtf8(*it);
    }
    // CP1252 quotes and accents taken for UTF-8 would be invalid sequences and turn into U+FFFD,
    // so a single one in the joined chapters points to a wrong decoding.
    EXPECT_FALSE(text.contains(QChar(QChar::ReplacementCharacter)));
}

// Encryption and unsupported compression are told apart by their messages; the second also says
// how the book can still be converted.
TEST(MobiConversionTest, RefusesTheProtectedAndHuffmanFixtures)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    EXPECT_EQ(conversionError(fixture("libmobi-sample-drm_pidLTKULBB^5V-v2.mobi")),
              QStringLiteral("This book is DRM-protected and cannot be converted."));
    EXPECT_EQ(conversionError(fixture("libmobi-sample-unicode-huffdic.mobi")),
              QStringLiteral("This book uses HUFF/CDIC compression, which is not supported yet. Please convert it "
                             "to EPUB with a tool like Calibre."));
}

} // namespace

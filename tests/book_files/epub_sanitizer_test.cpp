/*
 * Checks path normalising and the EPUB sanitizer, first on small archives built in memory and then
 * on fixture books. Tests pass archive bytes to sanitizeEpubBytes and read the returned bytes back
 * through ZipArchiveReader, mostly by way of contentsOf and namesOf. Two kinds of change are
 * expected: text repairs in the package document and the NCX, and aliases, which are copies of
 * entries appended under the path as a chapter writes it. Input that is no archive or is over the
 * limits has to come back byte for byte.
 */
#include "book_files_test_support.h"

#include "features/books/epub_sanitizer.h"
#include "epub/zip_archive_reader.h"
#include "support/zip_builder.h"
#include "support/fixture_books.h"

#include <gtest/gtest.h>

#include <zip.h>

namespace {

using Files = std::vector<std::pair<QString, QByteArray>>;

// The mimetype entry goes in first, so the archive holds one entry more than files; the counts in
// the tests below rely on that.
QByteArray epubOf(const Files &files)
{
    ZipBuilder builder;
    builder.add("mimetype", "application/epub+zip", true);
    for (const auto &[name, bytes] : files)
        builder.add(name, bytes);
    return builder.build();
}

// Directories are left out, and a name that occurs twice would collapse into one key, so comparing
// this size with the entry count also shows up duplicates.
QHash<QString, QByteArray> contentsOf(const QByteArray &zip)
{
    ZipArchiveReader reader(zip);
    QHash<QString, QByteArray> out;
    for (const ZipEntryInfo &entry : reader.entries()) {
        if (!entry.isDirectory)
            out.insert(entry.name, reader.read(entry.index));
    }
    return out;
}

// Unlike contentsOf, this keeps archive order and includes directories, which the order checks
// need.
QStringList namesOf(const QByteArray &zip)
{
    ZipArchiveReader reader(zip);
    QStringList out;
    for (const ZipEntryInfo &entry : reader.entries())
        out << entry.name;
    return out;
}

} // namespace

TEST(NormalizePath, ResolvesTheWaysAPathCanBeWritten)
{
    // A ".." cancels the part before it, and one with nothing left to cancel stays: in a/../../x
    // the first removes a and the second remains, giving ../x. After a leading slash there is
    // nowhere to climb, so /../x gives x. An empty result is written as a dot, and letter case is
    // kept.
    const std::pair<const char *, const char *> cases[] = {
        {"OEBPS/Text/../Images/a.jpg", "OEBPS/Images/a.jpg"},
        {"OEBPS\\Images\\b.png", "OEBPS/Images/b.png"},
        {"//OEBPS//./x.css", "OEBPS/x.css"},
        {"./a/b/", "a/b"},
        {"../up/x", "../up/x"},
        {"a/../../x", "../x"},
        {"/../x", "x"},
        {"", "."},
        {".", "."},
        {"Text/Chapter.XHTML", "Text/Chapter.XHTML"},
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(normalizePath(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

TEST(EpubSanitizer, RepairsPercentSignsAndAddsAliasesOnlyWhereTheyHelp)
{
    const QByteArray image = "JPEGDATA";
    // One archive and what sanitising must make of it. expected need not list every entry, as
    // files that are not in rewritten are compared with their input anyway.
    struct Case
    {
        const char *name;
        Files files;
        // entry -> expected content (after sanitising)
        std::vector<std::pair<QString, QByteArray>> expected;
        // In each pair the first path is the name that gets added and the second is the existing
        // entry it copies.
        QList<EpubAlias> aliases;
        QStringList rewritten;
    };
    // A percent sign followed by two hex digits is kept, so %4a stays while %zz becomes %25zz. An
    // alias needs an existing target that matches in letter case, yet the check for a path already
    // present ignores case: oebps/text/../images/A.jpg blocks an alias for
    // OEBPS/Text/../Images/a.jpg. A broken UTF-8 byte turns into the replacement character EF BF
    // BD, which alone counts as a rewrite.
    const Case cases[] = {
        {"lone percent before a space; %20 stays",
         {{"OEBPS/content.opf", R"(<item href="100% done.xhtml"/><item href="a%20b.xhtml"/>)"}},
         {{"OEBPS/content.opf", R"(<item href="100%25 done.xhtml"/><item href="a%20b.xhtml"/>)"}},
         {},
         {"OEBPS/content.opf"}},
        {"percent in a description and the NCX",
         {{"content.opf", "<dc:description>50% off, %zz, %4a</dc:description>"}, {"toc.ncx", "<text>9%</text>"}},
         {{"content.opf", "<dc:description>50%25 off, %25zz, %4a</dc:description>"}, {"toc.ncx", "<text>9%25</text>"}},
         {},
         {"content.opf", "toc.ncx"}},
        {"percent in a chapter is left alone",
         {{"OEBPS/ch.xhtml", "<p>100% sure</p>"}},
         {{"OEBPS/ch.xhtml", "<p>100% sure</p>"}},
         {},
         {}},
        {"../Images from a chapter folder",
         {{"OEBPS/Text/ch1.xhtml", R"(<img src="../Images/a.jpg"/>)"}, {"OEBPS/Images/a.jpg", image}},
         {{"OEBPS/Text/../Images/a.jpg", image}},
         {{"OEBPS/Text/../Images/a.jpg", "OEBPS/Images/a.jpg"}},
         {}},
        {"backslash reference with its target",
         {{"OEBPS/ch.xhtml", R"(<img SRC = 'Images\b.png'/>)"}, {"OEBPS/Images/b.png", image}},
         {{"OEBPS/Images\\b.png", image}},
         {{"OEBPS/Images\\b.png", "OEBPS/Images/b.png"}},
         {}},
        {"backslash reference without a target", {{"OEBPS/ch.xhtml", R"(<img src="Images\b.png"/>)"}}, {}, {}, {}},
        {"letter case differences add nothing",
         {{"OEBPS/ch.xhtml", R"(<img src="images/A.JPG"/>)"}, {"OEBPS/Images/a.jpg", image}},
         {},
         {},
         {}},
        {"fragment, :// and mailto: are ignored; a fragment is cut",
         {{"OEBPS/Text/ch.xhtml",
           R"(<a href="http://x/../Images/a.jpg">w</a><a href="mailto:../Images/a.jpg">m</a><a href="#../Images/a.jpg">f</a>)"
           R"(<a href="..//Images/a.jpg#top">cut</a>)"},
          {"OEBPS/Images/a.jpg", image}},
         {{"OEBPS/Text/..//Images/a.jpg", image}},
         {{"OEBPS/Text/..//Images/a.jpg", "OEBPS/Images/a.jpg"}},
         {}},
        {"a written path already in the archive is not added again",
         {{"OEBPS/Text/ch.xhtml", R"(<img src="../Images/a.jpg"/><img src="../Images/a.jpg"/>)"},
          {"OEBPS/Images/a.jpg", image},
          {"oebps/text/../images/A.jpg", "own"}},
         {{"oebps/text/../images/A.jpg", "own"}},
         {},
         {}},
        {"invalid UTF-8 in the package document",
         {{"OEBPS/content.opf", "<dc:title>A\xC3(B</dc:title>"}},
         {{"OEBPS/content.opf", "<dc:title>A\xEF\xBF\xBD(B</dc:title>"}},
         {},
         {"OEBPS/content.opf"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray input = epubOf(c.files);
        const EpubSanitizeResult result = sanitizeEpubBytes(input);
        EXPECT_FALSE(result.overLimits);
        EXPECT_EQ(result.aliases, c.aliases);
        EXPECT_EQ(result.rewritten, c.rewritten);
        // Either kind of change sets the flag, and without one it must stay false.
        EXPECT_EQ(result.changed, !c.aliases.isEmpty() || !c.rewritten.isEmpty());
        const auto contents = contentsOf(result.bytes);
        // The reported count is that of the output, aliases included.
        EXPECT_EQ(result.entries, int(contents.size()));
        // The 1 is the mimetype entry from epubOf. The ../Images case, for example, gives 1 + 2
        // files + 1 alias = 4.
        EXPECT_EQ(contents.size(), qsizetype(1 + c.files.size() + c.aliases.size()));
        for (const auto &[name, bytes] : c.expected) {
            // Checked on its own because value() returns empty bytes for a missing name, which
            // would blur the message of the next check.
            ASSERT_TRUE(contents.contains(name)) << name.toStdString();
            EXPECT_EQ(contents.value(name), bytes) << name.toStdString();
        }
        // Whatever was not rewritten is as it came.
        for (const auto &[name, bytes] : c.files) {
            if (!c.rewritten.contains(name)) {
                EXPECT_EQ(contents.value(name), bytes) << name.toStdString();
            }
        }
    }
}

TEST(EpubSanitizer, KeepsOrderStoredMimetypeModesAndTimes)
{
    // content.opf needs a repair and z.xhtml an alias, so order and attributes are tested while
    // both kinds of change take place.
    const QByteArray input = ZipBuilder()
                                 .add("mimetype", "application/epub+zip", true)
                                 .addDirectory("META-INF/")
                                 .add("META-INF/container.xml", "<container/>")
                                 .add("OEBPS/content.opf", "<x>5%</x>")
                                 .add("OEBPS/z.xhtml", R"(<img src="img\a.png"/>)")
                                 .add("OEBPS/img/a.png", QByteArray(3000, 'p'), true)
                                 .build();
    const EpubSanitizeResult result = sanitizeEpubBytes(input);
    // The six input entries keep their places, the directory among them, and the alias comes last.
    EXPECT_EQ(namesOf(result.bytes), QStringList({"mimetype", "META-INF/", "META-INF/container.xml", "OEBPS/content.opf",
                                                 "OEBPS/z.xhtml", "OEBPS/img/a.png", "OEBPS/img\\a.png"}));
    ZipArchiveReader in(input);
    ZipArchiveReader out(result.bytes);
    // Comparing by index works because the output starts with the input's entries in the same
    // order; the loop ends before the alias.
    for (size_t i = 0; i < in.entries().size(); ++i) {
        const ZipEntryInfo &a = in.entries()[i];
        const ZipEntryInfo &b = out.entries()[i];
        EXPECT_EQ(b.compressionMethod, a.compressionMethod) << a.name.toStdString();
        EXPECT_EQ(b.mtime, a.mtime) << a.name.toStdString();
        EXPECT_EQ(b.externalAttributes, a.externalAttributes) << a.name.toStdString();
    }
    // The alias copies its target's compression, mode and time.
    EXPECT_EQ(out.entries().back().compressionMethod, ZIP_CM_STORE);
    // Index 5 is OEBPS/img/a.png, the last input entry and the alias's target.
    EXPECT_EQ(out.entries().back().externalAttributes, in.entries()[5].externalAttributes);
    // Readers sniff the stored mimetype at its fixed place.
    EXPECT_EQ(result.bytes.mid(30, 28), "mimetypeapplication/epub+zip");
}

TEST(EpubSanitizer, NonZipBytesComeBackUnchangedWithOneLogLine)
{
    const QByteArray junk = "this is not an EPUB, only some text that is long enough";
    // Has to exist before the call in order to catch the line it logs.
    LogCollector log;
    const EpubSanitizeResult result = sanitizeEpubBytes(junk);
    EXPECT_EQ(result.bytes, junk);
    EXPECT_FALSE(result.changed);
    EXPECT_FALSE(result.overLimits);
    // Stops on failure, since first() must not be called on an empty list.
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines().first().startsWith("Failed to decode/encode EPUB zip archive: "))
        << log.lines().first().toStdString();
}

TEST(EpubSanitizer, AnArchiveOverTheCapsIsReportedAndReturnedAsItCame)
{
    // Three entries with mimetype, two of them 5000 bytes long, which makes 10020 bytes of content
    // in total.
    const QByteArray input = epubOf({{"OEBPS/a.xhtml", QByteArray(5000, 'a')}, {"OEBPS/b.xhtml", QByteArray(5000, 'b')}});
    // Each set is too small in a single number: 2 is below the three entries, 4000 below one
    // file's 5000 bytes, and 8000 below the total of 10020. The other numbers leave ample room, so
    // each limit is tested alone.
    const ArchiveLimits caps[] = {{2, 1 << 20, 1 << 20}, {10, 4000, 1 << 20}, {10, 1 << 20, 8000}};
    for (const ArchiveLimits &limits : caps) {
        const EpubSanitizeResult result = sanitizeEpubBytes(input, limits);
        EXPECT_TRUE(result.overLimits);
        EXPECT_EQ(result.bytes, input);
        EXPECT_FALSE(result.changed);
    }
    // The same bytes pass under the default limits, so it was the caps above that caused the
    // refusals.
    EXPECT_FALSE(sanitizeEpubBytes(input).overLimits);
}

TEST(EpubSanitizer, MobyDickKeepsItsOrderWithMimetypeNotFirst)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    const QByteArray input = readFixtureBytes("books/epub/idpf-moby-dick.epub");
    // Guards first() below, which needs at least one entry.
    ASSERT_FALSE(input.isEmpty());
    const EpubSanitizeResult result = sanitizeEpubBytes(input);
    ASSERT_FALSE(result.overLimits);
    const QStringList before = namesOf(input);
    const QStringList after = namesOf(result.bytes);
    // States what makes this fixture useful: the sanitizer must not move mimetype to the front
    // when the book has it elsewhere.
    EXPECT_NE(before.first(), "mimetype");
    ASSERT_GE(after.size(), before.size());
    EXPECT_EQ(after.mid(0, before.size()), before);
    // Any entry beyond the original ones has to be a reported alias.
    EXPECT_EQ(after.size() - before.size(), result.aliases.size());
}

TEST(EpubSanitizer, EveryFixtureBookSanitisesIntoAReadableArchiveOrComesBack)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    for (const QString &fixture : fixtureEpubs()) {
        SCOPED_TRACE(fixture.toStdString());
        const QByteArray input = readFixtureBytes(fixture);
        const EpubSanitizeResult result = sanitizeEpubBytes(input);
        // Zero entries marks an archive that was not processed, and then the input must come back
        // as it was.
        if (result.entries == 0) {
            EXPECT_EQ(result.bytes, input);
            continue;
        }
        ArchiveResourceManager store;
        // The result may hold names with ".." or backslashes in them, and the archive loader has
        // to accept those too.
        EXPECT_NO_THROW(store.loadArchive(result.bytes));
        // A second pass has no stray "%" left to mend.
        EXPECT_TRUE(sanitizeEpubBytes(result.bytes).rewritten.isEmpty());
    }
}

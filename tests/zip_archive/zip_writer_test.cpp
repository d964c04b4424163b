#include "epub/zip_archive_reader.h"
#include "epub/zip_writer.h"
#include "support/zip_builder.h"

#include <gtest/gtest.h>

#include <zip.h>

namespace {

QByteArray readAllOf(ZipArchiveReader &reader, const QString &name)
{
    for (const ZipEntryInfo &entry : reader.entries()) {
        if (entry.name == name)
            return reader.read(entry.index);
    }
    ADD_FAILURE() << "no entry " << name.toStdString();
    return {};
}

QStringList namesOf(const ZipArchiveReader &reader)
{
    QStringList names;
    for (const ZipEntryInfo &entry : reader.entries())
        names << entry.name;
    return names;
}

} // namespace

TEST(ZipWriter, WritesEntriesInOrderWithTheirCompressionModeAndTime)
{
    const std::time_t when = 1600000000;
    const QByteArray text(5000, 'x');
    ZipWriter writer;
    writer.addFile("mimetype", "application/epub+zip", ZipWriter::Compression::store, 0644, when);
    writer.addDirectory("OEBPS/", when);
    writer.addFile("OEBPS/ch1.xhtml", text, ZipWriter::Compression::deflate, 0600, when);
    writer.addFile("OEBPS/empty.css", QByteArray(), ZipWriter::Compression::deflate);
    writer.addFile(QString::fromUtf8("OEBPS/名前.xhtml"), "<p/>");
    EXPECT_EQ(writer.entryCount(), 5);
    const QByteArray zip = writer.finish();

    ZipArchiveReader reader(zip);
    EXPECT_EQ(namesOf(reader), QStringList({"mimetype", "OEBPS/", "OEBPS/ch1.xhtml", "OEBPS/empty.css",
                                            QString::fromUtf8("OEBPS/名前.xhtml")}));
    const auto &entries = reader.entries();
    EXPECT_EQ(entries[0].compressionMethod, ZIP_CM_STORE);
    EXPECT_EQ(entries[0].mtime, when);
    EXPECT_EQ(entries[0].externalAttributes >> 16, 0100644u);
    EXPECT_TRUE(entries[1].isDirectory);
    EXPECT_EQ(entries[2].compressionMethod, ZIP_CM_DEFLATE);
    EXPECT_EQ(entries[2].externalAttributes >> 16, 0100600u);
    EXPECT_EQ(readAllOf(reader, "OEBPS/ch1.xhtml"), text);
    EXPECT_EQ(readAllOf(reader, "OEBPS/empty.css"), QByteArray());
    EXPECT_EQ(readAllOf(reader, "mimetype"), "application/epub+zip");
    // A stored mimetype first: its bytes sit at the fixed offset readers sniff.
    EXPECT_EQ(zip.mid(30, 8), "mimetype");
    EXPECT_EQ(zip.mid(38, 20), "application/epub+zip");
}

TEST(ZipWriter, AnEmptyArchiveIsAValidZip)
{
    ZipWriter writer;
    const QByteArray zip = writer.finish();
    ZipArchiveReader reader(zip);
    EXPECT_TRUE(reader.entries().empty());
    EXPECT_THROW(writer.finish(), ArchiveError);
}

TEST(ZipWriter, RawCopiesKeepBytesCompressionModeAndTime)
{
    const QByteArray big(20000, 'y');
    const QByteArray source = ZipBuilder()
                                  .add("mimetype", "application/epub+zip", true)
                                  .addDirectory("OEBPS/")
                                  .add("OEBPS/stored.bin", big, true)
                                  .add("OEBPS/deflated.txt", big)
                                  .build();
    ZipArchiveReader input(source);
    ZipWriter writer;
    for (auto it = input.entries().rbegin(); it != input.entries().rend(); ++it)
        writer.copyRaw(input, it->index); // reversed, to see the writer's own order
    writer.addFile("OEBPS/new.txt", "new");
    const QByteArray zip = writer.finish();
    // Copying raw reads nothing through the caps.
    EXPECT_EQ(input.bytesRead(), 0);

    ZipArchiveReader output(zip);
    EXPECT_EQ(namesOf(output),
              QStringList({"OEBPS/deflated.txt", "OEBPS/stored.bin", "OEBPS/", "mimetype", "OEBPS/new.txt"}));
    for (const ZipEntryInfo &in : input.entries()) {
        const auto found = std::find_if(output.entries().begin(), output.entries().end(),
                                        [&](const ZipEntryInfo &e) { return e.name == in.name; });
        ASSERT_NE(found, output.entries().end());
        EXPECT_EQ(found->compressionMethod, in.compressionMethod) << in.name.toStdString();
        EXPECT_EQ(found->mtime, in.mtime) << in.name.toStdString();
        EXPECT_EQ(found->externalAttributes, in.externalAttributes) << in.name.toStdString();
        EXPECT_EQ(found->isDirectory, in.isDirectory);
    }
    EXPECT_EQ(readAllOf(output, "OEBPS/deflated.txt"), big);
    EXPECT_EQ(readAllOf(output, "OEBPS/stored.bin"), big);
    EXPECT_EQ(readAllOf(output, "OEBPS/new.txt"), "new");
}

TEST(ZipArchiveReader, CapsAreReportedApartFromBadBytes)
{
    const QByteArray zip = ZipBuilder().add("a.txt", QByteArray(4000, 'a')).add("b.txt", QByteArray(4000, 'b')).build();
    struct Case
    {
        const char *name;
        ArchiveLimits limits;
        const char *message;
    };
    const Case cases[] = {
        {"entry count", {1, 1 << 20, 1 << 20}, "too many entries"},
        {"entry size", {10, 3000, 1 << 20}, "inflates to more than 3000"},
        {"total size", {10, 1 << 20, 6000}, "inflates to more than 6000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            ZipArchiveReader reader(zip, c.limits);
            for (const ZipEntryInfo &entry : reader.entries())
                reader.read(entry.index);
            ADD_FAILURE() << "no error";
        } catch (const ArchiveLimitError &error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
    EXPECT_THROW(ZipArchiveReader("not a zip archive at all, just some text"), ArchiveError);
    try {
        ZipArchiveReader reader("not a zip archive at all, just some text");
    } catch (const ArchiveLimitError &) {
        ADD_FAILURE() << "bad bytes reported as over the limits";
    } catch (const ArchiveError &) {
    }
}

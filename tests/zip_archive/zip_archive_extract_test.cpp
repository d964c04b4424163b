#include "epub/zip_archive_reader.h"
#include "support/zip_builder.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Writes an archive to a file of dir and opens it from there.
std::unique_ptr<ZipArchiveReader> openWritten(const QTemporaryDir &dir, const QByteArray &zip,
                                              const ArchiveLimits &limits = ArchiveLimits())
{
    QFile file(dir.filePath(QStringLiteral("archive.zip")));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(zip);
    file.close();
    return ZipArchiveReader::openFile(file.fileName(), limits);
}

const ZipEntryInfo &entryNamed(const ZipArchiveReader &reader, const QString &name)
{
    for (const ZipEntryInfo &entry : reader.entries()) {
        if (entry.name == name)
            return entry;
    }
    throw std::runtime_error("no such entry");
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(ZipArchiveExtract, StreamsAnEntryFromAFileToAFile)
{
    QTemporaryDir dir;
    QByteArray big;
    for (int i = 0; i < 200000; ++i)
        big += QByteArray::number(i) + '\n';
    auto reader = openWritten(dir, ZipBuilder().add(QStringLiteral("a.txt"), "small", true)
                                       .add(QStringLiteral("data/big.db"), big)
                                       .build());
    ASSERT_EQ(reader->entries().size(), 2u);
    const QString out = dir.filePath(QStringLiteral("out.db"));
    EXPECT_EQ(reader->extractToFile(entryNamed(*reader, QStringLiteral("data/big.db")).index, out), big.size());
    EXPECT_EQ(fileBytes(out), big);
    EXPECT_EQ(reader->bytesRead(), big.size());
}

TEST(ZipArchiveExtract, RefusesEntriesThatAreNoRegularFiles)
{
    QTemporaryDir dir;
    auto reader = openWritten(dir, ZipBuilder().addSymlink(QStringLiteral("link.db"), "/etc/passwd")
                                       .addDirectory(QStringLiteral("folder.db/"))
                                       .build());
    const QString out = dir.filePath(QStringLiteral("out"));
    for (const ZipEntryInfo &entry : reader->entries()) {
        EXPECT_FALSE(ZipArchiveReader::isRegularFile(entry)) << entry.name.toStdString();
        EXPECT_THROW(reader->extractToFile(entry.index, out), ArchiveError) << entry.name.toStdString();
    }
    EXPECT_FALSE(QFile::exists(out));
}

TEST(ZipArchiveExtract, StopsAtTheEntryCap)
{
    QTemporaryDir dir;
    ArchiveLimits limits;
    limits.maxEntryBytes = 1000;
    auto reader = openWritten(dir, ZipBuilder().add(QStringLiteral("x.db"), QByteArray(5000, 'x')).build(), limits);
    try {
        reader->extractToFile(reader->entries().front().index, dir.filePath(QStringLiteral("out")));
        FAIL() << "no error";
    } catch (const ArchiveLimitError &error) {
        EXPECT_NE(std::string(error.what()).find("more than 1000 bytes"), std::string::npos) << error.what();
    }
}

TEST(ZipArchiveExtract, AFileThatIsNoArchiveRaises)
{
    QTemporaryDir dir;
    EXPECT_THROW(openWritten(dir, QByteArray(100, 'n')), ArchiveError);
    EXPECT_THROW(ZipArchiveReader::openFile(dir.filePath(QStringLiteral("missing.zip"))), ArchiveError);
}

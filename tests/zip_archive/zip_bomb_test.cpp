// Archive bombs: a book whose entry inflates to gigabytes is refused before
// it is inflated (or as soon as it passes its declared size), and the memory
// of the process reading it stays small.

#include "epub/archive_resource_manager.h"
#include "epub/zip_archive_reader.h"
#include "support/zip_bomb.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <iostream>

#include <sys/resource.h>

namespace {

constexpr quint64 kFourGiB = quint64(4) << 30;

// An otherwise valid EPUB whose one chapter is `inflated` zero bytes that
// claim to be `declared` bytes (the truth when negative).
QByteArray bombEpub(quint64 inflated, qint64 declared = -1)
{
    const QByteArray container = "<?xml version=\"1.0\"?><container version=\"1.0\" "
                                 "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles>"
                                 "<rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>"
                                 "</rootfiles></container>";
    const QByteArray opf = "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\" "
                           "unique-identifier=\"id\"><metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
                           "<dc:title>Bomb</dc:title><dc:identifier id=\"id\">bomb</dc:identifier></metadata>"
                           "<manifest><item id=\"c1\" href=\"chapter.xhtml\" media-type=\"application/xhtml+xml\"/></manifest>"
                           "<spine><itemref idref=\"c1\"/></spine></package>";
    return zeroBombZip({{QStringLiteral("mimetype"), "application/epub+zip"},
                        {QStringLiteral("META-INF/container.xml"), container},
                        {QStringLiteral("OEBPS/content.opf"), opf}},
                       QStringLiteral("OEBPS/chapter.xhtml"), inflated, declared);
}

std::string loadError(const QByteArray &zip, const ArchiveLimits &limits = ArchiveLimits())
{
    ArchiveResourceManager store;
    try {
        store.loadArchive(zip, limits);
    } catch (const ArchiveLimitError &error) {
        EXPECT_TRUE(store.isEmpty());
        return error.what();
    } catch (const ArchiveError &error) {
        EXPECT_TRUE(store.isEmpty());
        return std::string("not a limit: ") + error.what();
    }
    return "accepted";
}

} // namespace

TEST(ZipBomb, SmallBombInflatesToItsZeros)
{
    // The hand-written archive is sound: a small one reads back exactly.
    const QByteArray zip = bombEpub(3 * (1 << 20) + 5);
    ZipArchiveReader reader(zip);
    ASSERT_EQ(reader.entries().size(), 4u);
    EXPECT_EQ(reader.read(reader.entries().back().index), QByteArray(3 * (1 << 20) + 5, '\0'));
}

TEST(ZipBomb, DeclaredSizeOverTheCapIsRefusedBeforeInflating)
{
    const QByteArray zip = bombEpub(kFourGiB);
    ASSERT_LT(zip.size(), 8 << 20);
    const std::string error = loadError(zip);
    EXPECT_NE(error.find("OEBPS/chapter.xhtml inflates to more than 536870912 bytes, the limit per entry"),
              std::string::npos)
        << error;

    ZipArchiveReader reader(zip);
    EXPECT_THROW(reader.read(reader.entries().back().index), ArchiveLimitError);
    EXPECT_EQ(reader.bytesRead(), 0);
}

TEST(ZipBomb, UnderstatedSizeIsCutAtTheDeclaredSize)
{
    // The directory claims 1000 bytes; the data inflates to 4 GiB.
    const QByteArray zip = bombEpub(kFourGiB, 1000);
    ZipArchiveReader reader(zip);
    try {
        reader.read(reader.entries().back().index);
        FAIL() << "accepted";
    } catch (const ArchiveError &error) {
        EXPECT_NE(std::string(error.what()).find("more than its declared 1000 bytes"), std::string::npos)
            << error.what();
    }
    EXPECT_LE(reader.bytesRead(), 1000);
}

TEST(ZipBomb, DeclaredTotalOverTheCapIsRefusedBeforeAnyEntry)
{
    const QByteArray zip = bombEpub(1 << 20);
    const std::string error = loadError(zip, {100, 1 << 20, 1 << 19});
    EXPECT_NE(error.find("Archive inflates to more than 524288 bytes, the limit per archive"), std::string::npos)
        << error;
}

TEST(ZipBomb, EpubToolRefusesTheBombInLittleMemory)
{
    const QString tool = QCoreApplication::applicationDirPath() + QStringLiteral("/quorvel-epubtool");
    ASSERT_TRUE(QFileInfo::exists(tool)) << "build quorvel-epubtool first";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bomb.epub"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bombEpub(kFourGiB));
    }
    QProcess process;
    process.start(tool, {QStringLiteral("info"), path});
    ASSERT_TRUE(process.waitForFinished(120000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 1);
    const QString error = QString::fromUtf8(process.readAllStandardError());
    EXPECT_TRUE(error.contains(QStringLiteral("inflates to more than 536870912 bytes, the limit per entry")))
        << error.toStdString();

    // The only child this process waited for is the tool.
    rusage usage{};
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "peak memory is not measured under AddressSanitizer (shadow memory and quarantine)";
#else
    std::cout << "quorvel-epubtool peak resident memory on the bomb: " << usage.ru_maxrss << " KB\n";
    EXPECT_LT(usage.ru_maxrss, 300000) << "peak resident KB";
#endif
}

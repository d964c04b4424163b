/*
 * Checks the paged render command from the outside, through its exit code, the JSON it prints and
 * the PNG pages it leaves on disk, and also checks the content area that a window size yields. The
 * command tests go through one helper that captures output and errors as strings, so a test can
 * parse the report and compare its page counts with the files in a temporary directory. Three exit
 * codes are told apart: 0 for a finished render, 1 for a book that fails to load and 2 for refused
 * arguments.
 */
#include "layout/views/paged_book_layout.h"
#include "features/reader/presentation/widgets/views/paged_render_command.h"
#include "support/temp_documents.h"
#include "support/fixture_books.h"
#include "reader_screen/chapters_book.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QImage>
#include <QTemporaryDir>
#include <QTextStream>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

// The name becomes part of the generated test's name, so it has to be unique within the suite and
// free of spaces and punctuation.
struct ContentSizeCase
{
    const char *name;
    QSizeF window;
    ReaderSafeAreaInsets insets;
    QSizeF expected; // paddings 24 / 24
};

class PageContentSizeTest : public ::testing::TestWithParam<ContentSizeCase>
{
};

TEST_P(PageContentSizeTest, WindowLessPaddingInsetsAndBottomBand)
{
    const ContentSizeCase &c = GetParam();
    EXPECT_EQ(PagedBookLayout::pageContentSize(c.window, 24, 24, c.insets), c.expected);
}

// Regular works out as 800 - 48 = 752 wide and 1000 - 48 - 24 = 928 high, the last 24 being the
// bottom band. The band applies at 101 but not at 100, so one more unit of height shrinks the
// content from 52 to 29. In the last case the insets take a further 10 + 5 from the width and 20 +
// 15 from the height.
INSTANTIATE_TEST_SUITE_P(
    Windows, PageContentSizeTest,
    ::testing::Values(ContentSizeCase{"Regular", QSizeF(800, 1000), {}, QSizeF(752, 928)},
                      ContentSizeCase{"HeightHundredHasNoBand", QSizeF(300, 100), {}, QSizeF(252, 52)},
                      ContentSizeCase{"HeightHundredOneHasTheBand", QSizeF(300, 101), {}, QSizeF(252, 29)},
                      ContentSizeCase{"Insets", QSizeF(800, 1000), {10, 20, 5, 15}, QSizeF(737, 893)}),
    [](const ::testing::TestParamInfo<ContentSizeCase> &info) { return std::string(info.param.name); });

// Both streams write into the caller's strings and are destroyed on return, so the text is
// complete when a test looks at it.
int runCommand(const QStringList &args, QString &out, QString &err)
{
    QTextStream outStream(&out);
    QTextStream errStream(&err);
    return PagedRenderCommand::run(args, outStream, errStream);
}

TEST(PagedRenderCommand, WritesOnePngPerMeasuredPage)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    QTemporaryDir dir;
    QString out, err;
    const int code = runCommand({"--mode", "paged", "--size", "600x800", "--font-size", "20", "--theme", "dark",
                                 "--all", "--out", dir.path(),
                                 fixturePath("books/epub/idpf-regime-anticancer-arabic.epub")},
                                out, err);
    ASSERT_EQ(code, 0) << err.toStdString();
    // The parser throws on anything around the JSON, so this also requires that the output holds
    // the report and nothing else.
    const auto report = nlohmann::json::parse(out.toStdString());
    ASSERT_EQ(report["chapters"].size(), 3u);
    int sum = 0;
    for (const auto &chapter : report["chapters"])
        sum += chapter["pages"].get<int>();
    EXPECT_EQ(report["totalPages"].get<int>(), sum);
    EXPECT_GE(report["layoutMs"].get<double>(), 0);
    // Sorting by name puts the first page of the first chapter in front, which the check of the
    // first file name relies on.
    const QStringList files = QDir(dir.path()).entryList({"*.png"}, QDir::Files, QDir::Name);
    EXPECT_EQ(files.size(), sum);
    EXPECT_EQ(files.first(), "000-0000.png");
    const QImage first(dir.filePath(files.first()));
    EXPECT_EQ(first.size(), QSize(600, 800));
    // Lightness runs from 0 to 255, so below 128 is the dark half; a pixel this close to the
    // corner should show background rather than text.
    EXPECT_LT(first.pixelColor(2, 2).lightness(), 128); // the dark theme's background
    EXPECT_FALSE(err.contains("cut"));
}

TEST(PagedRenderCommand, ADocumentListedTwiceInTheSpineHasPicturesForBothOccurrences)
{
    QTemporaryDir dir;
    // The inner block destroys the QFile, which flushes and closes it before the command opens the
    // book.
    const QString book = dir.filePath("twice.epub");
    {
        QFile file(book);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(ChaptersBook::build(
            {{"title.xhtml", "Title", 1}, {"index.html", "Index", 6}, {"one.xhtml", "One", 12}},
            {"title.xhtml", "index.html", "one.xhtml", "index.html"}));
    }
    const QString out = dir.filePath("pages");
    QDir().mkpath(out);
    QString report, err;
    ASSERT_EQ(runCommand({"--mode", "paged", "--size", "400x300", "--all", "--out", out, book}, report, err), 0)
        << err.toStdString();
    const auto json = nlohmann::json::parse(report.toStdString());
    ASSERT_EQ(json["chapters"].size(), 4u);
    // Both entries report the same path, so only the spine position in the file name keeps their
    // pictures apart. Names built from the path would let the second occurrence overwrite the
    // first, leaving fewer files than totalPages.
    EXPECT_EQ(json["chapters"][1]["path"], json["chapters"][3]["path"]);
    const int indexPages = json["chapters"][1]["pages"].get<int>();
    EXPECT_EQ(json["chapters"][3]["pages"].get<int>(), indexPages);
    const QStringList files = QDir(out).entryList({"*.png"}, QDir::Files, QDir::Name);
    EXPECT_EQ(files.size(), json["totalPages"].get<int>()) << "one picture per page";
    EXPECT_EQ(files.filter(QRegularExpression("^001-")).size(), indexPages);
    EXPECT_EQ(files.filter(QRegularExpression("^003-")).size(), indexPages);
}

struct BadArgsCase
{
    const char *name;
    QStringList args;
};

class PagedRenderArgsTest : public ::testing::TestWithParam<BadArgsCase>
{
};

// Usage goes to the error stream alone, so a caller that parses the output never receives a
// partial report.
TEST_P(PagedRenderArgsTest, RefusedWithUsage)
{
    QString out, err;
    EXPECT_EQ(runCommand(GetParam().args, out, err), 2);
    EXPECT_TRUE(err.contains("usage:"));
    EXPECT_TRUE(out.isEmpty());
}

// Each case departs from a valid command line in one respect, such as a missing option, a
// malformed value or --chapter combined with --all. Add new cases the same way, or a refusal could
// come from a different argument than the one named.
INSTANTIATE_TEST_SUITE_P(
    Args, PagedRenderArgsTest,
    ::testing::Values(BadArgsCase{"NoSize", {"--mode", "paged", "--out", "/tmp/x", "book.epub"}},
                      BadArgsCase{"BadSize", {"--mode", "paged", "--size", "800by1000", "--out", "/tmp/x", "b.epub"}},
                      BadArgsCase{"NoOut", {"--mode", "paged", "--size", "800x1000", "b.epub"}},
                      BadArgsCase{"NoBook", {"--mode", "paged", "--size", "800x1000", "--out", "/tmp/x"}},
                      BadArgsCase{"ChapterAndAll",
                                  {"--mode", "paged", "--size", "8x8", "--all", "--chapter", "a", "--out", "x", "b"}},
                      BadArgsCase{"BadFontSize",
                                  {"--mode", "paged", "--size", "8x8", "--font-size", "-3", "--out", "x", "b"}},
                      BadArgsCase{"UnknownOption", {"--mode", "paged", "--size", "8x8", "--zoom", "2", "--out", "x", "b"}}),
    [](const ::testing::TestParamInfo<BadArgsCase> &info) { return std::string(info.param.name); });

// The arguments are well formed here, so the failure comes from loading and gives 1 rather than 2,
// with no picture written.
TEST(PagedRenderCommand, UnreadableBookFailsCleanly)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    QTemporaryDir dir;
    QString out, err;
    EXPECT_EQ(runCommand({"--mode", "paged", "--size", "600x800", "--out", dir.path(),
                          fixturePath("books/epub/epubcheck-ocf-zip-unreadable-no-end-header-fatal.epub")},
                         out, err),
              1);
    EXPECT_TRUE(err.startsWith("Failed to load book: "));
    EXPECT_TRUE(QDir(dir.path()).entryList({"*.png"}).isEmpty());
}

} // namespace

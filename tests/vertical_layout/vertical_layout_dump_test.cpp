/*
 * Runs the tool that prints a chapter's layout as JSON lines and checks what comes out. runDump
 * calls it in-process and gathers the exit code, printed lines and warnings into one DumpResult,
 * which the first two tests inspect for a real vertical-writing book and for bad arguments. The
 * last test lays out a small body itself and checks the kind named for each unit.
 */
#include "vertical_layout_fixture.h"

#include "layout/vertical/vertical_layout_dump.h"
#include "support/temp_documents.h"
#include "support/fixture_books.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>

namespace {

struct DumpResult
{
    int code = 0;
    QStringList lines;
    QStringList warnings;
};

DumpResult runDump(const QStringList &args)
{
    DumpResult result;
    result.code = VerticalLayoutDump::run(
        args,
        [](EpubV2Resolver &resolver, const QString &path) {
            // The callback returns nothing, so the error text is rethrown as an exception to
            // report a failed load.
            if (const auto error = loadBookFile(resolver, path))
                throw std::runtime_error(error->toStdString());
        },
        [&](const QString &line) { result.lines << line; }, [&](const QString &text) { result.warnings << text; });
    return result;
}

const QString kKusamakura = fixturePath("books/epub/idpf-kusamakura-japanese-vertical-writing.epub");

} // namespace

TEST(VerticalLayoutDump, OneJsonObjectPerUnitWithRightmostColumnZero)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    const DumpResult result = runDump({kKusamakura, "OPS/xhtml/一.xhtml", "--size", "800x1000"});
    ASSERT_EQ(result.code, 0);
    ASSERT_GT(result.lines.size(), 1000);

    const std::vector<std::string> keys{"chapter", "page", "column", "text", "nodeId", "offset",
                                        "kind",    "x",    "y",      "w",    "h"};
    std::map<std::string, int> kinds;
    // Per page and column: the column's box left edge; columns must be
    // numbered from the right.
    std::map<int, std::map<int, double>> columnLeft;
    for (const QString &line : result.lines) {
        // ordered_json keeps the keys as printed; plain json would sort them by name and fail the
        // comparison with keys.
        const auto object = nlohmann::ordered_json::parse(line.toStdString());
        std::vector<std::string> seen;
        for (const auto &[key, value] : object.items())
            seen.push_back(key);
        ASSERT_EQ(seen, keys);
        EXPECT_EQ(object["chapter"], "OPS/xhtml/一.xhtml");
        ++kinds[object["kind"].get<std::string>()];
        // Each unit overwrites the value stored for its column, so the last one that is not an
        // image gives the left edge.
        if (object["kind"] != "image")
            columnLeft[object["page"].get<int>()][object["column"].get<int>()] = object["x"].get<double>();
    }
    EXPECT_GT(kinds["glyph"], 1000);
    for (const auto &[page, columns] : columnLeft) {
        // Lies far right of an 800 wide page, so the first column passes; the map yields columns
        // in ascending order, and each left edge must be smaller than the one before.
        double previous = 1e9;
        for (const auto &[column, left] : columns) {
            EXPECT_LT(left, previous) << "page " << page << " column " << column;
            previous = left;
        }
    }
}

TEST(VerticalLayoutDump, ArgumentsAndErrors)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    // Code 2 answers unusable arguments, code 1 a chapter that the book does not hold.
    EXPECT_EQ(runDump({kKusamakura, "--size", "800by1000"}).code, 2);
    EXPECT_EQ(runDump({kKusamakura, "--size"}).code, 2);
    EXPECT_EQ(runDump({}).code, 2);
    const DumpResult missing = runDump({kKusamakura, "OPS/xhtml/none.xhtml"});
    EXPECT_EQ(missing.code, 1);
    EXPECT_TRUE(missing.lines.isEmpty());
    ASSERT_EQ(missing.warnings.size(), 1);
    EXPECT_TRUE(missing.warnings.first().contains("none.xhtml"));

    EXPECT_EQ(VerticalLayoutDump::parseSize("800x1000"), QSizeF(800, 1000));
    EXPECT_EQ(VerticalLayoutDump::parseSize("0x1000"), std::nullopt);
    EXPECT_EQ(VerticalLayoutDump::parseSize("800x"), std::nullopt);
}

TEST(VerticalLayoutDump, KindsOfUnits)
{
    VerticalLayoutEngine engine;
    VerticalLayoutEngine::UnitList units;
    const ArchiveResourceManager archive = makeArchive({{"OPS/images/a.png", pngBytes(4, 4)}});
    // 日 gives the glyph, AB the upright pair, br the break, CDE the rotated run and pre the
    // placeholder; the image path is relative to OPS/text/, so it leads to OPS/images/a.png.
    layoutBody(engine, R"(<p>日AB<br/>CDE</p><pre>x</pre><p><img src="../images/a.png"/></p>)", units,
               SmallPage{600, 900}, archive);
    QStringList kinds;
    for (const VerticalTextUnit &unit : units)
        kinds << VerticalLayoutDump::kindOf(unit);
    EXPECT_EQ(kinds, (QStringList{"glyph", "upright-pair", "break", "rotated-run", "placeholder", "image"}));
}

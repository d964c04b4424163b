// The processed-book cache: export after load, restore into a fresh
// resolver, and the texts a restore must refuse.

#include "aozora_support.h"
#include "support/zip_builder.h"

#include "epub/aozora_processed_cache.h"
#include "support/temp_documents.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

// A single HTML work in a ZIP beside a stylesheet with a font face and an
// image: everything the cache has to carry.
QByteArray workArchive()
{
    // Sixty paragraphs of 700 characters put about 42,000 characters under the second heading.
    // That length makes the loader cut the section into several chunks, which the round-trip test
    // checks by looking for "_part" in the spine.
    QString paragraphs;
    for (int i = 0; i < 60; ++i)
        paragraphs += QStringLiteral("<p id=\"p%1\">%1 %2</p>\n").arg(i).arg(QString(700, QChar(0x3044)));
    const QString body = QStringLiteral(
                             "<h1>Front</h1><div class=\"main_text\"><p>intro</p>"
                             "<h3 id=\"one\">One</h3><p>first <ruby>漢字<rt>かんじ</rt></ruby></p><img src=\"img/a.png\">"
                             "<h3 id=\"two\">Two</h3>%1</div><p>colophon</p>")
                             .arg(paragraphs);
    const QString head = QStringLiteral("<link rel=\"stylesheet\" href=\"style.css\">");
    // The binary members pass their length explicitly because a plain C string would end at the
    // zero byte: the font is 18 characters of text plus 3 bytes, so 21, and the image is the
    // 8-byte PNG signature plus 4 dots, so 12.
    return ZipBuilder()
        .add(QStringLiteral("work.html"), htmlPage(body, QStringLiteral("Work"), head).toUtf8())
        .add(QStringLiteral("style.css"),
             QByteArray("@font-face { font-family: \"Book Mincho\"; src: url(fonts/m.otf); }\n"
                        "p { font-family: \"Book Mincho\"; writing-mode: vertical-rl; }\n"))
        .add(QStringLiteral("fonts/m.otf"), QByteArray("not really a font \x00\x01\x02", 21))
        .add(QStringLiteral("img/a.png"), QByteArray("\x89PNG\r\n\x1a\n....", 12))
        .build();
}

// A freshly loaded book with the fingerprint its cache is filed under. The order of the members
// matters: they are initialised as declared, so bytes has to stand before fingerprint, which is
// hashed from it.
struct Loaded
{
    QByteArray bytes = workArchive();
    QString fingerprint = ArchiveResourceManager::hashBytes(bytes);
    EpubV2Resolver resolver;
    Loaded()
    {
        // A load error is recorded as a test failure but does not stop the constructor, so the
        // test body still runs with whatever state the resolver has.
        const auto error = loadBook(resolver, bytes);
        EXPECT_FALSE(error.has_value()) << error.value_or(QString()).toStdString();
    }
};

// Throws on malformed text. The ordered JSON type keeps members in the order they were written,
// which lets a test check the order of the export.
Json parse(const QString &text)
{
    return Json::parse(text.toStdString());
}

QString dump(const Json &json)
{
    return QString::fromStdString(json.dump());
}

// The outcome has two kinds of answer: a bool that says whether the book was restored, and a
// string that carries an error. Only a bool holding true counts as success here; an error text
// gives false instead of throwing from std::get.
bool restoredTrue(const RestoreOutcome &outcome)
{
    return std::holds_alternative<bool>(outcome) && std::get<bool>(outcome);
}

} // namespace

// The member names, their order and the version number are the stored format, so changing any of
// them in the exporter has to show up here.
TEST(AozoraCache, ExportHoldsTheSixteenMembersInOrder)
{
    Loaded book;
    const Json json = parse(book.resolver.exportAozoraCacheJson(book.fingerprint));
    std::vector<std::string> keys;
    // Collected into a vector, not a set, so that a changed order fails the comparison just as a
    // missing or extra member does.
    for (const auto &[key, value] : json.items())
        keys.push_back(key);
    const std::vector<std::string> expected = {
        "processorVersion", "sourceFingerprint", "resources", "spine", "title", "pageProgressionDirection",
        "manifestPropertiesByPath", "spinePropertiesByPath", "anchorToChunk", "chapterWordCounts",
        "chapterParagraphCumulativeCounts", "totalBookWordCount", "chapterBookOffsets", "toc", "cssTextByPath",
        "fontBytesByFamily"};
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(json["processorVersion"], 3);
    EXPECT_EQ(json["sourceFingerprint"], book.fingerprint.toStdString());
    // The work declares no page direction. The member is still written, as null, which keeps the
    // count at sixteen.
    EXPECT_TRUE(json["pageProgressionDirection"].is_null());

    // The source HTML stays out; chapters, the image and the font go in; the
    // stylesheet travels as text only.
    const Json &resources = json["resources"];
    EXPECT_FALSE(resources.contains("work.html"));
    EXPECT_FALSE(resources.contains("style.css"));
    EXPECT_TRUE(resources.contains("img/a.png"));
    EXPECT_TRUE(resources.contains("fonts/m.otf"));
    // Each spine path needs its own resource, since the source HTML is left out and the chapters
    // could not be rebuilt from it.
    for (const QString &path : book.resolver.spine())
        EXPECT_TRUE(resources.contains(path.toStdString())) << path.toStdString();
    // File contents are stored as Base64 text, because JSON strings cannot hold raw bytes such as
    // 0x89.
    EXPECT_EQ(resources["img/a.png"], QByteArray("\x89PNG\r\n\x1a\n....", 12).toBase64().toStdString());
    EXPECT_TRUE(json["cssTextByPath"].contains("style.css"));
    // This has to be an ASSERT: the next line indexes a const object, and nlohmann json leaves a
    // missing key undefined there. The family name is stored without the quotes it has in the
    // stylesheet.
    ASSERT_TRUE(json["fontBytesByFamily"].contains("Book Mincho"));
    EXPECT_EQ(json["fontBytesByFamily"]["Book Mincho"].size(), 1u);

    // Same state, same text.
    EXPECT_EQ(book.resolver.exportAozoraCacheJson(book.fingerprint), book.resolver.exportAozoraCacheJson(book.fingerprint));
}

// Exports a loaded book, restores the text into an empty resolver, and compares the two through
// their accessors, then through a second export and the chapter texts.
TEST(AozoraCache, RoundTripRestoresTheLoadedState)
{
    Loaded book;
    const EpubV2Resolver &original = book.resolver;
    // These two checks keep the comparison meaningful: with a short spine, or without a chapter
    // split into parts, the maps compared below would not cover split chapters.
    ASSERT_GE(original.spine().size(), 4);
    ASSERT_TRUE(std::any_of(original.spine().begin(), original.spine().end(),
                            [](const QString &p) { return p.contains(QLatin1String("_part")); }));
    const QString json = original.exportAozoraCacheJson(book.fingerprint);

    EpubV2Resolver restored;
    ASSERT_TRUE(restoredTrue(restoreBook(restored, json, book.fingerprint)));
    EXPECT_EQ(restored.spine(), original.spine());
    EXPECT_EQ(restored.title(), original.title());
    EXPECT_EQ(restored.pageProgressionDirection(), original.pageProgressionDirection());
    EXPECT_EQ(restored.toc(), original.toc());
    EXPECT_EQ(restored.anchorToChunk(), original.anchorToChunk());
    EXPECT_EQ(restored.chapterWordCounts(), original.chapterWordCounts());
    EXPECT_EQ(restored.chapterParagraphCumulativeCounts(), original.chapterParagraphCumulativeCounts());
    EXPECT_EQ(restored.chapterBookOffsets(), original.chapterBookOffsets());
    EXPECT_EQ(restored.totalBookWordCount(), original.totalBookWordCount());
    EXPECT_EQ(restored.cssTextByPath(), original.cssTextByPath());
    EXPECT_EQ(restored.fontBytesByFamily(), original.fontBytesByFamily());
    EXPECT_EQ(restored.manifestPropertiesByPath(), original.manifestPropertiesByPath());
    EXPECT_EQ(restored.spinePropertiesByPath(), original.spinePropertiesByPath());
    EXPECT_TRUE(restored.isAozora());
    // The restored archive has to take the book's fingerprint as its namespace.
    EXPECT_EQ(restored.archive.cacheNamespace(), book.fingerprint);
    EXPECT_FALSE(restored.archive.contains(QStringLiteral("work.html")));
    EXPECT_EQ(restored.archive.getFileAsBytes(QStringLiteral("img/a.png")),
              book.resolver.archive.getFileAsBytes(QStringLiteral("img/a.png")));
    // The stylesheet sets vertical-rl but is not among the exported resources, so this answer has
    // to come without reading style.css from the archive.
    EXPECT_EQ(restored.detectDefaultWritingMode(), QStringLiteral("vertical-rl"));

    // The restored book exports to the same text, and its chapters parse to
    // the same text and lengths as the freshly loaded one.
    EXPECT_EQ(restored.exportAozoraCacheJson(book.fingerprint), json);
    // Lengths are compared with the word counts of the original load, so the stored numbers and
    // the text parsed from the restored chapters must agree. A path without a count reads as 0 and
    // would fail for a chapter that has text.
    for (const QString &path : original.spine()) {
        EXPECT_EQ(restored.getChapterPlainText(path), book.resolver.getChapterPlainText(path)) << path.toStdString();
        EXPECT_EQ(restored.getChapterTextLength(path), original.chapterWordCounts().value(path)) << path.toStdString();
    }
}

// A text that is stale, damaged or incomplete gives a plain false and no error text, unlike the
// mistyped members of the next test.
TEST(AozoraCache, TextsThatDoNotFitRestoreNothing)
{
    Loaded book;
    const Json good = parse(book.resolver.exportAozoraCacheJson(book.fingerprint));
    // Works on a copy of the good export, so each case differs from a valid cache in one member
    // only.
    auto with = [&](const char *key, const Json &value) {
        Json json = good;
        json[key] = value;
        return dump(json);
    };
    auto without = [&](const char *key) {
        Json json = good;
        json.erase(key);
        return dump(json);
    };
    struct Case
    {
        const char *name;
        QString text;
    };
    // The version has to be the number 3; the text "3" is refused. In the "no usable resource"
    // case the values are a number and null, so no entry holds Base64 text and nothing is left to
    // restore.
    const Case cases[] = {
        {"processor version 2", with("processorVersion", 2)},
        {"processor version as text", with("processorVersion", "3")},
        {"no processor version", without("processorVersion")},
        {"other fingerprint", with("sourceFingerprint", "12_abc")},
        {"no fingerprint", without("sourceFingerprint")},
        {"not JSON", QStringLiteral("{\"processorVersion\": 3,")},
        {"not an object", QStringLiteral("[1, 2, 3]")},
        {"empty text", QString()},
        {"no resources", without("resources")},
        {"no usable resource", with("resources", Json{{"a.xhtml", 12}, {"b.png", nullptr}})},
        {"empty spine", with("spine", Json::array())},
        {"no spine", without("spine")},
    };
    for (const Case &c : cases) {
        // A new resolver for each case, so an empty spine and archive afterwards show that the
        // refused text left nothing behind.
        EpubV2Resolver resolver;
        const RestoreOutcome outcome = restoreBook(resolver, c.text, book.fingerprint);
        // The streamed std::get<QString> runs only when the assertion fails, which is when the
        // outcome holds the string.
        ASSERT_TRUE(std::holds_alternative<bool>(outcome)) << c.name << ": " << std::get<QString>(outcome).toStdString();
        EXPECT_FALSE(std::get<bool>(outcome)) << c.name;
        EXPECT_TRUE(resolver.spine().isEmpty()) << c.name;
        EXPECT_TRUE(resolver.archive.isEmpty()) << c.name;
    }
}

// Here version and fingerprint fit, so decoding goes ahead and meets a value of the wrong kind.
// That is reported as an error text and not as false.
TEST(AozoraCache, MistypedMembersFailTheRestore)
{
    Loaded book;
    const Json good = parse(book.resolver.exportAozoraCacheJson(book.fingerprint));
    auto with = [&](const char *key, const Json &value) {
        Json json = good;
        json[key] = value;
        return dump(json);
    };
    struct Case
    {
        const char *name;
        QString text;
    };
    // A brace list made of pairs that begin with a string becomes an object, so the array cases
    // spell out Json::array. Note "***": it is a string and therefore gets decoded and fails,
    // while the number 12 as a resource in the previous test did not raise an error.
    const Case cases[] = {
        {"spine not an array", with("spine", "OEBPS/virtual_chapter_0.xhtml")},
        {"spine of numbers", with("spine", Json::array({1, 2}))},
        {"title a number", with("title", 7)},
        {"resources an array", with("resources", Json::array({"a"}))},
        {"resource not Base64", with("resources", Json{{"a.png", "***"}})},
        {"property array holding a number", with("manifestPropertiesByPath", Json{{"a.xhtml", Json::array({1})}})},
        {"properties not an object", with("spinePropertiesByPath", Json::array())},
        {"total as text", with("totalBookWordCount", "12")},
        {"toc entry not an object", with("toc", Json::array({"x"}))},
        {"toc entry without title", with("toc", Json::array({Json{{"path", "a"}, {"level", 1}}}))},
        {"font not Base64 text", with("fontBytesByFamily", Json{{"F", Json::array({1})}})},
        {"word counts an array", with("chapterWordCounts", Json::array())},
    };
    for (const Case &c : cases) {
        EpubV2Resolver resolver;
        const RestoreOutcome outcome = restoreBook(resolver, c.text, book.fingerprint);
        ASSERT_TRUE(std::holds_alternative<QString>(outcome)) << c.name;
        // The common prefix is part of what callers can see; what follows it is left open.
        EXPECT_TRUE(std::get<QString>(outcome).startsWith(QStringLiteral("Invalid Aozora cache member"))) << c.name;
        // Nothing was replaced.
        EXPECT_TRUE(resolver.spine().isEmpty()) << c.name;
        EXPECT_TRUE(resolver.archive.isEmpty()) << c.name;
    }
}

// Loosely typed values that older writers may have left: read leniently.
TEST(AozoraCache, LenientMemberDecoders)
{
    // Numeric text is converted, so "12" gives 12. What is not a whole number gives 0: 2.5 is not
    // cut to 2, and null keeps its key with the value 0.
    const Json ints = Json::parse(R"({"a": 5, "b": "12", "c": "x", "d": 2.5, "e": null})");
    const QHash<QString, int> decodedInts = AozoraProcessedCache::_decodeIntMap(ints, "m");
    EXPECT_EQ(decodedInts, (QHash<QString, int>{{"a", 5}, {"b", 12}, {"c", 0}, {"d", 0}, {"e", 0}}));

    // Keys are converted like values, so "x" becomes 0 and meets the existing "0". The later entry
    // wins, which leaves 9 under 0. A chapter whose value is null stays, with an empty map.
    const Json nested = Json::parse(R"({"p": {"0": 0, "3": "5", "x": 9}, "q": null})");
    const auto decodedNested = AozoraProcessedCache::_decodeNestedIntMap(nested, "m");
    EXPECT_EQ(decodedNested.value("p"), (QMap<int, int>{{0, 9}, {3, 5}}));
    EXPECT_TRUE(decodedNested.contains("q"));
    EXPECT_TRUE(decodedNested.value("q").isEmpty());

    const Json strings = Json::parse(R"({"a": "x.xhtml", "b": 4, "c": true})");
    EXPECT_EQ(AozoraProcessedCache::_decodeStringMap(strings, "m"),
              (QHash<QString, QString>{{"a", "x.xhtml"}, {"b", "4"}, {"c", "true"}}));

    // A repeated property is kept once, in the order of first appearance, and null gives an empty
    // list.
    const Json sets = Json::parse(R"({"a": ["svg", "nav", "svg"], "b": null})");
    EXPECT_EQ(AozoraProcessedCache::_decodeStringSetMap(sets, "m"),
              (QHash<QString, QStringList>{{"a", {"svg", "nav"}}, {"b", {}}}));
    // Paths come out sorted although QHash has no fixed order; without that, the same state could
    // export to different texts.
    EXPECT_EQ(AozoraProcessedCache::_encodeStringSetMap({{"b", {"x"}}, {"a", {}}}).dump(), R"({"a":[],"b":["x"]})");

    // "AAEC" decodes to the bytes 00 01 02 and "/w==" to ff. Families form a list that keeps the
    // order of the text, and one without data stays with an empty list.
    const Json fonts = Json::parse(R"({"F": ["AAEC", "/w=="], "G": null})");
    const auto decodedFonts = AozoraProcessedCache::_decodeFontBytesByFamily(fonts, "m");
    ASSERT_EQ(decodedFonts.size(), 2);
    EXPECT_EQ(decodedFonts.at(0).first, QStringLiteral("F"));
    EXPECT_EQ(decodedFonts.at(0).second, (QList<QByteArray>{QByteArray("\x00\x01\x02", 3), QByteArray("\xff", 1)}));
    EXPECT_TRUE(decodedFonts.at(1).second.isEmpty());
}

TEST(AozoraCache, CacheFileIsReplacedInOneStep)
{
    TempDocuments home;
    // Nothing in this test creates the book or its folder, so writing the cache has to work
    // without them.
    const QString book = QDir(home.root()).filePath(QStringLiteral("books/work/work.html"));
    const QString cachePath = AozoraProcessedCache::cachePathForBook(book);
    // The cache lies beside the book, and the version is part of the file name.
    EXPECT_EQ(cachePath, QDir(home.root()).filePath(QStringLiteral("books/work/aozora_processed_v3.json")));

    AozoraProcessedCache::writeCacheFile(cachePath, QStringLiteral("{\"first\":1}"));
    EXPECT_EQ(AozoraProcessedCache::readCacheFile(cachePath), QStringLiteral("{\"first\":1}"));
    AozoraProcessedCache::writeCacheFile(cachePath, QString::fromUtf8("{\"second\":\"二\"}"));
    EXPECT_EQ(AozoraProcessedCache::readCacheFile(cachePath), QString::fromUtf8("{\"second\":\"二\"}"));
    // The new text goes through a ".tmp" neighbour, which must be gone after a successful write.
    EXPECT_FALSE(QFile::exists(cachePath + QStringLiteral(".tmp")));
    // A missing file is an empty result, not an exception.
    EXPECT_FALSE(AozoraProcessedCache::readCacheFile(cachePath + QStringLiteral(".missing")).has_value());

    // A folder standing where the file should go: the old state is kept and
    // the error says why.
    const QString blocked = QDir(home.root()).filePath(QStringLiteral("blocked.json"));
    // The inner folder keeps blocked.json from being an empty directory that could simply be
    // removed to make room.
    ASSERT_TRUE(QDir().mkpath(blocked + QStringLiteral("/inner")));
    EXPECT_THROW(AozoraProcessedCache::writeCacheFile(blocked, QStringLiteral("{}")), std::runtime_error);
    // The temporary file has to be cleared away on failure too.
    EXPECT_FALSE(QFile::exists(blocked + QStringLiteral(".tmp")));
    EXPECT_TRUE(QFileInfo(blocked).isDir());
}

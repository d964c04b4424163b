// External-character images of Aozora works: recognising and rewriting the
// image references, decoding the work's HTML, and installing the image
// shards from a local server into the cache.

#include "aozora_support.h"

#include "core/network/network_http_client.h"
#include "catalogues/aozora/aozora_gaiji_service.h"
#include "support/fake_http_server.h"
#include "support/fixture_books.h"
#include "support/log_collector.h"
#include "support/task_outcome.h"
#include "support/temp_documents.h"
#include "support/zip_builder.h"
#include "support/zip_bomb.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace {

using Ref = AozoraGaijiService::_GaijiRef;

// Separate calls with the same colour give equal bytes, so tests compare a cached image with a new
// call instead of keeping a copy. Another colour makes the images distinguishable.
QByteArray pngBytes(QRgb colour = qRgb(200, 30, 30))
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // QImage writes only to a device that is open for writing.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// An unreadable file gives empty bytes, so it shows up as a failed comparison in the test that
// asked for it.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A shard archive holding the given files under the shard's folder.
QByteArray shardZip(const QString &shard, const QStringList &files)
{
    // Entries are named shard/file, for example 1-85/1-85-25.png, the layout the service looks for
    // inside a shard archive.
    ZipBuilder zip;
    for (const QString &file : files)
        zip.add(shard + QLatin1Char('/') + file, pngBytes());
    return zip.build();
}

FakeResponse zipResponse(const QByteArray &body)
{
    FakeResponse response;
    response.contentType = "application/zip";
    response.body = body;
    return response;
}

// A cache folder, a server and a service between them.
struct GaijiFixture : ::testing::Test
{
    // Members are destroyed in reverse order, so the service goes before the server and the folder
    // it works with.
    QTemporaryDir dir;
    FakeHttpServer server;
    std::unique_ptr<AozoraGaijiService> service;
    NetworkHttpClient client;

    void SetUp() override { service = makeService(); }
    // Each call gives a service with no state of its own yet, but with the same cache folder and
    // server. A second one therefore stands for another window that shares only what is on disk.
    std::unique_ptr<AozoraGaijiService> makeService()
    {
        return std::make_unique<AozoraGaijiService>(root(), server.url(QStringLiteral("/gaiji")).toString());
    }
    // The cache is a subfolder of the temporary one, which leaves a parent where a file written
    // outside the cache could be found.
    QString root() const { return QDir(dir.path()).filePath(QStringLiteral("aozora_gaiji")); }
    QString cached(const QString &path) const { return QDir(root()).filePath(path); }
    void serve(const QString &shard, FakeResponse response)
    {
        server.on(QStringLiteral("GET"), QStringLiteral("/gaiji/") + shard + QStringLiteral(".zip"), response);
    }
    // Adds up the matches, a bool counting as 0 or 1. The path must match in full, so requests for
    // other shards do not count.
    int requestsFor(const QString &shard) const
    {
        int n = 0;
        for (const RecordedRequest &request : server.requests())
            n += request.path == QStringLiteral("/gaiji/") + shard + QStringLiteral(".zip");
        return n;
    }
    // Blocks until the preparation ends and hands back either a value or an error text, so
    // failures can be checked without catching exceptions.
    TaskOutcome<PreparedAozoraHtml> prepare(const QString &html)
    {
        return awaitOutcome(service->prepare(html, &client));
    }
};

const QString kOneImage = QStringLiteral("<p>a<img src=\"../gaiji/1-85/1-85-25.png\" class=\"gaiji\"/>b</p>");

// Runs each src value through the normaliser and checks both results: the reference it reports and
// the text it returns.
TEST(AozoraGaijiSources, ReferencesAreRecognisedAndRewrittenInPlace)
{
    struct Case
    {
        const char *src;
        const char *rewritten; // nullptr: no reference, the text stays
    };
    // A reference needs a shard folder starting with 1 or 2 and two digits, followed by a file of
    // that shard with a lower-case extension. Backslashes, percent escapes, a query, a fragment
    // and outer blanks are dealt with first. The leading "gaiji/" is not required, as the case
    // with two pairs shows.
    const Case cases[] = {
        {"../gaiji/1-85/1-85-25.png", "gaiji/1-85/1-85-25.png"},
        {"gaiji\\1-85\\1-85-25.png?x=1", "gaiji/1-85/1-85-25.png"},
        {"%2E%2E/gaiji/1-85/1-85-25.png", "gaiji/1-85/1-85-25.png"},
        {"../../../gaiji/1-85/1-85-25.png#top", "gaiji/1-85/1-85-25.png"},
        {"  ../gaiji/2-12/2-12-93.gif  ", "gaiji/2-12/2-12-93.gif"},
        {"gaiji/1-85/1-85-25.png", "gaiji/1-85/1-85-25.png"},
        // The last shard/file pair of the path counts.
        {"1-01/1-01-35.png/x/2-12/2-12-93.png", "gaiji/2-12/2-12-93.png"},
        {"images/1-85-25.png", nullptr},
        {"gaiji/3-85/3-85-25.png", nullptr},
        {"gaiji/1-85/1-85-25.PNG", nullptr},
        {"1-85-25.PNG", nullptr},
        {"gaiji/1-85/1-85-25.png\n", "gaiji/1-85/1-85-25.png"}, // trimmed
        {"gaiji/1-850/1-850-25.png", nullptr},
        {"", nullptr},
    };
    for (const Case &c : cases) {
        const QString src = QString::fromUtf8(c.src);
        const QString html = QStringLiteral("<html><body><p>x<img src=\"") + src + QStringLiteral("\"/>y</p></body></html>");
        const AozoraGaijiService::NormalizedHtml out = AozoraGaijiService::_normalizeGaijiSources(html);
        // Without a reference the whole text must come back unchanged, not just the src value.
        if (!c.rewritten) {
            EXPECT_TRUE(out.references.isEmpty()) << c.src;
            EXPECT_EQ(out.html, html) << c.src;
            continue;
        }
        ASSERT_EQ(out.references.size(), 1) << c.src;
        const QString expected = QString::fromUtf8(c.rewritten);
        // Shard and file name joined behind "gaiji/" must give the same path that was written into
        // the text.
        EXPECT_EQ(QStringLiteral("gaiji/") + out.references.first().shard + QLatin1Char('/')
                      + out.references.first().fileName,
                  expected)
            << c.src;
        // The quotes belong to the search text, so the whole attribute value is replaced,
        // including blanks or a line break around the path. For a src already in the target form
        // this changes nothing, yet a reference is still expected.
        QString wanted = html;
        wanted.replace(QStringLiteral("\"") + src + QStringLiteral("\""), QStringLiteral("\"") + expected + QStringLiteral("\""));
        EXPECT_EQ(out.html, wanted) << c.src;
    }
}

TEST(AozoraGaijiSources, AMalformedEscapeIsLoggedAndSkipped)
{
    // Has to exist before the call so that it sees the messages.
    LogCollector logs;
    // Two kinds of broken escape: "%zz" has no hex digits, and the final "%" has nothing after it.
    // Each is logged as it was written and left in the text, and neither stops the other from
    // being looked at.
    const QString html = QStringLiteral("<img src=\"%zz/gaiji/1-85/1-85-25.png\"><img src=\"../gaiji/1-85/1-85-2%\">");
    const AozoraGaijiService::NormalizedHtml out = AozoraGaijiService::_normalizeGaijiSources(html);
    EXPECT_TRUE(out.references.isEmpty());
    EXPECT_EQ(out.html, html);
    EXPECT_TRUE(logs.contains(QStringLiteral("Skipping malformed Aozora gaiji path: %zz/gaiji/1-85/1-85-25.png")));
    EXPECT_TRUE(logs.contains(QStringLiteral("Skipping malformed Aozora gaiji path: ../gaiji/1-85/1-85-2%")));
}

TEST(AozoraGaijiSources, OnlyTheValuesChangeAndReferencesCollapse)
{
    // Odd markup the parser would serialise differently: it must come back
    // exactly, except for the src values.
    const QString html = QString(QChar(0xFEFF))
        + QStringLiteral("<!DOCTYPE html>\r\n<HTML><body>\r\n<P class=x>&amp; 漢字 &#x41;<IMG SRC='../gaiji/1-85/1-85-25.png' "
                         "alt=\"※\"><img src=../gaiji/1-85/1-85-25.png>"
                         "<img src=\"gaiji/2-12/2-12-93.png\"><br>\n<img src=\"images/a.png\"></body>\n<!-- end -->");
    // Re-serialising the parsed document would change the tag case, the entities, the quotes and
    // the CRLF breaks, so the values have to be replaced at their places in the original string.
    const AozoraGaijiService::NormalizedHtml out = AozoraGaijiService::_normalizeGaijiSources(html);
    // Three images give two references, because the first two name the same file. The list follows
    // the order of first appearance.
    const QList<Ref> expectedRefs = {{QStringLiteral("1-85"), QStringLiteral("1-85-25.png")},
                                     {QStringLiteral("2-12"), QStringLiteral("2-12-93.png")}};
    EXPECT_EQ(out.references, expectedRefs);
    QString expected = html;
    // Each value keeps its own quoting: single quotes stay, and the unquoted one stays unquoted.
    // The 2-12 image already has the target form and needs no replacement.
    expected.replace(QStringLiteral("'../gaiji/1-85/1-85-25.png'"), QStringLiteral("'gaiji/1-85/1-85-25.png'"));
    expected.replace(QStringLiteral("src=../gaiji/1-85/1-85-25.png>"), QStringLiteral("src=gaiji/1-85/1-85-25.png>"));
    EXPECT_EQ(out.html, expected);
}

// The declared character set is only a hint: the bytes decide whenever the label does not fit
// them.
TEST(AozoraGaijiDecoding, DeclaredAndUndeclaredCharacterSets)
{
    const QString text = QString::fromUtf8("外字の羅生門");
    // Only the meta element varies; the Japanese text is the same on each page, so a wrong choice
    // of character set shows in the body.
    auto page = [&](const QString &meta) {
        return QStringLiteral("<html><head>") + meta + QStringLiteral("<title>t</title></head><body>") + text
            + QStringLiteral("</body></html>");
    };
    const QString sjisMeta = QStringLiteral("<meta http-equiv=\"Content-Type\" content=\"text/html;charset=Shift_JIS\" />");
    struct Case
    {
        const char *name;
        QByteArray bytes;
        QString charset;
    };
    // Spellings such as x-SJIS and shift-jis are all reported as CP932. When a label is wrong or
    // unknown, the result follows the bytes: Shift_JIS bytes labelled utf-8 give CP932, and UTF-8
    // bytes labelled Shift_JIS give UTF-8.
    const Case cases[] = {
        {"undeclared Shift_JIS", encodeWith("CP932", page(QString())), QStringLiteral("CP932")},
        {"meta charset sjis", encodeWith("CP932", page(QStringLiteral("<meta charset='x-SJIS'>"))), QStringLiteral("CP932")},
        {"content form", encodeWith("CP932", page(QStringLiteral("<META CONTENT=\"text/html; charset=shift-jis\" http-equiv=\"Content-Type\">"))),
         QStringLiteral("CP932")},
        {"UTF-8 label on Shift_JIS bytes", encodeWith("CP932", page(QStringLiteral("<meta charset=\"utf-8\">"))),
         QStringLiteral("CP932")},
        {"Shift_JIS label on UTF-8 bytes", page(sjisMeta).toUtf8(), QStringLiteral("UTF-8")},
        {"unknown name, UTF-8 bytes", page(QStringLiteral("<meta charset=\"x-no-such-set\">")).toUtf8(), QStringLiteral("UTF-8")},
        {"unknown name, Shift_JIS bytes", encodeWith("CP932", page(QStringLiteral("<meta charset=\"x-no-such-set\">"))),
         QStringLiteral("CP932")},
        {"EUC-JP through iconv", encodeWith("EUC-JP", page(QStringLiteral("<meta charset=\"euc-jp\">"))), QStringLiteral("EUC-JP")},
    };
    for (const Case &c : cases) {
        const AozoraGaijiService::DecodedHtml decoded = AozoraGaijiService::_decodeHtml(c.bytes);
        EXPECT_EQ(decoded.charset, c.charset) << c.name;
        // The reported name alone would not prove the decoding, so the text must be there and no
        // replacement character may have slipped in.
        EXPECT_TRUE(decoded.text.contains(text)) << c.name;
        EXPECT_FALSE(decoded.text.contains(QChar(QChar::ReplacementCharacter))) << c.name;
    }
}

TEST(AozoraGaijiDecoding, TheFixtureWorks)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    // The titles are compared in full, since a wrong character set would garble them.
    const AozoraGaijiService::DecodedHtml sjis =
        AozoraGaijiService::_decodeHtml(readAll(fixturePath(QStringLiteral("books/aozora/aozora2html-chukiichiran_kinyurei.html"))));
    EXPECT_EQ(sjis.charset, QStringLiteral("CP932"));
    EXPECT_TRUE(sjis.text.contains(QString::fromUtf8("<title>青空文庫 「注記一覧」記載例文</title>")));
    const AozoraGaijiService::DecodedHtml utf8 =
        AozoraGaijiService::_decodeHtml(readAll(fixturePath(QStringLiteral("books/aozora/koten-reader-127_15260-rashomon-utf8.html"))));
    EXPECT_EQ(utf8.charset, QStringLiteral("UTF-8"));
    EXPECT_TRUE(utf8.text.contains(QString::fromUtf8("<title>芥川龍之介 羅生門</title>")));
}

TEST_F(GaijiFixture, BytesWithoutReferencesNeedNothing)
{
    const QByteArray bytes = QStringLiteral("<html><body><img src=\"images/fig.png\"></body></html>").toUtf8();
    const TaskOutcome<std::optional<PreparedAozoraHtml>> none = awaitOutcome(service->prepareBytesIfNeeded(bytes, &client));
    ASSERT_FALSE(none.error) << none.error->toStdString();
    // Two optionals are nested: the outer one says that the call finished, the inner one is empty
    // because this page has no "gaiji/" and needs no preparation.
    EXPECT_FALSE(*none.value);
    // "gaiji/" without a recognised reference: the text as given, nothing fetched.
    const QString unrecognised = QStringLiteral("<p>gaiji/ <img src=\"gaiji/others/x.png\"></p>");
    const TaskOutcome<std::optional<PreparedAozoraHtml>> plain =
        awaitOutcome(service->prepareBytesIfNeeded(unrecognised.toUtf8(), &client));
    // Both layers have to be filled before the double dereference below.
    ASSERT_TRUE(plain.value && *plain.value);
    EXPECT_EQ((*plain.value)->html, unrecognised);
    EXPECT_TRUE((*plain.value)->resources.isEmpty());
    // Covers both calls, so neither page may have caused a request.
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(GaijiFixture, TheShiftJisWorkGetsItsImagesOnce)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    const QByteArray bytes = readAll(fixturePath(QStringLiteral("books/aozora/aozora2html-chukiichiran_kinyurei.html")));
    // The expected shards and files are gathered from the decoded text by a separate expression,
    // so the service is not checked against its own list.
    const QString decoded = AozoraGaijiService::_decodeHtml(bytes).text;
    // Every recognised reference, by shard.
    std::map<QString, QStringList> files;
    static const QRegularExpression src(QStringLiteral("src=\"\\.\\./\\.\\./\\.\\./gaiji/([12]-\\d\\d)/([^\"]+)\""));
    for (auto it = src.globalMatch(decoded); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        // The same image may occur several times in the work, but it counts once, as it does in
        // the service's references.
        if (!files[m.captured(1)].contains(m.captured(2)))
            files[m.captured(1)] << m.captured(2);
    }
    ASSERT_EQ(files.size(), 7u);
    // This image is left out of its archive on purpose, to see what happens when a complete shard
    // lacks a file that the work uses.
    const QString left = QStringLiteral("1-09-63.png");
    for (const auto &[shard, names] : files) {
        QStringList served = names;
        // Changes only the shard that holds the omitted file; the other lists have no such name.
        served.removeAll(left);
        serve(shard, zipResponse(shardZip(shard, served)));
    }

    LogCollector logs;
    const TaskOutcome<std::optional<PreparedAozoraHtml>> outcome = awaitOutcome(service->prepareBytesIfNeeded(bytes, &client));
    ASSERT_FALSE(outcome.error) << outcome.error->toStdString();
    ASSERT_TRUE(outcome.value && *outcome.value);
    const PreparedAozoraHtml &prepared = **outcome.value;
    EXPECT_EQ(prepared.references, 25);
    EXPECT_EQ(prepared.shards.size(), 7);
    // The cache starts empty, so on this first run each needed shard has to be downloaded.
    EXPECT_EQ(prepared.fetched, prepared.shards);
    for (const auto &[shard, names] : files) {
        // One request brings all images of a shard, however many of them the work uses.
        EXPECT_EQ(requestsFor(shard), 1) << shard.toStdString();
        // The marker is expected for the shard with the omitted image too: it says that the
        // archive was installed, not that each wanted file was in it.
        EXPECT_TRUE(QFileInfo(cached(shard + QStringLiteral("/.complete"))).isFile());
        for (const QString &name : names) {
            const QString key = QStringLiteral("gaiji/") + shard + QLatin1Char('/') + name;
            if (name == left) {
                EXPECT_FALSE(prepared.resources.contains(key));
                continue;
            }
            EXPECT_EQ(prepared.resources.getFileAsBytes(key), pngBytes()) << key.toStdString();
            // Each image is offered under two keys, with and without the OEBPS/ prefix.
            EXPECT_TRUE(prepared.resources.contains(QStringLiteral("OEBPS/") + key)) << key.toStdString();
        }
    }
    // Of the 25 references one has no image, which leaves 24, each stored under two keys: 48
    // entries.
    EXPECT_EQ(prepared.resources.size(), 2 * 24);
    // A missing image is listed and logged, but does not fail the preparation.
    EXPECT_EQ(prepared.missing, QStringList{QStringLiteral("1-09/1-09-63.png")});
    EXPECT_TRUE(logs.contains(QStringLiteral("Missing Aozora gaiji image after install: ") + cached(QStringLiteral("1-09/1-09-63.png"))));
    // Only the recognised src values changed.
    QString expected = decoded;
    // The captured shard folder is put back behind the shorter prefix. References into
    // gaiji/others do not match and keep their old path.
    expected.replace(QRegularExpression(QStringLiteral("src=\"\\.\\./\\.\\./\\.\\./gaiji/([12]-\\d\\d/)")), QStringLiteral("src=\"gaiji/\\1"));
    EXPECT_EQ(prepared.html, expected);
    EXPECT_TRUE(prepared.html.contains(QStringLiteral("src=\"../../../gaiji/others/xxxx.png\"")));

    // Complete shards are never fetched again, not even by another window.
    const int requests = server.requestCount();
    // Has no memory of the first run, so it can only go by the markers on disk.
    std::unique_ptr<AozoraGaijiService> other = makeService();
    const TaskOutcome<std::optional<PreparedAozoraHtml>> again = awaitOutcome(other->prepareBytesIfNeeded(bytes, &client));
    ASSERT_TRUE(again.value && *again.value);
    // The omitted image is still absent, yet its shard is not asked for again, because the marker
    // is there.
    EXPECT_EQ(server.requestCount(), requests);
    EXPECT_TRUE((*again.value)->fetched.isEmpty());
    EXPECT_EQ((*again.value)->resources.size(), 2 * 24);
}

TEST_F(GaijiFixture, TwoPreparationsShareOneDownload)
{
    FakeResponse slow = zipResponse(shardZip(QStringLiteral("1-85"), {QStringLiteral("1-85-25.png")}));
    // Keeps the first download open long enough for the second preparation to find it still
    // running.
    slow.delayBeforeResponse = std::chrono::milliseconds(200);
    serve(QStringLiteral("1-85"), slow);
    TaskOutcome<PreparedAozoraHtml> first;
    TaskOutcome<PreparedAozoraHtml> second;
    // A QCoro task starts running when it is created, so both preparations are under way before
    // the first wait. The outcomes are filled through pointers and must outlive the tasks.
    QCoro::Task<> a = task_outcome_detail::capture(service->prepare(kOneImage, &client), &first);
    QCoro::Task<> b = task_outcome_detail::capture(service->prepare(kOneImage, &client), &second);
    QCoro::waitFor(a);
    QCoro::waitFor(b);
    ASSERT_TRUE(first.value && second.value);
    EXPECT_EQ(requestsFor(QStringLiteral("1-85")), 1);
    // One image under its two keys; the preparation that joined the download gets the same
    // resources as the one that started it.
    EXPECT_EQ(first.value->resources.size(), 2);
    EXPECT_EQ(second.value->resources.size(), 2);
}

TEST_F(GaijiFixture, FailedShardsFailThePreparationAndLeaveNoMarker)
{
    ZipBuilder otherShard;
    otherShard.add(QStringLiteral("2-12/2-12-93.png"), pngBytes());
    // The right file name is not enough: here it lies at the top level and in a folder that is not
    // the shard's.
    ZipBuilder noFolder;
    noFolder.add(QStringLiteral("1-85-25.png"), pngBytes());
    noFolder.add(QStringLiteral("images/1-85-25.png"), pngBytes());
    // One byte above the limit for an image. As the content is all zeros, the archive itself stays
    // small.
    const QByteArray oversized =
        zeroBombZip({}, QStringLiteral("1-85/1-85-25.png"), quint64(AozoraGaijiService::kMaxImageBytes) + 1);
    struct Case
    {
        const char *name;
        FakeResponse response;
        const char *error; // the failure contains this
    };
    FakeResponse notFound = FakeResponse::text(404, "no");
    const Case cases[] = {
        {"404", notFound, "Aozora gaiji shard 1-85 returned HTTP 404"},
        {"no folder", zipResponse(noFolder.build()), "No files found in Aozora gaiji shard 1-85."},
        {"another shard only", zipResponse(otherShard.build()), "No files found in Aozora gaiji shard 1-85."},
        {"oversized image", zipResponse(oversized), "Aozora gaiji shard 1-85 was refused"},
        {"no zip", zipResponse("not a zip"), "Aozora gaiji shard 1-85 was refused"},
    };
    // The service is the same for all cases, and each expects its own message, so an earlier
    // failure must not be remembered and returned again.
    for (const Case &c : cases) {
        server.clearRoutes();
        serve(QStringLiteral("1-85"), c.response);
        const TaskOutcome<PreparedAozoraHtml> outcome = prepare(kOneImage);
        ASSERT_TRUE(outcome.error) << c.name;
        EXPECT_TRUE(outcome.error->contains(QString::fromUtf8(c.error))) << c.name << ": " << outcome.error->toStdString();
        EXPECT_FALSE(QFileInfo::exists(cached(QStringLiteral("1-85")))) << c.name;
        // Files that belong to 2-12 may not create that shard while 1-85 is being installed.
        EXPECT_FALSE(QFileInfo::exists(cached(QStringLiteral("2-12")))) << c.name;
        // Hidden entries are listed as well, so temporary files and folders must be gone after a
        // failure.
        EXPECT_EQ(QDir(root()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList()) << c.name;
    }
}

TEST_F(GaijiFixture, OnlyTheShardsOwnFilesAreWrittenInsideItsFolder)
{
    ZipBuilder zip;
    zip.add(QStringLiteral("1-85/1-85-25.png"), pngBytes());
    zip.add(QStringLiteral("2-12/2-12-93.png"), pngBytes());
    zip.add(QStringLiteral("1-85/../../escape.png"), "x");
    // The last folder and file name decide where an entry goes, so this one is expected as
    // 1-85-26.png inside the shard's folder, despite the steps upwards before it.
    zip.add(QStringLiteral("../../1-85/1-85-26.png"), pngBytes(qRgb(1, 2, 3)));
    // Links are skipped: link.png is absent from the listing below.
    zip.addSymlink(QStringLiteral("1-85/link.png"), "/etc/passwd");
    serve(QStringLiteral("1-85"), zipResponse(zip.build()));
    const TaskOutcome<PreparedAozoraHtml> outcome = prepare(kOneImage);
    ASSERT_FALSE(outcome.error) << outcome.error->toStdString();
    EXPECT_EQ(QDir(cached(QStringLiteral("1-85"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral(".complete"), QStringLiteral("1-85-25.png"), QStringLiteral("1-85-26.png")}));
    // No 2-12 folder and no leftover of the installation may stand beside the shard.
    EXPECT_EQ(QDir(root()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("1-85")});
    // Taken literally, 1-85/../../escape.png leads from the cache folder to its parent, which is
    // this place.
    EXPECT_FALSE(QFileInfo::exists(QDir(dir.path()).filePath(QStringLiteral("escape.png"))));
}

TEST_F(GaijiFixture, AStalledServerTimesOut)
{
    FakeResponse stalled = zipResponse(shardZip(QStringLiteral("1-85"), {QStringLiteral("1-85-25.png")}));
    stalled.delayBeforeResponse = std::chrono::milliseconds(1500);
    serve(QStringLiteral("1-85"), stalled);
    // Ten times shorter than the delay of the server, so the limit is reached long before an
    // answer could arrive. It has to be set before the preparation starts.
    service->setShardTimeout(std::chrono::milliseconds(150));
    const TaskOutcome<PreparedAozoraHtml> outcome = prepare(kOneImage);
    ASSERT_TRUE(outcome.error);
    // A timeout may not leave the shard marked as complete, or later preparations would not fetch
    // it again.
    EXPECT_FALSE(AozoraGaijiService::isShardComplete(root(), QStringLiteral("1-85")));
}

TEST_F(GaijiFixture, AnInterruptedDownloadIsFetchedAgainAndReplacesTheFolder)
{
    // A folder left by an earlier interrupted install (no marker).
    QDir().mkpath(cached(QStringLiteral("1-85")));
    // Bears the name of the wanted image, so using the folder without its marker would deliver
    // "half" as the picture.
    QFile junk(cached(QStringLiteral("1-85/1-85-25.png")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("half");
    junk.close();

    const QByteArray zip = shardZip(QStringLiteral("1-85"), {QStringLiteral("1-85-25.png")});
    FakeResponse dropped;
    dropped.contentType = "application/zip";
    // Half of the archive is sent and then the connection is dropped, so the body that arrives
    // cannot be a whole ZIP.
    dropped.chunks = {zip.left(zip.size() / 2)};
    dropped.dropAfterChunks = true;
    serve(QStringLiteral("1-85"), dropped);
    const TaskOutcome<PreparedAozoraHtml> broken = prepare(kOneImage);
    ASSERT_TRUE(broken.error);
    EXPECT_FALSE(AozoraGaijiService::isShardComplete(root(), QStringLiteral("1-85")));

    server.clearRoutes();
    serve(QStringLiteral("1-85"), zipResponse(zip));
    const TaskOutcome<PreparedAozoraHtml> fixed = prepare(kOneImage);
    ASSERT_FALSE(fixed.error) << fixed.error->toStdString();
    // One request for the dropped download and one for the good one; the count runs on although
    // the routes were cleared in between.
    EXPECT_EQ(requestsFor(QStringLiteral("1-85")), 2);
    EXPECT_TRUE(AozoraGaijiService::isShardComplete(root(), QStringLiteral("1-85")));
    // The real image and not "half", so the new installation has replaced the old folder.
    EXPECT_EQ(fixed.value->resources.getFileAsBytes(QStringLiteral("OEBPS/gaiji/1-85/1-85-25.png")), pngBytes());
    EXPECT_EQ(fixed.value->html, QStringLiteral("<p>a<img src=\"gaiji/1-85/1-85-25.png\" class=\"gaiji\"/>b</p>"));
}

} // namespace

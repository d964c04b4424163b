// quorvel-aictl chapter-chunks and semantic-search, run as a program on a
// small book; the online embedder is a fake server on 127.0.0.1.

#include "support/fake_http_server.h"
#include "support/zip_builder.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

// Builds a three-chapter EPUB in a temporary folder, runs the command-line program on it as a
// child process and checks the exit code and the JSON lines it prints. One test reads the chunks
// of a single chapter, which needs no embedder; the other ranks the chapters against a query,
// first with scripted vectors from the fake server and then with the local model unavailable. The
// server's replies must be queued in the order of the program's requests: chapters in reading
// order, then the query. The temporary folder serves as both the book's folder and the program's
// home, so runs within a test share what the program keeps there.
QString retrievalToolPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/quorvel-aictl");
}

struct RetrievalToolRun
{
    // Keeps -1 when the program did not start or did not finish in time, which no expected code
    // equals.
    int exitCode = -1;
    std::vector<nlohmann::json> lines;
};

RetrievalToolRun runRetrievalTool(const QString &home, const QStringList &args, const QString &key = {})
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A key inherited from the developer's own environment is taken out, so a run without the key
    // argument really has none and the result does not depend on the machine.
    env.remove(QStringLiteral("QUORVEL_AI_KEY"));
    if (!key.isEmpty())
        env.insert(QStringLiteral("QUORVEL_AI_KEY"), key);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    process.start(retrievalToolPath(), QStringList{QStringLiteral("--home"), home} + args);
    RetrievalToolRun run;
    if (!process.waitForFinished(60000))
        return run;
    run.exitCode = process.exitCode();
    // Blank lines are skipped, but text that is not JSON is kept as a discarded value and so
    // breaks the line counts the tests check.
    for (const QByteArray &line : process.readAllStandardOutput().split('\n'))
        if (!line.trimmed().isEmpty())
            run.lines.push_back(nlohmann::json::parse(line.toStdString(), nullptr, false));
    return run;
}

// Three chapters of one paragraph each, titled in the contents.
QString writeRetrievalBook(const QString &folder)
{
    QString manifest = QStringLiteral("<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>");
    QString spine;
    QString nav;
    ZipBuilder zip;
    const QStringList texts{QStringLiteral("The whale swims."), QStringLiteral("The ship sails."),
                            QStringLiteral("The crew sings.")};
    // Each pass adds one chapter to the manifest, the spine, the contents and the archive. The
    // number ties them together: chapter 2 is item c2, file OEBPS/c2.xhtml, title "Voyage 2" and
    // texts[1].
    for (int i = 1; i <= 3; ++i) {
        manifest += QStringLiteral("<item id=\"c%1\" href=\"c%1.xhtml\" media-type=\"application/xhtml+xml\"/>").arg(i);
        spine += QStringLiteral("<itemref idref=\"c%1\"/>").arg(i);
        // One arg call fills every %1, so the id, play order, label and link share the same
        // number.
        nav += QStringLiteral("<navPoint id=\"n%1\" playOrder=\"%1\"><navLabel><text>Voyage %1</text></navLabel>"
                              "<content src=\"c%1.xhtml\"/></navPoint>")
                   .arg(i);
        zip.add(QStringLiteral("OEBPS/c%1.xhtml").arg(i),
                (QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><html xmlns=\"http://www.w3.org/1999/xhtml\">"
                                "<head><title>t</title></head><body><p>")
                 + texts[i - 1] + QStringLiteral("</p></body></html>"))
                    .toUtf8());
    }
    zip.add(QStringLiteral("mimetype"), "application/epub+zip", true)
        .add(QStringLiteral("META-INF/container.xml"),
             R"(<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>)")
        .add(QStringLiteral("OEBPS/content.opf"),
             QStringLiteral(R"(<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="2.0" unique-identifier="id"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="id">w</dc:identifier><dc:title>Whales</dc:title><dc:language>en</dc:language></metadata><manifest>%1</manifest><spine toc="ncx">%2</spine></package>)")
                 .arg(manifest, spine)
                 .toUtf8())
        .add(QStringLiteral("OEBPS/toc.ncx"),
             QStringLiteral(R"(<?xml version="1.0"?><ncx xmlns="http://www.daisy.org/z3986/2005/ncx/" version="2005-1"><head/><docTitle><text>Whales</text></docTitle><navMap>%1</navMap></ncx>)")
                 .arg(nav)
                 .toUtf8());
    const QString path = folder + QStringLiteral("/whales.epub");
    QFile file(path);
    // If the file cannot be opened the path is still returned, and the failure shows only when the
    // program is run on it. The QFile closes itself on return, before the program starts.
    if (file.open(QIODevice::WriteOnly))
        file.write(zip.build());
    return path;
}

} // namespace

TEST(AictlRetrievalTool, ChapterChunksPrintsTheChunksOfOneChapter)
{
    if (!QFileInfo::exists(retrievalToolPath()))
        GTEST_SKIP() << "quorvel-aictl not built";
    QTemporaryDir home;
    const QString book = writeRetrievalBook(home.path());
    const RetrievalToolRun run = runRetrievalTool(home.path(), {"chapter-chunks", book, "OEBPS/c2.xhtml"});
    ASSERT_EQ(run.exitCode, 0);
    ASSERT_EQ(run.lines.size(), 1u);
    const nlohmann::json &out = run.lines[0];
    EXPECT_EQ(out["chapterPath"], "OEBPS/c2.xhtml");
    EXPECT_EQ(out["contentHash"].get<std::string>().size(), 64u);
    ASSERT_EQ(out["chunks"].size(), 1u);
    const nlohmann::json &chunk = out["chunks"][0];
    // The contents title is put in front of the chunk's text, but the offsets leave it out: 0 to
    // 15 spans just "The ship sails.", which is 15 characters long.
    EXPECT_EQ(chunk["text"], "Voyage 2\nThe ship sails.");
    EXPECT_EQ(chunk["index"], 0);
    EXPECT_EQ(chunk["sourceStartOffset"], 0);
    EXPECT_EQ(chunk["sourceEndOffset"], 15);
    EXPECT_EQ(chunk["textHash"].get<std::string>().size(), 64u);

    // A chapter path that is not in the book and a book that is not on disk both end with 1; the
    // second also prints a JSON line with an error. Leaving out the chapter argument is a usage
    // error, 2.
    const RetrievalToolRun missing = runRetrievalTool(home.path(), {"chapter-chunks", book, "OEBPS/none.xhtml"});
    EXPECT_EQ(missing.exitCode, 1);
    const RetrievalToolRun notABook =
        runRetrievalTool(home.path(), {"chapter-chunks", home.path() + "/absent.epub", "OEBPS/c1.xhtml"});
    EXPECT_EQ(notABook.exitCode, 1);
    ASSERT_EQ(notABook.lines.size(), 1u);
    EXPECT_TRUE(notABook.lines[0].contains("error"));
    EXPECT_EQ(runRetrievalTool(home.path(), {"chapter-chunks", book}).exitCode, 2);
}

TEST(AictlRetrievalTool, SemanticSearchThroughAnOnlineEmbedderAndWithoutTheLocalModel)
{
    if (!QFileInfo::exists(retrievalToolPath()))
        GTEST_SKIP() << "quorvel-aictl not built";
    QTemporaryDir home;
    const QString book = writeRetrievalBook(home.path());
    FakeHttpServer server;
    // The three chapters in reading order, then the query.
    for (const char *vector : {"[1,0]", "[0,1]", "[0.6,0.8]", "[0,1]"})
        server.on("POST", "/v1/embeddings",
                  FakeResponse::json(200, QByteArray(R"({"data":[{"embedding":)") + vector + "}]}"));
    // With the query at [0,1] the chapters score 0, 1 and 0.8, so --top-k 2 keeps chapter 2 and
    // then chapter 3, while indexed and total still count all three.
    const RetrievalToolRun run = runRetrievalTool(
        home.path(),
        {"--openai-base", server.url("/v1").toString(), "semantic-search", book, "--embed-provider", "openai",
         "--embed-model", "text-embedding-3-small", "--top-k", "2", "ship"},
        QStringLiteral("sk-test"));
    ASSERT_EQ(run.exitCode, 0);
    ASSERT_EQ(run.lines.size(), 1u);
    const nlohmann::json &out = run.lines[0];
    EXPECT_EQ(out["indexed"], 3);
    EXPECT_EQ(out["total"], 3);
    EXPECT_EQ(out["unavailable"], false);
    ASSERT_EQ(out["matches"].size(), 2u);
    EXPECT_EQ(out["matches"][0]["chapterPath"], "OEBPS/c2.xhtml");
    EXPECT_EQ(out["matches"][0]["chapterTitle"], "Voyage 2");
    EXPECT_EQ(out["matches"][0]["text"], "Voyage 2\nThe ship sails.");
    EXPECT_NEAR(out["matches"][0]["score"].get<double>(), 1.0, 1e-9);
    EXPECT_EQ(out["matches"][1]["chapterPath"], "OEBPS/c3.xhtml");
    // The wider tolerance matters because 0.8 has no exact binary form: in single precision it is
    // off by about 1e-8, which 1e-9 would reject.
    EXPECT_NEAR(out["matches"][1]["score"].get<double>(), 0.8, 1e-6);
    EXPECT_EQ(server.requestCount(), 4);
    // The key reaches the program through its environment only, so this header shows that it was
    // read there and sent on.
    EXPECT_EQ(server.requests().first().headers.value("authorization"), "Bearer sk-test");

    // The local model is not there: two searches, both unavailable, nothing indexed.
    const RetrievalToolRun local = runRetrievalTool(home.path(), {"semantic-search", book, "--repeat", "2", "ship"});
    ASSERT_EQ(local.exitCode, 0);
    ASSERT_EQ(local.lines.size(), 2u);
    // Whole objects are compared, so an extra field would fail too. indexed is 0 although the
    // online run has just indexed the same book in this home: its vectors do not count for another
    // model.
    for (const nlohmann::json &line : local.lines)
        EXPECT_EQ(line, nlohmann::json({{"indexed", 0}, {"total", 3}, {"unavailable", true},
                                        {"matches", nlohmann::json::array()}}));
    // Zero results is refused as a usage error, not answered with an empty list.
    EXPECT_EQ(runRetrievalTool(home.path(), {"semantic-search", book, "--top-k", "0", "ship"}).exitCode, 2);
}

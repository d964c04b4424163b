/*
 * Checks local text embedding from the native bridge up to the provider and the command line tool.
 * TinyNomicBert plays two parts: it supplies the bytes of a very small model file for the library
 * to load, and it computes the expected vectors itself from token ids, so the two can be compared
 * number by number. The fixture writes that file and loads the library before each test, and skips
 * the test when the build has no llama.cpp. Broken model files, long texts and an optional real
 * model are covered as well.
 */
#include "features/ai_context/local_embedding_model_manager.h"
#include "features/ai_context/local_gguf_embedding_provider.h"
#include "native_bridge/native_bridge.h"
#include "native_bridge/native_bridge_error.h"

#include "support/gguf_writer.h"
#include "support/task_outcome.h"
#include "support/temp_documents.h"
#include "support/tiny_nomic_bert.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>

#ifdef QUORVEL_NATIVE_LOCAL_EMBEDDINGS
#include "local_embedder.h"
#endif

namespace {

// The texts, as the tokenizer splits them (task prefix included).
struct TinyText
{
    QString text;
    QStringList pieces;
};

const QList<TinyText> &tinyTexts()
{
    // The mark ▁ stands on the piece that begins a word, so "swims" is "▁swim" followed by "s".
    // Capitals are lowered, and a punctuation mark counts as a word of its own.
    static const QList<TinyText> texts{
        {"The whale swims in the deep sea", {"▁the", "▁whale", "▁swim", "s", "▁in", "▁the", "▁deep", "▁sea"}},
        {"tax law, of the court.", {"▁tax", "▁law", "▁,", "▁of", "▁the", "▁court", "▁."}},
        {"猫 reading a book", {"▁猫", "▁read", "ing", "▁a", "▁book"}},
    };
    return texts;
}

// Builds the sequence the library should feed to the model: "[CLS]", four pieces of task prefix,
// the text, "[SEP]". The first text has 8 pieces and so gives 1 + 4 + 8 + 1 = 14 ids.
QList<int> tinyIds(const TinyNomicBert &model, const QStringList &pieces, bool isQuery)
{
    QStringList all{"[CLS]", "▁search", "▁_", isQuery ? "▁query" : "▁document", "▁:"};
    all << pieces << "[SEP]";
    QList<int> ids;
    for (const QString &piece : all) {
        ids << model.id(piece);
        // A negative id means the tiny vocabulary lacks the piece; failing here names it, instead
        // of leaving a puzzling vector mismatch.
        EXPECT_GE(ids.last(), 0) << piece.toStdString();
    }
    return ids;
}

class LocalEmbeddingTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    TinyNomicBert model;
    QString modelPath;
    NativeBridge bridge;

    void SetUp() override
    {
        modelPath = write(QStringLiteral("tiny.gguf"), model.file());
        // The path has to be set before init, which loads the library. These checks come ahead of
        // the skip, so a build without llama.cpp still proves that the library loads.
        bridge.setLibraryPath(QStringLiteral(QUORVEL_NATIVE_LIBRARY));
        ASSERT_TRUE(awaitOutcome(bridge.init()).finished);
        ASSERT_TRUE(bridge.isAvailable()) << bridge.loadError().toStdString();
#ifndef QUORVEL_NATIVE_LOCAL_EMBEDDINGS
        GTEST_SKIP() << "built without llama.cpp (scripts/fetch-llama)";
#endif
    }

    // The file is flushed and closed when this returns, so the path can be handed straight to the
    // loader.
    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // A failure is recorded and gives an empty vector, which then fails the caller's size check as
    // well.
    std::vector<float> embed(NativeBridge &b, const QString &path, const QString &text, bool isQuery)
    {
        const auto outcome = awaitOutcome(b.embedTextLocal(path, text, isQuery));
        EXPECT_TRUE(outcome.value) << outcome.error.value_or(QString()).toStdString();
        return outcome.value.value_or(std::vector<float>{});
    }

    QString embedError(const QString &path)
    {
        const auto outcome = awaitOutcome(bridge.embedTextLocal(path, QStringLiteral("the whale"), false));
        EXPECT_FALSE(outcome.value);
        return outcome.error.value_or(QString());
    }
};

void expectNear(const std::vector<float> &got, const std::vector<double> &want, double tolerance, const std::string &what)
{
    // Stops before the loop could read past the end of the shorter vector.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], want[i], tolerance) << what << " component " << i;
}

} // namespace

TEST_F(LocalEmbeddingTest, VectorsEqualAPlainForwardPassAsDocumentsAndAsQueries)
{
    for (const TinyText &t : tinyTexts()) {
        const std::vector<float> document = embed(bridge, modelPath, t.text, false);
        const std::vector<float> query = embed(bridge, modelPath, t.text, true);
        // The library computes in float and the reference gives doubles, hence the tolerance.
        expectNear(document, model.embed(tinyIds(model, t.pieces, false)), 1e-4, t.text.toStdString() + " (document)");
        expectNear(query, model.embed(tinyIds(model, t.pieces, true)), 1e-4, t.text.toStdString() + " (query)");
        double difference = 0;
        for (size_t i = 0; i < document.size() && i < query.size(); ++i)
            difference += std::abs(document[i] - query[i]);
        // Guards against the query flag being ignored.
        EXPECT_GT(difference, 1e-3) << "the task prefix changes the vector";
    }
}

TEST_F(LocalEmbeddingTest, ABatchEqualsSingleCallsInInputOrderAndLongTextsAreCutNotRefused)
{
    QStringList texts;
    for (const TinyText &t : tinyTexts())
        texts << t.text;
    // Texts of different lengths, so tokens mixed up between the entries of a batch would show in
    // the vectors.
    texts << QStringLiteral("hello") << QStringLiteral("the old ship sailed on the blue ocean at night");
    const auto batch = awaitOutcome(bridge.embedTextsLocal(modelPath, texts, false));
    ASSERT_TRUE(batch.value) << batch.error.value_or(QString()).toStdString();
    ASSERT_EQ(batch.value->size(), size_t(texts.size()));
    for (qsizetype i = 0; i < texts.size(); ++i) {
        const std::vector<float> single = embed(bridge, modelPath, texts[i], false);
        std::vector<double> want(single.begin(), single.end());
        // Tighter than the comparison with the reference, as both sides come from the library.
        expectNear((*batch.value)[size_t(i)], want, 1e-5, texts[i].toStdString());
    }

    // 3 + 100 words: far past the 64-token context; the start is kept and
    // the sequence closed with its separator.
    const QString longText = QStringLiteral("whale ").repeated(100);
    const std::vector<float> cut = embed(bridge, modelPath, longText, false);
    // The full sequence has 1 + 4 + 100 + 1 = 106 ids. The first 64 are kept and the last of them
    // is replaced by "[SEP]", which leaves 58 times "▁whale".
    QList<int> ids = tinyIds(model, QStringList(100, QStringLiteral("▁whale")), false).mid(0, TinyNomicBert::contextLength);
    ids.last() = model.id("[SEP]");
    expectNear(cut, model.embed(ids), 1e-4, "long text");

    // An empty list is a success with no vectors, not an error.
    const auto none = awaitOutcome(bridge.embedTextsLocal(modelPath, {}, false));
    ASSERT_TRUE(none.value);
    EXPECT_TRUE(none.value->empty());
}

TEST_F(LocalEmbeddingTest, TwoWindowsShareTheLoadedModel)
{
    NativeBridge second;
    second.setLibraryPath(QStringLiteral(QUORVEL_NATIVE_LIBRARY));
    ASSERT_TRUE(awaitOutcome(second.init()).finished);
    const std::vector<float> a = embed(bridge, modelPath, QStringLiteral("the whale"), true);
    const std::vector<float> b = embed(second, modelPath, QStringLiteral("the whale"), true);
    // Exact equality, with no tolerance: same file, same text and same flag.
    EXPECT_EQ(a, b);

#ifdef QUORVEL_NATIVE_LOCAL_EMBEDDINGS
    // The cache itself: one load per path, however many calls.
    LocalEmbedder embedder(1);
    std::vector<std::vector<float>> out;
    // embed returns an error text, and an empty one means success.
    EXPECT_EQ(embedder.embed(modelPath.toStdString(), {"the whale"}, true, out), "");
    EXPECT_EQ(embedder.embed(modelPath.toStdString(), {"the sea", "a ship"}, false, out), "");
    EXPECT_EQ(embedder.loadCount(), 1);
    // The second call replaced the contents of out: it holds 2 vectors, not 1 + 2.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].size(), size_t(TinyNomicBert::width));
#endif
}

TEST_F(LocalEmbeddingTest, MalformedModelFilesGiveErrorsNotCrashes)
{
    const QByteArray good = model.file();
    // Overwrites eight bytes of a copy in little-endian order, the byte order of the file's
    // integers, and leaves the good bytes untouched.
    auto patched = [&](qsizetype at, quint64 value) {
        QByteArray bytes = good;
        qToLittleEndian<quint64>(value, bytes.data() + at);
        return bytes;
    };
    // The offset field of the last tensor: its name, dimension count, two
    // dimensions and type come before it.
    const QByteArray lastName = "blk.1.layer_output_norm.bias";
    // A bias has a single dimension, so 4 bytes of dimension count, 8 of size and 4 of type lie
    // between the end of the name and the offset.
    const qsizetype lastOffsetAt = good.lastIndexOf(lastName) + lastName.size() + 4 + 8 + 4;
    QByteArray missing = [&] {
        TinyNomicBert same;
        QByteArray bytes = same.file();
        // Renaming a tensor leaves its data but loses the name the loader asks for.
        const QByteArray name = "blk.1.ffn_down.weight";
        // The new name has the same length, so no later field moves and the name is the one thing
        // wrong.
        bytes.replace(bytes.indexOf(name), name.size(), QByteArray("blk.1.ffn_dovn.weight"));
        return bytes;
    }();
    // Each case breaks one stage of loading. The huge count and the far offset have to be refused
    // by checking them against the file, not by allocating or reading that much.
    const struct
    {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"bad magic", QByteArray("GGUX") + good.mid(4)},
        {"cut after the header", good.left(good.indexOf("token_embd.weight") + 40)},
        {"a tensor count of 2^40", patched(8, quint64(1) << 40)},
        {"a tensor offset past the end", patched(lastOffsetAt, quint64(1) << 32)},
        {"a missing tensor", missing},
        {"empty file", QByteArray()},
        {"another architecture", GgufWriter::embeddingModel(QStringLiteral("llama"))},
        {"header only", GgufWriter::embeddingModel()},
    };
    for (const auto &c : cases) {
        // Each case gets a path of its own, because loaded models are kept by path.
        const QString path = write(QStringLiteral("bad-%1.gguf").arg(QString::fromLatin1(c.name).replace(' ', '-')), c.bytes);
        const QString error = embedError(path);
        // Only the start is compared; the reason that follows differs from case to case.
        EXPECT_TRUE(error.startsWith(QStringLiteral("cannot load model ") + path)) << c.name << ": " << error.toStdString();
    }
    EXPECT_EQ(embedError(dir.filePath(QStringLiteral("absent.gguf"))),
              QStringLiteral("model file not found: ") + dir.filePath(QStringLiteral("absent.gguf")));
    // The good model still works after all of them.
    EXPECT_EQ(embed(bridge, modelPath, QStringLiteral("the whale"), false).size(), size_t(TinyNomicBert::width));
}

TEST_F(LocalEmbeddingTest, TheLocalProviderGivesTheModelsVectors)
{
    TempDocuments docs;
    const QString support = docs.root() + QStringLiteral("/support");
    // The manager looks for the model in this subfolder under its fixed file name.
    QDir().mkpath(support + QStringLiteral("/embedding_models"));
    QFile file(support + QStringLiteral("/embedding_models/") + LocalEmbeddingModelManager::modelFileName);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(model.file());
    // The QFile lives until the end of the test, so without this the last bytes could still sit in
    // its buffer when the model is loaded.
    file.close();
    LocalEmbeddingModelManager models(support, &bridge);
    LocalGgufEmbeddingProvider provider(models, bridge);
    const auto vector = awaitOutcome(provider.embedQuery(QStringLiteral("the whale")));
    ASSERT_TRUE(vector.value) << vector.error.value_or(QString()).toStdString();
    EXPECT_EQ(vector.value->size(), TinyNomicBert::width);
    const auto many = awaitOutcome(provider.embedDocuments({QStringLiteral("a"), QStringLiteral("the sea")}));
    ASSERT_TRUE(many.value);
    EXPECT_EQ(many.value->size(), 2);
}

// The real model, when a developer has it: QUORVEL_REAL_EMBED_MODEL=path.
TEST_F(LocalEmbeddingTest, TheRealModelRanksAWhalePassageAboveTaxLaw)
{
    const QString real = qEnvironmentVariable("QUORVEL_REAL_EMBED_MODEL");
    if (real.isEmpty())
        GTEST_SKIP() << "QUORVEL_REAL_EMBED_MODEL not set";
    // The question is embedded as a query and the passages below as documents, so each side gets
    // its own task prefix.
    const std::vector<float> query = embed(bridge, real, QStringLiteral("Which animal did Captain Ahab hunt?"), true);
    const auto passages = awaitOutcome(bridge.embedTextsLocal(
        real,
        {QStringLiteral("The white whale rose from the sea and the harpooners readied their boats."),
         QStringLiteral("Income tax law sets the rates that courts apply to a taxpayer's annual earnings.")},
        false));
    ASSERT_TRUE(passages.value);
    ASSERT_EQ(query.size(), 768u);
    // For vectors of length 1 the dot product is the cosine similarity, so a larger value means a
    // closer meaning.
    auto dot = [](const std::vector<float> &a, const std::vector<float> &b) {
        double sum = 0;
        for (size_t i = 0; i < a.size(); ++i)
            sum += double(a[i]) * double(b[i]);
        return sum;
    };
    // The query's product with itself is its squared length, which confirms that the vector is
    // normalised.
    EXPECT_NEAR(dot(query, query), 1.0, 1e-4);
    EXPECT_GT(dot(query, (*passages.value)[0]), dot(query, (*passages.value)[1]));
}

TEST_F(LocalEmbeddingTest, TheCommandLinePrintsTheVectors)
{
    // The tool is expected next to the test program; a build without it skips the test.
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/quorvel-aictl");
    if (!QFile::exists(program))
        GTEST_SKIP() << "quorvel-aictl not built";
    QProcess process;
    process.start(program, {QStringLiteral("embed"), QStringLiteral("--provider"), QStringLiteral("local"),
                            QStringLiteral("--model-file"), modelPath, QStringLiteral("--query"),
                            QStringLiteral("the whale"), QStringLiteral("the sea")});
    ASSERT_TRUE(process.waitForFinished(120000));
    const QByteArray out = process.readAllStandardOutput();
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    // 16 is the vector length of the tiny model.
    EXPECT_TRUE(out.contains("\"dimension\":16")) << out.toStdString();
}

// ChapterEmbeddingController against a temporary database and the hashing
// embedder: reuse of stored rows, per-chunk failures, superseded syncs and
// the states without a provider or without text.
#include "hashing_test_embedder.h"

#include "core/database/app_database.h"
#include "features/ai_context/chapter_embedding_controller.h"
#include "features/ai_context/chapter_rag_service.h"
#include "features/ai_context/embedding_vectors.h"
#include "support/log_collector.h"
#include "support/temp_documents.h"

#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The model id becomes part of each stored row and its id, so the tests also use it to pick the
// rows to delete.
const QString kControllerModel = QStringLiteral("test:hash");

// About 950 units of sentences about `word`: one paragraph fills one chunk.
QString controllerParagraph(const QString &word)
{
    QString text;
    // Each sentence contains "The" and "stood", which lets a test make every chunk fail with one
    // word. With "cat" a sentence has 32 units, so 30 rounds give 960 and trimming leaves 959.
    while (text.size() < 940)
        text += QStringLiteral("The %1 stood by the %1 again. ").arg(word);
    return text.trimmed();
}

// Book and chapter path are the same on every call, so two requests with different words are two
// versions of one chapter. Paragraphs are numbered from 0.
ChapterTalkRequest controllerChapter(const QStringList &words)
{
    ChapterTalkRequest request;
    request.bookUuid = QStringLiteral("book-1");
    request.bookTitle = QStringLiteral("The Book");
    request.chapterPath = QStringLiteral("ch1.xhtml");
    request.chapterTitle = QStringLiteral("One");
    for (int i = 0; i < words.size(); ++i)
        request.paragraphs << qMakePair(i, controllerParagraph(words[i]));
    return request;
}

struct ControllerWorld : ::testing::Test
{
    // Declared before the database, so the temporary documents are set up before the connection
    // opens and outlive it.
    TempDocuments docs;
    AppDatabase db{AppDatabase::openConnection()};
    std::shared_ptr<HashingTestEmbedder> embedder = std::make_shared<HashingTestEmbedder>();
    // Read on each call of the source, so a test can switch the provider on or off between two
    // syncs.
    bool providerReady = true;

    // The lambda only passes on the task from choose() and is no coroutine itself. It captures the
    // fixture, so a controller must not sync after the fixture is gone.
    ChapterEmbeddingController::ProviderSource source()
    {
        return [this]() -> QCoro::Task<ChapterEmbeddingController::ProviderChoice> {
            return choose(providerReady ? embedder : nullptr);
        };
    }
    // Takes the embedder by value so that the coroutine's frame keeps it alive. The configured
    // name is filled in either way, while resolved stays empty without an embedder.
    static QCoro::Task<ChapterEmbeddingController::ProviderChoice> choose(std::shared_ptr<HashingTestEmbedder> embedder)
    {
        ChapterEmbeddingController::ProviderChoice choice;
        choice.configuredName = QStringLiteral("local");
        if (embedder)
            choice.resolved = ResolvedEmbeddingProvider{embedder, kControllerModel};
        co_return choice;
    }

    // Every call makes a controller that knows nothing of earlier ones, which stands for a restart
    // of the app: only the database carries over. The pause between chunks is zero to keep the
    // tests fast.
    std::unique_ptr<ChapterEmbeddingController> controller()
    {
        auto made = std::make_unique<ChapterEmbeddingController>(source());
        made->setChunkPause(std::chrono::milliseconds(0));
        return made;
    }

    // Runs one sync to its end before returning, so calling it on a temporary controller is fine:
    // the temporary lives until the whole statement is done.
    void sync(ChapterEmbeddingController &c, const ChapterTalkRequest &request)
    {
        QCoro::waitFor(c.sync(request, &db, QStringLiteral("guest")));
    }

    // All rows of the table, whatever their user or version. Sorting by chunk index makes position
    // i chunk i as long as a single version is stored.
    std::vector<ChapterEmbedding> rows() { return db.select(db.chapterEmbeddings(), {}, QStringLiteral("chunk_index")); }
};

} // namespace

TEST_F(ControllerWorld, StoresEveryChunkAndReusesTheRowsAfterARestartWithoutTheProvider)
{
    const ChapterTalkRequest request = controllerChapter({"cat", "dog", "owl"});
    auto first = controller();
    sync(*first, request);
    ASSERT_EQ(first->status(), ChapterEmbeddingStatus::ready);
    EXPECT_EQ(first->totalChunks(), 3);
    EXPECT_EQ(first->doneChunks(), 3);
    // Three vectors at four bytes per component.
    EXPECT_EQ(first->storedBytes(), 3 * HashingTestEmbedder::dimension * 4);
    EXPECT_EQ(first->modelId(), kControllerModel);
    // The embedder is asked once per chunk, so later checks can read this counter as the number of
    // chunks embedded.
    EXPECT_EQ(embedder->documentCalls, 3);

    const std::vector<ChapterEmbedding> stored = rows();
    ASSERT_EQ(stored.size(), 3u);
    // This hash covers the text of the whole chapter and is the same in all its rows, while
    // chunkTextHash differs from chunk to chunk.
    const QString contentHash = EmbeddingVectors::contentHash(request.contentText());
    const QList<ChapterChunk> chunks = ChapterRagService::chunkChapter(request);
    for (int i = 0; i < 3; ++i) {
        const ChapterEmbedding &row = stored[size_t(i)];
        // The id is made from book, chapter, user, model, chapter hash, chunk index and chunk
        // hash. It is worked out here from the same inputs to show that it can be reproduced.
        EXPECT_EQ(row.id, ChapterEmbeddingController::rowId("book-1", "ch1.xhtml", "guest", kControllerModel, contentHash, i,
                                                            chunks[i].textHash));
        EXPECT_EQ(row.id.size(), 64);
        EXPECT_EQ(row.modelId, kControllerModel);
        EXPECT_EQ(row.contentHash, contentHash);
        EXPECT_EQ(row.chunkTextHash, chunks[i].textHash);
        // Holds because each paragraph fills one chunk, so chunk i starts at paragraph i.
        EXPECT_EQ(row.startParagraph, i);
        EXPECT_EQ(row.dimension, HashingTestEmbedder::dimension);
        // Compared exactly, without a tolerance: the embedder's values must survive being stored
        // in four bytes each.
        EXPECT_EQ(EmbeddingVectors::vectorFromBytes(row.embedding), HashingTestEmbedder::hashed(chunks[i].text));
    }

    // A new controller (the app started again) finds everything stored.
    auto second = controller();
    sync(*second, request);
    EXPECT_EQ(second->status(), ChapterEmbeddingStatus::ready);
    EXPECT_EQ(second->doneChunks(), 3);
    EXPECT_EQ(second->storedBytes(), first->storedBytes());
    EXPECT_EQ(second->vectors(), first->vectors());
    // The provider is still on offer here. The unchanged count is what shows that the second
    // controller took all three vectors from the database.
    EXPECT_EQ(embedder->documentCalls, 3);
}

// A chunk also holds the tail of the paragraph before it, so an edit reaches one chunk further.
// Turning dog into fox changes the fox chunk and the owl chunk after it. Putting ant in front adds
// one chunk, changes the cat chunk and only moves the rest. Replacing the last paragraph changes
// just the last chunk.
TEST_F(ControllerWorld, AnEditedChapterEmbedsOnlyTheChunksWhoseTextChanged)
{
    struct Case
    {
        const char *what;
        QStringList after;
    };
    const QStringList before{"cat", "dog", "owl", "bat", "elk"};
    const std::vector<Case> cases{
        {"one paragraph changed", {"cat", "fox", "owl", "bat", "elk"}},
        {"a paragraph added in front", {"ant", "cat", "dog", "owl", "bat", "elk"}},
        {"the last paragraph replaced", {"cat", "dog", "owl", "bat", "bee"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Removes what the previous case left, so that only the rows of the unedited chapter can
        // be reused.
        db.deleteChapterEmbeddings(QStringLiteral("book-1"), QStringLiteral("ch1.xhtml"), QStringLiteral("guest"),
                                   kControllerModel);
        sync(*controller(), controllerChapter(before));
        QSet<QString> storedTexts;
        for (const ChapterChunk &chunk : ChapterRagService::chunkChapter(controllerChapter(before)))
            storedTexts << chunk.text;
        // From here on the list holds only what the edited version asks for.
        embedder->embeddedTexts.clear();

        const ChapterTalkRequest edited = controllerChapter(c.after);
        const QList<ChapterChunk> chunks = ChapterRagService::chunkChapter(edited);
        // The expected texts are worked out with the real chunker instead of being listed, so the
        // test still holds if the overlap between chunks changes.
        QStringList changed;
        for (const ChapterChunk &chunk : chunks)
            if (!storedTexts.contains(chunk.text))
                changed << chunk.text;
        // Without this guard, a case in which every chunk changed would pass without testing any
        // reuse.
        ASSERT_LT(changed.size(), chunks.size()); // the edit leaves chunks as they were

        auto again = controller();
        sync(*again, edited);
        EXPECT_EQ(again->status(), ChapterEmbeddingStatus::ready);
        EXPECT_EQ(again->doneChunks(), int(chunks.size()));
        // Compares the order too: the changed chunks are embedded from first to last.
        EXPECT_EQ(embedder->embeddedTexts, changed);

        // Every chunk's vector is its own text's, and the rows left are
        // those of the edited chapter, one per chunk.
        for (const ChapterChunk &chunk : chunks)
            EXPECT_EQ(again->vectors().value(chunk.index), HashingTestEmbedder::hashed(chunk.text)) << chunk.index;
        const std::vector<ChapterEmbedding> stored = rows();
        // The rows of the earlier version must be gone. After adding a paragraph in front there
        // are six rows, not six beside the old five.
        ASSERT_EQ(stored.size(), size_t(chunks.size()));
        for (const ChapterEmbedding &row : stored) {
            EXPECT_EQ(row.contentHash, EmbeddingVectors::contentHash(edited.contentText()));
            // A reused vector may have moved, for instance from chunk 1 to chunk 2, so its row
            // must carry the hash and the start paragraph of its new place.
            EXPECT_EQ(row.chunkTextHash, chunks[int(row.chunkIndex)].textHash);
            EXPECT_EQ(row.startParagraph, chunks[int(row.chunkIndex)].startParagraph);
        }

        // A later start finds them all.
        embedder->embeddedTexts.clear();
        sync(*controller(), edited);
        EXPECT_TRUE(embedder->embeddedTexts.isEmpty());
    }
}

// The chapter text stays the same here and only one stored row is altered, so the chapter hash
// alone would not reveal the difference.
TEST_F(ControllerWorld, OnlyChunksWhoseStoredTextHashDiffersAreEmbeddedAgain)
{
    const ChapterTalkRequest request = controllerChapter({"cat", "dog", "owl"});
    sync(*controller(), request);
    ASSERT_EQ(embedder->documentCalls, 3);
    // The row of chunk 1 was made from another text of that chunk.
    ChapterEmbedding row = rows()[1];
    row.chunkTextHash = QStringLiteral("older");
    // The row keeps its id, so it takes the place of the stored one instead of becoming a fourth.
    db.upsertChapterEmbedding(row);

    embedder->embeddedTexts.clear();
    auto again = controller();
    sync(*again, request);
    EXPECT_EQ(again->status(), ChapterEmbeddingStatus::ready);
    // Three calls from the first sync and one for the altered row.
    EXPECT_EQ(embedder->documentCalls, 4);
    ASSERT_EQ(embedder->embeddedTexts.size(), 1);
    EXPECT_TRUE(embedder->embeddedTexts[0].contains(QStringLiteral("dog")));
    EXPECT_EQ(again->doneChunks(), 3);
}

TEST_F(ControllerWorld, AChangedChapterReplacesTheOldVersionsRowsOnlyOnceItsOwnAreStored)
{
    auto c = controller();
    sync(*c, controllerChapter({"cat", "dog"}));
    // Taken before the second version is synced, to tell later whose rows are in the table.
    const QString oldHash = rows()[0].contentHash;

    // The new version cannot be embedded: the old rows stay.
    const ChapterTalkRequest changed = controllerChapter({"cat", "emu"});
    // Every sentence starts with this word, so the embedder refuses whatever chunk it is given.
    embedder->failWord = QStringLiteral("The");
    sync(*c, changed);
    EXPECT_EQ(c->status(), ChapterEmbeddingStatus::failed);
    for (const ChapterEmbedding &row : rows())
        EXPECT_EQ(row.contentHash, oldHash);

    embedder->failWord.clear();
    // The same request runs again after a failure, unlike after a sync that ended ready.
    sync(*c, changed);
    EXPECT_EQ(c->status(), ChapterEmbeddingStatus::ready);
    const std::vector<ChapterEmbedding> now = rows();
    // Two rows and not four: once the new version is stored, the old one is removed.
    ASSERT_EQ(now.size(), 2u);
    for (const ChapterEmbedding &row : now)
        EXPECT_EQ(row.contentHash, EmbeddingVectors::contentHash(changed.contentText()));
}

// One chunk that succeeds is enough for ready: with "owl" two of three are done and no error is
// kept. Only when none succeeds does the status become failed, with the embedder's last message as
// the error.
TEST_F(ControllerWorld, FailingChunksAreLoggedAndSkippedAndAllFailingFailsWithTheLastError)
{
    struct Case
    {
        const char *name;
        QString failWord;
        ChapterEmbeddingStatus status;
        int done;
        std::optional<QString> error;
    };
    // (The overlap carries a paragraph's last words into the next chunk, so
    // the last paragraph's word fails one chunk only.)
    const Case cases[] = {
        {"one chunk fails", QStringLiteral("owl"), ChapterEmbeddingStatus::ready, 2, std::nullopt},
        {"every chunk fails", QStringLiteral("stood"), ChapterEmbeddingStatus::failed, 0,
         QStringLiteral("embedder refused: stood")},
    };
    for (const Case &k : cases) {
        LogCollector log;
        // Stored rows would be reused without asking the embedder, and then nothing could fail, so
        // each case starts from an empty table.
        db.deleteChapterEmbeddingsForBook(QStringLiteral("book-1"), QStringLiteral("guest"));
        embedder->failWord = k.failWord;
        auto c = controller();
        sync(*c, controllerChapter({"cat", "dog", "owl"}));
        EXPECT_EQ(c->status(), k.status) << k.name;
        EXPECT_EQ(c->doneChunks(), k.done) << k.name;
        EXPECT_EQ(c->totalChunks(), 3) << k.name;
        EXPECT_EQ(c->error(), k.error) << k.name;
        EXPECT_FALSE(c->isRunning()) << k.name;
        // Chunk 2, counted from 0, is the owl paragraph and fails in both cases, so one expected
        // message serves both.
        EXPECT_TRUE(log.contains(QStringLiteral("Chapter embedding failed for chunk 2 (ch1.xhtml): embedder refused: ")
                                 + k.failWord))
            << k.name;
        // A failed chunk leaves no row behind, so the table holds exactly the chunks counted as
        // done.
        EXPECT_EQ(int(rows().size()), k.done) << k.name;
    }
}

// Three syncs overlap on one controller: an older one, a repeat of it and a newer one. The gate
// holds the embedder's calls, so the test decides when they go on.
TEST_F(ControllerWorld, ANewerSyncSupersedesARunningOne)
{
    EmbedderGate gate;
    embedder->gate = &gate;
    auto c = controller();
    const ChapterTalkRequest older = controllerChapter({"cat", "dog", "owl"});
    const ChapterTalkRequest newer = controllerChapter({"emu", "yak"});
    // The task runs at once up to the closed gate, so one call is already waiting when sync
    // returns, without any event loop in between.
    QCoro::Task<> first = c->sync(older, &db, QStringLiteral("guest"));
    ASSERT_EQ(gate.waiting, 1);
    EXPECT_EQ(c->status(), ChapterEmbeddingStatus::embedding);
    EXPECT_TRUE(c->isRunning());

    // The same text again while it runs: nothing new starts.
    QCoro::Task<> repeat = c->sync(older, &db, QStringLiteral("guest"));
    EXPECT_EQ(gate.waiting, 1);

    // The newer sync does not wait for the older one to finish: its first call joins the other at
    // the gate, and the chunk count is already that of the new chapter.
    QCoro::Task<> second = c->sync(newer, &db, QStringLiteral("guest"));
    ASSERT_EQ(gate.waiting, 2);
    EXPECT_EQ(c->totalChunks(), 2);
    gate.open();
    // All three tasks are awaited, so none is still using the controller, the gate or the database
    // when the test ends.
    QCoro::waitFor(first);
    QCoro::waitFor(repeat);
    QCoro::waitFor(second);

    EXPECT_EQ(c->status(), ChapterEmbeddingStatus::ready);
    EXPECT_FALSE(c->isRunning());
    EXPECT_EQ(c->doneChunks(), 2);
    const QList<ChapterChunk> chunks = c->chunks();
    ASSERT_EQ(chunks.size(), 2);
    EXPECT_TRUE(chunks[0].text.contains(QStringLiteral("emu")));
    // Vectors are keyed by chunk index, and both versions have a chunk 0. Comparing each with the
    // text of the new chunk shows that the late answer for the older version was not stored in its
    // place.
    for (auto it = c->vectors().cbegin(); it != c->vectors().cend(); ++it)
        EXPECT_EQ(*it, HashingTestEmbedder::hashed(chunks[it.key()].text));
    // The older sync stopped after the chunk it held: "dog" and "owl" were never asked for.
    for (const QString &text : embedder->embeddedTexts)
        EXPECT_FALSE(text.contains(QStringLiteral("owl")));
}

TEST_F(ControllerWorld, TheSameSignatureAfterReadyDoesNothing)
{
    auto c = controller();
    const ChapterTalkRequest request = controllerChapter({"cat"});
    sync(*c, request);
    ASSERT_EQ(c->status(), ChapterEmbeddingStatus::ready);
    // Attached after the first sync, so it counts only the signals sent from here on.
    QSignalSpy changed(c.get(), &ChapterEmbeddingController::changed);
    sync(*c, request);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(embedder->documentCalls, 1);

    // Another user is another signature.
    QCoro::waitFor(c->sync(request, &db, QStringLiteral("u2")));
    EXPECT_GT(changed.count(), 0);
    // The chapter is embedded anew for the second user: the rows stored for "guest" are not
    // shared.
    EXPECT_EQ(embedder->documentCalls, 2);

    c->clear();
    EXPECT_EQ(c->status(), ChapterEmbeddingStatus::idle);
    EXPECT_TRUE(c->chunks().isEmpty());
    EXPECT_TRUE(c->lastSignature().isEmpty());
}

// One controller goes from waiting for a model to idle when it is given a chapter without text.
TEST_F(ControllerWorld, WithoutAProviderItWaitsAndWithoutTextItStaysIdle)
{
    providerReady = false;
    auto c = controller();
    sync(*c, controllerChapter({"cat", "dog"}));
    EXPECT_EQ(c->status(), ChapterEmbeddingStatus::waitingForModel);
    // The chapter is split into chunks even without a provider, so the total is known while none
    // is done.
    EXPECT_EQ(c->totalChunks(), 2);
    // No provider was resolved, so the configured name stands in for the model id.
    EXPECT_EQ(c->modelId(), QStringLiteral("local"));
    EXPECT_FALSE(c->isRunning());

    providerReady = true;
    ChapterTalkRequest empty = controllerChapter({});
    // A paragraph of nothing but spaces gives no chunk, so the sync ends idle although a provider
    // is now available.
    empty.paragraphs << qMakePair(0, QStringLiteral("   "));
    sync(*c, empty);
    EXPECT_EQ(c->status(), ChapterEmbeddingStatus::idle);
    EXPECT_EQ(c->totalChunks(), 0);
    EXPECT_EQ(embedder->documentCalls, 0);
    EXPECT_TRUE(rows().empty());

    // A controller made without any source never embeds.
    ChapterEmbeddingController bare;
    // Having no source has the same result as a source that resolves no provider: the controller
    // waits for a model.
    QCoro::waitFor(bare.sync(controllerChapter({"cat"}), &db, QStringLiteral("guest")));
    EXPECT_EQ(bare.status(), ChapterEmbeddingStatus::waitingForModel);
}

// Book metadata vectors: the metadata text, the controller following the
// library through its debounce, waiting for a model, re-embedding an edited
// book only, one more sync after a change during a sync, and ensureEmbedded;
// which books a sync embeds from the rows it finds, read in one statement.
#include "hashing_test_embedder.h"

#include "core/database/app_database.h"
#include "core/network/network_http_client.h"
#include "features/ai_context/book_metadata_embedding_controller.h"
#include "features/ai_context/book_metadata_rag_service.h"
#include "features/ai_context/embedding_vectors.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"
#include "support/fake_timer_source.h"
#include "support/gguf_writer.h"
#include "support/log_collector.h"
#include "support/task_outcome.h"
#include "support/temp_documents.h"

#include <QCryptographicHash>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The id under which the fixture's rows are stored: the provider's name, a colon and the model's
// name. It has to agree with the config that make() hands out, because provide() returns it with
// the embedder and rows() filters by it.
const QString kMetadataModel = QStringLiteral("openai:text-embedding-3-small");

// Builds a book in memory only. Its uuid follows the same "uuid-" plus title scheme as addBook(),
// so rows can be matched to titles whichever way a book was made.
Book metadataBook(const QString &title)
{
    Book book;
    book.uuid = QStringLiteral("uuid-") + title;
    book.title = title;
    book.userId = QStringLiteral("guest");
    return book;
}

// Members are initialised in the order written and destroyed in reverse, and that order matters
// here: models needs docs, timers needs clock, and controller needs models, timers and the
// counters. The controller therefore goes first at the end, before the timers and the manager it
// was given.
struct MetadataWorld : ::testing::Test
{
    TempDocuments docs;
    AppDatabase db{AppDatabase::openConnection()};
    FakeClock clock;
    FakeTimerSource timers{clock};
    LocalEmbeddingModelManager models{docs.root() + QStringLiteral("/support")};
    std::shared_ptr<HashingTestEmbedder> embedder = std::make_shared<HashingTestEmbedder>();
    bool providerReady = true;
    int providerCalls = 0;
    // This initialiser runs make(), which takes the address of timers and captures this, so it
    // must stay below the members that make() and its lambdas use.
    std::unique_ptr<BookMetadataEmbeddingController> controller = make(models);

    // Takes the model manager as an argument so that a test can rebuild the controller around one
    // that really downloads, or build a second controller over the same database.
    std::unique_ptr<BookMetadataEmbeddingController> make(LocalEmbeddingModelManager &manager)
    {
        BookMetadataEmbeddingController::Dependencies deps;
        // The count goes up as soon as the controller asks, before the answer is known, so tests
        // can read providerCalls as the number of syncs that got as far as wanting a model.
        // providerReady is read anew at each call, so flipping it affects the next sync without
        // rebuilding the controller.
        deps.providers = [this]() {
            ++providerCalls;
            return provide(providerReady ? embedder : nullptr);
        };
        deps.config = [] { return EmbeddingConfig{EmbeddingProvider::openai, QStringLiteral("text-embedding-3-small")}; };
        deps.timers = &timers;
        return std::make_unique<BookMetadataEmbeddingController>(manager, deps);
    }
    // A coroutine that takes its embedder by value, so its frame owns a share and does not depend
    // on the caller's temporary. A null embedder gives an empty optional, which stands for "no
    // model available".
    static QCoro::Task<std::optional<ResolvedEmbeddingProvider>> provide(std::shared_ptr<HashingTestEmbedder> embedder)
    {
        std::optional<ResolvedEmbeddingProvider> resolved;
        if (embedder)
            resolved = ResolvedEmbeddingProvider{embedder, kMetadataModel};
        co_return resolved;
    }

    // Inserts a guest's book through the database, which is what an attached controller reacts to.
    // Empty tags and a missing import status leave their fields unset in the companion instead of
    // writing an empty value.
    void addBook(const QString &title, const QString &tags = QString(), const std::optional<QString> &importStatus = {})
    {
        BooksCompanion others;
        others.userId = QStringLiteral("guest");
        if (!tags.isEmpty())
            others.tags = tags;
        if (importStatus)
            others.importStatus = *importStatus;
        db.addBook(BooksCompanion::insert(QStringLiteral("uuid-") + title, title, QStringLiteral("/b/") + title,
                                          QStringLiteral("epub"), others));
    }

    // Sees just the guest's rows for the one model. A test about other users or models has to read
    // the table itself, as the library-of-cases test does.
    std::vector<BookMetadataEmbedding> rows()
    {
        return db.getBookMetadataEmbeddingsForUser(QStringLiteral("guest"), kMetadataModel);
    }

    // Hashes the text of the book as read back from the database, not of the values passed to
    // addBook(), so that it is the same text a sync would build. A book that is not stored gives
    // an empty string.
    QString currentHash(const QString &title)
    {
        const std::optional<Book> book = db.getBookByUuid(QStringLiteral("uuid-") + title, QStringLiteral("guest"));
        return book ? EmbeddingVectors::contentHash(BookMetadataRagService::embeddingTextForBook(*book)) : QString();
    }

    // Plants a row as if an earlier sync had written it. The id comes from the controller's own
    // rowId(), so a planted row has the same identity that the controller would give to that book,
    // user, model and hash.
    void storeRow(const QString &title, const QString &userId, const QString &modelId, const QString &hash)
    {
        const QString uuid = QStringLiteral("uuid-") + title;
        BookMetadataEmbedding row;
        row.id = BookMetadataEmbeddingController::rowId(uuid, userId, modelId, hash);
        row.bookUuid = uuid;
        row.userId = userId;
        row.modelId = modelId;
        row.contentHash = hash;
        // The dimension agrees with the single number encoded below. The vector's content plays no
        // part, since these tests compare hashes only.
        row.dimension = 1;
        row.embedding = EmbeddingVectors::vectorToBytes({1.0});
        row.createdAt = QDateTime::fromSecsSinceEpoch(1000);
        row.updatedAt = row.createdAt;
        db.upsertBookMetadataEmbedding(row);
    }

    // Fires the debounce and lets the sync (and its pauses) finish.
    void settle()
    {
        // 800 ms is the whole debounce, so a change made just before settle() is due at the end of
        // this step.
        clock.advanceMs(800);
        // Each turn moves the fake clock past a pause and then lets pending events run, because a
        // sync needs both to go on. The limit of 100 turns, or 35,000 fake milliseconds, makes a
        // stuck sync end in a failed expectation instead of a test that hangs.
        for (int i = 0; i < 100 && controller->isRunning(); ++i) {
            clock.advanceMs(350);
            QCoreApplication::processEvents();
        }
        QCoreApplication::processEvents();
    }
};

} // namespace

// The title goes in as it is, so " Kokoro " leaves two spaces after the colon and one before the
// line break. The other fields are trimmed, and one that is blank after trimming, like the author
// here, gets no line at all.
TEST(BookMetadataText, LinesInOrderAndTheDescriptionCut)
{
    Book titleAndTags = metadataBook(QStringLiteral(" Kokoro "));
    titleAndTags.tags = QStringLiteral("  novel, meiji ");
    titleAndTags.author = QStringLiteral("   ");
    EXPECT_EQ(BookMetadataRagService::embeddingTextForBook(titleAndTags),
              QStringLiteral("Title:  Kokoro \nTags: novel, meiji"));

    // With every field set, the labelled lines come in a fixed order. The description follows a
    // blank line and carries no label.
    Book full = metadataBook(QStringLiteral("T"));
    full.author = QStringLiteral(" A ");
    full.tags = QStringLiteral("t");
    full.collection = QStringLiteral("C");
    full.publisher = QStringLiteral("P");
    full.language = QStringLiteral("ja");
    full.description = QStringLiteral("  A story.  ");
    EXPECT_EQ(BookMetadataRagService::embeddingTextForBook(full),
              QStringLiteral("Title: T\nAuthor: A\nTags: t\nCollection: C\nPublisher: P\nLanguage: ja\n\nA story."));

    // Of 5000 characters the first 3500 stay. The limit counts the description alone, not the
    // title line before it.
    Book longOne = metadataBook(QStringLiteral("L"));
    longOne.description = QString(5000, QLatin1Char('d'));
    EXPECT_EQ(BookMetadataRagService::embeddingTextForBook(longOne),
              QStringLiteral("Title: L\n\n") + QString(3500, QLatin1Char('d')));

    // A character of two units across the cut is left out whole.
    Book pair = metadataBook(QStringLiteral("P"));
    // The d's fill units 0 to 3498 and the pair takes 3499 and 3500. A plain cut after 3500 units
    // would keep the first half of the pair, which is not a valid character, so the text ends one
    // unit early.
    pair.description = QString(3499, QLatin1Char('d')) + QString::fromUcs4(U"\U00020B9F") + QStringLiteral("tail");
    EXPECT_EQ(BookMetadataRagService::embeddingTextForBook(pair),
              QStringLiteral("Title: P\n\n") + QString(3499, QLatin1Char('d')));
}

// An id is the SHA-256, in hex, of uuid, user, model and hash joined by "::". An empty user is
// written as "null" in that text. The expected values are computed here independently, because a
// change to the format would no longer match the ids already stored.
TEST(BookMetadataText, RowIdsNameAMissingUserNull)
{
    const auto sha = [](const QString &text) {
        return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
    };
    EXPECT_EQ(BookMetadataEmbeddingController::rowId("u", "", "m", "h"), sha("u::null::m::h"));
    EXPECT_EQ(BookMetadataEmbeddingController::rowId("u", "guest", "m", "h"), sha("u::guest::m::h"));
}

TEST_F(MetadataWorld, FollowsTheLibraryAfterTheDebounceAndStoresOneRowPerBook)
{
    addBook(QStringLiteral("One"), QStringLiteral("a"));
    addBook(QStringLiteral("Two"));
    // A book whose import is still pending is not embedded, which is why the counts below are 2
    // and not 3.
    addBook(QStringLiteral("Importing"), QString(), QStringLiteral("pending"));
    controller->attach(&db, QStringLiteral("guest"));
    // One millisecond short of the debounce, so nothing may have started. settle() then adds
    // another 800 ms, which is enough to pass the deadline.
    clock.advanceMs(799);
    EXPECT_EQ(providerCalls, 0) << "800 ms after the last change";
    settle();
    EXPECT_EQ(controller->status(), BookMetadataEmbeddingStatus::ready);
    EXPECT_EQ(controller->embeddedCount(), 2);
    // The signature starts with the provider and the model's name, then lists the books. Only the
    // start is checked, up to the bar after the first book's uuid.
    EXPECT_TRUE(controller->lastSignature().startsWith(QStringLiteral("openai::text-embedding-3-small::uuid-One|")));
    const std::vector<BookMetadataEmbedding> stored = rows();
    ASSERT_EQ(stored.size(), 2u);
    const std::optional<Book> one = db.getBookByUuid(QStringLiteral("uuid-One"), QStringLiteral("guest"));
    ASSERT_TRUE(one);
    const QString hash = EmbeddingVectors::contentHash(BookMetadataRagService::embeddingTextForBook(*one));
    const auto row = std::find_if(stored.begin(), stored.end(), [](const auto &r) { return r.bookUuid == "uuid-One"; });
    ASSERT_NE(row, stored.end());
    EXPECT_EQ(row->id, BookMetadataEmbeddingController::rowId("uuid-One", "guest", kMetadataModel, hash));
    EXPECT_EQ(row->contentHash, hash);
    EXPECT_EQ(row->dimension, HashingTestEmbedder::dimension);

    // Nothing changed: a later sync does nothing.
    const int calls = embedder->documentCalls;
    // ensureEmbedded() does not go through the debounce, so no clock step is needed. The
    // embedder's call count is compared because an unneeded second embedding would leave the same
    // rows behind.
    QCoro::waitFor(controller->ensureEmbedded(db.getAllBooks(QStringLiteral("guest"))));
    EXPECT_EQ(embedder->documentCalls, calls);
}

// The debounce does fire here, but with no books the sync ends before it asks for a provider. An
// empty library thus never reports that it is waiting for a model.
TEST_F(MetadataWorld, AnEmptyLibraryIsIdleWithoutAProviderCall)
{
    controller->attach(&db, QStringLiteral("guest"));
    settle();
    EXPECT_EQ(controller->status(), BookMetadataEmbeddingStatus::idle);
    EXPECT_EQ(controller->embeddedCount(), 0);
    EXPECT_EQ(providerCalls, 0);
    EXPECT_EQ(embedder->documentCalls, 0);
}

TEST_F(MetadataWorld, EditingOneBooksTagsReembedsOnlyThatBookAndDropsItsOldRow)
{
    for (const QString title : {"A", "B", "C"})
        addBook(title, QStringLiteral("old"));
    controller->attach(&db, QStringLiteral("guest"));
    settle();
    // One embedder call per book, so the single call added by the edit below can be told apart
    // from a full new run.
    ASSERT_EQ(embedder->documentCalls, 3);
    ASSERT_EQ(rows().size(), 3u);

    BooksCompanion change;
    change.tags = QStringLiteral("new tags");
    ASSERT_TRUE(db.updateBookFields(QStringLiteral("uuid-B"), QStringLiteral("guest"), change));
    settle();
    EXPECT_EQ(controller->status(), BookMetadataEmbeddingStatus::ready);
    EXPECT_EQ(embedder->documentCalls, 4);
    EXPECT_TRUE(embedder->embeddedTexts.last().contains(QStringLiteral("Tags: new tags")));
    const std::vector<BookMetadataEmbedding> stored = rows();
    // The changed text has a new hash and therefore a new row id, so storing it does not overwrite
    // the old row. Without the removal of B's older row there would be four.
    ASSERT_EQ(stored.size(), 3u);
    const Book b = *db.getBookByUuid(QStringLiteral("uuid-B"), QStringLiteral("guest"));
    for (const BookMetadataEmbedding &row : stored) {
        if (row.bookUuid == "uuid-B") {
            EXPECT_EQ(row.contentHash, EmbeddingVectors::contentHash(BookMetadataRagService::embeddingTextForBook(b)));
        }
    }
}

TEST_F(MetadataWorld, ASecondChangeDuringASyncCausesExactlyOneMoreSync)
{
    // While the gate is closed the embedding call stays suspended, which holds the first sync open
    // for as long as the test needs to make its changes.
    EmbedderGate gate;
    embedder->gate = &gate;
    addBook(QStringLiteral("First"));
    controller->attach(&db, QStringLiteral("guest"));
    clock.advanceMs(800);
    ASSERT_TRUE(controller->isRunning());
    ASSERT_EQ(providerCalls, 1);
    // Both changes let their debounce run out while the first sync is still held. They must be
    // remembered but not start a sync of their own, and the two together lead to one follow-up,
    // not two.
    addBook(QStringLiteral("Second"));
    clock.advanceMs(800);
    addBook(QStringLiteral("Third"));
    clock.advanceMs(800);
    EXPECT_EQ(providerCalls, 1) << "no second sync while one runs";
    gate.open();
    // Real time, not the fake clock: the event loop has to run so that the suspended sync can
    // resume. settle() then drives the follow-up.
    QTest::qWait(5);
    settle();
    // The first sync and one follow-up. That single follow-up picks up both Second and Third,
    // hence three embedded books.
    EXPECT_EQ(providerCalls, 2);
    EXPECT_EQ(controller->status(), BookMetadataEmbeddingStatus::ready);
    EXPECT_EQ(controller->embeddedCount(), 3);
    EXPECT_EQ(rows().size(), 3u);
}

TEST_F(MetadataWorld, EnsureEmbeddedWaitsForARunningSync)
{
    EmbedderGate gate;
    embedder->gate = &gate;
    addBook(QStringLiteral("First"));
    controller->attach(&db, QStringLiteral("guest"));
    clock.advanceMs(800);
    ASSERT_TRUE(controller->isRunning());

    bool ensured = false;
    std::vector<Book> books = db.getAllBooks(QStringLiteral("guest"));
    // Extra exists in the passed list only, never in the library, so the held sync cannot embed
    // it. Its row can come only from ensureEmbedded() doing a pass of its own over the list it was
    // given.
    Book extra = metadataBook(QStringLiteral("Extra"));
    books.push_back(extra);
    // The lambda is kept in a named variable because its captures live in the lambda object and
    // not in the coroutine's frame. Calling a temporary lambda would leave the suspended coroutine
    // with dangling captures.
    auto ensure = [&]() -> QCoro::Task<> {
        co_await controller->ensureEmbedded(books);
        ensured = true;
    };
    QCoro::Task<> waiting = ensure();
    // The task has already started by now, since QCoro tasks run at once up to their first
    // suspension. After this wait it must still be held behind the running sync, without having
    // asked for a provider.
    QTest::qWait(5);
    EXPECT_FALSE(ensured);
    EXPECT_EQ(providerCalls, 1);
    gate.open();
    // The fake clock is not moved after the gate opens, so this also shows that the waiting call
    // goes on without another debounce.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ensured; }, 2000));
    EXPECT_EQ(providerCalls, 2);
    EXPECT_EQ(rows().size(), 2u) << "the running sync's book and the extra one";
}

TEST_F(MetadataWorld, WaitsForAModelAndSyncsTheSameBooksWhenTheLocalModelIsReady)
{
    FakeHttpServer hub;
    const QByteArray model = GgufWriter::embeddingModel();
    FakeResponse response;
    response.contentType = "application/octet-stream";
    response.body = model;
    hub.on("GET", QStringLiteral("/hub") + LocalEmbeddingModelManager::modelHubPath, response);
    // Uses a manager with a real HTTP client whose base address is the fake server, so the
    // download takes its normal path but stays on this machine.
    LocalEmbeddingModelManager downloading(docs.root() + QStringLiteral("/support"), nullptr,
                                           std::make_shared<NetworkHttpClient>(),
                                           hub.url(QStringLiteral("/hub/")).toString());
    // The fixture's controller is tied to the manager without a download source, so it has to be
    // replaced before anything is attached.
    controller = make(downloading);

    // provide() now answers with an empty optional. The sync must then end in the waiting state
    // with nothing stored, and not count as failed.
    providerReady = false;
    addBook(QStringLiteral("Waiting"));
    controller->attach(&db, QStringLiteral("guest"));
    settle();
    EXPECT_EQ(controller->status(), BookMetadataEmbeddingStatus::waitingForModel);
    EXPECT_TRUE(rows().empty());

    // Set before the download so that the sync set off by its completion finds a provider. The
    // library is not touched in between, so the model becoming ready is the only thing that can
    // start that sync.
    providerReady = true;
    EXPECT_TRUE(awaitOutcome(downloading.startDownload()).finished);
    ASSERT_EQ(downloading.status(), LocalEmbeddingModelManager::Status::ready);
    settle();
    EXPECT_EQ(controller->status(), BookMetadataEmbeddingStatus::ready);
    EXPECT_EQ(rows().size(), 1u);
}

TEST_F(MetadataWorld, AFailureIsLoggedAndTheNextSyncSkipsStoredBooks)
{
    for (const QString title : {"a1", "a2", "boom", "a3"})
        addBook(title);
    embedder->failWord = QStringLiteral("boom");
    LogCollector log;
    controller->attach(&db, QStringLiteral("guest"));
    settle();
    EXPECT_EQ(controller->status(), BookMetadataEmbeddingStatus::failed);
    EXPECT_TRUE(log.contains(QStringLiteral("Book metadata embedding sync failed: embedder refused: boom")));
    EXPECT_EQ(controller->lastFailure(), QStringLiteral("embedder refused: boom")) << "for the search to show";
    // Each row is stored as soon as its book is embedded, and a failure does not undo the earlier
    // ones. a1 and a2 are kept, boom stops the sync and a3 is not reached.
    EXPECT_EQ(rows().size(), 2u);

    embedder->failWord.clear();
    // Emptied so that the count below covers the second run alone: boom and a3 are embedded, while
    // a1 and a2 are recognised by their stored hashes.
    embedder->embeddedTexts.clear();
    QCoro::waitFor(controller->ensureEmbedded(db.getAllBooks(QStringLiteral("guest"))));
    EXPECT_EQ(controller->status(), BookMetadataEmbeddingStatus::ready);
    EXPECT_TRUE(controller->lastFailure().isEmpty());
    EXPECT_EQ(embedder->embeddedTexts.size(), 2);
    EXPECT_EQ(rows().size(), 4u);
}

// One library holding every case: each book is embedded exactly when no row
// of the window's user and model has its current text's hash; only a
// re-embedded book loses its older rows of that user and model.
TEST_F(MetadataWorld, ASyncEmbedsExactlyTheBooksWithoutARowForTheirCurrentText)
{
    const QString otherModel = QStringLiteral("local:nomic");
    // A stored row: whose, which model, and "current" for the book's hash now.
    struct Stored
    {
        QString userId;
        QString modelId;
        QString hash;
        // EXPECT_EQ on two vectors of Stored needs this comparison.
        bool operator==(const Stored &) const = default;
    };
    // One book with the rows planted before the sync, whether the sync should embed it, and the
    // rows expected afterwards. The hash "current" is a placeholder: it is swapped for the real
    // hash when planting and swapped back when reading.
    struct Case
    {
        QString title;
        bool inLibrary;
        std::vector<Stored> before;
        bool embedded;
        std::vector<Stored> after;
    };
    const Stored current{"guest", kMetadataModel, "current"};
    const Stored old{"guest", kMetadataModel, "old"};
    const Stored otherUsers{"user-2", kMetadataModel, "current"};
    const Stored otherModels{"guest", otherModel, "current"};
    const Stored otherModelsOld{"guest", otherModel, "old"};
    // Two cases are easy to misread. ChangedBesideAnotherModel loses its old guest row but keeps
    // the other model's equally outdated one. CurrentBesideAnOlderRow keeps both rows, because a
    // book that needs no embedding gets no cleanup either.
    const std::vector<Case> cases{
        {"Unchanged", true, {current}, false, {current}},
        {"ChangedText", true, {old}, true, {current}},
        {"NewBook", true, {}, true, {current}},
        {"RemovedBook", false, {old}, false, {old}},
        {"OnlyAnotherUsersRow", true, {otherUsers}, true, {otherUsers, current}},
        {"OnlyAnotherModelsRow", true, {otherModels}, true, {otherModels, current}},
        {"ChangedBesideAnotherModel", true, {old, otherModelsOld}, true, {otherModelsOld, current}},
        {"CurrentBesideAnOlderRow", true, {old, current}, false, {old, current}},
    };
    QHash<QString, QString> hashes;
    for (const Case &c : cases) {
        // The tags carry the title so that an embedded text can be traced to its case later. No
        // title here is the beginning of another, so a simple search for "tags of " plus the title
        // finds the right case only.
        if (c.inLibrary)
            addBook(c.title, QStringLiteral("tags of ") + c.title);
        // The book must be stored before this, since its hash is taken from the database. For the
        // removed book "gone" matches no planted hash, so its row still reads as "old" afterwards.
        hashes[c.title] = c.inLibrary ? currentHash(c.title) : QStringLiteral("gone");
        for (const Stored &row : c.before)
            storeRow(c.title, row.userId, row.modelId, row.hash == "current" ? hashes[c.title] : row.hash);
    }
    controller->attach(&db, QStringLiteral("guest"));
    settle();
    ASSERT_EQ(controller->status(), BookMetadataEmbeddingStatus::ready);

    int books = 0;
    for (const Case &c : cases) {
        books += c.inLibrary ? 1 : 0;
        const bool embedded = std::any_of(embedder->embeddedTexts.begin(), embedder->embeddedTexts.end(),
                                          [&](const QString &text) { return text.contains("tags of " + c.title); });
        EXPECT_EQ(embedded, c.embedded) << qPrintable(c.title);
        std::vector<Stored> after;
        // Goes through the whole table, because rows() would hide the rows of user-2 and of the
        // other model that several cases are about.
        for (const BookMetadataEmbedding &row : db.select(db.bookMetadataEmbeddings())) {
            if (row.bookUuid == QStringLiteral("uuid-") + c.title)
                after.push_back({row.userId, row.modelId, row.contentHash == hashes[c.title] ? "current" : row.contentHash});
        }
        // The table's row order means nothing here, so both lists are sorted the same way before
        // they are compared.
        const auto order = [](const Stored &a, const Stored &b) {
            return std::tie(a.userId, a.modelId, a.hash) < std::tie(b.userId, b.modelId, b.hash);
        };
        std::vector<Stored> expected = c.after;
        std::sort(after.begin(), after.end(), order);
        std::sort(expected.begin(), expected.end(), order);
        EXPECT_EQ(after, expected) << qPrintable(c.title);
    }
    // Counts the seven library books, including the two that already had a current row, and not
    // just the five embedded in this sync.
    EXPECT_EQ(controller->embeddedCount(), books);
}

// Each lookup of one book's rows walks the whole table (there is no index on
// the row's identity), so a sync reads the stored rows once, whatever the
// number of books, and deletes only where that read found older rows.
TEST_F(MetadataWorld, ASyncReadsTheStoredRowsInOneStatement)
{
    for (int i = 0; i < 30; ++i)
        addBook(QStringLiteral("Book%1").arg(i));
    // Deleting older rows walks the table as well: new books have none.
    int deletes = 0;
    // Set before attach() so that it sees every statement of the first sync. Only deletions on the
    // embeddings table count.
    db.connection().setStatementHook([&](const QString &sql) {
        if (sql.startsWith(QStringLiteral("DELETE")) && sql.contains(QStringLiteral("book_metadata_embeddings")))
            ++deletes;
    });
    controller->attach(&db, QStringLiteral("guest"));
    settle();
    ASSERT_EQ(embedder->documentCalls, 30);
    EXPECT_EQ(deletes, 0);

    // A new window's controller has no signature yet, so it looks at every book.
    controller = make(models);
    // The clock is not moved after this, so the debounce cannot fire and the reads counted below
    // belong to ensureEmbedded() alone.
    controller->attach(&db, QStringLiteral("guest"));
    int reads = 0;
    db.connection().setStatementHook([&](const QString &sql) {
        if (sql.startsWith(QStringLiteral("SELECT")) && sql.contains(QStringLiteral("book_metadata_embeddings")))
            ++reads;
    });
    QCoro::waitFor(controller->ensureEmbedded(db.getAllBooks(QStringLiteral("guest"))));
    // The hook refers to the local counter, while the database belongs to the fixture and outlives
    // this function, so the hook has to be removed before the test returns.
    db.connection().setStatementHook({});
    EXPECT_EQ(controller->status(), BookMetadataEmbeddingStatus::ready);
    EXPECT_EQ(controller->embeddedCount(), 30);
    // Still 30, so the new controller recognised all books from that one read.
    EXPECT_EQ(embedder->documentCalls, 30);
    EXPECT_EQ(reads, 1);
}

/*
 * Tests the dialog that manages the embeddings and book mentions of one table-of-contents entry,
 * which may be a chapter or a part with several. A small EPUB built in memory is loaded into the
 * resolver, and open() creates the dialog on it and waits for its loading. The tests then either
 * push progress into the chapter controllers by hand, so no model has to run, or generate mentions
 * for real against the database. Failures come from a read-only connection and from a hub without
 * a model.
 */
#include "core/database/app_database.h"
#include "core/theme/app_theme.h"
#include "core/network/network_http_client.h"
#include "core/database/query_executor.h"
#include "core/database/sqlite_connection.h"
#include "features/ai_context/chapter_embedding_controller.h"
#include "features/ai_context/local_embedding_model_manager.h"
#include "features/ai_context/waiting_room_embedding_controller.h"
#include "reader_stores/book_mention_resource_service.h"
#include "epub/epub_v2_resolver.h"
#include "features/book_mentions/chapter_resource_management_dialog.h"
#include "features/book_mentions/resource_row.h"
#include "support/fake_http_server.h"
#include "support/gguf_writer.h"
#include "support/temp_documents.h"
#include "support/zip_builder.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

const QString kBook = QStringLiteral("uuid-1");

QByteArray xhtml(const QString &body)
{
    return (QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><html xmlns=\"http://www.w3.org/1999/xhtml\">"
                           "<head><title>t</title></head><body>")
            + body + QStringLiteral("</body></html>"))
        .toUtf8();
}

// Chapter one names two other books and the book itself; chapter two has two
// anchors; chapter three one more title.
QByteArray book()
{
    // The one argument fills both id and href: c1 gives c1.xhtml. It is relative to the package
    // file in OEBPS, hence the path OEBPS/c1.xhtml in the tests.
    const QString item = QStringLiteral("<item id=\"%1\" href=\"%1.xhtml\" media-type=\"application/xhtml+xml\"/>");
    // The order of entries matters: the EPUB container format wants mimetype first and
    // uncompressed.
    return ZipBuilder()
        .add(QStringLiteral("mimetype"), "application/epub+zip", true)
        .add(QStringLiteral("META-INF/container.xml"),
             R"(<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>)")
        .add(QStringLiteral("OEBPS/content.opf"),
             (QStringLiteral(R"(<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="2.0" unique-identifier="id"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="id">r</dc:identifier><dc:title>猫の本</dc:title><dc:language>ja</dc:language></metadata><manifest>)")
              + item.arg("c1") + item.arg("c2") + item.arg("c3")
              + QStringLiteral(R"(</manifest><spine><itemref idref="c1"/><itemref idref="c2"/><itemref idref="c3"/></spine></package>)"))
                 .toUtf8())
        .add(QStringLiteral("OEBPS/c1.xhtml"),
             xhtml(QStringLiteral("<p>彼は『吾輩は猫である』を読んだ。</p><p>それから『こころ』と『猫の本』も。</p>")))
        .add(QStringLiteral("OEBPS/c2.xhtml"),
             xhtml(QStringLiteral("<p id=\"a\">前半の文。</p><p id=\"b\">後半の文。</p>")))
        .add(QStringLiteral("OEBPS/c3.xhtml"), xhtml(QStringLiteral("<p>最後に『坊っちゃん』。</p>")))
        .build();
}

// An entry without children is a leaf, which stands for one chapter.
TocItem entry(const QString &title, const QString &path, QList<TocItem> children = {})
{
    TocItem item;
    item.title = title;
    item.path = path;
    item.children = std::move(children);
    return item;
}

// The unnamed namespace keeps this type apart from the fixture of the same name in
// tests/book_mentions/resource_world.h.
struct ResourceWorld : ::testing::Test
{
    TempDocuments docs;
    std::shared_ptr<QueryExecutor> executor = AppDatabase::openConnection();
    AppDatabase db{executor};
    EpubV2Resolver resolver;
    BookMentionResourceService mentions;
    FakeHttpServer hub;
    std::unique_ptr<LocalEmbeddingModelManager> models;
    QWidget host;

    void SetUp() override
    {
        // The dialog reads its chapters from the resolver, so the book is loaded before a test can
        // open one.
        QCoro::waitFor(resolver.load(book()));
        host.resize(600, 500);
        host.show();
    }

    // withModel: a model file in the support folder (status ready).
    void makeModels(bool withModel)
    {
        const QString support = docs.root() + QStringLiteral("/support");
        QDir().mkpath(support + QStringLiteral("/embedding_models"));
        if (withModel) {
            QFile file(support + QStringLiteral("/embedding_models/") + LocalEmbeddingModelManager::modelFileName);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(GgufWriter::embeddingModel());
        }
        // The hub knows no model: a download fails with 404.
        models = std::make_unique<LocalEmbeddingModelManager>(support, nullptr, std::make_shared<NetworkHttpClient>(),
                                                              hub.baseUrl().toString());
    }

    // withModel counts on the first call of a test; later calls reuse the manager already made.
    // The dialog is a child of the host but owned by the caller, so it must be released before the
    // fixture ends.
    std::unique_ptr<ChapterResourceManagementDialog> open(const TocItem &item, bool withModel = true)
    {
        if (!models)
            makeModels(withModel);
        ChapterResourceManagementDialog::Dependencies deps;
        deps.database = &db;
        // Lookups in the tests must use the same user, "guest", to find the rows the dialog
        // stores.
        deps.currentUserId = [] { return QStringLiteral("guest"); };
        deps.modelManager = models.get();
        deps.mentionService = &mentions;
        auto dialog = std::make_unique<ChapterResourceManagementDialog>(deps, kBook, QStringLiteral("猫の本"),
                                                                        &resolver, item, &host);
        dialog->show();
        // The rows are filled by load(), so a test may read their texts as soon as open() returns.
        QCoro::waitFor(dialog->load());
        return dialog;
    }

    // The row must not be null; a row without the label gives an empty text.
    static QString statusOf(const ResourceRow *row)
    {
        const auto *label = row->findChild<QLabel *>(QStringLiteral("statusText"));
        return label ? label->text() : QString();
    }

    // Writes are refused while this is on, but reads still work, so a dialog can load and then
    // fail at storing or deleting.
    void readOnly(bool on)
    {
        executor->connection().execute(on ? QStringLiteral("PRAGMA query_only = ON")
                                          : QStringLiteral("PRAGMA query_only = OFF"));
    }

    static void saveShot(QWidget &widget, const QString &name)
    {
        // Pictures are written just when the variable names a folder; the outcome of a test does
        // not depend on them.
        if (const QString dir = qEnvironmentVariable("QUORVEL_TEST_SHOTS"); !dir.isEmpty())
            widget.grab().save(QDir(dir).filePath(name));
    }
};

} // namespace

TEST(ChapterResources, BytesAreWrittenInTheirUnit)
{
    // Bytes have no decimals, KB one and MB two. 12 * 1536 is 18432, which is 18.0 KB. The unit is
    // chosen before rounding, so one byte short of a megabyte reads 1024.0 KB and not 1.00 MB.
    const QList<QPair<qint64, QString>> cases = {
        {0, "0 B"},         {1023, "1023 B"},         {1024, "1.0 KB"},
        {12 * 1536, "18.0 KB"}, {1024 * 1024 - 1, "1024.0 KB"}, {1024 * 1024, "1.00 MB"},
        {84'100'000, "80.20 MB"},
    };
    for (const auto &[bytes, text] : cases)
        EXPECT_EQ(WaitingRoomEmbeddingController::formatBytes(bytes), text) << bytes;
}

TEST(ChapterResources, LeavesDifferingOnlyInFragmentsCountOnce)
{
    const TocItem part = entry("Part", "c1.xhtml",
                               {entry("One", "OEBPS/c1.xhtml"), entry("Two a", "OEBPS/c2.xhtml#a"),
                                entry("Two b", "OEBPS/c2.xhtml#b"), entry("Three", "OEBPS/c3.xhtml")});
    const QList<TocItem> leaves = ChapterResourceManagementDialog::_dedupedLeaves(part);
    QStringList titles;
    for (const TocItem &leaf : leaves)
        titles << leaf.title;
    // The part's own path is not counted once it has children. "Two b" points into the same file
    // as "Two a" and falls away; the first of the two stays.
    EXPECT_EQ(titles, (QStringList{"One", "Two a", "Three"}));
    // With no children the entry itself is the one leaf.
    EXPECT_EQ(ChapterResourceManagementDialog::_dedupedLeaves(entry("Alone", "OEBPS/c2.xhtml#b")).size(), 1);
}

TEST_F(ResourceWorld, OneChapterShowsItsEmbeddingProgressAndSize)
{
    auto dialog = open(entry("Two b", "OEBPS/c2.xhtml#b"));
    EXPECT_FALSE(dialog->isAggregate());
    // The fragment is dropped: resources belong to the whole chapter file.
    EXPECT_EQ(dialog->chapterPaths(), QStringList{"OEBPS/c2.xhtml"});
    ASSERT_EQ(dialog->requests().size(), 1);
    EXPECT_EQ(dialog->requests()[0].chapterTitle, "Two b");
    // Both paragraphs are taken, also the one before the anchor #b, while the title is still that
    // of the entry.
    EXPECT_EQ(dialog->requests()[0].paragraphs.size(), 2);
    EXPECT_EQ(statusOf(dialog->embeddingRow()), "Not generated yet.");
    EXPECT_FALSE(dialog->embeddingRow()->clearButton()->isEnabled());
    EXPECT_TRUE(dialog->embeddingRow()->generateButton()->isEnabled());

    // value(0) gives null for an empty list, so the check below stops the test before the pointer
    // is used.
    ChapterEmbeddingController *controller = dialog->controllers().value(0);
    ASSERT_TRUE(controller);
    // The arguments are the state, the chunks done, the chunks in all and the size in bytes. The
    // row follows each call at once, with no event loop in between.
    controller->setProgress(ChapterEmbeddingStatus::embedding, 3, 10, 0);
    EXPECT_EQ(statusOf(dialog->embeddingRow()), "Embedding · 3/10");
    // 12 chunks of 1536 bytes are 18432 bytes, shown as 18.0 KB.
    controller->setProgress(ChapterEmbeddingStatus::ready, 12, 12, 12 * 1536);
    EXPECT_EQ(statusOf(dialog->embeddingRow()), "12 chunks embedded (18.0 KB)");
    EXPECT_TRUE(dialog->embeddingRow()->clearButton()->isEnabled());
    saveShot(*dialog, "resource_dialog_single.png");

    dialog->embeddingRow()->clearButton()->click();
    EXPECT_EQ(controller->status(), ChapterEmbeddingStatus::idle);
    EXPECT_EQ(statusOf(dialog->embeddingRow()), "Not generated yet.");

    controller->setProgress(ChapterEmbeddingStatus::failed, 0, 0, 0, QStringLiteral("model crashed"));
    EXPECT_EQ(statusOf(dialog->embeddingRow()), "Failed: model crashed");
    // The error text is left out here, and the row falls back to "unknown error".
    controller->setProgress(ChapterEmbeddingStatus::failed, 0, 0, 0);
    EXPECT_EQ(statusOf(dialog->embeddingRow()), "Failed: unknown error");
    EXPECT_EQ(statusOf(dialog->summaryRow()), "Not available yet");
    EXPECT_FALSE(dialog->summaryRow()->generateButton()->isEnabled());
}

// A dialog is a window of its own and inherits no theme: over a dark reader
// it is dark, its muted subtitle and the rows built after loading included.
TEST_F(ResourceWorld, OverADarkWindowTheDialogIsDark)
{
    // Applied before open(), as the dialog takes its colors from the window it is opened over.
    AppTheme::apply(&host, AppTheme::dark());
    const QPalette dark = AppTheme::paletteFor(AppTheme::dark());
    auto dialog = open(entry("Two b", "OEBPS/c2.xhtml#b"));
    EXPECT_EQ(dialog->palette().color(QPalette::Window), dark.color(QPalette::Window));
    const auto *subtitle = dialog->findChild<QLabel *>(QStringLiteral("dialogSubtitle"));
    ASSERT_TRUE(subtitle);
    EXPECT_EQ(subtitle->palette().color(QPalette::WindowText), AppTheme::dark().colorScheme.onSurfaceVariant);
    // Lightness runs from 0 to 255, so light text on the dark window must be above the middle.
    // Hidden and empty labels and the status texts are left out.
    for (const QLabel *label : dialog->findChildren<QLabel *>())
        if (label->isVisibleTo(dialog.get()) && !label->text().isEmpty()
            && label->objectName() != QLatin1String("statusText")) {
            EXPECT_GT(label->palette().color(QPalette::WindowText).lightness(), 128) << label->text().toStdString();
        }
    for (const QPushButton *button : dialog->findChildren<QPushButton *>())
        if (button->isVisibleTo(dialog.get())) {
            // Compared within the button's current color group, because a disabled button takes
            // its colors from another group.
            EXPECT_EQ(button->palette().color(QPalette::Button),
                      dark.color(button->palette().currentColorGroup(), QPalette::Button))
                << button->text().toStdString();
        }
    saveShot(*dialog, "resource_dialog_dark.png");
}

TEST_F(ResourceWorld, AnAggregateCountsChaptersAndSumsChunks)
{
    const TocItem part = entry("Part", "OEBPS/c1.xhtml",
                               {entry("One", "OEBPS/c1.xhtml"), entry("Two a", "OEBPS/c2.xhtml#a"),
                                entry("Two b", "OEBPS/c2.xhtml#b")});
    auto dialog = open(part);
    EXPECT_TRUE(dialog->isAggregate());
    // Three leaves but two files, as both anchors lie in c2.xhtml.
    EXPECT_TRUE(dialog->findChild<QLabel *>("dialogSubtitle")->text().endsWith("\n2 chapters"));
    const auto controllers = dialog->controllers();
    ASSERT_EQ(controllers.size(), 2);
    controllers[0]->setProgress(ChapterEmbeddingStatus::ready, 4, 4, 1000);
    controllers[1]->setProgress(ChapterEmbeddingStatus::embedding, 1, 6, 0);
    // One of two chapters is ready, and the chunks are summed over both: 4 + 1 done of 4 + 6.
    EXPECT_EQ(statusOf(dialog->embeddingRow()), "Embedding · 1/2 chapters (5/10 chunks)");
    // One ready chapter is not enough to clear while another is still being embedded.
    EXPECT_FALSE(dialog->embeddingRow()->clearButton()->isEnabled());
    controllers[1]->setProgress(ChapterEmbeddingStatus::ready, 6, 6, 2000);
    // 4 + 6 chunks, and 1000 + 2000 bytes, which is 2.93 KB and shown as 2.9.
    EXPECT_EQ(statusOf(dialog->embeddingRow()), "2 chapters embedded · 10 chunks (2.9 KB)");
    EXPECT_EQ(statusOf(dialog->mentionRow()), "Not generated yet.");
}

TEST_F(ResourceWorld, GenerateWithoutTheModelStartsTheDownloadOnly)
{
    auto dialog = open(entry("One", "OEBPS/c1.xhtml"), false);
    EXPECT_EQ(models->status(), LocalEmbeddingModelManager::Status::notDownloaded);
    EXPECT_EQ(statusOf(dialog->embeddingRow()), "Local embedding model not downloaded yet.");
    QList<LocalEmbeddingModelManager::Status> seen;
    // Connected before the click so that the first change is caught. The download may start and
    // fail between two looks at the status, so the list is checked instead.
    QObject::connect(models.get(), &LocalEmbeddingModelManager::changed, [&] { seen << models->status(); });
    dialog->embeddingRow()->generateButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(seen.contains(LocalEmbeddingModelManager::Status::failed), 5000);
    EXPECT_EQ(seen.first(), LocalEmbeddingModelManager::Status::downloading);
    EXPECT_EQ(models->lastError(), "Download returned HTTP 404");
    // Nothing was embedded.
    EXPECT_EQ(dialog->controllers().value(0)->status(), ChapterEmbeddingStatus::idle);
    // After the failed download the row again says that the model is missing, so Generate can be
    // tried once more.
    EXPECT_EQ(statusOf(dialog->embeddingRow()), "Local embedding model not downloaded yet.");
}

TEST_F(ResourceWorld, MentionGenerationRecoversFromAFailureAndIsStored)
{
    const TocItem part = entry("Part", "OEBPS/c1.xhtml", {entry("One", "OEBPS/c1.xhtml"), entry("Three", "OEBPS/c3.xhtml")});
    auto dialog = open(part);
    EXPECT_EQ(statusOf(dialog->mentionRow()), "Not generated yet.");
    EXPECT_FALSE(dialog->mentionRow()->clearButton()->isEnabled());

    // The scan can read the chapters, but its result cannot be stored, and the run ends as failed.
    readOnly(true);
    QCoro::waitFor(dialog->_generateMentions());
    EXPECT_TRUE(statusOf(dialog->mentionRow()).startsWith("Failed: ")) << statusOf(dialog->mentionRow()).toStdString();
    EXPECT_FALSE(dialog->isMentionBusy());
    EXPECT_TRUE(dialog->mentionRow()->generateButton()->isEnabled());

    readOnly(false);
    // The same dialog is used again: the earlier failure must not block a second run or stay in
    // its text.
    QCoro::waitFor(dialog->_generateMentions());
    // The book's own title is no mention: 吾輩は猫である, こころ, 坊っちゃん.
    EXPECT_EQ(statusOf(dialog->mentionRow()), "3 mention(s) found across 2 chapters");
    ASSERT_TRUE(dialog->mentions());
    // The node id starts with the path of the chapter, which ties a mention to its file.
    EXPECT_TRUE(dialog->mentions()->first().paragraphNodeId.startsWith("OEBPS/c1.xhtml_"));
    // The brackets stay part of the stored title.
    EXPECT_EQ(dialog->mentions()->first().title, "『吾輩は猫である』");
    saveShot(*dialog, "resource_dialog_aggregate.png");

    // A new dialog finds them stored (not only cached).
    dialog.reset();
    // The prefix covers the whole book, so all its chapters leave the cache and the next dialog
    // has to read the database.
    mentions.removeCachedWithPrefix(kBook + QStringLiteral("::"));
    auto again = open(part);
    EXPECT_EQ(statusOf(again->mentionRow()), "3 mention(s) found across 2 chapters");
}

TEST_F(ResourceWorld, AFailingClearShowsItsErrorAndFreesTheRow)
{
    auto dialog = open(entry("One", "OEBPS/c1.xhtml"));
    QCoro::waitFor(dialog->_generateMentions());
    // A single chapter has no "across" part, and the book's own title is left out: two of its
    // three bracketed titles count.
    ASSERT_EQ(statusOf(dialog->mentionRow()), "2 mention(s) found");
    // Cached results are looked up by book, path and a hash of the paragraphs, so the test
    // computes the hash from the same texts as the dialog.
    const QString hash =
        BookMentionResourceService::contentHashForParagraphs(resolver.getChapterParagraphPlainTexts("OEBPS/c1.xhtml"));
    ASSERT_TRUE(mentions.peekCached(kBook, "OEBPS/c1.xhtml", hash));

    readOnly(true);
    dialog->mentionRow()->clearButton()->click();
    // The clear runs on after click() has returned, so its outcome is waited for.
    QTRY_VERIFY_WITH_TIMEOUT(statusOf(dialog->mentionRow()).startsWith("Failed: "), 5000);
    EXPECT_FALSE(dialog->isMentionBusy());
    EXPECT_TRUE(dialog->mentionRow()->generateButton()->isEnabled());
    // The refused delete left the stored row as it was.
    EXPECT_TRUE(db.getChapterResource(kBook, "OEBPS/c1.xhtml", "guest").has_value());

    readOnly(false);
    // Generates once more with writing allowed, so that the second clear starts from a stored
    // result and not from the failed state.
    QCoro::waitFor(dialog->_generateMentions());
    dialog->mentionRow()->clearButton()->click();
    QTRY_COMPARE_WITH_TIMEOUT(statusOf(dialog->mentionRow()), QString("Not generated yet."), 5000);
    EXPECT_FALSE(db.getChapterResource(kBook, "OEBPS/c1.xhtml", "guest").has_value());
    // A clear has to empty the cache as well as the table, or the next dialog would show the old
    // mentions.
    EXPECT_FALSE(mentions.peekCached(kBook, "OEBPS/c1.xhtml", hash));
}

TEST(ChapterResources, ClearingACachedChapterLeavesTheOthers)
{
    BookMentionResourceService service;
    TempDocuments docs;
    AppDatabase db{AppDatabase::openConnection()};
    // Two hashes of one chapter make two cached entries, and the prefix without a hash removes
    // both, hence the 2 below.
    QCoro::waitFor(service.persist("b", "c1.xhtml", "h1", &db, {}, "guest"));
    QCoro::waitFor(service.persist("b", "c1.xhtml", "h2", &db, {}, "guest"));
    QCoro::waitFor(service.persist("b", "c10.xhtml", "h1", &db, {}, "guest"));
    EXPECT_EQ(service.removeCachedWithPrefix(BookMentionResourceService::chapterCachePrefix("b", "c1.xhtml")), 2);
    // c10.xhtml begins with the same letters as c1.xhtml but is another chapter, so the prefix
    // must not reach it.
    EXPECT_TRUE(service.peekCached("b", "c10.xhtml", "h1"));
    EXPECT_FALSE(service.peekCached("b", "c1.xhtml", "h2"));
}

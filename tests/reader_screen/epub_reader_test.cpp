/*
 * Exercises EPUBReader from its static position helpers up to whole windows opened on fixture
 * books. Most window tests share one path: ReaderWindow adds a book row, settings are saved before
 * open(), the load runs in the event loop, and waitSettled() has to succeed before positions or
 * views are examined. A node id, made of chapter path, underscore and paragraph number, links the
 * resolver's word tables, the reader's last position and the view's visibility check. Asynchronous
 * results are awaited with qWaitFor() or signal spies, and some jump tests put the jump's pauses
 * on a fake clock.
 */
#include "reader_screen_support.h"

#include "core/database/app_database.h"
#include "features/books/book_service.h"
#include "features/books/reading_tracker_service.h"
#include "language/dictionary/dictionary_lookup_manager.h"
#include "reader_stores/highlight_manager.h"
#include "reader_stores/reader_settings_manager.h"
#include "epub/aozora_processed_cache.h"
#include "epub/epub_node.h"
#include "epub/epub_v2_resolver.h"
#include "features/pdf_reader/pdf_reader_screen.h"
#include "features/reader/presentation/screens/reader_screen_factory.h"
#include "features/reader/presentation/widgets/views/horizontal_reader_view.h"
#include "features/reader/presentation/widgets/views/paginated_horizontal_reader_view.h"
#include "layout/views/vertical_reader_sources.h"
#include "features/reader/presentation/widgets/views/vertical_reader_view.h"
#include "l10n/app_localizations.h"
#include "platform/preferences_store.h"
#include "services/ai_conversation_manager.h"
#include "services/theme_manager.h"
#include "shared/widgets/expandable_details_widget.h"
#include "support/fake_http_server.h"
#include "support/fake_timer_source.h"
#include "support/fixture_books.h"
#include "support/scoped_env.h"
#include "support/zip_builder.h"

#include <QBuffer>
#include <QImage>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

namespace {

const QString kMobyDick = QStringLiteral("books/epub/idpf-moby-dick.epub");
const QString kRashomon = QStringLiteral("books/aozora/koten-reader-127_15260-rashomon-utf8.html");

// Encodes the same single-colour picture on each call. chapterImages() compares archive bytes with
// a fresh encoding, so the picture must not vary between calls.
QByteArray gaijiPng()
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(qRgb(20, 120, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // QImage::save() needs a device open for writing; this one writes straight into bytes.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Serves the two external-character shards the Rashomon fixture needs and
// points the windows started while it lives at it.
struct RashomonGaijiServer
{
    // Declared before env, whose initializer asks the server for its URL. Members are destroyed in
    // reverse order, so env goes while the server still exists.
    FakeHttpServer server;
    ScopedEnv env{"QUORVEL_GAIJI_BASE_URL", server.url(QStringLiteral("/gaiji")).toString().toUtf8()};

    RashomonGaijiServer()
    {
        // Each pair is a shard and the one image inside it: /gaiji/1-88.zip holds
        // 1-88/1-88-81.png.
        const std::pair<const char *, const char *> images[] = {{"1-88", "1-88-81.png"}, {"2-12", "2-12-93.png"}};
        for (const auto &[shard, file] : images) {
            ZipBuilder zip;
            zip.add(QString::fromUtf8(shard) + QLatin1Char('/') + QString::fromUtf8(file), gaijiPng());
            FakeResponse response;
            response.contentType = "application/zip";
            response.body = zip.build();
            server.on(QStringLiteral("GET"), QStringLiteral("/gaiji/%1.zip").arg(QString::fromUtf8(shard)), response);
        }
    }
};

// The images that the chapters' img elements name, resolved against the
// engine's resources: the source and whether the bytes are there.
QMap<QString, bool> chapterImages(EpubV2Resolver *resolver)
{
    // Keyed by the src text as written in the chapter, so an image used several times gives one
    // entry, holding the result of its last check.
    QMap<QString, bool> found;
    for (const QString &path : resolver->spine()) {
        const std::shared_ptr<const EpubNode> root = resolver->getChapter(path);
        // The shared pointer keeps the tree alive while the stack holds raw pointers into it. The
        // order of the walk does not matter, because the results land in a map.
        std::vector<const EpubNode *> stack{root.get()};
        while (!stack.empty()) {
            const EpubNode *node = stack.back();
            stack.pop_back();
            if (node->tag == QLatin1String("img")) {
                const QString src = node->attributes.value(QStringLiteral("src"));
                // Plain joining is enough for sources relative to OEBPS/, such as
                // gaiji/1-88/1-88-81.png. An absent file and wrong bytes both end up as false.
                const QString resolved = QStringLiteral("OEBPS/") + src;
                found[src] = resolver->archive.getFileAsBytes(resolved) == gaijiPng();
            }
            for (const EpubNode &child : node->children)
                stack.push_back(&child);
        }
    }
    return found;
}
const QString kKusamakura = QStringLiteral("books/epub/idpf-kusamakura-japanese-vertical-writing.epub");

// A loaded engine of a fixture book.
std::unique_ptr<EpubV2Resolver> loadResolver(const QString &fixture)
{
    // The fixture is read into memory first, and the engine gets the bytes, not the path.
    QFile file(fixturePath(fixture));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    auto resolver = std::make_unique<EpubV2Resolver>();
    bool done = false;
    // The lambda takes its data as parameters because these are copied into the coroutine frame.
    // Captures would live in the lambda object, which is gone at the end of this statement while
    // the load may still be suspended.
    [](EpubV2Resolver *r, QByteArray bytes, bool *done) -> QCoro::Task<> {
        // A failed load also sets done, so the wait below ends early and the caller's own
        // assertions report what is lacking in the resolver.
        try {
            co_await r->load(bytes);
        } catch (...) {
        }
        *done = true;
    }(resolver.get(), file.readAll(), &done);
    // qWaitFor() runs the event loop, which the suspended coroutine needs in order to resume;
    // blocking the thread here would stall it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 30000));
    return resolver;
}

// Does nothing unless the environment variable names a folder. The picture covers the whole
// window, not just the given widget.
void saveShot(QWidget *widget, const QString &name)
{
    const QString dir = qEnvironmentVariable("QUORVEL_TEST_SHOTS");
    if (!dir.isEmpty())
        widget->window()->grab().save(QDir(dir).filePath(name));
}

// --- position rules ------------------------------------------------------------

TEST(ReaderPositionRules, PositionStringSplitsAtTheLastSlash)
{
    // The chapter path has slashes of its own, so only the last one can mark the offset:
    // OEBPS/ch1.xhtml_3/17 gives OEBPS/ch1.xhtml_3 and 17. Without a slash the whole text is the
    // node, and an empty or non-numeric offset counts as 0 while the node id is still used.
    struct Case
    {
        QString text;
        QString node;
        int offset;
    } cases[] = {
        {"OEBPS/ch1.xhtml_3/17", "OEBPS/ch1.xhtml_3", 17},
        {"ch1.xhtml_3", "ch1.xhtml_3", 0},
        {"ch1.xhtml_3/abc", "ch1.xhtml_3", 0},
        {"ch1.xhtml_3/", "ch1.xhtml_3", 0},
    };
    for (const Case &c : cases) {
        const auto [node, offset] = EPUBReader::splitPositionString(c.text);
        EXPECT_EQ(node, c.node) << c.text.toStdString();
        EXPECT_EQ(offset, c.offset) << c.text.toStdString();
    }
}

// Walks the edges of the accepted range on a real chapter, then the malformed and absent inputs.
TEST(ReaderPositionRules, RestorableNodeIdsFollowTheChapterTables)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    auto resolver = loadResolver(kMobyDick);
    QString chapter;
    // Takes the first chapter with counted paragraphs. A chapter can have an empty table, and
    // lastKey() must not be called on an empty map.
    for (const QString &path : resolver->spine())
        if (!resolver->chapterParagraphCumulativeCounts().value(path).isEmpty()) {
            chapter = path;
            break;
        }
    ASSERT_FALSE(chapter.isEmpty());
    const int last = resolver->chapterParagraphCumulativeCounts().value(chapter).lastKey();
    const auto id = [&](const QString &suffix) { return std::optional<QString>(chapter + suffix); };
    EXPECT_TRUE(EPUBReader::_isRestorableNodeId(resolver.get(), id("_0")));
    EXPECT_TRUE(EPUBReader::_isRestorableNodeId(resolver.get(), id("_" + QString::number(last))));
    // One past the last paragraph is accepted (a chapter's end), two are not.
    EXPECT_TRUE(EPUBReader::_isRestorableNodeId(resolver.get(), id("_" + QString::number(last + 1))));
    EXPECT_FALSE(EPUBReader::_isRestorableNodeId(resolver.get(), id("_" + QString::number(last + 2))));
    // A negative number, a non-number, an unknown chapter, a bare path, no id and no resolver are
    // all refused with a plain false, so a caller can ask before it has checked any of them.
    EXPECT_FALSE(EPUBReader::_isRestorableNodeId(resolver.get(), id("_-1")));
    EXPECT_FALSE(EPUBReader::_isRestorableNodeId(resolver.get(), id("_x")));
    EXPECT_FALSE(EPUBReader::_isRestorableNodeId(resolver.get(), std::optional<QString>("missing.xhtml_0")));
    EXPECT_FALSE(EPUBReader::_isRestorableNodeId(resolver.get(), std::optional<QString>(chapter)));
    EXPECT_FALSE(EPUBReader::_isRestorableNodeId(resolver.get(), std::nullopt));
    EXPECT_FALSE(EPUBReader::_isRestorableNodeId(nullptr, id("_0")));
}

// Checks the answer against the word tables instead of a fixed node. In a book of 1000 words the
// target is word 500: the paragraph must start at or before it, and the next one after it.
TEST(ReaderPositionRules, HalfTheBookIsTheParagraphOfTheMiddleWord)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    auto resolver = loadResolver(kMobyDick);
    ASSERT_GT(resolver->totalBookWordCount(), 0);
    const auto node = EPUBReader::_nodeIdForBookProgress(resolver.get(), 0.5);
    ASSERT_TRUE(node);
    // The id is split at its last underscore, so underscores in the path survive: dir_x/a.xhtml_9
    // gives dir_x/a.xhtml and 9.
    const QString chapter = node->section(u'_', 0, -2);
    const int paragraph = node->section(u'_', -1).toInt();
    const int target = int(std::lround(0.5 * resolver->totalBookWordCount()));
    const QMap<int, int> table = resolver->chapterParagraphCumulativeCounts().value(chapter);
    // Table values count words from the start of the chapter, so the chapter's own offset is
    // added. An offset of 400 and a table value of 80 put the paragraph at word 480 of the book.
    const int start = resolver->chapterBookOffsets().value(chapter) + table.value(paragraph);
    EXPECT_LE(start, target);
    // The next paragraph starts after the middle word.
    const auto next = table.upperBound(paragraph);
    // The last paragraph of a chapter has no successor in this table, so there is no upper bound
    // to check.
    if (next != table.end()) {
        EXPECT_GT(resolver->chapterBookOffsets().value(chapter) + next.value(), target);
    }
    // No words, no node.
    EXPECT_EQ(EPUBReader::_nodeIdForBookProgress(nullptr, 0.5), std::nullopt);
    // Progress 0 is where the book's words start: the last of the leading
    // chapters and paragraphs without words.
    const QString first = *EPUBReader::_nodeIdForBookProgress(resolver.get(), 0.0);
    const QString firstChapter = first.section(u'_', 0, -2);
    // An offset of 0 for the chapter and again for the paragraph within it means that no word of
    // the book comes before this node.
    EXPECT_EQ(resolver->chapterBookOffsets().value(firstChapter), 0);
    EXPECT_EQ(resolver->chapterParagraphCumulativeCounts().value(firstChapter).value(first.section(u'_', -1).toInt()), 0);
}

// The path is compared first, so paragraph 99 of a.xhtml still comes before paragraph 0 of
// b.xhtml. Within one path the numbers compare as integers; as text, 10 would sort before 2. No
// spine takes part, so this is the order of the path texts, and the dir_x case shows that an
// underscore in a folder name does not end the path.
TEST(ReaderPositionRules, NodeIdsOrderByPathThenParagraphNumber)
{
    EXPECT_LT(EPUBReader::compareNodeIds("a.xhtml_2", "a.xhtml_10"), 0);
    EXPECT_GT(EPUBReader::compareNodeIds("b.xhtml_0", "a.xhtml_99"), 0);
    EXPECT_EQ(EPUBReader::compareNodeIds("a.xhtml_3", "a.xhtml_3"), 0);
    EXPECT_LT(EPUBReader::compareNodeIds("dir_x/a.xhtml_9", "dir_x/b.xhtml_1"), 0);
}

TEST(ReaderPositionRules, AnAnchorAfterAHeadingResolvesToTheHeading)
{
    // Containers get no logicalIndex here; the headings and paragraphs carry the numbers that the
    // lookups return.
    auto node = [](const QString &tag, std::optional<QString> id, std::optional<int> index) {
        EpubNode n;
        n.tag = tag;
        n.id = id;
        n.logicalIndex = index;
        return n;
    };
    EpubNode body = node("body", std::nullopt, std::nullopt);
    EpubNode section = node("section", QStringLiteral("s"), std::nullopt);
    section.children.push_back(node("p", QStringLiteral("intro"), 2));
    section.children.push_back(node("h2", std::nullopt, 3));
    section.children.push_back(node("p", QStringLiteral("x"), 4));
    section.children.push_back(node("h3", QStringLiteral("h"), 5));
    // push_back() copies the section, so its children have to be in place before this line.
    body.children.push_back(section);
    // The anchor x sits on paragraph 4, right after the h2 at 3. The contents lookup steps back to
    // the heading and gives 3, while the plain id lookup below stays at 4. The h3 with id h is a
    // heading itself, so it keeps 5 and is not moved back to the earlier h2.
    EXPECT_EQ(EPUBReader::_findParaIndexForToc(body, "x"), 3);
    EXPECT_EQ(EPUBReader::_findParaIndexForId(body, "x"), 4);
    EXPECT_EQ(EPUBReader::_findParaIndexForToc(body, "h"), 5);
    // No heading before it: its own paragraph.
    EXPECT_EQ(EPUBReader::_findParaIndexForToc(body, "intro"), 2);
    EXPECT_EQ(EPUBReader::_findParaIndexForToc(body, "missing"), std::nullopt);
}

TEST(ReaderPositionRules, ChapterTitlesPreferEntriesWithoutFragment)
{
    auto item = [](const QString &title, const QString &path) {
        TocItem t;
        t.title = title;
        t.path = path;
        return t;
    };
    // This entry comes first and has a fragment, yet its child without one must win the title of
    // c1.xhtml. For c2.xhtml there are only fragments, so the first of them supplies the title.
    TocItem a = item("Part", "c1.xhtml#p1");
    TocItem b = item("Chapter One", "c1.xhtml");
    TocItem c = item("Only fragment", "c2.xhtml#x");
    TocItem d = item("Later fragment", "c2.xhtml#y");
    // The child is reachable only through its parent, so both its title and the count of four
    // paths depend on the walk going into children. It is attached before the parent is copied
    // into the lists below.
    a.children = {b};
    const auto titles = EPUBReader::chapterTitlesFromToc({a, c, d});
    EXPECT_EQ(titles.value("c1.xhtml"), "Chapter One");
    EXPECT_EQ(titles.value("c2.xhtml"), "Only fragment");
    EXPECT_EQ(EPUBReader::allPathsOfToc({a, c, d}).size(), 4);
}

// The two helpers treat an unknown chapter differently. The paged one needs an index into the
// spine, so a failed lookup becomes 0; the vertical one takes a path and passes gone.xhtml on
// unchanged.
TEST(ReaderViewChoice, NewViewsStartAtTheCurrentChapterWithTheIndexClamped)
{
    const QStringList spine{"a.xhtml", "b.xhtml", "c.xhtml"};
    struct Case
    {
        const char *name;
        std::optional<QString> current;
        int pagedIndex;
        QString verticalPath;
    } cases[] = {
        {"no current chapter", std::nullopt, 0, "a.xhtml"},
        {"a chapter of the spine", QStringLiteral("c.xhtml"), 2, "c.xhtml"},
        {"a path outside the spine", QStringLiteral("gone.xhtml"), 0, "gone.xhtml"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EPUBReader::_initialPagedChapterIndex(spine, c.current), c.pagedIndex);
        EXPECT_EQ(EPUBReader::_initialVerticalChapterPath(spine, c.current), c.verticalPath);
    }
    // An empty spine still gives index 0, although no entry 0 exists, so a caller has to check the
    // spine before using the index.
    EXPECT_EQ(EPUBReader::_initialPagedChapterIndex({}, QStringLiteral("a.xhtml")), 0);
    EXPECT_EQ(EPUBReader::_initialVerticalChapterPath({}, std::nullopt), QString());
}

TEST(ReaderScreenFactory, FormatsCompareWithoutCase)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    ReaderWindow w;
    const QString uuid = w.addBook(kMobyDick);
    ASSERT_NE(w.open(uuid), nullptr);
    for (const QString &format : {QStringLiteral("pdf"), QStringLiteral("PDF"), QStringLiteral("Pdf")}) {
        // The unique_ptr owns the screen, so each one is deleted before the next format is tried.
        // Only the type of the widget is checked here, not whether the path could be read.
        std::unique_ptr<QWidget> screen(createReaderScreen(*w.context, "/tmp/x.pdf", "u", format, false));
        EXPECT_NE(qobject_cast<PdfReaderScreen *>(screen.get()), nullptr) << format.toStdString();
    }
}

// --- opening ---------------------------------------------------------------------

struct ModeCase
{
    // Ends up in the test's name and in screenshot file names. GoogleTest accepts only letters,
    // digits and underscores in such names.
    const char *name;
    const char *fixture;
    const char *writingMode;
    // Written to the settings as text. It makes no difference to the expected view when
    // writingMode is vertical-rl.
    const char *pagination;
    EPUBReader::ViewKind kind;
};

// Holds no state; it exists so that GoogleTest can hand each ModeCase to the one test body.
class ReaderOpensAtSavedProgress : public ::testing::TestWithParam<ModeCase>
{
};

// Follows one reader from the loading page to settled content and checks that the saved progress
// led to the same node that the static lookup finds.
TEST_P(ReaderOpensAtSavedProgress, InEachView)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    const ModeCase c = GetParam();
    ReaderWindow w;
    // The row carries a fraction and no node id, so the reader has to work out the paragraph from
    // 0.5 itself.
    const QString uuid = w.addBook(c.fixture, BooksCompanion{.progress = 0.5});
    // The writing mode is kept under a key with the book's uuid, while the pagination key has
    // none. Both are saved before open(), so that the first view built is already the expected
    // kind.
    ReaderWindow::saveSettings({{"reader_" + uuid + "_writing_mode", c.writingMode},
                                {"reader_horizontal_pagination", c.pagination}});
    EPUBReader *reader = w.open(uuid, QSize(800, 1000));
    ASSERT_NE(reader, nullptr);
    // Has to be checked before the wait below runs the event loop and lets the load finish.
    EXPECT_EQ(reader->currentPageKey(), "loading");
    ASSERT_TRUE(ReaderWindow::waitSettled(reader)) << reader->errorMessage().value_or("").toStdString();
    EXPECT_EQ(reader->currentPageKey(), "reader-content");
    EXPECT_EQ(reader->viewKind(), c.kind);
    // A settled reader has its text fully shown and takes scroll positions again. If updates
    // stayed suppressed, later reading would not move the saved position.
    EXPECT_TRUE(reader->isContentRevealed());
    EXPECT_EQ(reader->contentOpacity(), 1.0);
    EXPECT_FALSE(reader->suppressScrollUpdates());
    const auto expected = EPUBReader::_nodeIdForBookProgress(reader->resolver(), 0.5);
    ASSERT_TRUE(expected);
    EXPECT_EQ(reader->lastReadNodeId(), expected);
    // The chapter is the node id without its last underscore part, so it must agree with the node
    // found above.
    EXPECT_EQ(reader->currentChapterPath(), expected->section(u'_', 0, -2));
    EXPECT_FALSE(reader->bookTitle().isEmpty());
    EXPECT_EQ(reader->window()->windowTitle(), reader->bookTitle());
    // The continuous view answers false here even when it stands at the restored place, so for it
    // the comparison of the top position below is the check that counts.
    if (c.kind != EPUBReader::ViewKind::Continuous) {
        EXPECT_TRUE(reader->isNodeVisible(*expected, 0, 1)) << expected->toStdString();
    } else {
        EXPECT_FALSE(reader->isNodeVisible(*expected, 0, 1));
    }
    ASSERT_NE(reader->readingView(), nullptr);
    const auto top = reader->readingView()->getTopVisiblePosition();
    ASSERT_TRUE(top);
    // A page or column may begin with earlier paragraphs, so the top may lie before the target. A
    // top after the target would mean that the saved place was scrolled past.
    EXPECT_LE(EPUBReader::compareNodeIds(top->nodeId, *expected), 0);
    saveShot(reader, QStringLiteral("reader-%1.png").arg(c.name));
}

INSTANTIATE_TEST_SUITE_P(
    Views, ReaderOpensAtSavedProgress,
    ::testing::Values(
        ModeCase{"scroll", "books/epub/idpf-moby-dick.epub", "horizontal-tb", "false", EPUBReader::ViewKind::Continuous},
        ModeCase{"paged", "books/epub/idpf-moby-dick.epub", "horizontal-tb", "true", EPUBReader::ViewKind::Paginated},
        ModeCase{"vertical", "books/epub/idpf-kusamakura-japanese-vertical-writing.epub", "vertical-rl", "false",
                 EPUBReader::ViewKind::Vertical},
        // The writing mode wins over pagination.
        ModeCase{"verticalPaged", "books/epub/idpf-kusamakura-japanese-vertical-writing.epub", "vertical-rl", "true",
                 EPUBReader::ViewKind::Vertical}),
    [](const auto &info) { return std::string(info.param.name); });

// Covers the failure before any parsing: the row is intact, but the file it names is gone.
TEST(ReaderOpening, AMissingFileShowsTheErrorPageAndGoBackClosesTheReaderWindow)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    ReaderWindow w;
    const QString uuid = w.addBook(kMobyDick);
    {
        // The inner scope closes this connection before the reader is opened.
        AppDatabase db(AppDatabase::openConnection());
        QFile::remove(db.getBookByUuid(uuid, "guest")->filePath);
    }
    EPUBReader *reader = w.open(uuid);
    ASSERT_NE(reader, nullptr);
    // The load ends on the error page instead of settled content, so the test waits for that page
    // key.
    ASSERT_TRUE(QTest::qWaitFor([&] { return reader->currentPageKey() == "reader-error"; }, 10000));
    EXPECT_TRUE(reader->errorMessage()->startsWith("File not found: "));
    auto *message = reader->findChild<QLabel *>("errorMessage");
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), *reader->errorMessage());
    // The root of its own window has no back arrow.
    EXPECT_EQ(reader->currentPage()->findChild<QPushButton *>("backButton"), nullptr);
    QTest::qWait(400);
    saveShot(reader, "reader-error.png");
    auto *goBack = reader->currentPage()->findChild<QPushButton *>("goBackButton");
    ASSERT_NE(goBack, nullptr);
    EXPECT_EQ(goBack->text(), "Go Back");
    goBack->click();
    // The window goes away through the event loop, so its visibility is polled after the click.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w.window->isVisible(); }, 5000));
}

// A library book whose file no longer reads as a book (cut short, or a ZIP
// without its directory) says so in plain words: the book, that the
// library's copy is damaged, the file, and the way on; the engine's text is
// behind "Show technical details". A file the library does not know keeps
// the engine's text.
TEST(ReaderOpening, ABrokenBookShowsTheLoadError)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    QFile moby(fixturePath(kMobyDick));
    ASSERT_TRUE(moby.open(QIODevice::ReadOnly));
    // A ZIP archive keeps its directory at the end. The first 600 KiB still begin like an archive,
    // but the list of entries is lost.
    const QByteArray cutShort = moby.readAll().left(600 * 1024);
    const struct
    {
        const char *name;
        // A function instead of ready data, because each case gets a fresh ReaderWindow, which
        // exists only inside the loop. It returns the uuid of the added row.
        std::function<QString(ReaderWindow &)> add;
        // Chooses both the owner under which the row is looked up and the kind of message
        // expected.
        bool libraryCopy;
    } cases[] = {
        {"a library copy cut short",
         [&](ReaderWindow &w) { return w.addBookBytes(QStringLiteral("book.epub"), cutShort); }, true},
        {"a library copy without its ZIP directory",
         [](ReaderWindow &w) { return w.addBook("books/epub/epubcheck-ocf-zip-unreadable-no-end-header-fatal.epub"); },
         true},
        {"a file the library does not know",
         [&](ReaderWindow &w) {
             // The book is first added in the normal way, so the file exists on disk; then the row
             // is handed to another user, which hides it from the guest's reader.
             const QString uuid = w.addBookBytes(QStringLiteral("book.epub"), cutShort);
             AppDatabase db(AppDatabase::openConnection());
             db.update(db.books(), BooksCompanion{.userId = QStringLiteral("other")},
                       Where::eq(QStringLiteral("uuid"), uuid));
             return uuid;
         },
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ReaderWindow w;
        const QString uuid = c.add(w);
        std::optional<Book> book;
        {
            AppDatabase db(AppDatabase::openConnection());
            // A known title lets the expected message be built exactly, whatever title adding the
            // damaged file produced.
            db.update(db.books(), BooksCompanion{.title = QStringLiteral("Moby-Dick")}, Where::eq(QStringLiteral("uuid"), uuid));
            book = db.getBookByUuid(uuid, c.libraryCopy ? QStringLiteral("guest") : QStringLiteral("other"));
        }
        ASSERT_TRUE(book);
        // The path is passed along explicitly, because in the last case the guest has no row to
        // take it from.
        EPUBReader *reader = w.openFile(uuid, book->filePath);
        ASSERT_NE(reader, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !reader->isLoading(); }, 20000));
        ASSERT_TRUE(reader->errorMessage());
        EXPECT_EQ(reader->currentPageKey(), "reader-error");
        const QString message = *reader->errorMessage();
        auto *details = reader->currentPage()->findChild<_ExpandableDetailsWidget *>();
        // With no row for the guest there is no library title to name, so the engine's text is the
        // message itself and nothing is folded away. The checks after this branch are about the
        // foldable details and do not apply.
        if (!c.libraryCopy) {
            EXPECT_TRUE(message.startsWith("Error loading EPUB:\n")) << message.toStdString();
            EXPECT_EQ(details, nullptr);
            continue;
        }
        const AppLocalizations &l10n = AppLocalizations::english();
        // The plain message is two localized sentences joined by a line break: the first names the
        // book, the second the file.
        EXPECT_EQ(message, l10n.fileDamagedCannotRead(QStringLiteral("Moby-Dick")) + QStringLiteral("\n")
                               + l10n.fileDamagedWayOn(book->filePath));
        EXPECT_FALSE(message.contains(QStringLiteral("Error loading EPUB"))) << "the engine's words stay behind";
        ASSERT_NE(details, nullptr);
        // isVisibleTo() asks whether the label would show if the reader did, so the answer depends
        // on the folded state and not on the window.
        EXPECT_FALSE(details->detailsLabel()->isVisibleTo(reader));
        EXPECT_TRUE(details->detailsLabel()->text().startsWith(QStringLiteral("Error loading EPUB:\n")));
        // Unfolded, the text is given the room it needs: nothing is cut.
        auto *toggle = details->findChild<QToolButton *>(QStringLiteral("showTechnicalDetails"));
        ASSERT_NE(toggle, nullptr);
        toggle->click();
        QLabel *text = details->detailsLabel();
        ASSERT_TRUE(QTest::qWaitFor([&] { return text->isVisible() && text->height() > 0; }, 5000));
        // Pending layout events are handled first, since the height needed depends on the final
        // width: a narrower label wraps into more lines. heightForWidth() gives that height, and a
        // smaller label would cut the text.
        QCoreApplication::processEvents();
        EXPECT_GE(text->height(), text->heightForWidth(text->width())) << text->width();
    }
}

TEST(ReaderOpening, ABookWithoutRowOpensAtTheStart)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    ReaderWindow w;
    const QString uuid = w.addBook(kMobyDick, BooksCompanion{.progress = 0.5});
    {
        AppDatabase db(AppDatabase::openConnection());
        // The row belongs to someone else now: the guest's reader has none.
        db.update(db.books(), BooksCompanion{.userId = QStringLiteral("other")},
                  Where::eq(QStringLiteral("uuid"), uuid));
    }
    // The screen is pushed onto the shell of a started window of another book.
    const QString other = w.addBook(kMobyDick);
    EPUBReader *first = w.open(other);
    ASSERT_TRUE(ReaderWindow::waitSettled(first));
    // The reader gets its own copy of the fixture, so its file does not have to come from the row
    // it cannot see.
    const QString path = w.docs.copyFixture(kMobyDick);
    auto *reader = new EPUBReader(*w.context, path, uuid, false);
    w.shell()->push(reader);
    ASSERT_TRUE(ReaderWindow::waitSettled(reader));
    // The stored 0.5 went with the row: there is no node, progress is 0.0 and the first spine
    // entry is shown.
    EXPECT_FALSE(reader->book());
    EXPECT_EQ(reader->lastReadNodeId(), std::nullopt);
    EXPECT_EQ(reader->progress(), 0.0);
    EXPECT_EQ(reader->currentChapterPath(), reader->resolver()->spine().first());
}

TEST(ReaderOpening, ClosingTheScreenDuringTheLoadIsHarmless)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    ReaderWindow w;
    const QString other = w.addBook(kMobyDick);
    EPUBReader *first = w.open(other);
    ASSERT_TRUE(ReaderWindow::waitSettled(first));
    // A QPointer becomes null when the screen is deleted, which is how the test observes the
    // disposal.
    QPointer<EPUBReader> reader = new EPUBReader(*w.context, first->filePath(), other, false);
    w.shell()->push(reader);
    // The spy is attached before the screen is popped, and there is no wait between push() and
    // pop(), so the load is still under way when the screen goes.
    QSignalSpy finished(reader.data(), &EPUBReader::loadFinished);
    w.shell()->pop();
    EXPECT_TRUE(QTest::qWaitFor([&] { return reader.isNull(); }, 5000));
    // Lets worker threads finish and then gives their queued results a turn. A result delivered to
    // the deleted screen would surface in this interval.
    QThreadPool::globalInstance()->waitForDone();
    QTest::qWait(50);
    EXPECT_EQ(finished.count(), 0);
    // The window still works.
    EXPECT_EQ(w.reader(), first);
}

TEST(ReaderOpening, TheProcessedCacheOfASingleHtmlBookIsReusedUntilTheFileChanges)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    RashomonGaijiServer gaiji;
    ReaderWindow w;
    const QString uuid =
        w.addBook("books/aozora/koten-reader-127_15260-rashomon-utf8.html", {}, QStringLiteral("aozora"));
    EPUBReader *reader = w.open(uuid);
    ASSERT_TRUE(ReaderWindow::waitSettled(reader)) << reader->errorMessage().value_or("").toStdString();
    const QString cachePath = AozoraProcessedCache::cachePathForBook(reader->filePath());
    ASSERT_TRUE(QFileInfo(cachePath).isFile());
    {
        AppDatabase db(AppDatabase::openConnection());
        const auto local = db.selectSingle(db.bookLocalRecords(), Where::eq(QStringLiteral("book_uuid"), uuid));
        // The cache path is also recorded in the book's local record, and it must be the one
        // derived from the book's file.
        EXPECT_EQ(local.cachePath, cachePath);
    }
    const QString firstText = *AozoraProcessedCache::readCacheFile(cachePath);
    const QDateTime written = QFileInfo(cachePath).lastModified();
    const QString filePath = reader->filePath();
    const QString title = reader->bookTitle();
    const int spine = int(reader->resolver()->spine().size());
    // Closes the window and drains the thread pool, so no work of the first opening is still
    // running when the book is opened again.
    w.window.reset();
    QThreadPool::globalInstance()->waitForDone();

    // Opened again: the cache fits, so nothing is written.
    QTest::qWait(20);
    reader = w.open(uuid);
    ASSERT_TRUE(ReaderWindow::waitSettled(reader)) << (reader ? reader->errorMessage().value_or("none").toStdString() : "no reader");
    // An equal modification time shows that the cache was not rewritten. The short wait before the
    // second opening sets the two times apart, so that a rewrite would be noticed.
    EXPECT_EQ(QFileInfo(cachePath).lastModified(), written);
    EXPECT_EQ(reader->bookTitle(), title);
    EXPECT_EQ(int(reader->resolver()->spine().size()), spine);
    w.window.reset();
    QThreadPool::globalInstance()->waitForDone();

    // The file changed: the cache is refused and written anew.
    {
        // An HTML comment changes the file without changing what a reader sees, so the renewed
        // cache is owed to the changed file alone.
        QFile file(filePath);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("\n<!-- edited -->\n");
    }
    reader = w.open(uuid);
    ASSERT_TRUE(ReaderWindow::waitSettled(reader));
    EXPECT_NE(*AozoraProcessedCache::readCacheFile(cachePath), firstText);
}

TEST(ReaderOpening, AnAozoraWorkShowsItsExternalCharactersAlsoFromTheProcessedCache)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    // Held by pointer so that it can be destroyed between the two openings.
    auto gaiji = std::make_unique<RashomonGaijiServer>();
    ReaderWindow w;
    const QString uuid = w.addBook(kRashomon, {}, QStringLiteral("aozora"));
    const QMap<QString, bool> expected = {{QStringLiteral("gaiji/1-88/1-88-81.png"), true},
                                          {QStringLiteral("gaiji/2-12/2-12-93.png"), true}};
    EPUBReader *reader = w.open(uuid);
    ASSERT_TRUE(ReaderWindow::waitSettled(reader)) << reader->errorMessage().value_or("").toStdString();
    // One request for each shard archive: 1-88 and 2-12.
    EXPECT_EQ(gaiji->server.requestCount(), 2);
    const QString cachePath = AozoraProcessedCache::cachePathForBook(reader->filePath());
    ASSERT_TRUE(QFileInfo(cachePath).isFile());
    const QDateTime written = QFileInfo(cachePath).lastModified();
    // The keys are the src texts in the chapters, and true means that the archive held exactly the
    // bytes the server sent.
    EXPECT_EQ(chapterImages(reader->resolver()), expected);
    w.window.reset();
    QThreadPool::globalInstance()->waitForDone();

    // The server is gone: the second opening takes everything from the cache.
    gaiji.reset();
    // Keeps the time of a possible rewrite apart from the time recorded above.
    QTest::qWait(20);
    reader = w.open(uuid);
    ASSERT_TRUE(ReaderWindow::waitSettled(reader)) << (reader ? reader->errorMessage().value_or("none").toStdString() : "no reader");
    EXPECT_EQ(QFileInfo(cachePath).lastModified(), written);
    // With no server left, this passes only if the cache holds the image bytes themselves and not
    // just references to them.
    EXPECT_EQ(chapterImages(reader->resolver()), expected);
}

TEST(ReaderOpening, AFailedGaijiPreparationOpensTheBookWithoutWritingTheCache)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    FakeHttpServer server; // answers 404 to everything
    ScopedEnv env("QUORVEL_GAIJI_BASE_URL", server.url(QStringLiteral("/gaiji")).toString().toUtf8());
    ReaderWindow w;
    const QString uuid = w.addBook(kRashomon, {}, QStringLiteral("aozora"));
    EPUBReader *reader = w.open(uuid);
    ASSERT_TRUE(ReaderWindow::waitSettled(reader)) << reader->errorMessage().value_or("").toStdString();
    // Shows that a download was really attempted, so the missing cache below follows from its
    // failure.
    EXPECT_GE(server.requestCount(), 1);
    // With no cache left behind, the next opening goes through the preparation again instead of
    // reusing a text that lacks its images.
    EXPECT_FALSE(QFileInfo::exists(AozoraProcessedCache::cachePathForBook(reader->filePath())));
    EXPECT_FALSE(reader->resolver()->spine().isEmpty());
}

TEST(ReaderOpening, TheLastReadTimeIsWrittenAloneAndTheActiveBookIsSet)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    ReaderWindow w;
    const QString uuid = w.addBook(kMobyDick, BooksCompanion{.progress = 0.25});
    // Another window renames the book while this one opens it.
    QPointer<EPUBReader> reader = w.open(uuid);
    ASSERT_TRUE(reader);
    {
        // A second connection plays the other window. The rename comes after open() has returned
        // and before the load has settled.
        AppDatabase other(AppDatabase::openConnection());
        other.update(other.books(), BooksCompanion{.title = QStringLiteral("Renamed elsewhere")},
                     Where::eq(QStringLiteral("uuid"), uuid));
    }
    ASSERT_TRUE(ReaderWindow::waitSettled(reader));
    AppDatabase db(AppDatabase::openConnection());
    const Book stored = *db.getBookByUuid(uuid, "guest");
    // Had the reader written its whole row back together with the last read time, its older title
    // would have undone the rename.
    EXPECT_EQ(stored.title, "Renamed elsewhere");
    ASSERT_TRUE(stored.lastReadAt);
    ASSERT_TRUE(reader->book()->lastReadAt);
    // The stored time keeps less precision than the screen's copy.
    EXPECT_LE(std::abs(reader->book()->lastReadAt->msecsTo(*stored.lastReadAt)), 1000);
    // Opening at a saved place is not reading: the stored progress stays at 0.25.
    EXPECT_EQ(stored.progress, 0.25);
    EXPECT_EQ(w.context->bookService()->activeReaderBookUuid(), uuid);
    // Closing forgets the active book only while it is still this one.
    w.context->bookService()->setActiveReaderBookUuid(QStringLiteral("other-book"));
    // Replacing the home screen removes the reader from the shell, and the wait below sees its
    // deletion.
    w.shell()->setHome(new QWidget);
    ASSERT_TRUE(QTest::qWaitFor([&] { return reader.isNull(); }, 5000));
    EXPECT_EQ(w.context->bookService()->activeReaderBookUuid(), QStringLiteral("other-book"));
}

// --- lifecycle ---------------------------------------------------------------------

TEST(ReaderLifecycle, CreationAndDisposalRunInTheirOrder)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    ReaderWindow w;
    const QString first = w.addBook(kMobyDick);
    const QString second = w.addBook(kMobyDick);
    {
        AppDatabase db(AppDatabase::openConnection());
        // The session is stored before the second book is opened, so the count of 1 below depends
        // on the new reader having asked for this book's sessions.
        db.insert(db.aiChatSessionRecords(),
                  AiChatSessionRecordsCompanion::insert("ai-1", R"({"start": {"nodeId": "x_1", "offset": 0}})",
                                                        {.bookUuid = second, .userId = QStringLiteral("guest")}));
    }
    EPUBReader *base = w.open(first);
    ASSERT_TRUE(ReaderWindow::waitSettled(base));
    ASSERT_EQ(w.context->bookService()->activeReaderBookUuid(), first);

    // Created: loading, the AI sessions of the book asked for at once, the
    // active reader book only from the next turn.
    QPointer<EPUBReader> reader = new EPUBReader(*w.context, base->filePath(), second, false);
    EXPECT_TRUE(reader->isLoading());
    EXPECT_EQ(reader->currentPageKey(), "loading");
    EXPECT_EQ(w.context->aiConversationManager().getSessionsForBook(second).size(), 1);
    EXPECT_EQ(w.context->bookService()->activeReaderBookUuid(), first);
    w.shell()->push(reader);
    // The wait runs the event loop, which gives the postponed change of the active book its turn.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.context->bookService()->activeReaderBookUuid() == second; }, 5000));
    ASSERT_TRUE(ReaderWindow::waitSettled(reader));
    EXPECT_EQ(w.context->readerSettingsManager().currentBookId(), second);

    // Disposed: the active book and the settings store's book are forgotten,
    // and the settings listener is gone with the screen.
    w.shell()->pop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return reader.isNull(); }, 5000));
    EXPECT_EQ(w.context->bookService()->activeReaderBookUuid(), std::nullopt);
    EXPECT_EQ(w.context->readerSettingsManager().currentBookId(), std::nullopt);
    // These two changes would call into the deleted screen if its listener were still connected.
    // The reader underneath must remain the current one.
    w.context->readerSettingsManager().setFontSize(w.context->readerSettingsManager().fontSize() + 2);
    w.context->readerSettingsManager().setHorizontalPaginationEnabled(
        !w.context->readerSettingsManager().horizontalPaginationEnabled());
    EXPECT_EQ(w.reader(), base);
}

// Guards the handover between two screens: the new one starts its reading session first, and the
// old one's disposal comes later and must not end it.
TEST(ReaderLifecycle, AReplacedScreenLeavesTheReadingSessionOfItsSuccessorOpen)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    ReaderWindow w;
    const QString first = w.addBook(kMobyDick);
    const QString second = w.addBook(kMobyDick);
    QPointer<EPUBReader> old = w.open(first);
    ASSERT_TRUE(ReaderWindow::waitSettled(old));
    ReadingTrackerService &tracker = w.context->readingTracker();
    // The session is opened asynchronously, so the test first makes sure that the old screen had
    // one of its own.
    ASSERT_TRUE(QTest::qWaitFor([&] { return tracker.sessionBookUuid() == first; }, 5000));

    // The successor opens its session before the old screen goes.
    EPUBReader *successor = new EPUBReader(*w.context, old->filePath(), second, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tracker.sessionBookUuid() == second; }, 5000));
    // The session's own id is kept as well as the book. Ending and reopening a session would leave
    // the book the same but give another id.
    const auto session = tracker.sessionUuid();
    w.shell()->setHome(successor);
    ASSERT_TRUE(QTest::qWaitFor([&] { return old.isNull(); }, 5000));
    EXPECT_EQ(tracker.sessionUuid(), session);
    EXPECT_EQ(tracker.sessionBookUuid(), second);
    ASSERT_TRUE(ReaderWindow::waitSettled(successor));
}

// --- settings --------------------------------------------------------------------

TEST(ReaderSettingsListener, AVerticalFontChangeOnlyRelaysOut)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    ReaderWindow w;
    const QString uuid = w.addBook(kKusamakura, BooksCompanion{.progress = 0.3});
    ReaderWindow::saveSettings({{"reader_" + uuid + "_writing_mode", "vertical-rl"}});
    EPUBReader *reader = w.open(uuid);
    ASSERT_TRUE(ReaderWindow::waitSettled(reader));
    // The same object after the font change means that the view was laid out again and not
    // replaced; the QPointer would turn null if it had been deleted.
    QPointer<ReadingView> view = reader->readingView();
    const auto node = reader->lastReadNodeId();
    ASSERT_EQ(reader->viewKind(), EPUBReader::ViewKind::Vertical);
    w.context->readerSettingsManager().setFontSize(30.0);
    // Confirms that the store took the value. If 30.0 were refused, the checks below would pass
    // with nothing changed. No event loop turn lies in between, so they see what the listener did
    // at once.
    ASSERT_EQ(w.context->readerSettingsManager().fontSize(), 30.0);
    EXPECT_EQ(reader->readingView(), view.data());
    // The horizontal restore did not run.
    EXPECT_FALSE(reader->suppressScrollUpdates());
    EXPECT_EQ(reader->contentOpacity(), 1.0);
    // No jump: the reading position is what the view itself reports after
    // the relayout, in the same chapter.
    ASSERT_TRUE(node);
    ASSERT_TRUE(reader->lastReadNodeId());
    // Only the chapter is compared, because larger text can bring another paragraph to the top.
    EXPECT_EQ(reader->lastReadNodeId()->section(u'_', 0, -2), node->section(u'_', 0, -2));
    EXPECT_FALSE(reader->isJumping());
}

TEST(ReaderSettingsListener, SwitchingToPaginationHidesAndRevealsAtTheLastNode)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    ReaderWindow w;
    EPUBReader *reader = w.open(w.addBook(kMobyDick, BooksCompanion{.progress = 0.4}));
    ASSERT_TRUE(ReaderWindow::waitSettled(reader));
    ASSERT_EQ(reader->viewKind(), EPUBReader::ViewKind::Continuous);
    const auto node = reader->lastReadNodeId();
    ASSERT_TRUE(node);
    // The new view is built at once, within this call. The text is then hidden and scroll updates
    // are held back, so that the place where the new view starts cannot replace the last node
    // before it is restored.
    w.context->readerSettingsManager().setHorizontalPaginationEnabled(true);
    EXPECT_EQ(reader->viewKind(), EPUBReader::ViewKind::Paginated);
    EXPECT_EQ(reader->contentOpacity(), 0.0);
    EXPECT_TRUE(reader->suppressScrollUpdates());
    ASSERT_TRUE(QTest::qWaitFor([&] { return reader->contentOpacity() == 1.0; }, 10000));
    // By the time the text is shown again, the node must already be on the page; revealing first
    // would show the wrong page.
    EXPECT_TRUE(reader->isNodeVisible(*node, 0, 1));
    ASSERT_TRUE(ReaderWindow::waitJumpSettled(reader));
    // Checked only after the jump has settled, when scroll updates could have moved the position:
    // switching views must leave it exactly as it was.
    EXPECT_EQ(reader->lastReadNodeId(), node);

    // Back to continuous scrolling: restored without hiding the text.
    w.context->readerSettingsManager().setHorizontalPaginationEnabled(false);
    EXPECT_EQ(reader->viewKind(), EPUBReader::ViewKind::Continuous);
    EXPECT_EQ(reader->contentOpacity(), 1.0);
    // The text stays visible this time, but scroll positions are still ignored until the restore
    // is over.
    EXPECT_TRUE(reader->suppressScrollUpdates());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !reader->suppressScrollUpdates(); }, 5000));
}

// Uses the same case type as the opening tests; like that fixture it has no state of its own.
class ReaderViewsRepaint : public ::testing::TestWithParam<ModeCase>
{
};

// A new highlight over the text at the top and a theme change both change
// what each view paints.
TEST_P(ReaderViewsRepaint, ForANewHighlightAndATheme)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    const ModeCase c = GetParam();
    ReaderWindow w;
    const QString uuid = w.addBook(c.fixture, BooksCompanion{.progress = 0.3});
    ReaderWindow::saveSettings({{"reader_" + uuid + "_writing_mode", c.writingMode},
                                {"reader_horizontal_pagination", c.pagination}});
    EPUBReader *reader = w.open(uuid, QSize(800, 900));
    ASSERT_TRUE(ReaderWindow::waitSettled(reader));
    ASSERT_EQ(reader->viewKind(), c.kind);
    ReadingView *view = reader->readingView();
    const auto top = view->getTopVisiblePosition();
    ASSERT_TRUE(top);
    // Pending events are handled before the grab, so the picture shows the current state. Called
    // from qWaitFor(), this repeats until the pixels differ.
    auto image = [&] {
        QCoreApplication::processEvents();
        return view->grab().toImage();
    };
    const QImage before = image();

    const QString chapter = top->nodeId.section(u'_', 0, -2);
    // The highlight covers three characters from the top visible position, so it lies in the part
    // being painted. One outside it would leave the picture unchanged.
    ASSERT_TRUE(w.context->highlightManager().addHighlight(chapter, top->nodeId, top->offset, top->nodeId,
                                                           top->offset + 3, 0xFFFF5500u, uuid, QStringLiteral("abc")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return image() != before; }, 5000)) << "the highlight is painted";
    // Taken as the new baseline, so that the highlight cannot satisfy the wait for the theme.
    const QImage highlighted = image();

    // Picks a theme other than the current one, so the change is real whatever theme the window
    // started with.
    const QString next = w.context->themeManager().themeId() == "dark" ? "light" : "dark";
    // The id is taken by value, so the coroutine keeps its own copy while it is suspended.
    [](ThemeManager &themes, QString id) -> QCoro::Task<> { co_await themes.setThemeId(id); }(
        w.context->themeManager(), next);
    EXPECT_TRUE(QTest::qWaitFor([&] { return image() != highlighted; }, 5000)) << "the theme is painted";
    saveShot(reader, QStringLiteral("reader-theme-%1.png").arg(c.name));
}

INSTANTIATE_TEST_SUITE_P(
    Views, ReaderViewsRepaint,
    ::testing::Values(
        ModeCase{"scroll", "books/epub/idpf-moby-dick.epub", "horizontal-tb", "false", EPUBReader::ViewKind::Continuous},
        ModeCase{"paged", "books/epub/idpf-moby-dick.epub", "horizontal-tb", "true", EPUBReader::ViewKind::Paginated},
        ModeCase{"vertical", "books/epub/idpf-kusamakura-japanese-vertical-writing.epub", "vertical-rl", "false",
                 EPUBReader::ViewKind::Vertical}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ReaderSources, StoreChangesReachTheViews)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    ReaderWindow w;
    EPUBReader *reader = w.open(w.addBook(kMobyDick));
    ASSERT_TRUE(ReaderWindow::waitSettled(reader));
    // The spies listen to the sources object and not to the stores, since what is tested is that
    // store signals are passed on to the object the views listen to.
    QSignalSpy marks(reader->sources(), &VerticalReaderSources::marksChanged);
    QSignalSpy theme(reader->sources(), &VerticalReaderSources::themeIdChanged);
    // The signals are emitted by hand, so the forwarding is tested without changing any data. Each
    // of the two stores must cause exactly one marksChanged, which makes 2.
    emit w.context->highlightManager().changed();
    emit w.context->dictionaryLookupManager().changed();
    EXPECT_EQ(marks.count(), 2);
    const QString next = w.context->themeManager().themeId() == "dark" ? "light" : "dark";
    [](ThemeManager &themes, QString id) -> QCoro::Task<> { co_await themes.setThemeId(id); }(
        w.context->themeManager(), next);
    // Setting the theme is a coroutine and may finish later, so this signal is awaited, unlike the
    // two above.
    EXPECT_TRUE(QTest::qWaitFor([&] { return theme.count() > 0; }, 5000));
    EXPECT_EQ(reader->sources()->currentThemeId(), next);
    EXPECT_EQ(reader->sources()->currentUserId(), "guest");
    EXPECT_FALSE(reader->sources()->bookMentionStatuses.isNull());
    EXPECT_FALSE(reader->sources()->bookMentionResources.isNull());
}

// --- panels ------------------------------------------------------------------------

TEST(ReaderPanels, PreferencesFollowTheOwnerAndTheLegacyRule)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    ReaderWindow w;
    EPUBReader *reader = w.open(w.addBook(kMobyDick));
    ASSERT_TRUE(ReaderWindow::waitSettled(reader));
    PreferencesStore &prefs = w.context->preferences();
    // The unscoped values are chosen to differ from the defaults (panels shown, widths 250 and
    // 300), so reading them by mistake would show.
    prefs.setBool("show_left_panel", false);
    prefs.setBool("show_right_panel", false);
    prefs.setDouble("left_panel_width", 321.0);

    // A guest never reads the unscoped keys.
    reader->_loadPanelStates(false);
    EXPECT_TRUE(reader->showLeftPanel());
    EXPECT_TRUE(reader->showRightPanel());
    EXPECT_EQ(reader->leftPanelWidth(), 250.0);
    EXPECT_EQ(reader->rightPanelWidth(), 300.0);
    // The compact layout hides the right panel by default.
    reader->_loadPanelStates(true);
    // The left panel keeps its default in the compact layout; only the right one changes. The
    // stored false values are still ignored for the guest.
    EXPECT_TRUE(reader->showLeftPanel());
    EXPECT_FALSE(reader->showRightPanel());

    // A signed-in user without own keys sees the unscoped ones...
    w.context->bookService()->setCurrentUserId("u1");
    reader->_loadPanelStates(false);
    EXPECT_FALSE(reader->showLeftPanel());
    EXPECT_FALSE(reader->showRightPanel());
    // Had the unscoped width been skipped, this would be the default of 250.
    EXPECT_EQ(reader->leftPanelWidth(), 321.0);
    // ...until the screen saved them under the owner.
    [](EPUBReader *r) -> QCoro::Task<> { co_await r->_savePanelStates(); }(reader);
    // An owner's key is the plain key followed by __owner__ and the user id.
    EXPECT_EQ(prefs.getDouble("left_panel_width__owner__u1"), 321.0);
    // Now the two sets of keys disagree: the owner's says shown and 321, the unscoped ones say
    // hidden and 999. Getting true and 321 back shows that the owner's keys win for the flag and
    // for the width.
    prefs.setBool("show_left_panel__owner__u1", true);
    prefs.setDouble("left_panel_width", 999.0);
    reader->_loadPanelStates(false);
    EXPECT_TRUE(reader->showLeftPanel());
    EXPECT_EQ(reader->leftPanelWidth(), 321.0);
}

// --- jumps --------------------------------------------------------------------------

TEST(ReaderJumps, AGuardedJumpWhileOneRunsIsDroppedAndABypassRuns)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    ReaderWindow w;
    ReaderWindow::saveSettings({{"reader_horizontal_pagination", "true"}});
    EPUBReader *reader = w.open(w.addBook(kMobyDick));
    ASSERT_TRUE(ReaderWindow::waitSettled(reader));
    const QStringList spine = reader->resolver()->spine();
    // Three neighbouring chapters from the middle of the book, away from the opening position.
    // Paragraph number 0 stands for the start of a chapter.
    const QString a = spine.value(spine.size() / 2) + "_0";
    const QString b = spine.value(spine.size() / 2 + 1) + "_0";
    const QString c = spine.value(spine.size() / 2 + 2) + "_0";
    reader->jumpToNode(a);
    // The jump marks itself as running and hides the text before any event loop turn, so the calls
    // that follow really meet a running jump.
    EXPECT_TRUE(reader->isJumping());
    EXPECT_EQ(reader->contentOpacity(), 0.0);
    reader->jumpToNode(b);
    // The second target leaves no trace: the last node is still the first one.
    EXPECT_EQ(reader->lastReadNodeId(), a);
    // The third argument turns the fade off and the fourth bypasses the guard. The new target is
    // recorded at once, without waiting for the running jump.
    reader->jumpToNode(c, 0, false, true);
    EXPECT_EQ(reader->lastReadNodeId(), c);
    ASSERT_TRUE(ReaderWindow::waitJumpSettled(reader));
    EXPECT_EQ(reader->contentOpacity(), 1.0);
    EXPECT_EQ(reader->currentChapterPath(), c.section(u'_', 0, -2));
}

// Lets a later jump finish while an earlier one is still waiting for its fade, then lets the
// earlier one wake up and checks that it changes nothing.
TEST(ReaderJumps, AJumpOvertakenWhileItFadesLeavesThePageToTheNewerOne)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    ReaderWindow w;
    ReaderWindow::saveSettings({{"reader_horizontal_pagination", "true"}});
    EPUBReader *reader = w.open(w.addBook(kMobyDick));
    ASSERT_TRUE(ReaderWindow::waitSettled(reader));
    const QStringList spine = reader->resolver()->spine();
    const QString a = spine.value(spine.size() / 2) + "_0";
    const QString c = spine.value(spine.size() / 2 + 2) + "_0";
    // Declared before the timer source, which is built on it.
    FakeClock clock;
    FakeTimerSource timers(clock);
    // From here the jump's pauses pass only when the clock is advanced, while everything else
    // still needs the real event loop.
    EPUBReaderTestAccess::useJumpTimers(reader, &timers);
    QSignalSpy ended(reader, &EPUBReader::jumpEnded);
    // The guarded jump waits for its fade; the bypass lands meanwhile.
    reader->jumpToNode(a);
    reader->jumpToNode(c, 0, false, true);
    // 16 ms is the whole pause of a jump without a fade, so the bypass can land, while the longer
    // fade wait of the first jump is still pending.
    clock.advanceMs(16);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended.count() == 1; }, 10000));
    ASSERT_EQ(reader->currentChapterPath(), c.section(u'_', 0, -2));
    // The fade's end must not take the view back to the older target.
    clock.advanceMs(EPUBReader::kJumpFadeWaitMs);
    QTest::qWait(50);
    // Gives the woken jump time for its pause after the fade as well, in case it takes one. An
    // overtaken jump still reports its end, which makes the second jumpEnded.
    clock.advanceMs(100);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended.count() == 2; }, 10000));
    ASSERT_TRUE(ReaderWindow::waitJumpSettled(reader));
    EXPECT_EQ(reader->lastReadNodeId(), c);
    // Asks the view itself, because the reader's recorded node could be right while the page shows
    // the older target.
    EXPECT_EQ(reader->paginatedView()->currentChapterPath(), c.section(u'_', 0, -2));
    EXPECT_EQ(reader->contentOpacity(), 1.0);
}

// Runs the same view through a jump without a fade and then one with it, stopping the clock one
// millisecond short of each pause and then at its end.
TEST(ReaderJumps, AVerticalJumpWithoutFadeKeepsTheTextShown)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    ReaderWindow w;
    const QString uuid = w.addBook(kKusamakura);
    ReaderWindow::saveSettings({{"reader_" + uuid + "_writing_mode", "vertical-rl"}});
    EPUBReader *reader = w.open(uuid);
    ASSERT_TRUE(ReaderWindow::waitSettled(reader));
    ASSERT_EQ(reader->viewKind(), EPUBReader::ViewKind::Vertical);
    // Two paragraphs of chapters in the middle of the book.
    QStringList paragraphs;
    const QStringList spine = reader->resolver()->spine();
    // Chapters without counted paragraphs are passed over: firstKey() needs a map with entries,
    // and the visibility checks need a real paragraph.
    for (qsizetype i = spine.size() / 2; i < spine.size() && paragraphs.size() < 2; ++i) {
        const QMap<int, int> table = reader->resolver()->chapterParagraphCumulativeCounts().value(spine[i]);
        if (!table.isEmpty())
            paragraphs << spine[i] + "_" + QString::number(table.firstKey());
    }
    ASSERT_EQ(paragraphs.size(), 2);
    const QString target = paragraphs[0];
    // The jump's pauses run on a fake clock: each one is shown to hold the
    // jump until its time has passed, without measuring real time.
    FakeClock clock;
    FakeTimerSource timers(clock);
    EPUBReaderTestAccess::useJumpTimers(reader, &timers);
    QSignalSpy opacity(reader, &EPUBReader::contentOpacityChanged);
    QSignalSpy ended(reader, &EPUBReader::jumpEnded);
    reader->jumpToNode(target, 0, false);
    // The view is given its pause of 16 ms and the content never fades.
    QTest::qWait(50);
    // The 50 ms of real time let the event loop run while the fake clock stands still. No end so
    // far shows that the jump waits for the clock.
    EXPECT_EQ(ended.count(), 0);
    // 15 ms is one short of the pause, so the jump must still be waiting; the single millisecond
    // added below completes it.
    clock.advanceMs(15);
    QTest::qWait(50);
    EXPECT_EQ(ended.count(), 0);
    clock.advanceMs(1);
    ASSERT_TRUE(ended.wait(10000));
    // Counting signals also catches text that was hidden and shown again in between, which the
    // final opacity alone would miss.
    EXPECT_EQ(opacity.count(), 0);
    EXPECT_EQ(reader->contentOpacity(), 1.0);
    EXPECT_TRUE(reader->isNodeVisible(target, 0, 1));

    // With the fade: hidden for 150 ms, then 100 ms for the view, shown again.
    const QString other = paragraphs[1];
    reader->jumpToNode(other, 0, true);
    // The text is hidden within the call itself, before the clock moves.
    ASSERT_EQ(opacity.count(), 1);
    EXPECT_EQ(opacity.at(0).at(0).toDouble(), 0.0);
    clock.advanceMs(EPUBReader::kJumpFadeWaitMs - 1);
    QTest::qWait(50);
    // The target is already recorded while the text is still hidden. The single jumpEnded counted
    // next belongs to the first jump.
    EXPECT_EQ(reader->lastReadNodeId(), other);
    EXPECT_EQ(ended.count(), 1);
    // Ends the fade wait. The real wait after it lets the jump resume and start its next timer;
    // advancing the clock straight away would spend the 99 ms before that timer existed.
    clock.advanceMs(1);
    QTest::qWait(50);
    clock.advanceMs(99);
    QTest::qWait(50);
    EXPECT_EQ(ended.count(), 1);
    // At 99 of 100 ms the text must still be hidden, or the reader would see the view before it
    // has its position.
    EXPECT_EQ(reader->contentOpacity(), 0.0);
    clock.advanceMs(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended.count() == 2; }, 10000));
    // Exactly two changes, 0.0 and then 1.0, so the text did not flicker in between.
    ASSERT_EQ(opacity.count(), 2);
    EXPECT_EQ(opacity.at(1).at(0).toDouble(), 1.0);
    EXPECT_TRUE(reader->isNodeVisible(other, 0, 1));
}

TEST(ReaderJumps, ChapterClicksWhileAJumpRunsKeepOnlyTheLast)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    ReaderWindow w;
    EPUBReader *reader = w.open(w.addBook(kMobyDick));
    ASSERT_TRUE(ReaderWindow::waitSettled(reader));
    const QStringList spine = reader->resolver()->spine();
    ASSERT_GE(spine.size(), 6);
    QSignalSpy ended(reader, &EPUBReader::jumpEnded);
    // This click starts a jump. The next three find it running, and each takes the place of the
    // one before in the single pending slot: 3, then 4, then 5.
    reader->_jumpToChapter(spine[2]);
    reader->_jumpToChapter(spine[3]);
    reader->_jumpToChapter(spine[4]);
    reader->_jumpToChapter(spine[5]);
    EXPECT_EQ(reader->pendingTocJumpPath(), spine[5]);
    // An idle reader alone is not enough, since the pending jump has to run as well, so two ends
    // are required. The exact count after it rules out jumps to the replaced chapters.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended.count() >= 2 && !reader->isJumping(); }, 20000));
    EXPECT_EQ(ended.count(), 2);
    EXPECT_EQ(reader->currentTocPath(), spine[5]);
    // The contents keep the entry that was clicked, while the view goes to the next chapter that
    // has something to read. The two paths can differ when the clicked one has no text.
    EXPECT_EQ(reader->currentChapterPath(), reader->resolver()->resolveNextReadableSpinePath(spine[5]));
    EXPECT_EQ(reader->pendingTocJumpPath(), std::nullopt);
    ASSERT_TRUE(ReaderWindow::waitJumpSettled(reader));
    EXPECT_EQ(reader->contentOpacity(), 1.0);
}

TEST(ReaderJumps, ChapterTitlesAndLocations)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    ReaderWindow w;
    EPUBReader *reader = w.open(w.addBook(kMobyDick));
    ASSERT_TRUE(ReaderWindow::waitSettled(reader));
    const QStringList spine = reader->resolver()->spine();
    const auto titles = EPUBReader::chapterTitlesFromToc(reader->toc());
    QString titled, untitled;
    // Finds the first chapter with a title in the contents and the first without. The second kind
    // may not exist, so its checks are conditional.
    for (const QString &path : spine) {
        if (titles.contains(path) && titled.isEmpty())
            titled = path;
        if (!titles.contains(path) && untitled.isEmpty())
            untitled = path;
    }
    ASSERT_FALSE(titled.isEmpty());
    EXPECT_EQ(reader->_getChapterTitle(titled), titles.value(titled));
    // The fragment is dropped before the title is looked up, so any anchor in a titled chapter
    // gives that chapter's title.
    EXPECT_EQ(reader->_getChapterTitle(titled + "#anything"), titles.value(titled));
    if (!untitled.isEmpty()) {
        // The fallback number is the position in the spine counted from 1: index 3 gives Chapter
        // 4. With a fragment the path does not match a spine entry, so the plain word without a
        // number is returned.
        EXPECT_EQ(reader->_getChapterTitle(untitled), "Chapter " + QString::number(spine.indexOf(untitled) + 1));
        EXPECT_EQ(reader->_getChapterTitle(untitled + "#frag"), "Chapter");
    }
    EXPECT_EQ(reader->_getChapterTitle("nowhere.xhtml"), "Chapter");
    EXPECT_EQ(reader->_getChapterPathFromNodeId(spine[1] + "_4"), spine[1]);
    // Paragraph 4 comes before 10 by number, and the result here is exactly -1, not just a
    // negative value.
    EXPECT_EQ(reader->_compareNodeIds(spine[1] + "_4", spine[1] + "_10"), -1);
}

} // namespace

// The whole-book mention scan, the scanner's chapter titles and the context
// loader, on EPUB books made here and a temporary library.
#include "mention_books.h"
#include "mention_world.h"

#include "features/book_mentions/book_mention_context_loader.h"
#include "features/book_mentions/book_mention_occurrence.h"
#include "features/book_mentions/book_mention_occurrence_tile.h"
#include "reader_stores/book_mention_resource_service.h"
#include "features/book_mentions/book_resource_scanner.h"
#include "support/fixture_books.h"
#include "support/log_collector.h"
#include "support/task_outcome.h"
#include "support/wait_until.h"

#include <QDir>

namespace {

// Adds real EPUB files to the mention fixture. A test writes a book with epubBook, opens it with
// openScanner, runs scan and then looks at the returned records, the progress reports or the
// stored rows.
struct ScanWorld : MentionWorld
{
    BookMentionResourceService mentionService;

    // The library row comes first because it decides the file path that the bytes are then written
    // to.
    Book epubBook(const QString &uuid, const QString &title, const QByteArray &bytes)
    {
        Book book = addBook(uuid, title);
        MentionBooks::write(book.filePath, bytes);
        return book;
    }

    // Gives a null pointer when the book cannot be scanned, so callers check it before use. The
    // scanner gets the address of the fixture's service and must not outlive the fixture.
    std::unique_ptr<BookResourceScanner> openScanner(const Book &book)
    {
        return QCoro::waitFor(BookResourceScanner::open(book, &mentionService));
    }

    // One report per chapter. The found value is a running total over the book, not the number for
    // that chapter.
    struct Progress
    {
        int done, total, found;
        bool operator==(const Progress &) const = default;
    };

    // Runs the whole scan to its end and collects the reports when a list is given. An empty
    // shouldContinue stands for a scan that nobody stops.
    QList<BookMentionRecord> scan(BookResourceScanner &scanner, QList<Progress> *progress = nullptr,
                                  std::function<bool()> shouldContinue = {})
    {
        const BookResourceScanner::ProgressCallback onProgress = [progress](int d, int t, int f) {
            if (progress)
                progress->append({d, t, f});
        };
        return QCoro::waitFor(scanner.extractAllBookMentions(&db, onProgress, shouldContinue, kUser));
    }

    // Sorted, so that tests do not depend on the order in which the database returns rows, and
    // limited to mention rows because chapters can hold other kinds of resource.
    QStringList storedChapters(const QString &uuid)
    {
        QStringList paths;
        for (const ChapterResource &row : db.getChapterResources(uuid, kUser))
            if (row.resourceType == QLatin1String("book_mentions"))
                paths << row.chapterPath;
        paths.sort();
        return paths;
    }
};

} // namespace

TEST_F(ScanWorld, ScansEveryChapterStoringTextChaptersAndSkippingBlankAndFailingOnes)
{
    const Book book = epubBook(QStringLiteral("b1"), QStringLiteral("ぼくの本"),
                               MentionBooks::build(QStringLiteral("ぼくの本"), MentionBooks::fiveChapters()));
    std::unique_ptr<BookResourceScanner> scanner = openScanner(book);
    ASSERT_TRUE(scanner);
    ASSERT_EQ(scanner->chapterPaths().size(), 5);
    // The third chapter is the one that fails. Its path is read from the scanner because the log
    // message names it.
    const QString broken = scanner->chapterPaths().at(2);

    QList<Progress> progress;
    QList<BookMentionRecord> records;
    {
    // This collector ends with the block, so the second scan is judged by a collector of its own.
    LogCollector log;
    records = scan(*scanner, &progress);
    EXPECT_TRUE(log.contains(QStringLiteral("Book mention scan failed for %1: ").arg(broken)))
        << log.lines().join(QLatin1Char('\n')).toStdString();
    }
    // The first chapter gives three mentions. The blank second and the failing third are still
    // reported as done but leave the total at 3, and the last two add one each: 3, 3, 3, 4, 5.
    EXPECT_EQ(progress, (QList<Progress>{{1, 5, 3}, {2, 5, 3}, {3, 5, 3}, {4, 5, 4}, {5, 5, 5}}));
    QStringList titles;
    for (const BookMentionRecord &r : records)
        titles << r.title;
    // The book's own title is left out.
    EXPECT_EQ(titles, (QStringList{QStringLiteral("《デューン》"), QStringLiteral("『デューン』"),
                                   QStringLiteral("『ハイペリオン：没落』"), QStringLiteral("《ソラリス》"),
                                   QStringLiteral("《デューン》")}));
    // The blank and the failing chapter store nothing.
    const QStringList paths = scanner->chapterPaths();
    // Index 1 is the blank chapter and index 2 the failing one, which leaves 0, 3 and 4.
    EXPECT_EQ(storedChapters(book.uuid), (QStringList{paths[0], paths[3], paths[4]}));

    // Unchanged chapters are taken from their rows: a library that refuses
    // writes still scans without a failure.
    readOnly(true);
    LogCollector second;
    std::unique_ptr<BookResourceScanner> again = openScanner(book);
    EXPECT_EQ(scan(*again), records);
    // Only chapters that have a row are checked. The third has none, so a rescan cannot take it
    // from storage.
    EXPECT_FALSE(second.contains(QStringLiteral("scan failed for %1").arg(paths[0])));
    EXPECT_FALSE(second.contains(QStringLiteral("scan failed for %1").arg(paths[3])));
    readOnly(false);
}

TEST_F(ScanWorld, StopsWhenAskedBeforeTheNextChapter)
{
    QList<MentionBooks::Chapter> chapters = MentionBooks::fiveChapters();
    // The higher index goes first, because removing index 1 would shift the other chapter down.
    // Chapters 1, 4 and 5 of the five remain, and each of them can be stored.
    chapters.removeAt(2);
    chapters.removeAt(1);
    const Book book = epubBook(QStringLiteral("b2"), QStringLiteral("ぼくの本"),
                               MentionBooks::build(QStringLiteral("ぼくの本"), chapters));
    std::unique_ptr<BookResourceScanner> scanner = openScanner(book);
    ASSERT_TRUE(scanner);
    int asked = 0;
    QList<Progress> progress;
    // The first two questions are answered with true and the third with false, so two of the three
    // chapters are scanned. What they stored is kept after the stop.
    scan(*scanner, &progress, [&asked] { return ++asked <= 2; });
    EXPECT_EQ(progress.size(), 2);
    EXPECT_EQ(storedChapters(book.uuid).size(), 2);
}

TEST_F(ScanWorld, AnswersNoneForAPdfAndForAMissingFile)
{
    Book pdf = addBook(QStringLiteral("p1"), QStringLiteral("Paper"));
    // The format changes only in this copy, not in the library row, so the scanner has to go by
    // the book it is handed.
    pdf.format = QStringLiteral("pdf");
    MentionBooks::write(pdf.filePath, "%PDF-1.4\n");
    Book missing = addBook(QStringLiteral("m1"), QStringLiteral("Gone"));
    Book upper = epubBook(QStringLiteral("u1"), QStringLiteral("Upper"),
                          MentionBooks::build(QStringLiteral("Upper"), MentionBooks::fiveChapters()));
    // The format is matched without regard to case: EPUB opens just as epub does.
    upper.format = QStringLiteral("EPUB");
    EXPECT_FALSE(openScanner(pdf));
    EXPECT_FALSE(openScanner(missing));
    EXPECT_TRUE(openScanner(upper));
    EXPECT_EQ(BookResourceScanner::unavailableMessage,
              QStringLiteral("The book file is not available locally (or is not an EPUB)."));
}

TEST_F(ScanWorld, ChapterTitlesComeFromNestedContentsEntriesOrTheFileName)
{
    QList<MentionBooks::Chapter> chapters = {
        {QStringLiteral("part1.xhtml"), QStringLiteral("Part One"), {QStringLiteral("One.")}},
        {QStringLiteral("notes.v2.xhtml"), QString(), {QStringLiteral("Notes.")}},
        {QStringLiteral("inner.xhtml"), QString(), {QStringLiteral("Inner.")}},
    };
    // "inner.xhtml" is reached only through a nested entry with a fragment.
    const QString nested = QStringLiteral(
        "<navPoint id=\"x\" playOrder=\"9\"><navLabel><text>Outer</text></navLabel><content src=\"part1.xhtml#b\"/>"
        "<navPoint id=\"y\" playOrder=\"10\"><navLabel><text>Inner Scene</text></navLabel>"
        "<content src=\"inner.xhtml#scene-2\"/></navPoint></navPoint>");
    const Book book = epubBook(QStringLiteral("t1"), QStringLiteral("Titles"),
                               MentionBooks::build(QStringLiteral("Titles"), chapters, nested));
    std::unique_ptr<BookResourceScanner> scanner = openScanner(book);
    ASSERT_TRUE(scanner);
    const QStringList paths = scanner->chapterPaths();
    ASSERT_EQ(paths.size(), 3);
    // Two entries point into this file, its own and the outer one with a fragment. The title is
    // Part One, not Outer.
    EXPECT_EQ(scanner->chapterTitleFor(paths[0]), QStringLiteral("Part One"));
    // Only the last extension is dropped, so notes.v2.xhtml becomes notes.v2 and not notes.
    EXPECT_EQ(scanner->chapterTitleFor(paths[1]), QStringLiteral("notes.v2"));
    EXPECT_EQ(scanner->chapterTitleFor(paths[2]), QStringLiteral("Inner Scene"));
}

TEST_F(ScanWorld, ScansARealFixtureBookAndRescansWithoutWriting)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    const QDir books(fixturesRoot() + QStringLiteral("/books/epub"));
    const QStringList epubs = {QStringLiteral("idpf-kusamakura-japanese-vertical-writing.epub"),
                               QStringLiteral("Metamorphosis-jackson.epub")};
    for (const QString &name : epubs) {
        Book book = addBook(QStringLiteral("fx-") + name, QFileInfo(name).completeBaseName());
        // QFile::copy refuses to overwrite, so a file already at that path has to go first.
        QFile::remove(book.filePath);
        ASSERT_TRUE(QFile::copy(books.filePath(name), book.filePath)) << name.toStdString();
        std::unique_ptr<BookResourceScanner> scanner = openScanner(book);
        ASSERT_TRUE(scanner) << name.toStdString();
        QList<Progress> progress;
        const QList<BookMentionRecord> first = scan(*scanner, &progress);
        ASSERT_FALSE(progress.isEmpty()) << name.toStdString();
        // The last report must reach the number of chapters, which shows that the scan did not end
        // early, whatever it found.
        EXPECT_EQ(progress.last().done, scanner->chapterPaths().size()) << name.toStdString();
        readOnly(true);
        std::unique_ptr<BookResourceScanner> again = openScanner(book);
        EXPECT_EQ(scan(*again), first) << name.toStdString();
        // Writing has to be allowed again before the loop adds the next book.
        readOnly(false);
    }
}

// The key is split at its last underscore, so ch_1.xhtml_12 gives ch_1.xhtml and 12. The two
// halves are judged apart: without an underscore both are missing, a tail that is no number loses
// only the index, and an empty front still leaves index 3.
TEST(BookMentionOccurrenceKeys, ParagraphKeysGiveChapterAndIndex)
{
    struct Case
    {
        QString key;
        QString chapter;
        std::optional<int> index;
    } cases[] = {
        {QStringLiteral("OEBPS/ch_1.xhtml_12"), QStringLiteral("OEBPS/ch_1.xhtml"), 12},
        {QStringLiteral("OEBPS/ch1.xhtml"), QString(), std::nullopt},
        {QStringLiteral("OEBPS/ch1.xhtml_x"), QStringLiteral("OEBPS/ch1.xhtml"), std::nullopt},
        {QStringLiteral("_3"), QString(), 3},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(BookMentionOccurrence::chapterPathOfParagraphKey(c.key), c.chapter) << c.key.toStdString();
        EXPECT_EQ(BookMentionOccurrence::paragraphIndexOfParagraphKey(c.key), c.index) << c.key.toStdString();
    }
    BookMentionRecord record{QStringLiteral("c.xhtml_2"), 3, 9, QStringLiteral("《A》"), BookMentionSource::titleBracket, QDateTime(), std::nullopt};
    // Book, chapter, paragraph key, start and end are joined by double colons. The offsets 3 and 9
    // keep two mentions in one paragraph apart.
    EXPECT_EQ(BookMentionOccurrence::keyFor(QStringLiteral("b"), QStringLiteral("c.xhtml"), record),
              QStringLiteral("b::c.xhtml::c.xhtml_2::3::9"));
}

TEST_F(ScanWorld, ContextLoaderOpensEachBookOnceAndSharesLoads)
{
    const Book book = epubBook(QStringLiteral("b1"), QStringLiteral("ぼくの本"),
                               MentionBooks::build(QStringLiteral("ぼくの本"), MentionBooks::fiveChapters()));
    std::unique_ptr<BookResourceScanner> scanner = openScanner(book);
    const QList<BookMentionRecord> records = scan(*scanner);
    ASSERT_EQ(records.size(), 5);
    // The scanner is closed before the loader starts, so the loader has to open the book itself.
    scanner.reset();

    BookMentionContextLoader loader(&mentionService);
    auto chapterOf = [](const BookMentionRecord &r) { return BookMentionOccurrence::chapterPathOfParagraphKey(r.paragraphNodeId); };
    // Three occurrences of one book and the same occurrence twice, all at once.
    QCoro::Task<std::optional<QString>> a = loader.contextFor(book, chapterOf(records[0]), records[0]);
    QCoro::Task<std::optional<QString>> b = loader.contextFor(book, chapterOf(records[2]), records[2]);
    QCoro::Task<std::optional<QString>> c = loader.contextFor(book, chapterOf(records[3]), records[3]);
    QCoro::Task<std::optional<QString>> again = loader.contextFor(book, chapterOf(records[0]), records[0]);
    const std::optional<QString> first = QCoro::waitFor(std::move(a));
    QCoro::waitFor(std::move(b));
    QCoro::waitFor(std::move(c));
    const std::optional<QString> shared = QCoro::waitFor(std::move(again));
    EXPECT_EQ(loader.openedBookCount(), 1);
    ASSERT_TRUE(first);
    // Both requests for the same occurrence must give the same text.
    EXPECT_EQ(shared, first);
    EXPECT_TRUE(first->contains(QStringLiteral("<target>《デューン》</target>"))) << first->toStdString();
    // Once loaded, a context can be asked for without waiting: hasResolved tells that an answer
    // exists and peekContextFor returns it.
    EXPECT_TRUE(loader.hasResolved(book, chapterOf(records[0]), records[0]));
    EXPECT_EQ(loader.peekContextFor(book, chapterOf(records[3]), records[3]).value_or(QString()).contains(
                  QStringLiteral("<target>《ソラリス》</target>")),
              true);

    // Splits the text around the target tags and drops the tags, so that neither side still
    // contains a piece of one.
    const BookMentionContextLoader::MarkedContext marked = BookMentionContextLoader::splitTarget(*first);
    EXPECT_EQ(marked.target, QStringLiteral("《デューン》"));
    EXPECT_FALSE((marked.before + marked.after).contains(QStringLiteral("target>")));

    // A key without a paragraph number, a paragraph that is not there and a
    // book without a file give no context, and that is remembered.
    BookMentionRecord noIndex = records[0];
    // The bare chapter path has no trailing paragraph number. The other record below has a
    // well-formed number, 999, that lies past the end of the chapter.
    noIndex.paragraphNodeId = chapterOf(records[0]);
    BookMentionRecord noParagraph = records[0];
    noParagraph.paragraphNodeId = chapterOf(records[0]) + QStringLiteral("_999");
    const Book gone = addBook(QStringLiteral("gone"), QStringLiteral("Gone"));
    EXPECT_EQ(QCoro::waitFor(loader.contextFor(book, QString(), noIndex)), std::nullopt);
    EXPECT_EQ(QCoro::waitFor(loader.contextFor(book, chapterOf(records[0]), noParagraph)), std::nullopt);
    EXPECT_EQ(QCoro::waitFor(loader.contextFor(gone, chapterOf(records[0]), records[0])), std::nullopt);
    EXPECT_TRUE(loader.hasResolved(book, QString(), noIndex));
    // The two failures in the open book cost no new opening. Only the book without a file raises
    // the count, from 1 to 2, so a failed opening counts too.
    EXPECT_EQ(loader.openedBookCount(), 2);
    QCoro::waitFor(loader.contextFor(gone, chapterOf(records[2]), records[2]));
    // Another mention of the missing book leaves the count at 2: the failed opening is remembered
    // for the book, not just for the one mention.
    EXPECT_EQ(loader.openedBookCount(), 2);
}

// A mention's tile (in the connection dialog and the graph's hover card)
// names its chapter as the book's contents do: "c4" means nothing to a
// reader of "第4章".
TEST_F(ScanWorld, OccurrenceTileNamesTheChapterAsTheContentsDo)
{
    const Book book = epubBook(
        QStringLiteral("b1"), QStringLiteral("三四郎"),
        MentionBooks::build(QStringLiteral("三四郎"),
                            {{QStringLiteral("c4.xhtml"), QStringLiteral("第4章"), {QStringLiteral("彼は《デューン》を読んだ。")}},
                             {QStringLiteral("notes.xhtml"), QString(), {QStringLiteral("《ソラリス》の話。")}}}));
    std::unique_ptr<BookResourceScanner> scanner = openScanner(book);
    ASSERT_TRUE(scanner);
    const QList<BookMentionRecord> records = scan(*scanner);
    ASSERT_EQ(records.size(), 2);
    scanner.reset();
    // This book has a row but no file, so its tile has to name the chapter from the key alone:
    // c4.xhtml gives c4.
    const Book gone = addBook(QStringLiteral("gone"), QStringLiteral("Gone"));

    struct Case
    {
        const char *name;
        Book book;
        BookMentionRecord record;
        QString heading;
    };
    const Case cases[] = {
        {"a chapter the contents name", book, records[0], QStringLiteral("三四郎 · 第4章")},
        {"a chapter the contents leave out", book, records[1], QStringLiteral("三四郎 · notes")},
        {"a book not on this device", gone, records[0], QStringLiteral("Gone · c4")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a loader of its own, so an earlier case cannot have opened the book
        // already. It is declared before the tile, which holds its address, and so outlives it.
        BookMentionContextLoader loader(&mentionService);
        const QString chapter = BookMentionOccurrence::chapterPathOfParagraphKey(c.record.paragraphNodeId);
        BookMentionOccurrenceTile tile({c.book, chapter, c.record, QDateTime::currentDateTime()}, &loader);
        // No file name stands in while the book opens.
        EXPECT_TRUE(tile.headingText() == c.book.title || tile.headingText() == c.heading)
            << tile.headingText().toStdString();
        ASSERT_TRUE(waitFor([&] { return !tile.isLoading(); }));
        EXPECT_EQ(tile.headingText(), c.heading);
    }
}

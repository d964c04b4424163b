// The reading position of the reader screen: reports of the three views,
// the debounced save and its decision, the flush on close, the return bubble
// and the progress slider. Debounces run on a fake clock.
#include "reader_screen_support.h"

#include "core/database/app_database.h"
#include "reader_stores/reader_settings_manager.h"
#include "epub/epub_v2_resolver.h"
#include "features/reader_chrome/book_progress_slider.h"
#include "features/reader_chrome/reader_progress_overlay.h"
#include "features/reader/presentation/widgets/views/horizontal_reader_view.h"
#include "features/reader/presentation/widgets/views/paginated_horizontal_reader_view.h"
#include "shared/widgets/positioned_item_list.h"
#include "support/fake_clock.h"
#include "support/fake_timer_source.h"
#include "support/zip_builder.h"

#include <QSignalSpy>

#include <gtest/gtest.h>
#include "support/fixture_books.h"
#include "support/wait_until.h"

namespace {

const QString kPositionMobyDick = QStringLiteral("books/epub/idpf-moby-dick.epub");

// A reader window whose screen saves on a fake clock.
struct TrackedReader
{
    // The window goes first: its screen flushes through the timers.
    FakeClock clock;
    FakeTimerSource timers{clock};
    ReaderWindow w;
    QString uuid;
    EPUBReader *reader = nullptr;

    bool open(const char *pagination, double progress = 0.0, QSize size = QSize(900, 800),
              const QString &fixture = kPositionMobyDick, const char *writingMode = "horizontal-tb")
    {
        uuid = w.addBook(fixture, BooksCompanion{.progress = progress});
        ReaderWindow::saveSettings({{"reader_horizontal_pagination", pagination},
                                    {"reader_" + uuid + "_writing_mode", writingMode}});
        return start(size);
    }

    bool start(QSize size)
    {
        reader = w.open(uuid, size);
        if (!reader || !ReaderWindow::waitSettled(reader))
            return false;
        EPUBReaderTestAccess::useTimers(reader, &timers);
        return true;
    }

    std::optional<QString> storedPosition() const
    {
        AppDatabase db(AppDatabase::openConnection());
        return db.getSetting(QStringLiteral("reader_") + uuid + QStringLiteral("_last_read_node"));
    }

    std::optional<Book> row() const
    {
        AppDatabase db(AppDatabase::openConnection());
        return db.getBookByUuid(uuid, QStringLiteral("guest"));
    }

    // A chapter with words that has a next chapter.
    QString chapterWithWords() const
    {
        const QStringList spine = reader->resolver()->spine();
        for (int i = 0; i + 1 < spine.size(); ++i)
            if (reader->resolver()->chapterWordCounts().value(spine[i], 0) > 100)
                return spine[i];
        return {};
    }

    // Scrolls the continuous list at once and waits for its report.
    bool scrollBy(double pixels)
    {
        HorizontalReaderView *view = reader->continuousView();
        if (!view)
            return false;
        const int before = timers.activeCount();
        QSignalSpy moved(view->list(), &PositionedItemList::itemPositionsChanged);
        view->list()->scrollBy(pixels);
        return moved.count() > 0 || moved.wait(5000) || timers.activeCount() != before;
    }
};

// --- reports -------------------------------------------------------------------------------

TEST(ReadingPosition, APageReportGivesChapterAndBookProgressAndTheChapterStartNode)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    TrackedReader t;
    ASSERT_TRUE(t.open("true"));
    EPUBReader *r = t.reader;
    const EpubV2Resolver *engine = r->resolver();
    const QString chapter = t.chapterWithWords();
    ASSERT_FALSE(chapter.isEmpty());
    const QString next = engine->spine().at(engine->spine().indexOf(chapter) + 1);
    const int total = engine->totalBookWordCount();
    ASSERT_EQ(engine->chapterBookOffsets().value(chapter) + engine->chapterWordCounts().value(chapter),
              engine->chapterBookOffsets().value(next));

    // The last page of the chapter: the whole chapter is read.
    r->_handleHorizontalPageChanged(chapter, 4, 5, chapter + QStringLiteral("_7"));
    EXPECT_EQ(r->chapterProgress(), 1.0);
    EXPECT_DOUBLE_EQ(r->progress(), double(engine->chapterBookOffsets().value(next)) / total);
    EXPECT_EQ(r->pageLabel(), QStringLiteral("5 / 5"));
    EXPECT_EQ(r->lastReadNodeId(), chapter + QStringLiteral("_7"));
    EXPECT_EQ(r->currentChapterPath(), chapter);

    // A page without a node of its own stands for the chapter's start.
    r->_handleHorizontalPageChanged(chapter, 0, 5, std::nullopt);
    EXPECT_EQ(r->lastReadNodeId(), chapter + QStringLiteral("_0"));
    EXPECT_DOUBLE_EQ(r->chapterProgress(), 0.2);

    // Reports while a move settles are ignored; so are empty chapters.
    r->_handleHorizontalPageChanged(chapter, 0, 0, chapter + QStringLiteral("_3"));
    EXPECT_EQ(r->lastReadNodeId(), chapter + QStringLiteral("_0"));
}

TEST(ReadingPosition, VerticalReportsMoveTheNodeAndTheProgress)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    TrackedReader t;
    ASSERT_TRUE(t.open("false", 0.0, QSize(900, 800),
                       QStringLiteral("books/epub/idpf-kusamakura-japanese-vertical-writing.epub"), "vertical-rl"));
    ASSERT_NE(t.reader->verticalView(), nullptr);
    EPUBReader *r = t.reader;
    const QString chapter = t.chapterWithWords();
    ASSERT_FALSE(chapter.isEmpty());
    r->_handleReadingPositionChanged(chapter + QStringLiteral("_4"));
    EXPECT_EQ(r->lastReadNodeId(), chapter + QStringLiteral("_4"));
    EXPECT_EQ(r->currentChapterPath(), chapter);
    r->_handleVerticalProgressChanged(chapter, 0.5, 3, 6);
    EXPECT_EQ(r->chapterProgress(), 0.5);
    EXPECT_EQ(r->pageLabel(), QStringLiteral("3 / 6"));
    const EpubV2Resolver *engine = r->resolver();
    const int local = int(std::lround(0.5 * engine->chapterWordCounts().value(chapter)));
    EXPECT_DOUBLE_EQ(r->progress(),
                     double(engine->chapterBookOffsets().value(chapter) + local) / engine->totalBookWordCount());
    EXPECT_TRUE(r->isSavePending());
}

// --- saving --------------------------------------------------------------------------------

TEST(ReadingPosition, ScrollingAndStoppingSavesOnce1500MsAfterTheLastUpdateAndReturningSavesNothing)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    TrackedReader t;
    ASSERT_TRUE(t.open("false", 0.3));
    EPUBReader *r = t.reader;
    ASSERT_NE(r->continuousView(), nullptr);
    QSignalSpy saved(r, &EPUBReader::readingStateSaved);

    ASSERT_TRUE(t.scrollBy(240));
    t.clock.advanceMs(300); // the list's update
    EXPECT_TRUE(r->isSavePending());
    ASSERT_TRUE(t.scrollBy(240));
    t.clock.advanceMs(300);
    t.clock.advanceMs(1499);
    EXPECT_EQ(saved.count(), 0);
    t.clock.advanceMs(1);
    ASSERT_EQ(saved.count(), 1);
    const QString position = saved.at(0).at(0).toString();
    const double progress = saved.at(0).at(1).toDouble();
    EXPECT_EQ(t.storedPosition(), position);
    EXPECT_EQ(r->lastSavedPosition(), position);
    EXPECT_DOUBLE_EQ(t.row()->progress, progress);
    EXPECT_GT(progress, 0.29);

    // Away and back before the save fires: nothing new is written.
    ASSERT_TRUE(t.scrollBy(600));
    t.clock.advanceMs(300);
    EXPECT_TRUE(r->isSavePending());
    ASSERT_TRUE(t.scrollBy(-600));
    t.clock.advanceMs(300);
    t.clock.advanceMs(3000);
    EXPECT_EQ(saved.count(), 1);
    EXPECT_EQ(t.storedPosition(), position);
}

TEST(ReadingPosition, TheSaveDecisionIgnoresProgressChangesOfATenThousandthOrLess)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    TrackedReader t;
    ASSERT_TRUE(t.open("true"));
    EPUBReader *r = t.reader;
    const QString chapter = t.chapterWithWords();
    QSignalSpy saved(r, &EPUBReader::readingStateSaved);
    r->_handleHorizontalPageChanged(chapter, 1, 5, chapter + QStringLiteral("_3"));
    t.clock.advanceMs(1500);
    ASSERT_EQ(saved.count(), 1);
    const QString node = *r->lastSavedNodeId();
    const QString position = *r->lastSavedPosition();
    const double progress = *r->lastSavedProgress();

    struct Case
    {
        const char *name;
        QString node;
        QString position;
        double progress;
        bool saves;
    };
    const Case cases[] = {
        {"unchanged", node, position, progress, false},
        {"0.00005 more", node, position, progress + 0.00005, false},
        {"0.00005 less", node, position, progress - 0.00005, false},
        {"0.0002 more", node, position, progress + 0.0002, true},
        {"another node", chapter + QStringLiteral("_9"), position, progress, true},
        {"another offset", node, position + QStringLiteral("1"), progress, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(r->_shouldSaveReadingState(c.node, c.position, c.progress), c.saves) << c.name;

    // Scheduling follows the same decision.
    r->_scheduleDbSave(node, progress + 0.00005);
    EXPECT_FALSE(r->isSavePending());
    r->_scheduleDbSave(node, progress + 0.0002);
    EXPECT_TRUE(r->isSavePending());
}

TEST(ReadingPosition, APositionSaveWritesOnlyTheProgressOfTheRow)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    TrackedReader t;
    ASSERT_TRUE(t.open("true"));
    EPUBReader *r = t.reader;
    // Another window renames the book while this one reads.
    {
        AppDatabase db(AppDatabase::openConnection());
        BooksCompanion fields;
        fields.title = QStringLiteral("Renamed Elsewhere");
        ASSERT_TRUE(db.updateBookFields(t.uuid, QStringLiteral("guest"), fields));
    }
    const QString chapter = t.chapterWithWords();
    r->_handleHorizontalPageChanged(chapter, 2, 5, chapter + QStringLiteral("_3"));
    t.clock.advanceMs(1500);
    const std::optional<Book> row = t.row();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->title, QStringLiteral("Renamed Elsewhere"));
    EXPECT_DOUBLE_EQ(row->progress, r->progress());
    EXPECT_GT(row->progress, 0.0);
}

TEST(ReadingPosition, ClosingOneSecondAfterAPageTurnWritesTheNewPosition)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    TrackedReader t;
    ASSERT_TRUE(t.open("true", 0.3));
    EPUBReader *r = t.reader;
    PaginatedHorizontalReaderView *paged = r->paginatedView();
    ASSERT_NE(paged, nullptr);
    const std::optional<QString> before = t.storedPosition();
    QSignalSpy pages(paged, &ReadingView::pageChanged);
    paged->turnForward();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pages.count() > 0 && r->isSavePending(); }, 10000));
    const QString expected = EPUBReaderTestAccess::positionStringNow(r, *r->lastReadNodeId());
    const double progress = r->progress();
    EXPECT_NE(before, expected);
    t.clock.advanceMs(1000);
    EXPECT_EQ(t.storedPosition(), before);

    t.w.window.reset();
    EXPECT_EQ(t.storedPosition(), expected);
    EXPECT_DOUBLE_EQ(t.row()->progress, progress);
}

// An EPUB whose only chapter is a picture: no words anywhere.
QByteArray bookWithoutWords()
{
    const QByteArray png = QByteArray::fromBase64(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==");
    return ZipBuilder()
        .add(QStringLiteral("mimetype"), "application/epub+zip", true)
        .add(QStringLiteral("META-INF/container.xml"),
             R"(<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>)")
        .add(QStringLiteral("OEBPS/content.opf"),
             R"(<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="id">pictures</dc:identifier><dc:title>Pictures</dc:title><dc:language>en</dc:language></metadata><manifest><item id="p" href="p.xhtml" media-type="application/xhtml+xml"/><item id="i" href="i.png" media-type="image/png"/></manifest><spine><itemref idref="p"/></spine></package>)")
        .add(QStringLiteral("OEBPS/p.xhtml"),
             R"(<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>p</title></head><body><div><img src="i.png" alt=""/></div></body></html>)")
        .add(QStringLiteral("OEBPS/i.png"), png)
        .build();
}

TEST(ReadingPosition, ABookWithoutWordsNeverSchedulesASave)
{
    TrackedReader t;
    t.uuid = t.w.addBookBytes(QStringLiteral("pictures.epub"), bookWithoutWords());
    ReaderWindow::saveSettings({{"reader_horizontal_pagination", "true"}});
    ASSERT_TRUE(t.start(QSize(900, 800)));
    EPUBReader *r = t.reader;
    ASSERT_EQ(r->resolver()->totalBookWordCount(), 0);
    const QString chapter = r->resolver()->spine().first();
    r->_handleHorizontalPageChanged(chapter, 0, 2, chapter + QStringLiteral("_0"));
    r->_handleHorizontalPageChanged(chapter, 1, 2, chapter + QStringLiteral("_0"));
    EXPECT_FALSE(r->isSavePending());
    EXPECT_EQ(r->progress(), 0.0);
    EXPECT_EQ(r->chapterProgress(), 1.0);
}

// A fixed-layout picture book of `pages` pages, right to left, laid out as
// fixed pages by the package (a manga as publishers make them).
QByteArray fixedLayoutBook(int pages)
{
    const QByteArray png = QByteArray::fromBase64(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==");
    QString manifest;
    QString spine;
    ZipBuilder zip;
    for (int i = 1; i <= pages; ++i) {
        manifest += QStringLiteral("<item id=\"p%1\" href=\"p%1.xhtml\" media-type=\"application/xhtml+xml\"/>").arg(i);
        spine += QStringLiteral("<itemref idref=\"p%1\" properties=\"page-spread-%2\"/>")
                     .arg(i)
                     .arg(i % 2 ? QStringLiteral("left") : QStringLiteral("right"));
        zip.add(QStringLiteral("OEBPS/p%1.xhtml").arg(i),
                R"(<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>p</title><meta name="viewport" content="width=600, height=860"/></head><body><div><img src="i.png" alt=""/></div></body></html>)");
    }
    const QString opf =
        QStringLiteral(R"(<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="id">manga</dc:identifier><dc:title>Manga</dc:title><dc:language>ja</dc:language><meta property="rendition:layout">pre-paginated</meta></metadata><manifest>%1<item id="i" href="i.png" media-type="image/png"/></manifest><spine page-progression-direction="rtl">%2</spine></package>)")
            .arg(manifest, spine);
    return zip.add(QStringLiteral("mimetype"), "application/epub+zip", true)
        .add(QStringLiteral("META-INF/container.xml"),
             R"(<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>)")
        .add(QStringLiteral("OEBPS/content.opf"), opf.toUtf8())
        .add(QStringLiteral("OEBPS/i.png"), png)
        .build();
}

// Its words (none) say nothing of how far a reader is in a fixed-layout
// book: its pages do, in the label, the progress, the save and the slider.
TEST(ReadingPosition, AFixedLayoutBookCountsItsPages)
{
    for (const char *writingMode : {"horizontal-tb", "vertical-rl"}) {
        SCOPED_TRACE(writingMode);
        TrackedReader t;
        t.uuid = t.w.addBookBytes(QStringLiteral("manga.epub"), fixedLayoutBook(13));
        ReaderWindow::saveSettings({{"reader_horizontal_pagination", "true"},
                                    {"reader_" + t.uuid + "_writing_mode", writingMode}});
        ASSERT_TRUE(t.start(QSize(900, 800)));
        EPUBReader *r = t.reader;
        const QStringList spine = r->resolver()->spine();
        ASSERT_EQ(spine.size(), 13);

        // Turned to page 6.
        r->jumpToNode(spine[5] + QStringLiteral("_0"));
        ASSERT_TRUE(ReaderWindow::waitJumpSettled(r));
        EXPECT_DOUBLE_EQ(r->progress(), 6.0 / 13);
        EXPECT_EQ(r->pageLabel(), QStringLiteral("6 / 13"));
        const ProgressDetails details = r->_getProgressDetails(r->progress());
        EXPECT_EQ(details.pageLabel, QStringLiteral("6 / 13"));
        EXPECT_DOUBLE_EQ(details.chapterProgress, 1.0);
        // Saved, for the library's progress bar and the next opening.
        EXPECT_TRUE(r->isSavePending());
        t.clock.advanceMs(1500);
        EXPECT_DOUBLE_EQ(t.row()->progress, 6.0 / 13);
        EXPECT_TRUE(t.storedPosition()->startsWith(spine[5] + QStringLiteral("_")));

        // The views' reports of a page say the same.
        r->_handleHorizontalPageChanged(spine[6], 0, 1, spine[6] + QStringLiteral("_0"));
        EXPECT_DOUBLE_EQ(r->progress(), 7.0 / 13);
        EXPECT_EQ(r->pageLabel(), QStringLiteral("7 / 13"));
        r->_handleVerticalProgressChanged(spine[2], 1.0, 1, 1);
        EXPECT_DOUBLE_EQ(r->progress(), 3.0 / 13);
        EXPECT_EQ(r->pageLabel(), QStringLiteral("3 / 13"));

        // The slider's value of a page goes to that page.
        EXPECT_EQ(EPUBReader::_nodeIdForBookProgress(r->resolver(), 6.0 / 13), spine[5] + QStringLiteral("_0"));
        EXPECT_EQ(EPUBReader::_nodeIdForBookProgress(r->resolver(), 0.0), spine[0] + QStringLiteral("_0"));
        EXPECT_EQ(EPUBReader::_nodeIdForBookProgress(r->resolver(), 1.0), spine[12] + QStringLiteral("_0"));
        EXPECT_EQ(EPUBReader::_nodeIdForBookProgress(r->resolver(), 0.5), spine[6] + QStringLiteral("_0"));
    }
}

// The progress box names the contents entry the contents list marks, also
// on a chapter's last page, whose end is where the next item begins (here a
// contents page that has no entry of its own).
TEST(ProgressSlider, TheCardNamesTheMarkedContentsEntryOnAChaptersLastPage)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    TrackedReader t;
    ASSERT_TRUE(t.open("true", 0.0, QSize(900, 800),
                       QStringLiteral("books/epub/idpf-kusamakura-japanese-vertical-writing.epub")));
    EPUBReader *r = t.reader;
    const EpubV2Resolver *engine = r->resolver();
    const QStringList spine = engine->spine();
    ASSERT_GE(spine.size(), 3);
    const QString cover = spine[0];
    ASSERT_TRUE(cover.endsWith(QStringLiteral("表紙.xhtml"))) << cover.toStdString();
    ASSERT_GT(engine->chapterWordCounts().value(cover), 0);
    ASSERT_GT(engine->chapterWordCounts().value(spine[1]), 0);

    for (int page : {0, 1}) {
        SCOPED_TRACE(page);
        r->_handleHorizontalPageChanged(cover, page, 2, cover + QStringLiteral("_0"));
        ASSERT_EQ(r->currentTocPath(), cover);
        EXPECT_EQ(r->_getProgressDetails(r->progress()).chapterTitle, QStringLiteral("表紙"));
        EXPECT_EQ(r->_getProgressDetails(r->progress()).pageLabel, QStringLiteral("%1 / 2").arg(page + 1));
        r->setShowAppBar(true);
        ASSERT_NE(r->progressOverlay(), nullptr);
        EXPECT_EQ(r->progressOverlay()->card()->chapterTitleText(), QStringLiteral("表紙"));
    }
    // A value only previewed names the item it falls in.
    EXPECT_EQ(r->_getProgressDetails(1.0).chapterTitle, r->_getChapterTitle(spine.last()));
}

struct LayoutCase
{
    const char *name;
    QSize size;
    bool followsList;
};

class ContentsEntryOfTheList : public ::testing::TestWithParam<LayoutCase>
{
};

TEST_P(ContentsEntryOfTheList, FollowsOnlyOutsideTheCompactLayout)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    const LayoutCase c = GetParam();
    TrackedReader t;
    ASSERT_TRUE(t.open("false", 0.3, c.size));
    EPUBReader *r = t.reader;
    const std::optional<QString> startChapter = r->currentChapterPath();
    const std::optional<QString> startToc = r->currentTocPath();
    for (int i = 0; i < 40 && r->currentChapterPath() == startChapter; ++i) {
        ASSERT_TRUE(t.scrollBy(3 * r->height()));
        t.clock.advanceMs(300);
    }
    ASSERT_NE(r->currentChapterPath(), startChapter);
    if (c.followsList) {
        EXPECT_EQ(r->currentTocPath(), r->currentChapterPath());
    } else {
        EXPECT_EQ(r->currentTocPath(), startToc);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ContentsEntryOfTheList,
                         ::testing::Values(LayoutCase{"desktop", QSize(1000, 700), true},
                                           LayoutCase{"compact", QSize(500, 800), false}),
                         [](const auto &info) { return std::string(info.param.name); });

// --- jump origin, return bubble, slider -------------------------------------------------------

TEST(ReturnBubble, TwoJumpsWithinFiveSecondsKeepTheFirstOriginAndReturningKeepsIt)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    TrackedReader t;
    ASSERT_TRUE(t.open("true", 0.3));
    EPUBReader *r = t.reader;
    const std::optional<SelectionPosition> origin = r->readingView()->getTopVisiblePosition();
    ASSERT_TRUE(origin);
    const double originProgress = r->progress();
    const QString chapter = t.chapterWithWords();

    r->jumpToNode(chapter + QStringLiteral("_2"));
    EXPECT_TRUE(r->showReturnBubble());
    ASSERT_TRUE(ReaderWindow::waitJumpSettled(r));
    t.clock.advanceMs(2000);
    r->jumpToNode(chapter + QStringLiteral("_5"));
    ASSERT_TRUE(ReaderWindow::waitJumpSettled(r));
    EXPECT_EQ(r->jumpOriginPosition(), origin);
    EXPECT_EQ(r->jumpOriginProgress(), originProgress);
    EXPECT_TRUE(r->showReturnBubble());

    r->_returnToReadingProgress();
    EXPECT_FALSE(r->showReturnBubble());
    ASSERT_TRUE(ReaderWindow::waitJumpSettled(r));
    EXPECT_EQ(r->lastReadNodeId(), origin->nodeId);
    EXPECT_EQ(r->jumpOriginPosition(), origin);
    EXPECT_FALSE(r->showReturnBubble());

    // A new series starts a new bubble, which hides after 5 s.
    r->jumpToNode(chapter + QStringLiteral("_2"));
    ASSERT_TRUE(ReaderWindow::waitJumpSettled(r));
    EXPECT_TRUE(r->showReturnBubble());
    t.clock.advanceMs(4999);
    EXPECT_TRUE(r->showReturnBubble());
    t.clock.advanceMs(1);
    EXPECT_FALSE(r->showReturnBubble());
}

TEST(ProgressSlider, DetailsLabelTheChapterOfAValue)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    TrackedReader t;
    ASSERT_TRUE(t.open("true"));
    EPUBReader *r = t.reader;
    const QStringList spine = r->resolver()->spine();
    const ProgressDetails end = r->_getProgressDetails(1.0);
    EXPECT_EQ(end.chapterTitle, r->_getChapterTitle(spine.last()));
    const ProgressDetails start = r->_getProgressDetails(0.0);
    EXPECT_EQ(r->resolver()->chapterBookOffsets().value(spine.first(), 0), 0);
    EXPECT_EQ(start.chapterTitle, r->_getChapterTitle(spine.first()));
    EXPECT_EQ(start.chapterProgress, 0.0);

    // Mid-chapter: the share of the chapter's words before the value.
    const QString chapter = t.chapterWithWords();
    const EpubV2Resolver *engine = r->resolver();
    const double total = engine->totalBookWordCount();
    const double value =
        (engine->chapterBookOffsets().value(chapter) + engine->chapterWordCounts().value(chapter) / 2.0) / total;
    const ProgressDetails middle = r->_getProgressDetails(value);
    EXPECT_EQ(middle.chapterTitle, r->_getChapterTitle(chapter));
    EXPECT_NEAR(middle.chapterProgress, 0.5, 0.01);
    // Only the chapter being read has a page label.
    r->_handleHorizontalPageChanged(chapter, 1, 4, chapter + QStringLiteral("_1"));
    EXPECT_EQ(r->_getProgressDetails(value).pageLabel, QStringLiteral("2 / 4"));
    EXPECT_FALSE(r->_getProgressDetails(1.0).pageLabel);
}

TEST(ProgressSlider, ADragPreviewsThenJumps300MsAfterTheEndAndClearsThePreview450MsLater)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    TrackedReader t;
    ASSERT_TRUE(t.open("true"));
    EPUBReader *r = t.reader;
    r->_handleProgressSliderChanged(0.4);
    r->_handleProgressSliderChanged(0.5);
    EXPECT_EQ(r->sliderPreviewProgress(), 0.5);
    r->_debouncedProgressJump(0.5);
    t.clock.advanceMs(299);
    EXPECT_FALSE(r->isJumping());
    t.clock.advanceMs(1);
    // The jump puts the progress at the start of the target paragraph.
    EXPECT_NEAR(r->progress(), 0.5, 0.01);
    const auto expected = EPUBReader::_nodeIdForBookProgress(r->resolver(), 0.5);
    EXPECT_EQ(r->lastReadNodeId(), expected);
    ASSERT_TRUE(ReaderWindow::waitJumpSettled(r));
    EXPECT_TRUE(waitFor([&] { return t.timers.activeCount() > 0; }));
    t.clock.advanceMs(449);
    EXPECT_EQ(r->sliderPreviewProgress(), 0.5);
    t.clock.advanceMs(1);
    EXPECT_FALSE(r->sliderPreviewProgress());
}

} // namespace

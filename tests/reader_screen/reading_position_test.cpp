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

#include <qcoro/qcorotask.h>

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

// A manga as Japanese publishers make it: the package lays out every item
// as a fixed page (twelve pages, each an SVG-wrapped scan with a viewport),
// the navigation document sits in the spine out of the reading order (an
// NCX beside it for older readers), and the last item, an "about this book" colophon, takes reflowable layout
// back on its itemref.
QByteArray mangaBook()
{
    const QByteArray png = QByteArray::fromBase64(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==");
    QString manifest;
    QString spine;
    ZipBuilder zip;
    for (int i = 1; i <= 12; ++i) {
        const QString id = QStringLiteral("p-%1").arg(i, 3, 10, QLatin1Char('0'));
        manifest += QStringLiteral(R"(<item id="%1" href="xhtml/%1.xhtml" media-type="application/xhtml+xml" properties="svg"/>)")
                        .arg(id);
        manifest += QStringLiteral(R"(<item id="i-%1" href="image/i-%1.png" media-type="image/png"%2/>)")
                        .arg(i, 3, 10, QLatin1Char('0'))
                        .arg(i == 1 ? QStringLiteral(R"( properties="cover-image")") : QString());
        spine += QStringLiteral(R"(<itemref linear="yes" idref="%1" properties="page-spread-%2"/>)")
                     .arg(id, i % 2 ? QStringLiteral("left") : QStringLiteral("right"));
        if (i == 1)
            spine += QStringLiteral(R"(<itemref linear="no" idref="toc"/>)");
        zip.add(QStringLiteral("item/xhtml/%1.xhtml").arg(id),
                QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE html>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops" xml:lang="ja">
<head>
<meta charset="UTF-8"/>
<title>まんが</title>
<meta name="viewport" content="width=1200, height=1700"/>
</head>
<body>
<div class="main">
<svg xmlns="http://www.w3.org/2000/svg" version="1.1" xmlns:xlink="http://www.w3.org/1999/xlink" width="100%" height="100%" viewBox="0 0 1200 1700">
<image width="1200" height="1700" xlink:href="../image/i-%1.png"/>
</svg>
</div>
</body>
</html>
)")
                    .arg(i, 3, 10, QLatin1Char('0'))
                    .toUtf8());
        zip.add(QStringLiteral("item/image/i-%1.png").arg(i, 3, 10, QLatin1Char('0')), png);
    }
    const QString opf = QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" xml:lang="ja" unique-identifier="unique-id" prefix="rendition: http://www.idpf.org/vocab/rendition/#">
<metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
<dc:title id="title">まんが</dc:title>
<dc:language>ja</dc:language>
<dc:identifier id="unique-id">urn:uuid:3c4f3a4e-5f0e-4d4b-9a60-2f0c1f7e8a11</dc:identifier>
<meta property="dcterms:modified">2024-01-01T00:00:00Z</meta>
<meta property="rendition:layout">pre-paginated</meta>
<meta property="rendition:spread">landscape</meta>
</metadata>
<manifest>
<item media-type="application/xhtml+xml" id="toc" href="navigation-documents.xhtml" properties="nav"/>
<item media-type="application/x-dtbncx+xml" id="ncx" href="toc.ncx"/>
%1
<item media-type="application/xhtml+xml" id="p-colophon" href="xhtml/p-colophon.xhtml"/>
</manifest>
<spine page-progression-direction="rtl" toc="ncx">
%2
<itemref linear="yes" idref="p-colophon" properties="page-spread-left rendition:layout-reflowable"/>
</spine>
</package>
)")
                            .arg(manifest, spine);
    return zip.add(QStringLiteral("mimetype"), "application/epub+zip", true)
        .add(QStringLiteral("META-INF/container.xml"),
             R"(<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="item/standard.opf" media-type="application/oebps-package+xml"/></rootfiles></container>)")
        .add(QStringLiteral("item/standard.opf"), opf.toUtf8())
        .add(QStringLiteral("item/navigation-documents.xhtml"),
             R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE html>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops" xml:lang="ja">
<head><meta charset="UTF-8"/><title>目次</title></head>
<body>
<nav epub:type="toc" id="toc"><h1>目次</h1>
<ol>
<li><a href="xhtml/p-001.xhtml">表紙</a></li>
<li><a href="xhtml/p-003.xhtml">第1話</a></li>
<li><a href="xhtml/p-008.xhtml">第2話</a></li>
<li><a href="xhtml/p-colophon.xhtml">奥付</a></li>
</ol>
</nav>
</body>
</html>
)")
        .add(QStringLiteral("item/toc.ncx"),
             R"(<?xml version="1.0" encoding="UTF-8"?>
<ncx xmlns="http://www.daisy.org/z3986/2005/ncx/" version="2005-1">
<head><meta name="dtb:uid" content="urn:uuid:3c4f3a4e-5f0e-4d4b-9a60-2f0c1f7e8a11"/><meta name="dtb:depth" content="1"/></head>
<docTitle><text>まんが</text></docTitle>
<navMap>
<navPoint id="n1" playOrder="1"><navLabel><text>表紙</text></navLabel><content src="xhtml/p-001.xhtml"/></navPoint>
<navPoint id="n2" playOrder="2"><navLabel><text>第1話</text></navLabel><content src="xhtml/p-003.xhtml"/></navPoint>
<navPoint id="n3" playOrder="3"><navLabel><text>第2話</text></navLabel><content src="xhtml/p-008.xhtml"/></navPoint>
<navPoint id="n4" playOrder="4"><navLabel><text>奥付</text></navLabel><content src="xhtml/p-colophon.xhtml"/></navPoint>
</navMap>
</ncx>
)")
        .add(QStringLiteral("item/xhtml/p-colophon.xhtml"),
             R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE html>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops" xml:lang="ja">
<head><meta charset="UTF-8"/><title>奥付</title></head>
<body>
<div class="colophon">
<p>まんが</p>
<p>2024年1月1日 電子版発行</p>
<p>著者 山田太郎</p>
<p>発行所 株式会社サンプル出版</p>
<p>本作品の全部または一部を無断で複製、転載、配信、送信することを禁止します。</p>
</div>
</body>
</html>
)")
        .build();
}

// Its words (none) say nothing of how far a reader is in a fixed-layout
// book: its pages do, in the label, the progress, the save and the slider;
// the reflowable colophon is the last page, and the navigation document,
// out of the reading order, is none.
TEST(ReadingPosition, AFixedLayoutBookCountsItsPages)
{
    for (const char *writingMode : {"horizontal-tb", "vertical-rl"}) {
        SCOPED_TRACE(writingMode);
        TrackedReader t;
        t.uuid = t.w.addBookBytes(QStringLiteral("manga.epub"), mangaBook());
        ReaderWindow::saveSettings({{"reader_horizontal_pagination", "true"},
                                    {"reader_" + t.uuid + "_writing_mode", writingMode}});
        ASSERT_TRUE(t.start(QSize(900, 800)));
        EPUBReader *r = t.reader;
        const QStringList spine = r->resolver()->spine();
        ASSERT_EQ(spine.size(), 14);
        // The pages in reading order: the navigation document is not one.
        QStringList pages = spine;
        const QString nav = pages.takeAt(1);
        ASSERT_TRUE(nav.endsWith(QStringLiteral("navigation-documents.xhtml")));
        const QString colophon = pages.last();

        // Turned to page 6.
        r->jumpToNode(pages[5] + QStringLiteral("_0"));
        ASSERT_TRUE(ReaderWindow::waitJumpSettled(r));
        EXPECT_DOUBLE_EQ(r->progress(), 6.0 / 13);
        EXPECT_EQ(r->pageLabel(), QStringLiteral("6 / 13"));
        const ProgressDetails details = r->_getProgressDetails(r->progress());
        EXPECT_EQ(details.pageLabel, QStringLiteral("6 / 13"));
        EXPECT_DOUBLE_EQ(details.chapterProgress, 1.0);
        // The page has no contents entry: it belongs to the story that
        // started on page 3, which the contents list and the card name.
        EXPECT_EQ(r->currentTocPath(), pages[2]);
        EXPECT_EQ(details.chapterTitle, QStringLiteral("第1話"));
        // Saved, for the library's progress bar and the next opening.
        EXPECT_TRUE(r->isSavePending());
        t.clock.advanceMs(1500);
        EXPECT_DOUBLE_EQ(t.row()->progress, 6.0 / 13);
        EXPECT_TRUE(t.storedPosition()->startsWith(pages[5] + QStringLiteral("_")));

        // The views' reports of a page say the same.
        r->_handleHorizontalPageChanged(pages[6], 0, 1, pages[6] + QStringLiteral("_0"));
        EXPECT_DOUBLE_EQ(r->progress(), 7.0 / 13);
        EXPECT_EQ(r->pageLabel(), QStringLiteral("7 / 13"));
        r->_handleVerticalProgressChanged(pages[2], 1.0, 1, 1);
        EXPECT_DOUBLE_EQ(r->progress(), 3.0 / 13);
        EXPECT_EQ(r->pageLabel(), QStringLiteral("3 / 13"));
        // The colophon, reflowable, is the last page: half of it read is
        // half of the last page.
        r->_handleHorizontalPageChanged(colophon, 0, 2, colophon + QStringLiteral("_0"));
        EXPECT_DOUBLE_EQ(r->progress(), 12.5 / 13);
        EXPECT_EQ(r->pageLabel(), QStringLiteral("13 / 13"));
        r->_handleHorizontalPageChanged(colophon, 1, 2, colophon + QStringLiteral("_0"));
        EXPECT_DOUBLE_EQ(r->progress(), 1.0);
        // The navigation document shown between pages 1 and 2 is no page.
        r->_handleHorizontalPageChanged(nav, 0, 1, nav + QStringLiteral("_0"));
        EXPECT_DOUBLE_EQ(r->progress(), 1.0 / 13);
        EXPECT_EQ(r->pageLabel(), QStringLiteral("1 / 1"));

        // The slider's value of a page goes to that page.
        EXPECT_EQ(EPUBReader::_nodeIdForBookProgress(r->resolver(), 6.0 / 13), pages[5] + QStringLiteral("_0"));
        EXPECT_EQ(EPUBReader::_nodeIdForBookProgress(r->resolver(), 0.0), pages[0] + QStringLiteral("_0"));
        EXPECT_EQ(EPUBReader::_nodeIdForBookProgress(r->resolver(), 1.0 / 13 + 1e-6), pages[1] + QStringLiteral("_0"));
        EXPECT_EQ(EPUBReader::_nodeIdForBookProgress(r->resolver(), 0.5), pages[6] + QStringLiteral("_0"));
        EXPECT_TRUE(EPUBReader::_nodeIdForBookProgress(r->resolver(), 1.0)->startsWith(colophon + QStringLiteral("_")));
        EXPECT_EQ(r->_getProgressDetails(0.5).chapterTitle, QStringLiteral("第1話"));
        EXPECT_EQ(r->_getProgressDetails(9.0 / 13).chapterTitle, QStringLiteral("第2話"));
    }
}

// Scrolled, a page counts by how much of it has been seen: the page at the
// top is under way, and what the card shows is what is saved.
TEST(ReadingPosition, AScrolledFixedPageCountsByWhatHasBeenSeen)
{
    TrackedReader t;
    t.uuid = t.w.addBookBytes(QStringLiteral("manga.epub"), mangaBook());
    ReaderWindow::saveSettings(
        {{"reader_horizontal_pagination", "false"}, {"reader_" + t.uuid + "_writing_mode", "horizontal-tb"}});
    ASSERT_TRUE(t.start(QSize(900, 800)));
    EPUBReader *r = t.reader;
    ASSERT_NE(r->continuousView(), nullptr);
    const QString page6 = QStringLiteral("item/xhtml/p-006.xhtml");
    r->jumpToNode(page6 + QStringLiteral("_0"));
    ASSERT_TRUE(ReaderWindow::waitJumpSettled(r));
    r->_updateScrollProgress();
    ASSERT_EQ(r->currentChapterPath(), page6);
    EXPECT_EQ(r->pageLabel(), QStringLiteral("6 / 13"));
    EXPECT_GT(r->progress(), 5.0 / 13) << "page 6 is being read";
    EXPECT_LE(r->progress(), 6.0 / 13);
    const double shown = r->progress();
    t.w.window.reset();
    EXPECT_DOUBLE_EQ(t.row()->progress, shown);
}

// A contents entry of a fixed page opens that page, not the first text
// after it.
TEST(ReadingPosition, AContentsEntryOfAFixedPageOpensThatPage)
{
    TrackedReader t;
    t.uuid = t.w.addBookBytes(QStringLiteral("manga.epub"), mangaBook());
    ReaderWindow::saveSettings({{"reader_horizontal_pagination", "true"}});
    ASSERT_TRUE(t.start(QSize(900, 800)));
    EPUBReader *r = t.reader;
    const QString chapter2 = QStringLiteral("item/xhtml/p-008.xhtml");
    ASSERT_TRUE(r->resolver()->spine().contains(chapter2));
    QCoro::waitFor(r->_jumpToChapter(chapter2));
    ASSERT_TRUE(ReaderWindow::waitJumpSettled(r));
    EXPECT_EQ(r->currentChapterPath(), chapter2);
    EXPECT_EQ(r->currentTocPath(), chapter2);
    EXPECT_EQ(r->pageLabel(), QStringLiteral("8 / 13"));
    EXPECT_DOUBLE_EQ(r->progress(), 8.0 / 13);

    // A page without an entry, opened by its path, marks the entry of its story.
    const QString page6 = QStringLiteral("item/xhtml/p-006.xhtml");
    QCoro::waitFor(r->_jumpToChapter(page6));
    ASSERT_TRUE(ReaderWindow::waitJumpSettled(r));
    EXPECT_EQ(r->currentChapterPath(), page6);
    EXPECT_EQ(r->currentTocPath(), QStringLiteral("item/xhtml/p-003.xhtml"));
}

// A real book that declares its painting pages fixed item by item, between
// reflowable text pages: the paintings are pages of the book, the text
// items share the rest by their words, and the whole moves on as it is read.
TEST(ReadingPosition, ATextBookWithFixedPaintingPagesMovesOnPageByPage)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    TrackedReader t;
    ASSERT_TRUE(t.open("true", 0.0, QSize(900, 800), QStringLiteral("books/epub/cole-voyage-of-life-20120320.epub")));
    EPUBReader *r = t.reader;
    const EpubV2Resolver *engine = r->resolver();
    const QStringList spine = engine->spine();
    ASSERT_EQ(spine.size(), 10);
    ASSERT_TRUE(engine->hasFixedPages());
    double textWords = 0;
    for (const QString &path : spine)
        if (!engine->isFixedSpineItem(path))
            textWords += engine->chapterWordCounts().value(path, 0);
    ASSERT_GT(textWords, 0);
    // Where each item ends: a painting is a tenth of the book, the six text
    // items share six tenths by their words.
    QList<double> ends;
    double at = 0;
    for (const QString &path : spine) {
        at += engine->isFixedSpineItem(path) ? 0.1 : 0.6 * engine->chapterWordCounts().value(path, 0) / textWords;
        ends.append(at);
    }
    const QString childhood = spine[1];
    const QString painting = spine[2];
    ASSERT_TRUE(painting.endsWith(QStringLiteral("1b-childhood-painting.xhtml")));
    ASSERT_TRUE(engine->isFixedSpineItem(painting));
    ASSERT_FALSE(engine->isFixedSpineItem(childhood));

    // A text page counts its own pages; its words move the book on.
    r->_handleHorizontalPageChanged(childhood, 0, 2, childhood + QStringLiteral("_0"));
    EXPECT_EQ(r->pageLabel(), QStringLiteral("1 / 2"));
    EXPECT_NEAR(r->progress(), (ends[0] + ends[1]) / 2, 1e-9);
    // The painting is the book's third page.
    r->_handleHorizontalPageChanged(painting, 0, 1, painting + QStringLiteral("_0"));
    EXPECT_EQ(r->pageLabel(), QStringLiteral("3 / 10"));
    EXPECT_NEAR(r->progress(), ends[2], 1e-9);
    EXPECT_EQ(r->_getProgressDetails(r->progress()).pageLabel, QStringLiteral("3 / 10"));
    t.clock.advanceMs(1500);
    EXPECT_NEAR(t.row()->progress, ends[2], 1e-9);
    // The slider's value of the painting goes to it.
    EXPECT_EQ(EPUBReader::_nodeIdForBookProgress(engine, ends[2]), painting + QStringLiteral("_0"));

    // Read through, item by item: the book moves on at every one of them.
    double before = 0;
    for (const QString &path : spine) {
        SCOPED_TRACE(path.toStdString());
        r->_handleHorizontalPageChanged(path, 0, 1, path + QStringLiteral("_0"));
        EXPECT_GT(r->progress(), before);
        before = r->progress();
    }
    EXPECT_DOUBLE_EQ(r->progress(), 1.0);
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

// The library's book grid: its geometry, the scroll estimate, gestures,
// the per-book menu's gate, the placeholders and the cloud badge.
#include "book_library/book_library_test_support.h"
#include "book_import/import_test_support.h"

#include "features/book_library/presentation/book_actions.h"
#include "features/book_library/presentation/widgets/book_grid_double_click.h"
#include "features/book_library/presentation/widgets/book_cover.h"
#include "features/book_library/presentation/widgets/book_grid_layout.h"
#include "features/book_library/presentation/widgets/book_view_grid.h"
#include "services/theme_manager.h"

#include <qcoro/qcorotask.h>
#include "support/widget_snapshot.h"

#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// A book that exists only in memory, for the pure layout tests: the uuid, title and path all
// follow from the id, so books with different ids never clash, and no file or database row stands
// behind them.
Book plainBook(qint64 id, bool pinned = false)
{
    Book book;
    book.id = id;
    book.uuid = QStringLiteral("uuid-%1").arg(id);
    book.title = QStringLiteral("Book %1").arg(id);
    book.filePath = QStringLiteral("/nowhere/%1.epub").arg(id);
    book.format = QStringLiteral("epub");
    book.isPinned = pinned;
    return book;
}

// A grid over a fixture's book service, shown at a given size, with a
// clock the test moves.
struct GridFixture : LibraryFixture
{
    ThemeManager themes;
    // Parent and owner of the grid. Members are destroyed in reverse order, so the host takes the
    // grid with it while the themes, and the services of the base fixture, still exist; the grid
    // holds plain pointers to them.
    QWidget host;
    BookViewGrid *grid = nullptr;

    explicit GridFixture(QSize size = QSize(900, 700))
    {
        BookViewGridServices services;
        services.bookService = books.get();
        services.fileExistence = &existence;
        // The grid reads the fixture's clock, so the gap between two clicks is what advance() says
        // and not how fast the test runs.
        services.clock = &clock;
        services.themes = &themes;
        grid = new BookViewGrid(services, &host);
        // Keeps the wide layout's gestures even in tests that make the grid only 250 pixels wide.
        grid->setNarrowOverride(false);
        host.resize(size);
        grid->resize(size);
        host.show();
        (void)QTest::qWaitForWindowExposed(&host);
    }

    // Hands over a list and returns when the file sizes and availabilities for it have been
    // loaded, so that tests can read them straight away.
    void setBooks(std::vector<Book> list)
    {
        // The spy is set up before the list is handed over, so a load that settles quickly cannot
        // slip past it.
        QSignalSpy settled(grid, &BookViewGrid::loadsSettled);
        grid->setBooks(std::move(list));
        // A list that starts no load would send no signal, and waiting for one would fail after
        // ten seconds.
        if (grid->isLoading()) {
            EXPECT_TRUE(settled.wait(10000));
        }
    }

    // In viewport coordinates, which is why the mouse events go to the viewport and not to the
    // grid itself. The book has to be in the current list.
    QPoint centreOf(const QString &uuid) const { return grid->tileRect(uuid).center(); }
    void click(const QString &uuid, Qt::MouseButton button = Qt::LeftButton)
    {
        QTest::mouseClick(grid->viewport(), button, {}, centreOf(uuid));
    }
    // Moves only the fixture's clock; timers and the event loop need QTest::qWait.
    void advance(qint64 ms) { clock.advanceMs(ms); }
};

} // namespace

// Without a pinned book there is no header and the tiles start right at the 24 pixel padding. One
// pinned book brings two headers, with its tile between them and the other books below the second.
TEST(BookGridLayout, HeadersOnlyWithPinnedBooks)
{
    const BookGridLayout plain(900, {plainBook(1), plainBook(2)}, false);
    EXPECT_TRUE(plain.headers().empty());
    EXPECT_EQ(plain.tileRect(0).topLeft(), QPointF(24, 24));

    const BookGridLayout pinned(900, {plainBook(1), plainBook(2, true), plainBook(3)}, false);
    ASSERT_EQ(pinned.headers().size(), 2u);
    EXPECT_EQ(pinned.headers()[0].kind, BookGridLayout::HeaderKind::pinned);
    EXPECT_EQ(pinned.headers()[1].kind, BookGridLayout::HeaderKind::allBooks);
    EXPECT_EQ(pinned.pinnedCount(), 1);
    // Entry i is the list index of the book at position i: book 2 has index 1 and comes first, the
    // others keep their order. tileRect() and positionAt() work with positions, not with list
    // indices.
    EXPECT_EQ(pinned.displayOrder(), (std::vector<int>{1, 0, 2})) << "pinned books count first";
    EXPECT_GT(pinned.tileRect(1).top(), pinned.headers()[1].rect.bottom());
    EXPECT_LT(pinned.tileRect(0).bottom(), pinned.headers()[1].rect.top());
    // Hit testing meets the same rectangles; gaps and headers hit nothing.
    EXPECT_EQ(pinned.positionAt(pinned.tileRect(2).center()), 2);
    // A point on a header gives no position, so a click there cannot land on a neighbouring book.
    EXPECT_EQ(pinned.positionAt(pinned.headers()[1].rect.center()), std::nullopt);
}

// The bottom padding below the last row: 80 (24 narrow), or as much as the
// screen's floating buttons cover, with and without pinned books.
TEST(BookGridLayout, TheBottomPaddingClearsTheFloatingButtons)
{
    // The expected bottom is the larger of padding and inset, never their sum: 168 beats 80, 88
    // beats 24, but an inset of 40 leaves the 80 as it is.
    const struct
    {
        const char *name;
        bool narrow;
        bool pinned;
        double inset;
        double bottom;
    } cases[] = {
        {"desktop", false, false, 0, 80},
        {"narrow", true, false, 0, 24},
        {"buttons over a desktop grid", false, false, 168, 168},
        {"buttons over a narrow grid", true, false, 88, 88},
        {"buttons lower than the padding", false, false, 40, 80},
        {"with pinned books", false, true, 168, 168},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const BookGridLayout grid(900, {plainBook(1, c.pinned), plainBook(2), plainBook(3), plainBook(4), plainBook(5),
                                        plainBook(6)},
                                  c.narrow, c.inset);
        // The lowest edge is taken over all tiles, so the check doesn't depend on which position
        // ends the last row or on the headers of the pinned case.
        double lastBottom = 0;
        for (int i = 0; i < grid.count(); ++i)
            lastBottom = std::max(lastBottom, grid.tileRect(i).bottom());
        EXPECT_DOUBLE_EQ(grid.contentHeight() - lastBottom, c.bottom);
    }
}

// Checks the arithmetic that places a row without building a layout: first the cell size for a
// width, then the scroll offset that centres a given position.
TEST(BookGridLayout, ScrollEstimateForANarrowGrid)
{
    // 250 less 24 of padding at each side leaves 202. Two columns with a gap of 24 between them
    // give (202 - 24) / 2 = 89 per cell, and the height is 89 / 0.7.
    const BookGridLayout::Metrics metrics = BookGridLayout::metricsFor(250 - 48);
    EXPECT_EQ(metrics.columns, 2);
    EXPECT_DOUBLE_EQ(metrics.cellWidth, 89);
    EXPECT_NEAR(metrics.cellHeight, 127.14, 0.01);
    // Kept at full precision because the offsets below are compared to within 1e-9; the rounded
    // 127.14 would not do. For position 6 the sum is 3 * 151.142857 + 24 - 236.428571 = 241.
    const double cell = 89 / 0.7;
    // Row 3 (positions 6, 7) centred in a 600 high view.
    EXPECT_NEAR(BookGridLayout::scrollOffsetFor(250, 600, 6, 0), 3 * (cell + 24) + 24 - (600 - cell) / 2, 1e-9);
    // Three pinned books take two rows; the first other book starts row 2.
    EXPECT_NEAR(BookGridLayout::scrollOffsetFor(250, 600, 3, 3), 2 * (cell + 24) + 24 - (600 - cell) / 2, 1e-9);
    // Position 1 lies in row 0, so the result is negative, about -212.4. The function doesn't
    // clamp; its caller has to bring the value into the scroll bar's range.
    EXPECT_NEAR(BookGridLayout::scrollOffsetFor(250, 600, 1, 3), 0 * (cell + 24) + 24 - (600 - cell) / 2, 1e-9);
    // Cells never exceed 180 wide.
    for (double width : {100.0, 204.0, 205.0, 700.0, 1600.0})
        EXPECT_LE(BookGridLayout::metricsFor(width).cellWidth, 180.0) << width;
}

// A second tap opens the book only if it hits the same book less than 300 ms after the first; the
// limit itself no longer counts.
TEST(BookGridDoubleClick, ThreeHundredMillisecondRule)
{
    struct Case
    {
        const char *name;
        QString second;
        qint64 gapMs;
        bool opens;
    };
    // 299 and 300 ms lie on either side of the limit. The third case is well within the time but
    // on another book, so the time alone is not enough.
    const Case cases[] = {
        {"same book 299 ms", "a", 299, true},
        {"same book 300 ms", "a", 300, false},
        {"other book 10 ms", "b", 10, false},
    };
    for (const Case &c : cases) {
        BookGridDoubleClick detector;
        EXPECT_FALSE(detector.registerTap("a", 1000)) << c.name;
        EXPECT_EQ(detector.registerTap(c.second, 1000 + c.gapMs), c.opens) << c.name;
    }
    // After a double click both memories are cleared: a third tap starts over.
    BookGridDoubleClick detector;
    // The third tap comes 50 ms after the second on the same book. If the second were still
    // remembered it would open the book again, so a quick triple click opens once.
    detector.registerTap("a", 0);
    EXPECT_TRUE(detector.registerTap("a", 100));
    EXPECT_FALSE(detector.registerTap("a", 150));
}

TEST(BookGridFileSize, FormatsByteCounts)
{
    // Negative counts read as zero. Scaled values below 10 have one decimal, from 10 on none: 1536
    // / 1024 is 1.5, 10 * 1024 is plain 10, and 5 MB plus 300 KB is 5.29, shown as 5.3. TB is the
    // last unit, so 2048 TB does not move up to a larger one.
    const std::pair<qint64, const char *> cases[] = {
        {0, "0 B"}, {-5, "0 B"}, {512, "512 B"}, {1023, "1023 B"}, {1024, "1.0 KB"},
        {1536, "1.5 KB"}, {10 * 1024, "10 KB"}, {5 * 1024 * 1024 + 300 * 1024, "5.3 MB"},
        {qint64(3) << 40, "3.0 TB"}, {qint64(2048) << 40, "2048 TB"},
    };
    for (const auto &[bytes, text] : cases)
        EXPECT_EQ(bookFileSizeText(bytes), QString::fromUtf8(text)) << bytes;
}

// The rule of the detector again, now with real mouse clicks on the grid. A tap is reported each
// time, and an open request comes in addition to the second tap, not in its place.
TEST(BookViewGridTest, DoubleClicksOpenByTheRuleAndPerBook)
{
    GridFixture f;
    const Book a = f.addBook();
    const Book b = f.addBook();
    f.setBooks({a, b});
    QSignalSpy taps(f.grid, &BookViewGrid::bookTapped);
    QSignalSpy opens(f.grid, &BookViewGrid::bookOpenRequested);

    f.click(a.uuid);
    f.advance(299);
    f.click(a.uuid);
    EXPECT_EQ(taps.count(), 2) << "every tap is reported";
    ASSERT_EQ(opens.count(), 1);
    // takeFirst() also empties the spy, so the counts further down start from zero.
    EXPECT_EQ(opens.takeFirst().at(0).value<Book>().uuid, a.uuid);

    f.advance(1000);
    f.click(a.uuid);
    f.advance(300);
    f.click(a.uuid);
    EXPECT_EQ(opens.count(), 0) << "300 ms apart is no double click";

    // The last click above is remembered as a possible first one. Without this pause the next
    // click on the same book would pair with it and open the book.
    f.advance(1000);
    f.click(a.uuid);
    f.advance(50);
    f.click(b.uuid);
    EXPECT_EQ(opens.count(), 0) << "taps on two books open nothing";
}

// The menu depends on the book's sync state. A book that is syncing gives none, neither by right
// click nor by its badge, while its neighbour's still opens.
TEST(BookViewGridTest, MenuIsWithheldFromASyncingBook)
{
    GridFixture f;
    const Book a = f.addBook();
    const Book b = f.addBook();
    f.setBooks({a, b});
    QSignalSpy menus(f.grid, &BookViewGrid::bookMenuRequested);
    QSignalSpy taps(f.grid, &BookViewGrid::bookTapped);

    // The state is set in the book service after the list was handed over, so the grid has to ask
    // the service at the click and cannot rely on the book it was given.
    f.books->setSyncState(a.uuid, QStringLiteral("syncing"));
    f.click(a.uuid, Qt::RightButton);
    EXPECT_EQ(taps.count(), 1) << "the wide layout selects on a right click";
    // A menu request may come later than the click, so a wrong one gets time to arrive before the
    // count is taken to be zero.
    QTest::qWait(50);
    EXPECT_EQ(menus.count(), 0);
    // The badge of a syncing book does nothing either.
    QTest::mouseClick(f.grid->viewport(), Qt::LeftButton, {}, f.grid->badgeRect(a.uuid).center());
    QTest::qWait(50);
    EXPECT_EQ(menus.count(), 0);

    f.click(b.uuid, Qt::RightButton);
    // The request may already be there or still be on its way. Calling wait() alone would miss one
    // that had arrived during the click.
    ASSERT_TRUE(menus.count() == 1 || menus.wait(5000));
    EXPECT_EQ(menus.at(0).at(0).toString(), b.uuid);
    // The second argument is the badge state, the same text that badgeState() gives.
    EXPECT_EQ(menus.at(0).at(1).toString(), "local_only");
}

// In selection mode each left click, short or long, is one tap and nothing more: no menu, no long
// press, no opening. What a tap does to the selection is left to the screen.
TEST(BookViewGridTest, SelectionModeGesturesOnlyTap)
{
    GridFixture f;
    const Book a = f.addBook();
    f.setBooks({a});
    f.grid->setSelectionMode(true);
    f.grid->setSelectedUuids({a.uuid});
    QSignalSpy taps(f.grid, &BookViewGrid::bookTapped);
    QSignalSpy opens(f.grid, &BookViewGrid::bookOpenRequested);
    QSignalSpy longPresses(f.grid, &BookViewGrid::bookLongPressed);
    QSignalSpy menus(f.grid, &BookViewGrid::bookMenuRequested);

    f.click(a.uuid, Qt::RightButton);
    QTest::mousePress(f.grid->viewport(), Qt::LeftButton, {}, f.centreOf(a.uuid));
    // Real time has to pass here, as the clock of the fixture does not run the event loop. The
    // margin of 150 ms makes sure that a long press, if one were armed, would have fired.
    QTest::qWait(BookViewGrid::kLongPressMs + 150);
    QTest::mouseRelease(f.grid->viewport(), Qt::LeftButton, {}, f.centreOf(a.uuid));
    EXPECT_EQ(longPresses.count(), 0);
    EXPECT_EQ(menus.count(), 0);
    // The single tap comes from the release of the held press; the right click before it added
    // none, unlike outside selection mode.
    EXPECT_EQ(taps.count(), 1) << "a right click selects nothing; a held press is a plain tap";

    f.click(a.uuid);
    // 10 ms would make a double click outside selection mode, so a missing open request can only
    // come from the mode.
    f.advance(10);
    f.click(a.uuid);
    EXPECT_EQ(taps.count(), 3) << "taps go to the screen, which toggles the tick";
    EXPECT_EQ(opens.count(), 0) << "taps in selection mode are not counted as double clicks";

    // Outside selection mode a long press in the wide layout starts it.
    f.grid->setSelectionMode(false);
    QTest::mousePress(f.grid->viewport(), Qt::LeftButton, {}, f.centreOf(a.uuid));
    // Released only after the long press has been reported; an earlier release would be an
    // ordinary tap and raise the count to 4.
    ASSERT_TRUE(longPresses.wait(3000));
    QTest::mouseRelease(f.grid->viewport(), Qt::LeftButton, {}, f.centreOf(a.uuid));
    EXPECT_EQ(taps.count(), 3) << "the release after a long press is no tap";
}

// A book still being imported reacts to nothing, a failed one asks for its error details, and the
// close button of the failed one removes it without asking for the details too.
TEST(BookViewGridTest, ImportPlaceholders)
{
    GridFixture f(QSize(700, 420));
    BooksCompanion importing;
    importing.importStatus = QStringLiteral("processing");
    BooksCompanion failed;
    failed.importStatus = QStringLiteral("failed");
    failed.importError = QStringLiteral("ArchiveError: not a ZIP archive");
    const Book busy = f.addBook(UuidUtils::v4(), importing);
    const Book broken = f.addBook(UuidUtils::v4(), failed);
    BooksCompanion synced;
    synced.isSynced = true;
    const Book ready = f.addBook(UuidUtils::v4(), synced);
    f.setBooks({busy, broken, ready});
    saveWidgetSnapshot(f.grid, "library_grid_placeholders");

    QSignalSpy taps(f.grid, &BookViewGrid::bookTapped);
    QSignalSpy details(f.grid, &BookViewGrid::importFailureDetailsRequested);
    f.click(busy.uuid);
    // Neither signal may come from the busy tile: there is no book to select yet and no error to
    // show.
    EXPECT_EQ(taps.count(), 0);
    EXPECT_EQ(details.count(), 0);
    f.click(broken.uuid);
    ASSERT_EQ(details.count(), 1);
    EXPECT_EQ(details.at(0).at(0).value<Book>().uuid, broken.uuid);

    // The close button deletes the failed book.
    QTest::mouseClick(f.grid->viewport(), Qt::LeftButton, {}, f.grid->deleteButtonRect(broken.uuid).center());
    // The click doesn't wait for the deletion, so the row is looked up in the database until it is
    // gone.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return f.db.select(f.db.books(), Where::eq(QStringLiteral("uuid"), broken.uuid)).empty();
    }, 5000));
    EXPECT_EQ(details.count(), 1) << "the close button is not a tap on the box";
}

// The badge joins two facts: whether the book is marked as synced, and whether its file is on the
// disk. Synced with a file is "synced", synced without one is "cloud_only", and not synced is
// "local_only".
TEST(BookViewGridTest, SyncedBookWithoutItsFileShowsCloudOnly)
{
    GridFixture f;
    BooksCompanion synced;
    synced.isSynced = true;
    const Book present = f.addBook(UuidUtils::v4(), synced);
    Book missing = f.addBook(UuidUtils::v4(), synced);
    // The file has to go before the list is set, because setBooks() is what makes the grid look
    // for it.
    QFile::remove(missing.filePath);
    const Book local = f.addBook();
    f.setBooks({present, missing, local});

    ASSERT_TRUE(f.grid->availabilityOf(missing.uuid));
    EXPECT_FALSE(f.grid->availabilityOf(missing.uuid)->fileExists);
    EXPECT_EQ(f.grid->badgeState(missing), "cloud_only");
    EXPECT_EQ(f.grid->badgeLabel(missing), "Cloud Only");
    EXPECT_EQ(f.grid->badgeState(present), "synced");
    EXPECT_EQ(f.grid->badgeLabel(present), "Synced to cloud (both local and cloud copy are ready)");
    EXPECT_EQ(f.grid->badgeState(local), "local_only");
    EXPECT_EQ(f.existence.cachedExists(missing.filePath), false) << "the answers are remembered";

    // A failed sync names its error and, with a known size, the size.
    f.books->setSyncState(local.uuid, QStringLiteral("failed"), QStringLiteral("quota"));
    // The size has to be known first, otherwise the label would lack its second line. The
    // fixture's book file is 4 bytes long.
    ASSERT_TRUE(f.grid->fileSizeOf(local.uuid));
    EXPECT_EQ(f.grid->badgeLabel(local), "Sync failed: quota\nFile Size: 4 B");
    // Opening takes precedence over the sync state: the book is still synced and its file present,
    // yet the badge reads "opening".
    f.books->setBookOpening(present.uuid);
    EXPECT_EQ(f.grid->badgeState(present), "opening");
}

// The tile's picture is kept between paints: the opening mark must leave
// it when the book is opened (or the window brought forward), not only when
// the list is laid out again.
TEST(BookViewGridTest, TheOpeningMarkLeavesTheTileWhenTheOpeningEnds)
{
    GridFixture f;
    const Book book = f.addBook();
    f.setBooks({book});
    const QRect tile = f.grid->tileRect(book.uuid);
    // Takes a picture of this one tile only, so changes elsewhere in the grid don't disturb the
    // comparisons.
    const auto tilePicture = [&] { return f.grid->viewport()->grab(tile).toImage(); };
    // The reference for both halves of the test: the picture must first differ from it, then equal
    // it again pixel for pixel.
    const QImage resting = tilePicture();

    f.books->setBookOpening(book.uuid);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tilePicture() != resting; }, 5000));
    ASSERT_TRUE(f.grid->coverOf(book.uuid));
    EXPECT_TRUE(f.grid->coverOf(book.uuid)->isOpening());

    f.books->setBookOpened(book.uuid);
    // The cover's own flag is cleared at once. The picture is checked separately, since a kept
    // picture could still show the mark after the flag is off.
    EXPECT_FALSE(f.grid->coverOf(book.uuid)->isOpening());
    EXPECT_TRUE(QTest::qWaitFor([&] { return tilePicture() == resting; }, 5000));
}

// A target that is not in the list neither scrolls nor counts as handled. One that is in the list
// scrolls its row to the centre and is then reported.
TEST(BookViewGridTest, ScrollTargets)
{
    GridFixture f(QSize(250, 400));
    std::vector<Book> list;
    for (int i = 0; i < 30; ++i)
        list.push_back(f.addBook());
    f.setBooks(list);
    QSignalSpy handled(f.grid, &BookViewGrid::scrollTargetHandled);

    f.grid->setScrollTargetUuid(QStringLiteral("not-in-the-list"));
    // Nothing is expected to happen, so there is no signal to wait for; the pause gives a wrong
    // scroll time to show itself.
    QTest::qWait(100);
    EXPECT_EQ(handled.count(), 0);
    EXPECT_EQ(f.grid->verticalScrollBar()->value(), 0);
    EXPECT_EQ(f.grid->scrollTargetUuid(), QStringLiteral("not-in-the-list")) << "the target stays pending";

    f.grid->setScrollTargetUuid(list[20].uuid);
    ASSERT_TRUE(handled.wait(3000));
    // The scroll bar takes its width from the viewport the tiles lie in.
    const QSize view = f.grid->viewport()->size();
    // No book is pinned, so index 20 is also position 20. The estimate can lie outside the
    // scrollable range and is a fraction, while the scroll bar holds whole numbers within its
    // maximum; hence the clamp and the rounding.
    const int expected = int(std::lround(std::clamp(BookGridLayout::scrollOffsetFor(view.width(), view.height(), 20, 0), 0.0,
                                                    double(f.grid->verticalScrollBar()->maximum()))));
    // Polled, because the bar may still be moving when the target is reported as handled.
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.grid->verticalScrollBar()->value() == expected; }, 3000))
        << f.grid->verticalScrollBar()->value() << " vs " << expected;
    EXPECT_TRUE(f.grid->viewport()->rect().intersects(f.grid->tileRect(list[20].uuid)));
}

// The grid looks up sizes and availability again only when something they depend on has changed.
// The generation counters show whether a new load was started.
TEST(BookViewGridTest, LoadsRunOncePerSignature)
{
    GridFixture f;
    const Book a = f.addBook();
    f.setBooks({a});
    const int sizes = f.grid->sizeGeneration();
    const int availability = f.grid->availabilityGeneration();
    ASSERT_TRUE(f.grid->fileSizeOf(a.uuid));
    EXPECT_EQ(*f.grid->fileSizeOf(a.uuid), 4);
    // The same paths and states again: no new load.
    Book again = a;
    // Progress changes often while reading but says nothing about the file, so it must not cause
    // another look at the disk.
    again.progress = 0.5;
    f.setBooks({again});
    EXPECT_EQ(f.grid->sizeGeneration(), sizes);
    EXPECT_EQ(f.grid->availabilityGeneration(), availability);
    // A book leaves: its entries go with the next load.
    const Book b = f.addBook();
    // The new list holds only b, so the load replaces what was known and doesn't add to it;
    // entries of books that left would otherwise pile up.
    f.setBooks({b});
    EXPECT_FALSE(f.grid->fileSizeOf(a.uuid));
    EXPECT_FALSE(f.grid->availabilityOf(a.uuid));
    EXPECT_TRUE(f.grid->availabilityOf(b.uuid));
}


// The library's copy written again from the book's original keeps its path:
// the tile shows the new copy's size and finds the file, not what it
// learned of the damaged or missing copy.
TEST(BookViewGridTest, ACopyWrittenAgainShowsItsNewSizeAndFile)
{
    enum class Copy { damaged, missing };
    for (const Copy copy : {Copy::damaged, Copy::missing}) {
        SCOPED_TRACE(copy == Copy::damaged ? "damaged" : "missing");
        GridFixture f;
        // The original lies apart from the library's own copy, so the copy can be spoiled below
        // while the original stays whole for the restore.
        const QString original = QDir(f.fresh.home.root()).filePath(QStringLiteral("incoming/small.epub"));
        writeFile(original, makeEpub());
        const TaskOutcome<Book> imported = awaitOutcome(f.books->importBook(original, {}));
        ASSERT_TRUE(imported.value) << imported.error.value_or(QString()).toStdString();
        const Book book = *imported.value;
        // Measured before the copy is spoiled; this is the size the tile has to show again at the
        // end.
        const qint64 whole = QFileInfo(book.filePath).size();
        if (copy == Copy::damaged)
            writeFile(book.filePath, QByteArray(100, '\0'));
        else
            ASSERT_TRUE(QFile::remove(book.filePath));
        // As a start finds it: nothing remembered of the file.
        f.books->removeCachedStoredBookFileSize(book.uuid);
        // The import may have left an answer about this path. If it stayed, the grid could go on
        // believing in the whole copy and never learn of the damage.
        f.existence.forget(book.filePath);
        f.setBooks({book});
        // Makes sure that the grid has really learned the old facts, 100 bytes or no file. Without
        // them, the final checks would pass with nothing to correct.
        if (copy == Copy::damaged) {
            ASSERT_EQ(f.grid->fileSizeOf(book.uuid), std::optional<qint64>(100));
        } else {
            ASSERT_TRUE(f.grid->availabilityOf(book.uuid));
            ASSERT_FALSE(f.grid->availabilityOf(book.uuid)->fileExists);
        }

        const TaskOutcome<RestoredCopy> restored = awaitOutcome(f.books->restoreDamagedCopy(book, original));
        ASSERT_TRUE(restored.value) << restored.error.value_or(QString()).toStdString();
        // The result tells the two cases apart, so a caller can say whether the copy was damaged
        // or gone.
        EXPECT_EQ(*restored.value, copy == Copy::damaged ? RestoredCopy::wasDamaged : RestoredCopy::wasMissing);
        // The books stream delivers the row again (the same paths).
        f.setBooks({f.reload(book)});
        // The path has not changed, so an unchanged list alone would not start a new load, as
        // LoadsRunOncePerSignature shows. The restore itself has to make the old size count as out
        // of date.
        EXPECT_TRUE(QTest::qWaitFor([&] { return f.grid->fileSizeOf(book.uuid) == std::optional<qint64>(whole); }, 5000))
            << f.grid->fileSizeOf(book.uuid).value_or(-1);
        EXPECT_TRUE(QTest::qWaitFor([&] {
            const auto availability = f.grid->availabilityOf(book.uuid);
            return availability && availability->fileExists;
        }, 5000));
    }
}

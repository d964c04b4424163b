/*
 * Exercises the state the book service keeps in memory: sync states with their errors, opening
 * timers, reader and download state, filters, sort order and usage counters. Most tests change
 * state through the service, then compare its getters and the number of changed signals with the
 * calls made. Time moves only when a test advances the fake clock, which also fires due timers.
 * The filter rules are tested as free functions too, with a cache of file existence answers filled
 * by hand. The last test sets nearly all of this state and checks what a sign-out clears.
 */
#include "book_library/book_library_test_support.h"
#include "features/books/book_filters.h"
#include "features/books/book_sync_status_notifier.h"
#include "support/task_outcome.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>

namespace {

struct BookServiceStateTest : LibraryFixture, ::testing::Test
{
};

TEST_F(BookServiceStateTest, ABookWithoutAnEntryIsIdleAndAStateWithoutErrorClearsTheOldError)
{
    EXPECT_EQ(books->getSyncState("b1"), "idle");
    EXPECT_EQ(books->getSyncError("b1"), std::nullopt);
    QSignalSpy changed(books.get(), &BookService::changed);
    books->setSyncState("b1", "failed", QStringLiteral("upload refused"));
    EXPECT_EQ(books->getSyncStatusSnapshot("b1"), (BookSyncStatusSnapshot{"failed", QStringLiteral("upload refused")}));
    // Leaving out the error replaces the whole snapshot, so the old message does not linger beside
    // the new state.
    books->setSyncState("b1", "syncing");
    EXPECT_EQ(books->getSyncStatusSnapshot("b1"), (BookSyncStatusSnapshot{"syncing", std::nullopt}));
    EXPECT_EQ(changed.count(), 2);
}

TEST_F(BookServiceStateTest, APerBookNotifierEmitsOnlyWhenItsSnapshotChanges)
{
    books->setSyncState("b1", "syncing");
    BookSyncStatusNotifier *notifier = books->syncStatusListenable("b1");
    // Asking again for the same uuid gives the same object, so listeners for one book share a
    // notifier.
    EXPECT_EQ(notifier, books->syncStatusListenable("b1"));
    EXPECT_EQ(notifier->value().state, "syncing"); // made with the current snapshot
    QSignalSpy spy(notifier, &BookSyncStatusNotifier::changed);
    QSignalSpy serviceChanged(books.get(), &BookService::changed);

    books->setSyncState("b1", "syncing");                        // same snapshot
    books->setSyncState("b2", "failed", QStringLiteral("other")); // another book
    EXPECT_EQ(spy.count(), 0);
    books->setSyncState("b1", "failed", QStringLiteral("e1"));
    books->setSyncState("b1", "failed", QStringLiteral("e1"));
    books->setSyncState("b1", "failed", QStringLiteral("e2")); // only the error differs
    // The two emissions are syncing to failed with e1, and e1 to e2. The repeated e1 leaves the
    // snapshot equal and stays silent.
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(1).at(0).value<BookSyncStatusSnapshot>().error, QStringLiteral("e2"));
    // The service itself notifies on every call.
    EXPECT_EQ(serviceChanged.count(), 5);
}

TEST_F(BookServiceStateTest, OpeningReturnsToIdleAfterFiveSecondsAndASecondCallRestartsTheTime)
{
    books->setBookOpening("b1");
    clock.advanceMs(4000);
    books->setBookOpening("b1"); // restarted: one timer, due 5 s from now
    EXPECT_EQ(timers.activeCount(), 1);
    // The restart at 4000 ms moves the due time from 5000 to 9000. This step stops at 8999, well
    // past the first due time, so a leftover first timer would already have set the book to idle.
    clock.advanceMs(4999);
    EXPECT_EQ(books->getSyncState("b1"), "opening");
    clock.advanceMs(1);
    EXPECT_EQ(books->getSyncState("b1"), "idle");
    EXPECT_EQ(timers.activeCount(), 0);
}

TEST_F(BookServiceStateTest, TheOpeningTimerLeavesAnyStateOtherThanOpening)
{
    books->setBookOpening("b1");
    books->setSyncState("b1", "syncing");
    // Six seconds pass the five second limit, so an opening timer that was still pending would
    // have run by now and must not have overwritten syncing.
    clock.advanceSeconds(6);
    EXPECT_EQ(books->getSyncState("b1"), "syncing");
}

TEST_F(BookServiceStateTest, BookOpenedEndsOpeningOnlyAndCancelsTheTimer)
{
    books->setBookOpening("b1");
    books->setBookOpened("b1");
    EXPECT_EQ(books->getSyncState("b1"), "idle");
    EXPECT_EQ(timers.activeCount(), 0);

    books->setSyncState("b2", "failed", QStringLiteral("no file"));
    // Ends only the opening state: a failed book keeps both its state and its error, so opening it
    // does not hide the failure.
    books->setBookOpened("b2");
    EXPECT_EQ(books->getSyncStatusSnapshot("b2"), (BookSyncStatusSnapshot{"failed", QStringLiteral("no file")}));
}

TEST_F(BookServiceStateTest, DisposeCancelsOpeningTimers)
{
    books->setBookOpening("b1");
    books->dispose();
    clock.advanceSeconds(10);
    // Disposing cancels the timer but does not reset the state. With nothing left to end it,
    // opening remains even after ten seconds.
    EXPECT_EQ(books->getSyncState("b1"), "opening");
    books.reset(); // a later timer could not reach a dead service either
    clock.advanceSeconds(10);
}

TEST_F(BookServiceStateTest, ActiveReaderBookAndDownloadProgressNotify)
{
    QSignalSpy changed(books.get(), &BookService::changed);
    books->setActiveReaderBookUuid(QStringLiteral("b1"));
    books->setActiveReaderBookUuid(QStringLiteral("b1"));
    EXPECT_EQ(books->activeReaderBookUuid(), QStringLiteral("b1"));
    books->setActiveReaderBookUuid(std::nullopt);
    EXPECT_EQ(books->activeReaderBookUuid(), std::nullopt);
    books->setDownloadProgress("b1", 10, 100);
    EXPECT_EQ(books->getDownloadProgress("b1"), (std::pair<qint64, qint64>{10, 100}));
    books->clearDownloadProgress("b1");
    EXPECT_EQ(books->getDownloadProgress("b1"), std::nullopt);
    // Five calls give five signals, so setting the same active book a second time notifies as
    // well.
    EXPECT_EQ(changed.count(), 5);
}

TEST_F(BookServiceStateTest, FilterTogglesCycleIncludeExcludeOffAndAnotherValueStartsAtInclude)
{
    EXPECT_FALSE(books->hasActiveFilters());
    books->toggleFilter("format", "epub");
    EXPECT_EQ(books->getFilterState("format"), BookFilterState::include);
    books->toggleFilter("format", "epub");
    EXPECT_EQ(books->getFilterState("format"), BookFilterState::exclude);
    // A different value replaces the old one and starts at include; it does not carry on from the
    // exclude that epub had reached.
    books->toggleFilter("format", "pdf");
    EXPECT_EQ(books->getFilterState("format"), BookFilterState::include);
    EXPECT_EQ(books->getFilterValue("format"), QStringLiteral("pdf"));
    // Pdf is at include here, so these two toggles take it through exclude to off, and turning it
    // off drops its value along with its state.
    books->toggleFilter("format", "pdf");
    books->toggleFilter("format", "pdf");
    EXPECT_EQ(books->getFilterState("format"), BookFilterState::none);
    EXPECT_EQ(books->getFilterValue("format"), std::nullopt);
    EXPECT_FALSE(books->hasActiveFilters());

    QSignalSpy changed(books.get(), &BookService::changed);
    books->toggleFilter("rating", "4");
    books->toggleFilter("tag", "sf");
    EXPECT_TRUE(books->hasActiveFilters());
    const BookFilterStates expected{{"rating", BookFilterState::include}, {"tag", BookFilterState::include}};
    EXPECT_EQ(books->filterStates(), expected);
    books->clearFilters();
    EXPECT_TRUE(books->filterStates().isEmpty());
    EXPECT_TRUE(books->filterValues().isEmpty());
    // Two toggles and one clear: clearing two filters at once sends a single signal.
    EXPECT_EQ(changed.count(), 3);
}

TEST_F(BookServiceStateTest, SortOrderNotifiesOnlyOnChange)
{
    EXPECT_EQ(books->sortField(), BookSortField::readDateTime);
    EXPECT_FALSE(books->sortAscending());
    QSignalSpy changed(books.get(), &BookService::changed);
    // These two calls repeat the starting values, newest read first, and so must stay silent,
    // unlike the sync state setter, which signals even without a change.
    books->setSortField(BookSortField::readDateTime);
    books->setSortAscending(false);
    EXPECT_EQ(changed.count(), 0);
    books->setSortField(BookSortField::fileSize);
    books->setSortAscending(true);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(books->sortField(), BookSortField::fileSize);
}

// --- bookMatchesActiveFilters ----------------------------------------------------------------

Book book(std::function<void(Book &)> edit = {})
{
    // The defaults describe a local EPUB with no cloud id and no sync flag, which makes its
    // storage status local_only. The upper-case format lets the cases show that case is ignored.
    Book b;
    b.uuid = QStringLiteral("u");
    b.title = QStringLiteral("T");
    b.format = QStringLiteral("EPUB");
    b.filePath = QStringLiteral("/docs/books/u/book.epub");
    if (edit)
        edit(b);
    return b;
}

// One book tested against one filter, both ways round. The two results are normally opposites;
// true for both marks a filter that is skipped, because a skipped filter rejects nothing.
struct FilterCase
{
    const char *name;
    Book book;
    QString key;
    QString value;
    bool included; // result with the filter included
    bool excluded; // result with the filter excluded
};

TEST(BookMatchesActiveFiltersTest, EachKeyIncludedAndExcluded)
{
    FakeClock clock;
    CachedFileExistence existence(clock);
    // Two paths get an answer, one present and one missing. The path under "unknown" is left out
    // on purpose, as a third case the storage status has to handle.
    existence.remember("/docs/books/u/book.epub", true);
    existence.remember("/docs/books/gone/book.epub", false);
    const auto synced = [](Book &b) { b.isSynced = true; };
    // Values are normalised before comparing: a rate of 7 is capped to 5 and -2 raised to 0, "
    // en_US " matches "EN", and tags are trimmed but keep their case. A book without a language
    // matches the empty code, while one without a collection matches no name.
    const std::vector<FilterCase> cases{
        {"format ignores case", book(), "format", "epub", true, false},
        {"other format", book(), "format", "pdf", false, true},
        {"rating", book([](Book &b) { b.rate = 4; }), "rating", "4", true, false},
        {"rating 7 counts as five stars", book([](Book &b) { b.rate = 7; }), "rating", "5", true, false},
        {"negative rating counts as none", book([](Book &b) { b.rate = -2; }), "rating", "0", true, false},
        {"rating not a number filters nothing", book([](Book &b) { b.rate = 3; }), "rating", "three", true, true},
        {"tag among trimmed parts", book([](Book &b) { b.tags = QStringLiteral("history, sf ,art"); }), "tag", "sf",
         true, false},
        {"tag compared exactly", book([](Book &b) { b.tags = QStringLiteral("SF"); }), "tag", "sf", false, true},
        {"no tags", book(), "tag", "sf", false, true},
        {"language normalised", book([](Book &b) { b.language = QStringLiteral(" en_US "); }), "language", "EN", true,
         false},
        {"no language is the empty code", book(), "language", "", true, false},
        {"collection ignores case", book([](Book &b) { b.collection = QStringLiteral("Classics"); }), "collection",
         "classics", true, false},
        {"no collection never matches", book(), "collection", "classics", false, true},
        {"local only", book(), "storageStatus", "local_only", true, false},
        {"a cloud id makes it cloud-backed", book([](Book &b) { b.cloudId = QStringLiteral("c1"); }), "storageStatus",
         "synced", true, false},
        {"synced with the file known to exist", book(synced), "storageStatus", "synced", true, false},
        {"synced with the file known missing", book([](Book &b) {
             // The sync flag alone is not enough for synced: this path is remembered as missing,
             // so the book exists only in the cloud.
             b.isSynced = true;
             b.filePath = QStringLiteral("/docs/books/gone/book.epub");
         }),
         "storageStatus", "cloud_only", true, false},
        {"existence unknown counts as cloud only", book([](Book &b) {
             // Nothing was remembered for this path, and a lack of an answer is treated like a
             // missing file.
             b.isSynced = true;
             b.filePath = QStringLiteral("/docs/books/unknown/book.epub");
         }),
         "storageStatus", "cloud_only", true, false},
        {"unknown key skipped", book(), "colour", "red", true, true},
    };
    for (const FilterCase &c : cases) {
        // A single key is active at a time, so a wrong result can only come from the filter named
        // in the case.
        const BookFilterValues values{{c.key, c.value}};
        EXPECT_EQ(bookMatchesActiveFilters(c.book, {{c.key, BookFilterState::include}}, values, &existence), c.included)
            << c.name;
        EXPECT_EQ(bookMatchesActiveFilters(c.book, {{c.key, BookFilterState::exclude}}, values, &existence), c.excluded)
            << c.name;
    }
}

TEST(BookMatchesActiveFiltersTest, AllFiltersMustPassAndStaleOrMissingAnswersCountAsCloudOnly)
{
    FakeClock clock;
    CachedFileExistence existence(clock);
    const Book b = book([](Book &b) {
        b.isSynced = true;
        b.rate = 5;
    });
    existence.remember(b.filePath, true);
    // The tag entry has a value but its state is none. The book has no tags, so the match would
    // fail if that filter were applied.
    const BookFilterStates states{{"format", BookFilterState::include},
                                  {"rating", BookFilterState::include},
                                  {"storageStatus", BookFilterState::include},
                                  {"tag", BookFilterState::none}};
    BookFilterValues values{{"format", "epub"}, {"rating", "5"}, {"storageStatus", "synced"}, {"tag", "absent"}};
    EXPECT_TRUE(bookMatchesActiveFilters(b, states, values, &existence));
    // One mismatch is enough: the book has rate 5, and the other filters still pass.
    values["rating"] = "4";
    EXPECT_FALSE(bookMatchesActiveFilters(b, states, values, &existence));
    values["rating"] = "5";
    // A key with a state but no value is not tested.
    values.remove("format");
    EXPECT_TRUE(bookMatchesActiveFilters(b, states, values, &existence));
    // An answer older than 5 minutes is no answer; no cache at all neither.
    clock.advanceSeconds(5 * 60 + 1);
    // At 301 seconds the remembered answer has expired, so the storage status drops from synced to
    // cloud_only. The rating still matches, which leaves the storage filter as the one that
    // rejects the book.
    EXPECT_FALSE(bookMatchesActiveFilters(b, states, values, &existence));
    EXPECT_EQ(bookStorageStatus(b, &existence), "cloud_only");
    EXPECT_EQ(bookStorageStatus(b, nullptr), "cloud_only");
}

TEST_F(BookServiceStateTest, TheServiceFiltersWithTheWindowsExistenceAnswers)
{
    const Book b = book([](Book &b) { b.isSynced = true; });
    books->toggleFilter("storageStatus", "synced");
    // The fixture's existence cache has no answer for this path yet, so the synced book counts as
    // cloud_only.
    EXPECT_FALSE(books->matchesActiveFilters(b));
    // The service was given this same cache object, so the new answer takes effect without telling
    // the service about it.
    existence.remember(b.filePath, true);
    EXPECT_TRUE(books->matchesActiveFilters(b));
}

// --- usage counters ------------------------------------------------------------------------------

TEST_F(BookServiceStateTest, UsageStartsAtTheGuestValuesAndCreditUpdatesNotify)
{
    EXPECT_EQ(books->usage(), AccountUsage::guest());
    EXPECT_EQ(books->maxBytes(), AccountUsage::kGuestMaxBytes);
    EXPECT_EQ(books->aiCreditsRemaining(), books->aiCreditsLimit());
    EXPECT_EQ(books->usedAiCredits(), 0);
    EXPECT_FALSE(books->isAdmin());

    QSignalSpy changed(books.get(), &BookService::changed);
    books->updateAiCredits(5);
    // Used credits are not stored but derived as limit minus remaining, here with 5 remaining.
    EXPECT_EQ(books->usedAiCredits(), AccountUsage::kGuestAiCreditsLimit - 5);
    EXPECT_EQ(books->aiCreditsRemainingWeek(), AccountUsage::kGuestAiCreditsLimitWeek); // not given: kept
    books->updateEmbeddingCredits(150, 990);
    // With 990 left and 10 used, the guest weekly limit works out at 1000.
    EXPECT_EQ(books->usedEmbeddingCreditsWeek(), 10);
    // A remaining count of -10 would put usage 10 above the limit, so the result is capped at the
    // limit. The weekly 0 reaches its limit exactly, without capping.
    books->updateDeeplCredits(-10, 0);
    EXPECT_EQ(books->usedDeeplChars(), AccountUsage::kGuestDeeplCharsLimit); // clamped to the limit
    EXPECT_EQ(books->usedDeeplCharsWeek(), AccountUsage::kGuestDeeplCharsLimitWeek);
    EXPECT_EQ(changed.count(), 3);
}

TEST_F(BookServiceStateTest, UsageClampsAndAZeroWeeklyLimitMeansNothingUsed)
{
    AccountUsage usage;
    usage.aiCreditsLimit = 100;
    // 100 minus 150 would be -50, and a negative usage is reported as 0.
    usage.aiCreditsRemaining = 150; // more left than the limit
    usage.aiCreditsLimitWeek = 0;
    // Plain subtraction would give 0 minus -20, which is 20 used; a limit of 0 must give 0
    // instead.
    usage.aiCreditsRemainingWeek = -20;
    // A negative limit is handled the same way, so -1 minus 0 is reported as 0.
    usage.embeddingCreditsLimitWeek = -1;
    usage.embeddingCreditsRemainingWeek = 0;
    books->setUsage(usage);
    EXPECT_EQ(books->usedAiCredits(), 0);
    EXPECT_EQ(books->usedAiCreditsWeek(), 0);
    EXPECT_EQ(books->usedEmbeddingCreditsWeek(), 0);
}

TEST_F(BookServiceStateTest, SignOutResetsTheTransientStateAndTheCounters)
{
    // From here to the filter toggle, the pieces of state get values that differ from their
    // defaults, so the checks after the sign-out cannot pass by accident.
    books->setCurrentUserId("user-1");
    AccountUsage usage;
    usage.maxBytes = 1;
    books->setUsage(usage);
    books->setIsAdmin(true);
    books->setBookOpening("b1");
    books->setSyncState("b2", "failed", QStringLiteral("e"));
    // Fetched before the sign-out so the test can check that this same object is reset in place.
    // Listeners that hold it see the idle snapshot and need not ask for a new one.
    BookSyncStatusNotifier *notifier = books->syncStatusListenable("b2");
    books->setDownloadProgress("b3", 1, 2);
    books->cacheStoredBookFileSize("b4", 42);
    books->setActiveReaderBookUuid(QStringLiteral("b5"));
    books->toggleFilter("format", "epub");

    // Waits for the sign-out task to finish before the state is read.
    EXPECT_FALSE(awaitOutcome(books->onUserLogout("user-1")).error);
    EXPECT_EQ(books->currentUserId(), "guest");
    EXPECT_EQ(books->getSyncState("b1"), "idle");
    EXPECT_EQ(notifier->value(), BookSyncStatusSnapshot{});
    // The opening timer of b1 must be cancelled too, not just its state cleared, or it would still
    // be pending after the user has gone.
    EXPECT_EQ(timers.activeCount(), 0);
    EXPECT_EQ(books->getDownloadProgress("b3"), std::nullopt);
    // The size was cached under a bare uuid, so a book carrying only that uuid in common is enough
    // to look it up.
    EXPECT_EQ(books->getCachedStoredBookFileSize(book([](Book &b) { b.uuid = "b4"; })), std::nullopt);
    EXPECT_EQ(books->activeReaderBookUuid(), std::nullopt);
    EXPECT_EQ(books->usage(), AccountUsage::guest());
    EXPECT_FALSE(books->isAdmin());
    // The filters stay.
    EXPECT_EQ(books->getFilterState("format"), BookFilterState::include);
}

} // namespace

// The Aozora Bunko screen over a counting repository (searches, paging,
// stale answers) and over a real catalogue file in a temporary folder.
#include "catalogue_fixture.h"

#include "catalogues/aozora/aozora_database_service.h"
#include "features/aozora_bunko/aozora_filter_controller.h"
#include "features/aozora_bunko/aozora_filter_sidebar.h"
#include "features/aozora_bunko/aozora_repository.h"
#include "features/aozora_bunko/presentation/aozora_book_list_item.h"
#include "features/aozora_bunko/presentation/aozora_bunko_screen.h"
#include "features/aozora_bunko/presentation/aozora_filter_panel.h"
#include "features/aozora_bunko/presentation/aozora_header.h"
#include "features/aozora_bunko/presentation/aozora_number_texts.h"
#include "features/books/public_import/public_book_opener.h"
#include "platform/preferences_store.h"
#include "services/asset_manager.h"
#include "shared/widgets/page_controller_bar.h"
#include "support/fake_clock.h"
#include "support/log_collector.h"
#include "support/task_outcome.h"
#include "support/temp_documents.h"
#include "support/widget_snapshot.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

namespace {

// A work whose id and title carry its number, so tests can tell which one is shown. The size of
// 1536 bytes and the 12000 characters are what the stats test below expects as "1.5 KB · 12K
// chars".
AozoraBook screenTestWork(int number)
{
    AozoraBook work;
    work.workId = QString::number(number);
    work.title = QStringLiteral("作品%1").arg(number);
    work.authors = {QStringLiteral("夏目 漱石")};
    work.releaseDate = QStringLiteral("2020-01-01");
    work.htmlFileSize = 1536;
    work.contentCharacterCount = 12000;
    return work;
}

// Works are numbered from 1, so the last of 41 is 作品41.
QList<AozoraBook> screenTestWorks(int count)
{
    QList<AozoraBook> works;
    for (int i = 1; i <= count; ++i)
        works << screenTestWork(i);
    return works;
}

// Counts searches; a search can be held until the test lets it answer.
class CountingAozoraRepository : public AozoraRepository
{
public:
    QCoro::Task<bool> isInstalled() override
    {
        const bool answer = installed;
        co_return answer;
    }
    QCoro::Task<int> getCatalogCount() override
    {
        // Thrown inside the coroutine, so the failure reaches the caller when it awaits the
        // result, as that of a real repository would.
        if (countFailure)
            throw std::runtime_error(countFailure->toStdString());
        const int answer = count;
        co_return answer;
    }
    // Both arguments are taken by value: they live in the coroutine and stay valid however long
    // the search is held.
    QCoro::Task<QList<AozoraBook>> search(QString query, std::optional<AozoraContentLengthFilter> length) override
    {
        queries << query;
        lengths.push_back(length);
        // A search's number is its position in queries, counted from 1. The record is made before
        // any waiting, so a test can see that a search has begun while its answer is still held.
        const int ticket = int(queries.size());
        // Both conditions are read again after every pause of 5 ms, so a test lets a search go
        // simply by changing released or heldTickets.
        while (ticket > released || heldTickets.contains(ticket)) {
            QCoro::Task<> pause = QCoro::sleepFor(std::chrono::milliseconds(5));
            co_await pause;
        }
        // The answer is chosen after the waiting, so it reflects what the test has set by then,
        // but for the query and length this search was started with.
        QList<AozoraBook> out = answerFor ? answerFor(query, length) : answer;
        co_return out;
    }

    bool installed = true;
    int count = 17000;
    std::optional<QString> countFailure;
    // Three works unless a test sets something else; several tests below rely on this number.
    QList<AozoraBook> answer = screenTestWorks(3);
    std::function<QList<AozoraBook>(const QString &, std::optional<AozoraContentLengthFilter>)> answerFor;
    // Searches up to this number (from 1) answer; later ones wait.
    int released = 1000000;
    // Holds single searches while later ones answer, which released cannot do. This is how a newer
    // search is made to overtake an older one.
    QSet<int> heldTickets;
    QStringList queries;
    std::vector<std::optional<AozoraContentLengthFilter>> lengths;
};

// Members are destroyed in reverse order, so the screen goes before the controller it points to.
// An opener passed in belongs to the test and has to outlive the fixture.
struct ScreenFixture
{
    AozoraFilterController filters;
    CountingAozoraRepository *repository = nullptr;
    std::unique_ptr<AozoraBunkoScreen> screen;

    explicit ScreenFixture(PublicBookOpener *opener = nullptr)
    {
        auto counting = std::make_unique<CountingAozoraRepository>();
        // Taken before the pointer is moved into the screen. The screen owns the repository from
        // then on, and this plain pointer only lets the test steer it.
        repository = counting.get();
        screen = std::make_unique<AozoraBunkoScreen>(std::move(counting), &filters, opener);
        screen->resize(900, 700);
    }

    // Runs the screen's start to its end. A failed ASSERT in here leaves only this helper; the
    // test is marked failed but goes on.
    void start()
    {
        const auto started = awaitOutcome(screen->start());
        ASSERT_FALSE(started.error);
    }

    // Waits until the debounce has fired and its search has answered.
    bool settle()
    {
        // Both conditions are needed. Before the debounce fires nothing is loading although a
        // search is due, and after it has fired the timer is idle although the answer is still to
        // come. After 5 seconds the result is false.
        return QTest::qWaitFor([this] { return !screen->searchTimer()->isActive() && !screen->isLoading(); }, 5000);
    }
};

QStringList itemTitles(const AozoraBunkoScreen &screen)
{
    QStringList titles;
    for (AozoraBookListItem *item : screen.items())
        titles << item->book().title;
    return titles;
}

} // namespace

TEST(AozoraNumberTexts, CountsSizesAndStats)
{
    struct CountCase
    {
        qint64 value;
        const char *text;
    };
    // Below ten units one decimal is kept, from ten on none: 1500 gives 1.5K, 12345 gives 12K. The
    // unit is chosen before rounding, so 999999 stays in thousands and reads 1000K.
    for (const CountCase &c : {CountCase{0, "0"}, CountCase{999, "999"}, CountCase{1500, "1.5K"},
                               CountCase{12345, "12K"}, CountCase{999999, "1000K"}, CountCase{2500000, "2.5M"},
                               CountCase{42000000, "42M"}})
        EXPECT_EQ(AozoraNumberTexts::formatCount(c.value), QString::fromLatin1(c.text)) << c.value;
    for (const CountCase &c : {CountCase{0, "0"}, CountCase{999, "999"}, CountCase{1000, "1,000"},
                               CountCase{17000, "17,000"}, CountCase{1234567, "1,234,567"}})
        EXPECT_EQ(AozoraNumberTexts::groupedCount(c.value), QString::fromLatin1(c.text)) << c.value;
    // Bytes step by 1024, not 1000: 1023 is still given in bytes and 1536 is 1.5 KB. Negative
    // sizes are shown as zero.
    for (const CountCase &c : {CountCase{-5, "0 B"}, CountCase{0, "0 B"}, CountCase{1023, "1023 B"},
                               CountCase{1536, "1.5 KB"}, CountCase{15 * 1024 * 1024, "15 MB"}})
        EXPECT_EQ(AozoraNumberTexts::formatByteCount(c.value), QString::fromLatin1(c.text)) << c.value;

    AozoraBook work = screenTestWork(1);
    EXPECT_EQ(AozoraNumberTexts::bookStats(work), QStringLiteral("1.5 KB · 12K chars"));
    // Size and length are independent. A missing one drops out together with the separator, and
    // with both missing the text is empty and the list item makes no label for it.
    work.contentCharacterCount.reset();
    EXPECT_EQ(AozoraNumberTexts::bookStats(work), QStringLiteral("1.5 KB"));
    work.htmlFileSize.reset();
    EXPECT_EQ(AozoraNumberTexts::bookStats(work), QString());
    EXPECT_EQ(AozoraBookListItem(work).statsLabel(), nullptr) << "no stats line without size or length";
    work.contentCharacterCount = 800;
    EXPECT_EQ(AozoraNumberTexts::bookStats(work), QStringLiteral("800 chars"));
}

// Pages hold 20 works and are counted from 0, so 41 works make pages 0, 1 and 2, the last with a
// single work. A page outside that range is an empty list and not an error.
TEST(AozoraBunkoScreen, PagesTwentyWorksAndReturnsToTheFirstPageOnNewResults)
{
    EXPECT_EQ(AozoraBunkoScreen::pageCountOf(0), 0);
    EXPECT_EQ(AozoraBunkoScreen::pageCountOf(20), 1);
    EXPECT_EQ(AozoraBunkoScreen::pageCountOf(41), 3);
    const QList<AozoraBook> works = screenTestWorks(41);
    EXPECT_EQ(AozoraBunkoScreen::pageOf(works, 1).size(), 20);
    ASSERT_EQ(AozoraBunkoScreen::pageOf(works, 2).size(), 1);
    EXPECT_EQ(AozoraBunkoScreen::pageOf(works, 2).front().workId, QStringLiteral("41"));
    EXPECT_TRUE(AozoraBunkoScreen::pageOf(works, 3).isEmpty()) << "a page past the end shows none";
    EXPECT_TRUE(AozoraBunkoScreen::pageOf(works, -1).isEmpty());

    ScreenFixture f;
    f.repository->answer = works;
    f.start();
    EXPECT_EQ(f.screen->pageCount(), 3);
    EXPECT_EQ(f.screen->items().size(), 20);
    EXPECT_EQ(f.screen->pager()->totalPages(), 3);
    EXPECT_EQ(f.filters.resultCount(), 41);
    f.screen->setPage(2);
    EXPECT_EQ(itemTitles(*f.screen), QStringList{QStringLiteral("作品41")});
    // The page is not pulled back to the last one: the list is simply empty.
    f.screen->setPage(5);
    EXPECT_TRUE(f.screen->items().isEmpty());

    // Leaves the first page before the new search. 25 works have a page 1 as well, so a return to
    // page 0 can only come from the new result and not from the page having vanished.
    f.screen->setPage(1);
    f.repository->answer = screenTestWorks(25);
    f.filters.setSearchText(QStringLiteral("漱石"));
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(f.screen->currentPage(), 0) << "a new result starts on the first page";
    EXPECT_EQ(f.screen->items().size(), 20);
    EXPECT_EQ(f.screen->pageCount(), 2);
    EXPECT_EQ(f.filters.resultCount(), 25);
}

// Two safeguards against too many or outdated searches: the debounce joins quick changes into one
// search, and an answer counts only if it still belongs to the current filters.
TEST(AozoraBunkoScreen, TypingQuicklySearchesOnceAndStaleAnswersAreDropped)
{
    ScreenFixture f;
    f.start();
    ASSERT_EQ(f.repository->queries.size(), 1) << "the start searches once";
    EXPECT_EQ(f.repository->queries.front(), QString()) << "the start lists the whole catalogue";

    // Three characters within the debounce make one search with the last text.
    f.screen->show();
    f.filters.reset();
    QLineEdit *field = f.screen->filterPanel()->searchField();
    f.screen->filterPanel()->show();
    // Each key reaches the controller at once, as the next check shows; only the search waits for
    // the debounce.
    QTest::keyClicks(field, QStringLiteral("abc"));
    EXPECT_EQ(f.filters.searchText(), QStringLiteral("abc"));
    ASSERT_TRUE(f.settle());
    // The search at the start plus one for the three letters. Without the debounce there would be
    // four.
    ASSERT_EQ(f.repository->queries.size(), 2);
    EXPECT_EQ(f.repository->queries.back(), QStringLiteral("abc"));

    // An answer that arrives after the length filter changed is ignored.
    f.repository->released = 2;
    // The sizes tell the answers apart: 3 works are on screen from before, 7 would be the
    // unfiltered answer and 2 is the filtered one.
    f.repository->answerFor = [](const QString &, std::optional<AozoraContentLengthFilter> length) {
        return length ? screenTestWorks(2) : screenTestWorks(7);
    };
    f.filters.setSearchText(QStringLiteral("こころ"));
    // Search 3 has begun but is held, since only searches up to 2 may answer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.repository->queries.size() == 3; }, 5000));
    // The filter changes before search 3 is released, so its answer is out of date when it comes,
    // whether or not search 4 has begun by then.
    f.filters.setContentLengthFilter(AozoraContentLengthFilter::Short);
    f.repository->released = 3;
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.repository->queries.size() == 4; }, 5000));
    // A dropped answer leaves nothing to wait for, so the test gives search 3 ten of its 5 ms
    // pauses to come back. Search 4 is still held, and the 3 older works must remain.
    QTest::qWait(50);
    EXPECT_EQ(f.screen->results().size(), 3) << "the unfiltered answer was dropped";
    f.repository->released = 4;
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(f.screen->results().size(), 2);
    EXPECT_EQ(f.repository->lengths.back(), AozoraContentLengthFilter::Short);
}

// The search made by the start is number 1 and is held; the typed one is number 2 and answers
// first. The results then come in the wrong order, 1 work before 30.
TEST(AozoraBunkoScreen, TypingWhileTheStartLoadsKeepsTheNewerAnswer)
{
    ScreenFixture f;
    f.repository->answerFor = [](const QString &query, std::optional<AozoraContentLengthFilter>) {
        return query == QStringLiteral("羅生門") ? screenTestWorks(1) : screenTestWorks(30);
    };
    f.repository->heldTickets = {1};
    // The task runs as far as it can at this call and is kept to be waited for below. Waiting here
    // would block, as its search is held.
    QCoro::Task<> starting = f.screen->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.repository->queries.size() == 1; }, 5000));
    f.filters.setSearchText(QStringLiteral("羅生門"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.screen->results().size() == 1; }, 5000));
    f.repository->heldTickets.clear();
    QCoro::waitFor(starting);
    EXPECT_EQ(f.screen->results().size(), 1) << "the start's older answer does not replace the newer one";
    EXPECT_EQ(f.filters.resultCount(), 1);
    EXPECT_FALSE(f.screen->isLoading());
    // Only the outdated list of works is dropped. The catalogue count that belongs to the same
    // start still reaches the header.
    EXPECT_EQ(f.screen->header()->countLabel()->text(), QStringLiteral("17,000 readable works in catalog"));
}

// The panel and the controller must agree in both directions: clicks change the filters, and
// changed filters show up in the chips and the search field.
TEST(AozoraBunkoScreen, PanelChipsSamplesAndResetDriveTheController)
{
    ScreenFixture f;
    f.start();
    AozoraFilterPanel *panel = f.screen->filterPanel();
    QPushButton *shortChip = panel->lengthChip(AozoraContentLengthFilter::Short);
    shortChip->click();
    EXPECT_EQ(f.filters.contentLength(), AozoraContentLengthFilter::Short);
    EXPECT_TRUE(shortChip->isChecked());
    shortChip->click();
    EXPECT_FALSE(f.filters.contentLength()) << "choosing the selected chip again clears it";
    EXPECT_FALSE(shortChip->isChecked());

    panel->sampleChip(6)->click();
    // The chip and the list of samples share the index, so the list needs at least seven entries.
    const QString sample = AozoraFilterSidebar::sampleSearches().at(6);
    EXPECT_EQ(f.filters.searchText(), sample);
    EXPECT_EQ(panel->searchField()->text(), sample);
    EXPECT_EQ(panel->searchField()->cursorPosition(), sample.size()) << "the cursor goes to the end";
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(f.repository->queries.back(), sample);

    // Sets the length filter too, so that the reset has both a text and a length to clear.
    panel->lengthChip(AozoraContentLengthFilter::Long)->click();
    panel->resetButton()->click();
    EXPECT_TRUE(f.filters.searchText().isEmpty());
    EXPECT_FALSE(f.filters.contentLength());
    EXPECT_TRUE(panel->searchField()->text().isEmpty());
    ASSERT_TRUE(f.settle());
    // The reset also searches again, with an empty text and no length, which lists the whole
    // catalogue.
    EXPECT_EQ(f.repository->queries.back(), QString());
    EXPECT_FALSE(f.repository->lengths.back());
}

// Takes one screen through its states in turn. Settings of the repository carry over from one
// stage to the next.
TEST(AozoraBunkoScreen, HeaderEmptyErrorAndNotInstalledStates)
{
    ScreenFixture f;
    // No search may answer, so the screen stays in its loading state for as long as the checks
    // need.
    f.repository->released = 0;
    QCoro::Task<> starting = f.screen->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.repository->queries.size() == 1; }, 5000));
    EXPECT_EQ(f.screen->state(), AozoraBunkoScreen::State::loading);
    EXPECT_EQ(f.screen->header()->countLabel()->text(), QStringLiteral("Loading public catalog"));
    EXPECT_TRUE(f.filters.isLoading());
    f.repository->released = 1000000;
    QCoro::waitFor(starting);
    EXPECT_EQ(f.screen->header()->countLabel()->text(), QStringLiteral("17,000 readable works in catalog"));
    EXPECT_EQ(f.screen->state(), AozoraBunkoScreen::State::results);

    // No match: the empty message.
    f.repository->answer.clear();
    f.filters.setSearchText(QStringLiteral("存在しない"));
    ASSERT_TRUE(f.settle());
    EXPECT_TRUE(f.screen->items().isEmpty());
    EXPECT_EQ(f.screen->messageLabel()->text(), QStringLiteral("No matching works"));
    // isVisibleTo() asks whether the widget would appear if the screen did. The screen is never
    // shown in this test, so isVisible() would be false in any case.
    EXPECT_FALSE(f.screen->pager()->isVisibleTo(f.screen.get()));

    // A failing load shows its error; reload starts again.
    LogCollector logs;
    f.repository->countFailure = QStringLiteral("file is not a database");
    f.screen->header()->reloadButton()->click();
    // The click starts a reload that nothing here can await, so the test waits for the state it
    // leads to.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.screen->state() == AozoraBunkoScreen::State::error; }, 5000));
    EXPECT_EQ(f.screen->messageLabel()->text(), QStringLiteral("file is not a database"));
    EXPECT_FALSE(f.filters.isLoading());
    // The page shows the bare reason, while the log line adds what was being done.
    EXPECT_TRUE(logs.contains(QStringLiteral("Failed to load the Aozora catalogue: file is not a database")));

    // Not installed: only the notice, and typing searches nothing.
    f.repository->installed = false;
    // countFailure is still set here. Ending in notInstalled and not in error shows that a missing
    // catalogue takes precedence over a failing count.
    f.start();
    EXPECT_EQ(f.screen->state(), AozoraBunkoScreen::State::notInstalled);
    EXPECT_EQ(f.screen->messageLabel()->text(),
              QStringLiteral("Aozora Bunko is not installed. Install it from Explore first."));
    EXPECT_FALSE(f.screen->header()->isVisibleTo(f.screen.get()));
    EXPECT_FALSE(f.screen->filterPanel()->isVisibleTo(f.screen.get()));
    EXPECT_TRUE(f.screen->items().isEmpty());
    // Earlier stages have already searched, so only the difference from this number matters.
    const qsizetype searches = f.repository->queries.size();
    f.filters.setSearchText(QStringLiteral("羅生門"));
    // The timer would start as soon as the text is set, so an idle timer straight after it means
    // that no search is due, without any waiting.
    EXPECT_FALSE(f.screen->searchTimer()->isActive());
    EXPECT_EQ(f.repository->queries.size(), searches);
}

// A catalogue gone (uninstalled while the program runs) or failing leaves
// the sidebar no count of the last search.
TEST(AozoraBunkoScreen, WithoutACatalogueAnswerTheSidebarShowsNoCount)
{
    ScreenFixture f;
    AozoraFilterSidebar sidebar(&f.filters);
    // Found by its object name; renaming the label in the sidebar breaks this lookup, and the
    // check below then ends the test.
    auto *count = sidebar.findChild<QLabel *>(QStringLiteral("aozoraResultCount"));
    ASSERT_TRUE(count);
    f.start();
    EXPECT_EQ(f.filters.resultCount(), 3);
    // The number beside "Filters" says what it counts: works found, not
    // filters set.
    EXPECT_EQ(count->text(), QStringLiteral("3 results"));
    // Set on the controller without any search: the label follows the controller alone, and one
    // work takes the singular.
    f.filters.setResultCount(1);
    EXPECT_EQ(count->text(), QStringLiteral("1 result"));
    f.filters.setResultCount(3);

    f.repository->installed = false;
    f.start();
    ASSERT_EQ(f.screen->state(), AozoraBunkoScreen::State::notInstalled);
    // No count at all, which differs from 0: zero would say that a search ran and found nothing.
    EXPECT_FALSE(f.filters.resultCount());
    EXPECT_EQ(count->text(), QString());

    // Brings a count back first, so that the error stage below has something to clear.
    f.repository->installed = true;
    f.start();
    EXPECT_EQ(count->text(), QStringLiteral("3 results"));
    f.repository->countFailure = QStringLiteral("file is not a database");
    f.start();
    ASSERT_EQ(f.screen->state(), AozoraBunkoScreen::State::error);
    EXPECT_EQ(count->text(), QString());
}

namespace {

// Holds every opening at its sign-in until the test opens the gate.
QCoro::Task<> heldAozoraOpeningStart(const bool *gateOpen)
{
    // Polls through a pointer to the test's flag, so the flag has to live until the opening has
    // ended.
    while (!*gateOpen) {
        QCoro::Task<> pause = QCoro::sleepFor(std::chrono::milliseconds(5));
        co_await pause;
    }
}

// A view without any windows: it offers no import dialog, keeps messages in a list and ignores
// requests to open the reader. It always reports itself as shown.
class SilentOpenerView : public PublicBookOpenerView
{
public:
    std::unique_ptr<Dialog> showImportDialog(const QString &, const QString &, PublicBookImportProgressHolder *,
                                             std::function<void()>) override
    {
        return nullptr;
    }
    void showMessage(const QString &message) override { messages << message; }
    bool isShown() const override { return true; }
    void openInWindowReader(const Book &) override {}

    QStringList messages;
};

} // namespace

// The button follows the opener's state for its own work. Flag, opener and fixture are declared in
// this order because each uses the one before it, and they are destroyed in reverse.
TEST(AozoraBunkoScreen, ReadShowsImportingWhileTheOpeningRuns)
{
    bool gateOpen = false;
    PublicBookOpener::Dependencies deps;
    deps.startAccount = [&gateOpen] { return heldAozoraOpeningStart(&gateOpen); };
    PublicBookOpener opener(deps, std::make_unique<SilentOpenerView>());
    ScreenFixture f(&opener);
    f.start();
    ASSERT_EQ(f.screen->items().size(), 3);
    AozoraBookListItem *first = f.screen->items().at(0);
    AozoraBookListItem *second = f.screen->items().at(1);
    EXPECT_EQ(first->readButton()->text(), QStringLiteral("Read"));
    first->readButton()->click();
    // Openings are keyed by the catalogue's prefix and the work id; the first test work has the id
    // 1.
    EXPECT_TRUE(opener.isOpening(QStringLiteral("aozora:1")));
    EXPECT_EQ(first->readButton()->text(), QStringLiteral("Importing"));
    EXPECT_FALSE(first->readButton()->isEnabled());
    // An opening must not block the other works in the list.
    EXPECT_EQ(second->readButton()->text(), QStringLiteral("Read"));
    EXPECT_TRUE(second->readButton()->isEnabled());

    // Still importing after paging away and back.
    f.screen->setPage(1);
    // With three works, page 1 is past the end and the list empties. The item is fetched afresh
    // afterwards instead of using the pointers from before the paging, and a new item has to pick
    // up the running opening.
    f.screen->setPage(0);
    EXPECT_EQ(f.screen->items().at(0)->readButton()->text(), QStringLiteral("Importing"));

    // Without an account the opening ends (the sign-in prompt is the account's).
    gateOpen = true;
    // With the gate open, the opening gets past the sign-in and ends, and the opener's change must
    // reach the button without any paging or reload.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !opener.isOpening(QStringLiteral("aozora:1")); }, 5000));
    EXPECT_EQ(f.screen->items().at(0)->readButton()->text(), QStringLiteral("Read"));
    EXPECT_TRUE(f.screen->items().at(0)->readButton()->isEnabled());
}

namespace {

// Puts the real repository and database service under the screen, with its files below a temporary
// folder, so nothing here is counted or held.
class RealCatalogueScreenTest : public ::testing::Test
{
protected:
    RealCatalogueScreenTest()
        : preferences(home.root() + QStringLiteral("/preferences.ini"))
        , assets(preferences, BackendEndpoints{QString(), QStringLiteral("http://127.0.0.1:9")}, clock)
        , service(assets, nullptr, home.root() + QStringLiteral("/documents"))
    {
    }

    // Each screen gets a repository of its own, but over the shared service and filters; no opener
    // is passed.
    std::unique_ptr<AozoraBunkoScreen> makeScreen()
    {
        return std::make_unique<AozoraBunkoScreen>(std::make_unique<AozoraRepository>(service), &filters, nullptr);
    }

    // The order of these members matters: they are constructed from top to bottom, and each may
    // use only those above it. The folder comes first because the paths are built from it, the
    // asset manager needs the preferences and the clock, and the service needs the asset manager.
    TempDocuments home;
    FakeClock clock;
    PreferencesStore preferences;
    AssetManager assets;
    AozoraDatabaseService service;
    AozoraFilterController filters;
};

} // namespace

TEST_F(RealCatalogueScreenTest, SearchesAnInstalledCatalogueAndShowsItsWorks)
{
    writeCatalogue(service.databasePath(), sampleCatalogue());
    // Set before the screen exists: the start must search with the text the controller already
    // holds. So the header counts all 7 works while the list shows just 1.
    filters.setSearchText(QStringLiteral("夏目"));
    auto screen = makeScreen();
    const auto started = awaitOutcome(screen->start());
    ASSERT_FALSE(started.error);
    EXPECT_EQ(screen->state(), AozoraBunkoScreen::State::results);
    EXPECT_EQ(screen->catalogCount(), 7);
    EXPECT_EQ(screen->header()->countLabel()->text(), QStringLiteral("7 readable works in catalog"));
    ASSERT_EQ(screen->items().size(), 1);
    AozoraBookListItem *item = screen->items().front();
    EXPECT_EQ(item->book().title, QStringLiteral("國語の本"));
    ASSERT_TRUE(item->statsLabel());
    // Below ten units the decimal stays even when it is zero, hence 5.0K beside 12 KB.
    EXPECT_EQ(item->statsLabel()->text(), QStringLiteral("12 KB · 5.0K chars"));

    filters.setContentLengthFilter(AozoraContentLengthFilter::Long);
    // Clears the text, so that only the length filter is left to choose the works.
    filters.setSearchText(QString());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !screen->searchTimer()->isActive() && !screen->isLoading(); }, 5000));
    QStringList titles;
    for (AozoraBookListItem *listed : screen->items())
        titles << listed->book().title;
    EXPECT_EQ(titles, QStringList{QStringLiteral("長い話")});
}

// Here the missing file itself makes the catalogue count as not installed, not a flag in a test
// repository.
TEST_F(RealCatalogueScreenTest, WithoutTheCatalogueFileOnlyTheNoticeShows)
{
    auto screen = makeScreen();
    ASSERT_FALSE(awaitOutcome(screen->start()).error);
    EXPECT_EQ(screen->state(), AozoraBunkoScreen::State::notInstalled);
    EXPECT_EQ(screen->messageLabel()->text(),
              QStringLiteral("Aozora Bunko is not installed. Install it from Explore first."));

    // Installed later (from Explore): re-entering finds it.
    writeCatalogue(service.databasePath(), sampleCatalogue());
    // The same screen is started again, so it may not remember that the catalogue was missing.
    ASSERT_FALSE(awaitOutcome(screen->start()).error);
    EXPECT_EQ(screen->state(), AozoraBunkoScreen::State::results);
    EXPECT_EQ(screen->catalogCount(), 7);
}

// A file that exists but cannot be read counts as installed and broken, which must lead to the
// error state and not to the notice.
TEST_F(RealCatalogueScreenTest, CatalogueFileThatIsNotSqliteShowsTheError)
{
    // Not an empty list of works: the error page with the reason.
    QFile file(service.databasePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // 500 times 16 bytes, 8000 in all. The file has to hold something: SQLite takes an empty file
    // for a new, empty database and reports "file is not a database" only when the header does not
    // match.
    file.write(QByteArray("not a catalogue\n").repeated(500));
    // Closing writes the buffered bytes out before the service reads the file.
    file.close();
    auto screen = makeScreen();
    // The start itself ends normally; the failure is shown on the page and not passed on to the
    // caller.
    ASSERT_FALSE(awaitOutcome(screen->start()).error);
    EXPECT_EQ(screen->state(), AozoraBunkoScreen::State::error);
    EXPECT_EQ(screen->messageLabel()->text(),
              QStringLiteral("Aozora index database cannot be read: file is not a database"));
    EXPECT_TRUE(screen->items().isEmpty());
}

// Opened again once the catalogue is installed (from an Explore shortcut,
// say): the header with the works count and Reload is back with the works,
// not only after the search is edited.
TEST(AozoraBunkoScreen, InstalledAfterTheNoticeShowsTheHeaderWithTheWorks)
{
    ScreenFixture f;
    f.screen->show();
    f.repository->installed = false;
    f.start();
    ASSERT_FALSE(f.screen->header()->isVisibleTo(f.screen.get()));
    f.repository->installed = true;
    // The text changes while the screen still shows the notice, so the start below has to put back
    // both the works and the header.
    f.filters.setSearchText(QStringLiteral("夏目"));
    f.start();
    EXPECT_EQ(f.screen->state(), AozoraBunkoScreen::State::results);
    EXPECT_EQ(f.screen->items().size(), 3);
    EXPECT_TRUE(f.screen->header()->isVisibleTo(f.screen.get()));
    // The count and the reload button are checked one by one, since a visible header could still
    // have hidden parts.
    EXPECT_TRUE(f.screen->header()->countLabel()->isVisibleTo(f.screen.get()));
    EXPECT_EQ(f.screen->header()->countLabel()->text(), QStringLiteral("17,000 readable works in catalog"));
    EXPECT_TRUE(f.screen->header()->reloadButton()->isVisibleTo(f.screen.get()));
}

// The Explore page's catalogue tiles: availability probes, sizes, the
// installation's progress and failure, uninstalling, and the callbacks.
#include "core/network/http_client.h"
#include "core/network/network_http_client.h"
#include "core/theme/app_theme.h"
#include "features/aozora_bunko/aozora_filter_sidebar.h"
#include "features/book_library/presentation/widgets/library_asset_icon.h"
#include "features/book_library/presentation/widgets/library_collection_header.h"
#include "features/book_library/presentation/widgets/library_collection_tile.h"
#include "features/book_library/presentation/widgets/library_collections_controller.h"
#include "features/book_library/presentation/widgets/library_collections_view.h"
#include "features/book_library/presentation/widgets/library_info_chip.h"
#include "features/book_library/presentation/widgets/library_install_progress.h"
#include "features/book_library/presentation/widgets/library_sample_filter_chip.h"
#include "platform/preferences_store.h"
#include "services/asset_manager.h"
#include "shared/widgets/copyable_snack_bar.h"
#include "shared/widgets/copyable_snack_bar_content.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"
#include "support/temp_documents.h"
#include "support/widget_snapshot.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

using Controller = LibraryCollectionsController;
// Literals: statics of another file may not be made yet.
const QString kAozora = QStringLiteral("aozora");
const QString kGutenberg = QStringLiteral("gutenberg");
// These paths are what the index entries resolve to: the root_path that serveIndex sends ends in
// /packs/, and the relative_path aozora/index.zip is joined to it. A HEAD route set at another
// path would not be met by a probe.
const QString kAozoraArchive = QStringLiteral("/packs/aozora/index.zip");
const QString kGutenbergArchive = QStringLiteral("/packs/gutenberg/index.zip");

// A catalogue service stand-in whose installation waits until the test
// lets it end.
struct FakeCatalogue
{
    // What isInstalled answers. install sets it when it ends well and uninstall clears it; a test
    // sets it before the controller's check to begin with the catalogue in place.
    bool installed = false;
    int installs = 0;
    int uninstalls = 0;
    int checks = 0;
    // The gate that install polls. install closes it again on entry, so a test has to open it
    // after the installation has begun; a value set earlier is lost.
    bool released = false;
    // When not empty, the text install throws once it is released, which leaves installed as it
    // was. It is read after the gate opens, so a test can still set it while the installation
    // waits.
    QString failWith;
    // The controller's callback, held while install waits so that a test can push progress records
    // by hand. It is empty before an installation and again after its release, and must not be
    // called then.
    LibraryIndexInstaller::ProgressCallback onProgress;

    // The coroutines are static and take the fake as a parameter, because parameters are copied
    // into the coroutine's frame. They therefore do not depend on the life of the lambdas in
    // access() that start them, though the fake itself must outlive a suspended call.
    static QCoro::Task<bool> isInstalled(FakeCatalogue *fake)
    {
        ++fake->checks;
        co_return fake->installed;
    }

    // QCoro tasks start at once, so this runs up to its first sleep inside the call that began it.
    // That is why a test can read installs, or call onProgress, straight after clicking the
    // Install button, without waiting first.
    static QCoro::Task<> install(FakeCatalogue *fake, LibraryIndexInstaller::ProgressCallback onProgress)
    {
        ++fake->installs;
        fake->released = false;
        fake->onProgress = onProgress;
        // The zero total makes the tile's line read "Starting download..." until a test sends a
        // record with sizes.
        fake->onProgress(LibraryIndexInstallProgress{0, 0, 0.0, false});
        // The timed sleep gives control back to the event loop, so the test body can go on and
        // open the gate. After the release up to 5 ms may pass before the loop notices, hence the
        // waits in the tests.
        while (!fake->released)
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        // Cleared before the throw, so that a failed installation drops the callback just as a
        // finished one does.
        fake->onProgress = nullptr;
        if (!fake->failWith.isEmpty())
            throw std::runtime_error(fake->failWith.toStdString());
        fake->installed = true;
    }

    static QCoro::Task<> uninstall(FakeCatalogue *fake)
    {
        ++fake->uninstalls;
        fake->installed = false;
        co_return;
    }

    // The lambdas hold this, so the fake must stay where it is and outlive the controller. In the
    // fixture the fakes are members, while controllers and views are locals of a test body and go
    // first.
    Controller::CatalogueAccess access()
    {
        Controller::CatalogueAccess access;
        access.isInstalled = [this] { return isInstalled(this); };
        access.install = [this](LibraryIndexInstaller::ProgressCallback onProgress) {
            return install(this, std::move(onProgress));
        };
        access.uninstall = [this] { return uninstall(this); };
        return access;
    }
};

// A client that counts the requests it has in flight.
class CountingClient : public HttpClient
{
public:
    // inFlight rises before the inner call can suspend. If a second request starts while the first
    // waits, it raises inFlight from 1 to 2 and maxInFlight keeps the 2; requests sent one after
    // the other would leave it at 1.
    QCoro::Task<std::unique_ptr<HttpStreamedResponse>> send(HttpRequest request) override
    {
        ++sent;
        maxInFlight = std::max(maxInFlight, ++inFlight);
        std::unique_ptr<HttpStreamedResponse> response;
        // The exception is kept and raised again further down, so that the decrement runs for a
        // failed request as well. Otherwise one failure would leave inFlight too high for the rest
        // of the test.
        std::exception_ptr failure;
        try {
            response = co_await _inner.send(request);
        } catch (...) {
            failure = std::current_exception();
        }
        --inFlight;
        if (failure)
            std::rethrow_exception(failure);
        co_return response;
    }
    void close() override { _inner.close(); }

    int sent = 0;
    int inFlight = 0;
    int maxInFlight = 0;

private:
    NetworkHttpClient _inner;
};

// Builds one index entry as text. An empty path or a zero size leaves its key out altogether,
// which is how the tests get an entry that lacks the field instead of one with an empty value. The
// id and path are not escaped, so they must hold no quotes or backslashes.
QByteArray entryJson(const QString &id, const QString &path, qint64 download = 0, qint64 extracted = 0)
{
    QByteArray json = "{\"type\": \"catalogue\", \"id\": \"" + id.toUtf8() + "\"";
    if (!path.isEmpty())
        json += ", \"relative_path\": \"" + path.toUtf8() + "\"";
    if (download)
        json += ", \"download_size_bytes\": " + QByteArray::number(download);
    if (extracted)
        json += ", \"extracted_size_bytes\": " + QByteArray::number(extracted);
    return json + "}";
}

class CollectionsTest : public ::testing::Test
{
protected:
    // The asset manager gets the fake server's address as its second endpoint, so its request for
    // /resources_index.json lands on the route of serveIndex. A test therefore sets its routes
    // before it starts a check.
    CollectionsTest()
        : preferences(home.root() + QStringLiteral("/preferences.ini"))
        , assets(preferences, BackendEndpoints{QString(), server.baseUrl().toString()}, clock)
    {
    }

    void serveIndex(const QList<QByteArray> &entries)
    {
        server.on("GET", "/resources_index.json",
                  FakeResponse::json(200, R"({"cloudflare_resources": {"root_path": ")"
                                              + server.url(QStringLiteral("/packs/")).toString().toUtf8()
                                              + R"(", "resources": [)" + entries.join(", ") + "]}}"));
    }
    // The two entries carry their size in different fields, a download size for Aozora and an
    // unpacked size for Gutenberg, so the tiles cover both sources of the label: 123456789 reads
    // 118 MB and 5242880 reads 5.0 MB. No HEAD routes are set here; a test without them still
    // finds both catalogues available, since no probe meets a 403.
    void serveBothEntries(qint64 aozoraSize = 123456789, qint64 gutenbergSize = 5242880)
    {
        serveIndex({entryJson(QStringLiteral("aozora_works_index"), QStringLiteral("aozora/index.zip"), aozoraSize),
                    entryJson(QStringLiteral("gutenberg_index"), QStringLiteral("gutenberg/index.zip"), 0,
                              gutenbergSize)});
    }

    // Without a client the controller still sends its probes, as the HEAD counts in the tests
    // show; a client is passed when a test wants to watch the requests on the sending side.
    std::unique_ptr<Controller> makeController(std::shared_ptr<HttpClient> http = nullptr)
    {
        return std::make_unique<Controller>(&assets, aozora.access(), gutenberg.access(), std::move(http));
    }

    // A page over a controller of fakes, shown (which starts the check).
    std::unique_ptr<LibraryCollectionsView> makeView()
    {
        auto *controller = new Controller(&assets, aozora.access(), gutenberg.access());
        // Both callbacks write to the one list, so opened keeps the order of the clicks across the
        // two catalogues. A missing query stands for opening the catalogue without a search.
        auto view = std::make_unique<LibraryCollectionsView>(
            controller, [this](std::optional<QString> query) { opened.append({kAozora, query}); },
            [this](std::optional<QString> query) { opened.append({kGutenberg, query}); });
        view->resize(900, 1400);
        view->show();
        // The buttons and notices depend on the result of the check, so the page is handed out
        // after it has ended. EXPECT is used because the ASSERT macros return without a value and
        // do not compile in a function that returns one.
        EXPECT_TRUE(QTest::qWaitFor([&] { return controller->isChecked(); }, 10000));
        return view;
    }

    static void check(Controller &controller)
    {
        // waitFor spins an event loop until the task ends, so the sockets and timers the check
        // needs keep running meanwhile.
        QCoro::waitFor(controller.checkAvailability());
    }

    // Counts over the server's whole record, so probes of earlier checks in the same test are
    // included; clearRoutes does not empty that record.
    int headRequests(const QString &path) const
    {
        int n = 0;
        for (const RecordedRequest &request : server.requests())
            n += request.method == u"HEAD" && request.path == path;
        return n;
    }

    // The order of these members matters. The constructor reads home.root() for preferences and
    // server.baseUrl() for assets, and assets also takes the clock and the preferences, so home,
    // server and clock have to be declared first.
    TempDocuments home;
    FakeHttpServer server;
    FakeClock clock;
    PreferencesStore preferences;
    AssetManager assets;
    FakeCatalogue aozora;
    FakeCatalogue gutenberg;
    QList<std::pair<QString, std::optional<QString>>> opened;
};

} // namespace

TEST(LibraryCollectionsSizes, BytesAndTheInstallLabel)
{
    // Megabytes have one decimal below 10 and none from there on: 5242880 / 1048576 is 5.0, while
    // 123456789 / 1048576 is about 117.7 and reads 118. Kilobytes begin at 1024, so 1023 stays in
    // bytes. Zero and negative values both read 0 MB.
    const std::pair<qint64, const char *> bytes[] = {
        {123456789, "118 MB"}, {5242880, "5.0 MB"}, {10485760, "10 MB"}, {2048, "2 KB"},
        {1023, "1023 B"},      {0, "0 MB"},         {-5, "0 MB"},       {1048576, "1.0 MB"},
    };
    for (const auto &[value, text] : bytes)
        EXPECT_EQ(LibraryCollectionsView::formatLibraryBytes(value), QString::fromLatin1(text)) << value;

    struct Case
    {
        const char *name;
        std::optional<ResourceEntry> entry;
        const char *label;
    };
    // The two sizes have different labels, so the expected text tells which one was taken: the
    // download size gives 10 MB, the unpacked one would give 2 KB.
    ResourceEntry both;
    both.downloadSizeBytes = 10485760;
    both.extractedSizeBytes = 2048;
    ResourceEntry extractedOnly;
    extractedOnly.extractedSizeBytes = 5242880;
    ResourceEntry negative;
    negative.downloadSizeBytes = -1;
    negative.extractedSizeBytes = 2048;
    const Case cases[] = {
        {"no entry", std::nullopt, "Unknown size"},
        {"download size first", both, "10 MB"},
        {"else the unpacked size", extractedOnly, "5.0 MB"},
        {"a size below 1 is none", negative, "2 KB"},
        {"no sizes", ResourceEntry{}, "Unknown size"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(LibraryCollectionsView::installedSizeLabel(c.entry), QString::fromLatin1(c.label)) << c.name;
}

TEST(LibraryCollectionsProgress, TheLineFollowsTheRecord)
{
    const auto line = [](std::optional<LibraryIndexInstallProgress> progress) {
        return LibraryInstallProgress::textFor(progress, QString(), QString());
    };
    EXPECT_EQ(line(std::nullopt), QStringLiteral("Starting download..."));
    EXPECT_EQ(line(LibraryIndexInstallProgress{4096, 0, 0.0, false}), QStringLiteral("Starting download..."))
        << "no total: nothing to compare with";
    // The line is made from the byte counts and not from the fraction: 5242880 of 10485760 is
    // half, although the record says 0.425. The bar uses the fraction.
    EXPECT_EQ(line(LibraryIndexInstallProgress{5242880, 10485760, 0.425, false}), QStringLiteral("5.0 MB / 10 MB"));
    // The last flag goes before the byte counts. Both sizes are known and equal here, yet the line
    // names the installing step instead of 10 MB / 10 MB.
    EXPECT_EQ(line(LibraryIndexInstallProgress{10485760, 10485760, 0.9, true}), QStringLiteral("Installing index..."));

    LibraryInstallProgress bar;
    bar.setProgress(LibraryIndexInstallProgress{1, 1, 1.7, true});
    EXPECT_DOUBLE_EQ(bar.fraction(), 1.0) << "clamped";
    bar.setProgress(LibraryIndexInstallProgress{1, 1, -0.3, false});
    EXPECT_DOUBLE_EQ(bar.fraction(), 0.0);
}

TEST_F(CollectionsTest, OnlyA403MakesACatalogueUnavailable)
{
    serveBothEntries();
    // A 404 or a 500 leaves the catalogue available, so a fault of the server does not lock the
    // tile; just the 403 is read as a refusal. Gutenberg answers 200 in each pass, which shows
    // that one probe's result does not spill over to the other catalogue.
    const std::pair<int, bool> cases[] = {{403, false}, {200, true}, {404, true}, {500, true}};
    for (const auto &[status, available] : cases) {
        SCOPED_TRACE(status);
        server.on("HEAD", kAozoraArchive, FakeResponse::text(status, ""));
        server.on("HEAD", kGutenbergArchive, FakeResponse::text(200, ""));
        // A new controller for each status, so that the availability found in the previous pass
        // cannot carry over.
        auto controller = makeController();
        check(*controller);
        EXPECT_TRUE(controller->isChecked());
        EXPECT_EQ(controller->isAvailable(kAozora), available);
        EXPECT_TRUE(controller->isAvailable(kGutenberg));
        // This drops the index route along with the HEAD routes, so the index has to be served
        // again for the next pass.
        server.clearRoutes();
        serveBothEntries();
    }
    // Four statuses, one probe each: a check does not repeat a probe, not even after a 500.
    EXPECT_EQ(headRequests(kAozoraArchive), 4);
}

TEST_F(CollectionsTest, AProbeWithoutAnAnswerInTimeLeavesTheCatalogueAvailable)
{
    serveBothEntries();
    FakeResponse slow = FakeResponse::text(403, "");
    // The same 403 is sent by both archives, here after 1500 ms against a limit of 150 ms and by
    // Gutenberg at once. The late one is dropped and the prompt one counts, so a timeout does not
    // spoil the other probe's answer.
    slow.delayBeforeResponse = std::chrono::milliseconds(1500);
    server.on("HEAD", kAozoraArchive, slow);
    server.on("HEAD", kGutenbergArchive, FakeResponse::text(403, ""));
    auto controller = makeController();
    controller->setProbeTimeout(std::chrono::milliseconds(150));
    check(*controller);
    EXPECT_TRUE(controller->isChecked());
    EXPECT_TRUE(controller->isAvailable(kAozora)) << "the 403 came after the limit";
    EXPECT_FALSE(controller->isAvailable(kGutenberg));
}

TEST_F(CollectionsTest, BothProbesAreInFlightTogether)
{
    serveBothEntries();
    FakeResponse slow = FakeResponse::text(200, "");
    // The delay holds the first request open long enough for the second to overlap it. With prompt
    // answers the first could be over before the second starts, and maxInFlight would say nothing
    // reliable.
    slow.delayBeforeResponse = std::chrono::milliseconds(300);
    server.on("HEAD", kAozoraArchive, slow);
    server.on("HEAD", kGutenbergArchive, slow);
    auto client = std::make_shared<CountingClient>();
    auto controller = makeController(client);
    check(*controller);
    // Two and not three: the index is fetched through the asset manager, and the client given to
    // the controller carries the probes alone.
    EXPECT_EQ(client->sent, 2);
    EXPECT_EQ(client->maxInFlight, 2) << "the second probe starts before the first answers";
}

TEST_F(CollectionsTest, AnEntryWithoutAPathIsNotProbedAndAMissingOneIsComingSoon)
{
    // Two different gaps in one index. Aozora has an entry but no path, so there is no address to
    // probe and it keeps its default of being available; Gutenberg has no entry, which makes it
    // coming soon.
    serveIndex({entryJson(QStringLiteral("aozora_works_index"), QString(), 2048)});
    auto controller = makeController();
    check(*controller);
    EXPECT_EQ(headRequests(kAozoraArchive), 0);
    EXPECT_EQ(server.requestCount(), 1) << "only the index was asked for";
    EXPECT_TRUE(controller->isAvailable(kAozora));
    ASSERT_TRUE(controller->resource(kAozora));
    EXPECT_FALSE(controller->isComingSoon(kAozora));
    EXPECT_FALSE(controller->resource(kGutenberg));
    EXPECT_TRUE(controller->isComingSoon(kGutenberg));
}

TEST_F(CollectionsTest, AnIndexFailureEndsTheCheckWithBothAvailable)
{
    server.on("GET", "/resources_index.json", FakeResponse::text(500, "down"));
    // Whether a catalogue is installed is asked of the catalogue itself and not read from the
    // index, so this answer has to survive the failed request.
    aozora.installed = true;
    auto controller = makeController();
    check(*controller);
    EXPECT_TRUE(controller->isChecked());
    EXPECT_TRUE(controller->isAvailable(kAozora));
    EXPECT_TRUE(controller->isAvailable(kGutenberg));
    EXPECT_FALSE(controller->isComingSoon(kGutenberg)) << "an index that was not read says nothing";
    EXPECT_TRUE(controller->isInstalled(kAozora)) << "an installed catalogue stays usable offline";
    // The archive addresses come from the index, so without it there is nothing to probe.
    EXPECT_EQ(headRequests(kAozoraArchive) + headRequests(kGutenbergArchive), 0);
}

TEST_F(CollectionsTest, TilesShowSizesNoticesAndComingSoon)
{
    // The two tiles have a disabled Install button for different reasons: Aozora is listed and
    // refused with a 403, Gutenberg is not listed. The checks below make sure that each tile shows
    // its own reason and not the other's.
    serveIndex({entryJson(QStringLiteral("aozora_works_index"), QStringLiteral("aozora/index.zip"), 123456789)});
    server.on("HEAD", kAozoraArchive, FakeResponse::text(403, ""));
    auto view = makeView();
    LibraryCollectionTile *aozoraTile = view->tile(kAozora);
    LibraryCollectionTile *gutenbergTile = view->tile(kGutenberg);
    ASSERT_TRUE(aozoraTile && gutenbergTile);
    EXPECT_EQ(view->header()->title(), QStringLiteral("Explore"));
    EXPECT_FALSE(view->header()->backButton()) << "the start page has no way back";

    EXPECT_EQ(aozoraTile->titleLabel()->text(), QStringLiteral("Aozora Bunko"));
    EXPECT_EQ(aozoraTile->actions()->installButton()->text(), QStringLiteral("Install (118 MB)"));
    EXPECT_FALSE(aozoraTile->actions()->installButton()->isEnabled());
    EXPECT_TRUE(aozoraTile->unavailableNotice()->isVisible());
    EXPECT_EQ(aozoraTile->unavailableNotice()->text(), QStringLiteral("Not available in your country"));
    EXPECT_FALSE(aozoraTile->comingSoonChip()->isVisible());

    EXPECT_EQ(gutenbergTile->actions()->installButton()->text(), QStringLiteral("Install (Unknown size)"));
    EXPECT_FALSE(gutenbergTile->actions()->installButton()->isEnabled());
    EXPECT_TRUE(gutenbergTile->comingSoonChip()->isVisible());
    EXPECT_EQ(gutenbergTile->comingSoonChip()->label(), QStringLiteral("Coming soon"));
    EXPECT_FALSE(gutenbergTile->unavailableNotice()->isVisible());

    QStringList chips;
    for (LibraryInfoChip *chip : aozoraTile->infoChips())
        chips << chip->label();
    // The whole list is compared, so the order of the chips counts as well as their texts.
    EXPECT_EQ(chips, (QStringList{QStringLiteral("日本語"), QStringLiteral("Free to read"),
                                  QStringLiteral("Literature"), QStringLiteral("Fiction"),
                                  QStringLiteral("Poetry & Essays")}));
    EXPECT_EQ(aozoraTile->sampleChips().size(), 10);
    EXPECT_EQ(gutenbergTile->sampleChips().size(), 4);
}

TEST_F(CollectionsTest, SampleChipsAndOpenCallTheHost)
{
    serveBothEntries();
    aozora.installed = true;
    auto view = makeView();
    LibraryCollectionTile *aozoraTile = view->tile(kAozora);
    LibraryCollectionTile *gutenbergTile = view->tile(kGutenberg);
    QStringList samples;
    for (LibrarySampleFilterChip *chip : aozoraTile->sampleChips())
        samples << chip->sample();
    // The chips follow the sidebar's list in order, which the click on the chip at index 6 below
    // depends on.
    EXPECT_EQ(samples, AozoraFilterSidebar::sampleSearches());

    QTest::mouseClick(aozoraTile->sampleChips().at(6), Qt::LeftButton);
    // Gutenberg is not installed in this test, yet its sample chip calls the host all the same.
    // The Open button, in contrast, is looked for on the installed catalogue.
    QTest::mouseClick(gutenbergTile->sampleChips().at(1), Qt::LeftButton);
    ASSERT_TRUE(aozoraTile->actions()->openButton()->isVisible());
    aozoraTile->actions()->openButton()->click();
    ASSERT_EQ(opened.size(), 3);
    EXPECT_EQ(opened[0], std::make_pair(kAozora, std::optional<QString>(QStringLiteral("羅生門"))));
    EXPECT_EQ(opened[1], std::make_pair(kGutenberg, std::optional<QString>(QStringLiteral("Moby Dick"))));
    EXPECT_EQ(opened[2], std::make_pair(kAozora, std::optional<QString>()));
}

// While one catalogue installs, the other's Install and uninstall buttons
// are inactive and the controller refuses a second installation (one id and
// one progress cannot describe two streams).
TEST_F(CollectionsTest, AnInstallationShowsItsProgressAndHoldsTheOtherCatalogue)
{
    serveBothEntries(123456789, 5242880);
    auto view = makeView();
    Controller *controller = view->controller();
    LibraryCollectionActions *aozoraActions = view->tile(kAozora)->actions();
    LibraryCollectionActions *gutenbergActions = view->tile(kGutenberg)->actions();
    ASSERT_TRUE(gutenbergActions->installButton()->isEnabled());

    // From here the installation hangs in the fake until released is set, which keeps the
    // installing state steady for the checks that follow.
    aozoraActions->installButton()->click();
    ASSERT_EQ(aozora.installs, 1);
    EXPECT_EQ(controller->installingId(), kAozora);
    EXPECT_TRUE(aozoraActions->progress()->isVisible());
    EXPECT_FALSE(aozoraActions->installButton()->isVisible());
    EXPECT_EQ(aozoraActions->progress()->text(), QStringLiteral("Starting download..."));
    EXPECT_FALSE(gutenbergActions->installButton()->isEnabled()) << "the other catalogue waits";

    // A second installation asked for anyway changes nothing.
    QCoro::waitFor(controller->installLibrary(kGutenberg));
    // The wait above came back although nothing opens Gutenberg's gate, so the refusal happens
    // before the service is called.
    EXPECT_EQ(gutenberg.installs, 0);
    EXPECT_EQ(controller->installingId(), kAozora);

    // The record passes through the controller to the tile within this call, so the text can be
    // read on the next line without a turn of the event loop.
    aozora.onProgress(LibraryIndexInstallProgress{5242880, 10485760, 0.425, false});
    EXPECT_EQ(aozoraActions->progress()->text(), QStringLiteral("5.0 MB / 10 MB"));
    EXPECT_DOUBLE_EQ(aozoraActions->progress()->fraction(), 0.425);
    EXPECT_FALSE(gutenbergActions->progress()->isVisible()) << "the progress is the installing tile's alone";
    saveWidgetSnapshot(view.get(), "explore_installing");
    aozora.onProgress(LibraryIndexInstallProgress{10485760, 10485760, 0.9, true});
    EXPECT_EQ(aozoraActions->progress()->text(), QStringLiteral("Installing index..."));

    // Taken before the release, so that the comparison counts just the checks which the end of the
    // installation brings.
    const int checksBefore = aozora.checks;
    aozora.released = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller->installingId(); }, 5000));
    EXPECT_GT(aozora.checks, checksBefore) << "the end of the stream checks again";
    EXPECT_TRUE(aozoraActions->openButton()->isVisible());
    EXPECT_TRUE(aozoraActions->uninstallButton()->isVisible());
    EXPECT_FALSE(aozoraActions->progress()->isVisible());
    EXPECT_TRUE(gutenbergActions->installButton()->isEnabled());
    EXPECT_FALSE(CopyableSnackBar::current(view.get()));

    // Installing Gutenberg now holds Aozora's uninstall button.
    gutenbergActions->installButton()->click();
    ASSERT_EQ(gutenberg.installs, 1);
    EXPECT_FALSE(aozoraActions->uninstallButton()->isEnabled());
    EXPECT_TRUE(aozoraActions->openButton()->isEnabled()) << "opening an installed catalogue is harmless";
    // The disabled button is not the sole guard: a direct call while the other catalogue installs
    // also ends without reaching the service.
    QCoro::waitFor(controller->uninstallLibrary(kAozora));
    EXPECT_EQ(aozora.uninstalls, 0);
    // Lets the second installation end before the test does; it also shows that the hold on
    // Aozora's button is lifted again.
    gutenberg.released = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller->installingId(); }, 5000));
    EXPECT_TRUE(aozoraActions->uninstallButton()->isEnabled());
}

TEST_F(CollectionsTest, AFailedInstallationIsShownOnce)
{
    serveBothEntries();
    auto view = makeView();
    Controller *controller = view->controller();
    aozora.failWith = QStringLiteral("Failed to download Aozora index: HTTP 500");
    view->tile(kAozora)->actions()->installButton()->click();
    // This has to follow the click, because install closes the gate when it starts.
    aozora.released = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller->installingId(); }, 5000));
    CopyableSnackBar *bar = CopyableSnackBar::current(view.get());
    ASSERT_TRUE(bar);
    // Plain words; the technical line behind Details.
    EXPECT_EQ(bar->message(), QStringLiteral("The catalogue could not be downloaded. Check your internet "
                                             "connection, then try again."));
    ASSERT_TRUE(bar->content()->detailsButton());
    EXPECT_EQ(bar->content()->details(),
              QStringLiteral("Failed to install library index: Failed to download Aozora index: HTTP 500"));
    // The message is already gone while the bar is still up, so a later notification of the
    // controller finds nothing to show a second time.
    EXPECT_TRUE(controller->errorMessage().isEmpty());
    EXPECT_TRUE(view->tile(kAozora)->actions()->installButton()->isVisible());
    EXPECT_TRUE(view->tile(kAozora)->actions()->installButton()->isEnabled()) << "it may be tried again";

    // The first bar is removed and given time to go, so that a bar found after the next check
    // would have to be a new one.
    bar->dismiss();
    QTest::qWait(50);
    QCoro::waitFor(controller->checkAvailability());
    EXPECT_FALSE(CopyableSnackBar::current(view.get())) << "never again";
}

TEST_F(CollectionsTest, UninstallAsksFirst)
{
    serveBothEntries();
    aozora.installed = true;
    auto view = makeView();
    QToolButton *uninstall = view->tile(kAozora)->actions()->uninstallButton();
    ASSERT_TRUE(uninstall->isVisible());
    EXPECT_EQ(uninstall->toolTip(), QStringLiteral("Uninstall"));

    // Waits up to 3 seconds for a visible dialog below the page. The result of the wait is dropped
    // because the callers assert the pointer, which stays null when no dialog turned up.
    const auto dialog = [&]() -> QDialog * {
        QDialog *found = nullptr;
        (void)QTest::qWaitFor([&] { return (found = view->findChild<QDialog *>()) && found->isVisible(); }, 3000);
        return found;
    };
    uninstall->click();
    QDialog *asked = dialog();
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->findChild<QLabel *>(QStringLiteral("confirmTitle"))->text(),
              QStringLiteral("Uninstall Aozora Bunko?"));
    EXPECT_EQ(asked->findChild<QLabel *>(QStringLiteral("confirmBody"))->text(),
              QStringLiteral("After uninstall, imported books will remain in your book shelf, but you will lose "
                             "access to the Aozora Bunko library until you install it again."));
    EXPECT_EQ(asked->findChild<QPushButton *>(QStringLiteral("confirmNo"))->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(asked->findChild<QPushButton *>(QStringLiteral("confirmYes"))->text(), QStringLiteral("Uninstall"));
    asked->findChild<QPushButton *>(QStringLiteral("confirmNo"))->click();
    // The dialog has to be gone and not just hidden, or the helper could find this first one again
    // in the second round.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->findChild<QDialog *>(); }, 3000));
    // Gives an uninstallation started by mistake the time to run before the count is read.
    QTest::qWait(20);
    EXPECT_EQ(aozora.uninstalls, 0);
    EXPECT_TRUE(view->controller()->isInstalled(kAozora));

    const int checksBefore = aozora.checks;
    uninstall->click();
    asked = dialog();
    ASSERT_TRUE(asked);
    asked->findChild<QPushButton *>(QStringLiteral("confirmYes"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->controller()->isInstalled(kAozora); }, 3000));
    EXPECT_EQ(aozora.uninstalls, 1);
    EXPECT_GT(aozora.checks, checksBefore);
    EXPECT_TRUE(view->tile(kAozora)->actions()->installButton()->isVisible());
}

TEST_F(CollectionsTest, CatalogueHeaderHasTheImageAndABackButton)
{
    int backs = 0;
    LibraryCollectionHeader header(QStringLiteral("Aozora Bunko"), QStringLiteral(":/assets/library/aozorabunko.png"),
                                   [&backs] { ++backs; });
    // A header built with a callback has a back button; the Explore page's own header has none.
    ASSERT_TRUE(header.backButton());
    EXPECT_EQ(header.backButton()->toolTip(), QStringLiteral("Back"));
    ASSERT_TRUE(header.icon());
    EXPECT_TRUE(header.icon()->hasImage()) << "the image is among the app's resources";
    header.backButton()->click();
    EXPECT_EQ(backs, 1);
}

// Pictures of the page to look at: not installed, installing, installed and
// unavailable (Gutenberg answers 403), light and dark.
TEST_F(CollectionsTest, Snapshots)
{
    serveBothEntries();
    server.on("HEAD", kGutenbergArchive, FakeResponse::text(403, ""));
    auto view = makeView();
    Controller *controller = view->controller();
    for (const bool dark : {false, true}) {
        const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        AppTheme::apply(view.get(), dark ? AppTheme::dark() : AppTheme::light());
        QTest::qWait(20);
        EXPECT_FALSE(saveWidgetSnapshot(view.get(), QStringLiteral("explore_not_installed_") + theme).isEmpty());
        view->tile(kAozora)->actions()->installButton()->click();
        // The click above has already put the callback in place, so the record can be sent at
        // once. It must go out before the release, which clears the callback.
        aozora.onProgress(LibraryIndexInstallProgress{5242880, 10485760, 0.425, false});
        saveWidgetSnapshot(view.get(), QStringLiteral("explore_installing_") + theme);
        aozora.released = true;
        ASSERT_TRUE(QTest::qWaitFor([&] { return controller->isInstalled(kAozora); }, 5000));
        saveWidgetSnapshot(view.get(), QStringLiteral("explore_installed_") + theme);
        // Takes the page back to its not installed state, so the dark pass starts from the same
        // point as the light one.
        QCoro::waitFor(controller->uninstallLibrary(kAozora));
    }
}

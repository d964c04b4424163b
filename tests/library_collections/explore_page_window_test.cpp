// The Explore start page of a real window against a resource host on this
// machine: availability, installing Aozora Bunko, opening it and
// uninstalling it while the library's books stay.
#include "app/window_context.h"
#include "core/database/app_database.h"
#include "core/database/sqlite_connection.h"
#include "catalogues/aozora/aozora_database_service.h"
#include "features/book_library/presentation/book_manage_screen.h"
#include "features/book_library/presentation/widgets/library_collection_tile.h"
#include "features/book_library/presentation/widgets/library_collections_controller.h"
#include "features/book_library/presentation/widgets/library_collections_view.h"
#include "features/book_library/presentation/widgets/library_sample_filter_chip.h"
#include "support/fake_http_server.h"
#include "support/scoped_env.h"
#include "support/started_main_window.h"
#include "support/temp_documents.h"
#include "support/widget_snapshot.h"
#include "support/zip_builder.h"

#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

// The smallest Aozora catalogue the installation accepts: one work.
QByteArray exploreAozoraCatalogueBytes()
{
    // SQLite works on a file here, so the catalogue is built in a temporary directory and handed
    // back as bytes. The directory is removed on return, which is why the contents, not the path,
    // are returned.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("catalogue.db"));
    {
        // The inner block ends the connection's lifetime before the file is opened for reading
        // below. Without it, the bytes would be read while the connection object still exists.
        SqliteConnection db(path);
        db.executeScript(QStringLiteral(
            "CREATE TABLE works (work_id, title TEXT, title_kana TEXT, subtitle TEXT, original_title TEXT, "
            "release_date TEXT, last_modified TEXT, html_file_url TEXT, html_file_size INTEGER, "
            "content_character_count INTEGER, last_name TEXT, first_name TEXT);"
            "INSERT INTO works VALUES (127, '羅生門', 'らしょうもん', NULL, NULL, '1997-11-04', '2024-01-01', "
            "'https://www.aozora.gr.jp/cards/000879/files/127_15260.html', 20000, 6000, '芥川', '竜之介');"));
    }
    QFile file(path);
    // A failed open gives an empty array instead of stopping the test at this point.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A started main window plus access to its database, so the test can add a library book directly
// and look it up again later.
struct ExploreWindow : StartedMainWindow
{
    ExploreWindow()
        : StartedMainWindow(QSize(1400, 1000))
    {
        // Waits until the screen exists and is no longer switching user, so that tests don't act
        // on a half-started library. EXPECT is used because the ASSERT macros return from the
        // function and can't be used in a constructor; the test checks the screen pointer again
        // itself.
        EXPECT_TRUE(QTest::qWaitFor([this] { return screen() && !screen()->isSwitchingUser(); }, 15000));
    }

    AppDatabase &db() const { return *context->database(); }

    // Adds an EPUB row for the "guest" user and returns its id. The fresh UUID keeps repeated
    // calls distinct, and the path only has to be text, since no file is created for it.
    qint64 addBook(const QString &title)
    {
        BooksCompanion others;
        others.userId = QStringLiteral("guest");
        const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        return db().addBook(BooksCompanion::insert(uuid, title, QStringLiteral("/nowhere/") + uuid + ".epub",
                                                   QStringLiteral("epub"), others));
    }
};

} // namespace

// Runs one window through the whole cycle in order: each stage starts from the state the previous
// one left, so the steps can't be rearranged.
TEST(ExplorePageInAWindow, CatalogueTilesInstallOpenAndUninstallAgainstALocalResourceHost)
{
    TempDocuments docs;
    FakeHttpServer server;
    const QByteArray zip =
        ZipBuilder().add(QStringLiteral("aozora_works_index_clean.db"), exploreAozoraCatalogueBytes()).build();
    ASSERT_FALSE(zip.isEmpty());
    // The root path points back at this server, so root plus relative path gives the /packs/...
    // routes registered below. The two sizes feed the install button texts checked later.
    server.on("GET", "/resources_index.json",
              FakeResponse::json(200, R"({"cloudflare_resources": {"root_path": ")"
                                          + server.url(QStringLiteral("/packs/")).toString().toUtf8()
                                          + R"(", "resources": [)"
                                            R"({"id": "aozora_works_index", "relative_path": "aozora/index.zip", )"
                                            R"("download_size_bytes": 5242880},)"
                                            R"({"id": "gutenberg_index", "relative_path": "gutenberg/index.zip", )"
                                            R"("download_size_bytes": 123456789}]}})"));
    // The two HEAD answers make the difference between the tiles: Aozora's archive replies 200 and
    // stays installable, Gutenberg's replies 403 and is shown as unavailable.
    server.on("HEAD", "/packs/aozora/index.zip", FakeResponse::text(200, ""));
    server.on("HEAD", "/packs/gutenberg/index.zip", FakeResponse::text(403, ""));
    FakeResponse archive;
    archive.contentType = "application/zip";
    archive.body = zip;
    server.on("GET", "/packs/aozora/index.zip", archive);
    // Set before the window is built, so that startup already sees the local host. Being declared
    // earlier, it also outlives the window.
    ScopedEnv host("QUORVEL_RESOURCE_HOST_URL", server.baseUrl().toString().toUtf8());

    ExploreWindow w;
    BookManageScreen *screen = w.screen();
    ASSERT_TRUE(screen);
    const qint64 bookId = w.addBook(QStringLiteral("Alpha"));
    screen->setCurrentTab(BookManageScreen::exploreTab);
    auto *view = screen->findChild<LibraryCollectionsView *>();
    ASSERT_TRUE(view);
    LibraryCollectionsController *controller = view->controller();
    // The tiles' notices and buttons are read only after the availability check has finished.
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->isChecked(); }, 15000));

    LibraryCollectionActions *aozora = view->tile(LibraryCollectionsController::aozoraId)->actions();
    LibraryCollectionTile *gutenbergTile = view->tile(LibraryCollectionsController::gutenbergId);
    EXPECT_TRUE(gutenbergTile->unavailableNotice()->isVisible());
    EXPECT_FALSE(gutenbergTile->actions()->installButton()->isEnabled());
    // 123456789 / 1048576 is about 117.7, shown as 118 MB; 5242880 / 1048576 is exactly 5, shown
    // as 5.0 MB.
    EXPECT_EQ(gutenbergTile->actions()->installButton()->text(), QStringLiteral("Install (118 MB)"));
    EXPECT_EQ(aozora->installButton()->text(), QStringLiteral("Install (5.0 MB)"));
    ASSERT_TRUE(aozora->installButton()->isEnabled());
    saveWidgetSnapshot(&w.host, "explore_start_page");

    const QString catalogue = w.context->aozoraDatabaseService()->databasePath();
    aozora->installButton()->click();
    // Both conditions are needed: the catalogue counts as installed and no installation is still
    // in progress.
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->isInstalled(LibraryCollectionsController::aozoraId)
                                             && !controller->installingId(); },
                                15000));
    EXPECT_TRUE(QFileInfo(catalogue).isFile());
    ASSERT_TRUE(aozora->openButton()->isVisible());
    saveWidgetSnapshot(&w.host, "explore_start_page_installed");

    // Open shows the catalogue page without a search; a sample chip with one.
    aozora->openButton()->click();
    EXPECT_EQ(screen->openCatalogue(), std::optional<int>(BookManageScreen::aozoraCatalogue));
    EXPECT_EQ(screen->catalogueQuery(), std::nullopt);
    screen->closeCataloguePages();
    // The index depends on the order of the sample chips, and at(7) needs at least eight of them.
    // Reordering them means updating the expected title below.
    view->tile(LibraryCollectionsController::aozoraId)->sampleChips().at(7)->click();
    EXPECT_EQ(screen->catalogueQuery(), QStringLiteral("銀河鉄道の夜"));
    screen->closeCataloguePages();

    const auto confirmDialog = [&]() -> QDialog * {
        // The wait's result is discarded because the pointer carries the outcome: it stays null if
        // no dialog ever appears, which the callers assert on. This relies on click() returning
        // while the question is still open.
        QDialog *found = nullptr;
        (void)QTest::qWaitFor([&] { return (found = w.host.findChild<QDialog *>(QStringLiteral("bookActionConfirmDialog")))
                                     && found->isVisible(); },
                        3000);
        return found;
    };
    aozora->uninstallButton()->click();
    QDialog *asked = confirmDialog();
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->findChild<QLabel *>(QStringLiteral("confirmTitle"))->text(),
              QStringLiteral("Uninstall Aozora Bunko?"));
    asked->findChild<QPushButton *>(QStringLiteral("confirmNo"))->click();
    // Lets pending events run, so that a removal set off by Cancel would have a chance to show
    // before the checks.
    QTest::qWait(50);
    EXPECT_TRUE(QFileInfo(catalogue).isFile()) << "Cancel keeps the catalogue";
    EXPECT_TRUE(aozora->openButton()->isVisible());

    aozora->uninstallButton()->click();
    asked = confirmDialog();
    ASSERT_TRUE(asked);
    asked->findChild<QPushButton *>(QStringLiteral("confirmYes"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller->isInstalled(LibraryCollectionsController::aozoraId); },
                                5000));
    EXPECT_FALSE(QFileInfo(catalogue).exists());
    EXPECT_TRUE(aozora->installButton()->isVisible());
    // Looks the row up by the id saved before the installation, so it must be the same book and
    // not merely one with that title.
    EXPECT_EQ(w.db().selectSingle(w.db().books(), Where::eq(QStringLiteral("id"), bookId)).title,
              QStringLiteral("Alpha"))
        << "the library's books stay";
}

// The library's Explore tab and the catalogue screens behind it in each
// theme, opened in it and after a live switch of their window: the start
// page while a catalogue installs and after an installation failed, the
// Aozora Bunko and Project Gutenberg lists (wide, and narrow with their own
// filter panels), a work's import dialog, and the
// pages of a catalogue that is missing or unreadable or of a resource host
// that cannot be reached. The resource host is a fake server on this machine.
#include "theme_sweep/sweep_stages.h"

#include "catalogues/aozora/aozora_database_service.h"
#include "catalogues/gutenberg/gutenberg_database_service.h"
#include "core/database/sqlite_connection.h"
#include "features/aozora_bunko/presentation/aozora_bunko_screen.h"
#include "features/aozora_bunko/presentation/aozora_filter_panel.h"
#include "features/book_library/presentation/book_manage_screen.h"
#include "features/book_library/presentation/widgets/library_collection_actions.h"
#include "features/book_library/presentation/widgets/library_collection_tile.h"
#include "features/book_library/presentation/widgets/library_collections_controller.h"
#include "features/book_library/presentation/widgets/library_collections_view.h"
#include "features/books/public_import/public_book_import_dialog.h"
#include "features/books/public_import/public_book_import_progress_holder.h"
#include "features/gutenberg/presentation/gutenberg_filter_panel.h"
#include "features/gutenberg/presentation/gutenberg_screen.h"
#include "shared/widgets/copyable_snack_bar.h"
#include "support/fake_http_server.h"
#include "support/scoped_env.h"
#include "support/started_main_window.h"
#include "support/temp_documents.h"
#include "support/wait_until.h"
#include "support/zip_builder.h"

#include <QFile>
#include <QApplication>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Three works, one of them by two authors.
QByteArray aozoraCatalogueBytes()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("aozora.db"));
    {
        SqliteConnection db(path);
        db.executeScript(QStringLiteral(
            "CREATE TABLE works (work_id, title TEXT, title_kana TEXT, subtitle TEXT, original_title TEXT, "
            "release_date TEXT, last_modified TEXT, html_file_url TEXT, html_file_size INTEGER, "
            "content_character_count INTEGER, last_name TEXT, first_name TEXT);"
            "INSERT INTO works VALUES ('127', '羅生門', 'らしょうもん', NULL, NULL, '1997-10-11', '2024-01-01', "
            "'https://www.aozora.gr.jp/cards/000879/files/127_15260.html', 6000, 13000, '芥川', '竜之介');"
            "INSERT INTO works VALUES ('773', 'こころ', 'こころ', NULL, NULL, '1999-04-01', '2024-01-01', "
            "'https://www.aozora.gr.jp/cards/000148/files/773_14560.html', 380000, 170000, '夏目', '漱石');"
            "INSERT INTO works VALUES ('300', '二人の作品', 'ふたりのさくひん', '上巻', NULL, '2019-03-03', "
            "'2024-01-01', 'https://www.aozora.gr.jp/cards/300.html', 9000, 5000, '菊池', '寛');"
            "INSERT INTO works VALUES ('300', '二人の作品', 'ふたりのさくひん', '上巻', NULL, '2019-03-03', "
            "'2024-01-01', 'https://www.aozora.gr.jp/cards/300.html', 9000, 5000, '芥川', '竜之介');"));
    }
    return fileBytes(path);
}

// Books with subjects and shelves, all of them free to read everywhere:
// the four titles, then numbered ones up to `count`, so the list scrolls.
void writeGutenbergCatalogue(const QString &path, int count = 4)
{
    SqliteConnection db(path);
    db.executeScript(QStringLiteral(
        "CREATE TABLE books (id INTEGER PRIMARY KEY, title TEXT, author_label TEXT, language_label TEXT, summary TEXT, "
        "download_count INTEGER, copyright INTEGER, formats_json TEXT, latest_contributor_death_year INTEGER);"
        "CREATE TABLE languages (book_id INTEGER, language TEXT);"
        "CREATE TABLE subjects (book_id INTEGER, subject TEXT);"
        "CREATE TABLE bookshelves (book_id INTEGER, bookshelf TEXT);"
        "CREATE TABLE formats (book_id INTEGER, mime_type TEXT, url TEXT);"
        "CREATE TABLE categories (category TEXT);"
        "INSERT INTO categories VALUES ('Classics of Literature');"
        "BEGIN;"));
    QStringList titles{QStringLiteral("Pride and Prejudice"), QStringLiteral("Moby Dick"),
                       QStringLiteral("Frankenstein"), QStringLiteral("Emma")};
    for (int i = int(titles.size()); i < count; ++i)
        titles << QStringLiteral("Collected Works, Volume %1").arg(i);
    for (int i = 0; i < titles.size(); ++i) {
        const qint64 id = 1000 + i;
        const QString url = QStringLiteral("https://www.gutenberg.org/ebooks/%1.epub3.images").arg(id);
        db.execute(QStringLiteral("INSERT INTO books VALUES (?, ?, ?, 'English', ?, ?, 0, ?, 1900)"),
                   {id, titles[i], QStringLiteral("Author, Some"),
                    QStringLiteral("A summary of %1, long enough to wrap onto a second line of its tile.").arg(titles[i]),
                    qint64(5000 - i), QStringLiteral(R"({"application/epub+zip": "%1"})").arg(url)});
        db.execute(QStringLiteral("INSERT INTO languages VALUES (?, 'en')"), {id});
        db.execute(QStringLiteral("INSERT INTO subjects VALUES (?, 'Love stories')"), {id});
        db.execute(QStringLiteral("INSERT INTO bookshelves VALUES (?, 'Category: Classics of Literature')"), {id});
        db.execute(QStringLiteral("INSERT INTO formats VALUES (?, 'application/epub+zip', ?)"), {id, url});
    }
    db.executeScript(QStringLiteral("COMMIT;"));
}

// The resource host: an index naming both catalogues, downloads that may be
// fetched from here.
void serveIndex(FakeHttpServer &server)
{
    server.on("GET", "/resources_index.json",
              FakeResponse::json(200, R"({"cloudflare_resources": {"root_path": ")"
                                          + server.url(QStringLiteral("/packs/")).toString().toUtf8()
                                          + R"(", "resources": [)"
                                            R"({"id": "aozora_works_index", "relative_path": "aozora/index.zip", )"
                                            R"("download_size_bytes": 5242880},)"
                                            R"({"id": "gutenberg_index", "relative_path": "gutenberg/index.zip", )"
                                            R"("download_size_bytes": 123456789}]}})"));
    server.on("HEAD", "/packs/aozora/index.zip", FakeResponse::text(200, ""));
    server.on("HEAD", "/packs/gutenberg/index.zip", FakeResponse::text(200, ""));
}

struct CatalogueWindow : StartedMainWindow
{
    CatalogueWindow()
        : StartedMainWindow(QSize(1300, 850))
    {
        EXPECT_TRUE(waitFor([this] { return screen() && !screen()->isSwitchingUser(); }));
    }

    LibraryCollectionsView *explore() const { return screen()->findChild<LibraryCollectionsView *>(); }
    LibraryCollectionActions *actions(const QString &id) const { return explore()->tile(id)->actions(); }

    // The snack bar stays for the sweep however slow the machine is.
    bool waitSnackBar()
    {
        CopyableSnackBar *bar = nullptr;
        if (!waitFor([&] { return (bar = CopyableSnackBar::current(screen())) != nullptr; }))
            return false;
        bar->setDisplayMs(kLoadedMachineWaitMs);
        return true;
    }
};

// Each screen is built in the theme of the stage, or (switched) in another
// one and then switched to it while it shows.
struct Stages
{
    ContrastSweep &sweep;
    CatalogueWindow &w;
    QString themeId;
    bool switched;

    QString prefix() const
    {
        return QStringLiteral("catalogue/%1/%2/").arg(themeId, switched ? QStringLiteral("switched")
                                                                        : QStringLiteral("opened"));
    }
    // Before a screen is built.
    void building() const
    {
        if (switched)
            sweep::switchTheme(w.context, sweep::switchedFrom(themeId));
    }
    // The screen shows its content.
    void check(const QString &name) const
    {
        if (switched)
            sweep::switchTheme(w.context, themeId);
        sweep::stage(sweep, themeId, prefix() + name);
    }
};

TEST(ThemeSweepCatalogue, ExploreInstallListsAndImportInEachThemeOpenedAndSwitched)
{
    ContrastSweep sweep;
    for (const QString &themeId : sweep::kThemes) {
        for (const bool switched : {false, true}) {
            TempDocuments home;
            FakeHttpServer server;
            serveIndex(server);
            // Aozora Bunko's download stops halfway until the sweep saw its
            // progress; Gutenberg's fails on the server.
            const QByteArray zip =
                ZipBuilder().add(QStringLiteral("aozora_works_index_clean.db"), aozoraCatalogueBytes()).build();
            FakeResponse archive;
            archive.contentType = "application/zip";
            archive.chunks = {zip.left(zip.size() / 2), zip.mid(zip.size() / 2)};
            archive.gate = std::make_shared<FakeGate>();
            archive.holdBeforeChunk = 1;
            server.on("GET", "/packs/aozora/index.zip", archive);
            // Opened on any way out, so the server's thread is never held.
            const std::unique_ptr<FakeGate, void (*)(FakeGate *)> release(archive.gate.get(),
                                                                          [](FakeGate *gate) { gate->open(); });
            server.on("GET", "/packs/gutenberg/index.zip", FakeResponse::text(500, "down"));
            ScopedEnv host("QUORVEL_RESOURCE_HOST_URL", server.baseUrl().toString().toUtf8());
            sweep::storeTheme(themeId);
            CatalogueWindow w;
            ASSERT_NE(w.screen(), nullptr);
            const Stages s{sweep, w, themeId, switched};
            const QString stage = s.prefix();
            BookManageScreen *screen = w.screen();

            s.building();
            screen->setCurrentTab(BookManageScreen::exploreTab);
            LibraryCollectionsController *controller = w.explore()->controller();
            ASSERT_TRUE(waitFor([&] { return controller->isChecked(); })) << stage.toStdString();
            s.check(QStringLiteral("explore"));

            // A server error of the Gutenberg download.
            s.building();
            w.actions(LibraryCollectionsController::gutenbergId)->installButton()->click();
            ASSERT_TRUE(w.waitSnackBar()) << stage.toStdString();
            ASSERT_TRUE(waitFor([&] { return !controller->installingId(); }));
            s.check(QStringLiteral("explore-install-failed"));
            CopyableSnackBar::current(screen)->dismiss();

            s.building();
            w.actions(LibraryCollectionsController::aozoraId)->installButton()->click();
            // Without a length the download shows no fraction: the tile runs
            // its indeterminate bar while the half sent waits for the rest.
            ASSERT_TRUE(waitFor([&] {
                const QList<RecordedRequest> requests = server.requests();
                return controller->installingId() == LibraryCollectionsController::aozoraId
                       && std::any_of(requests.begin(), requests.end(), [](const RecordedRequest &r) {
                              return r.method == u"GET" && r.path == u"/packs/aozora/index.zip";
                          });
            })) << stage.toStdString();
            s.check(QStringLiteral("explore-installing"));
            archive.gate->open();
            ASSERT_TRUE(waitFor([&] {
                return controller->isInstalled(LibraryCollectionsController::aozoraId) && !controller->installingId();
            })) << stage.toStdString();
            s.check(QStringLiteral("explore-installed"));

            s.building();
            w.actions(LibraryCollectionsController::aozoraId)->openButton()->click();
            AozoraBunkoScreen *aozora = screen->aozoraScreen();
            ASSERT_NE(aozora, nullptr);
            ASSERT_TRUE(waitFor([&] { return aozora->state() == AozoraBunkoScreen::State::results; }));
            ASSERT_EQ(aozora->items().size(), 3);
            s.check(QStringLiteral("aozora"));
            // A narrow window: the filters as a panel above the list.
            s.building();
            w.host.resize(700, 1000);
            ASSERT_TRUE(waitFor([&] { return aozora->isCompact() && aozora->filterPanel()->isVisible(); }));
            s.check(QStringLiteral("aozora-compact"));
            w.host.resize(1300, 850);
            ASSERT_TRUE(waitFor([&] { return !aozora->isCompact(); }));

            // A work's import dialog, made while the list shows, halfway.
            s.building();
            PublicBookImportProgressHolder progress(
                {0.4, QStringLiteral("Downloading..."), PublicBookImportDialog::formatBytes(3 * 1024 * 1024)});
            auto *dialog = new PublicBookImportDialog(QStringLiteral("羅生門"), QStringLiteral("芥川 竜之介"),
                                                      &progress, [] {}, &w.host);
            dialog->open();
            s.check(QStringLiteral("aozora-import"));
            dialog->finish();
            delete dialog;
            screen->closeCataloguePages();

            // Gutenberg's catalogue came some other way.
            writeGutenbergCatalogue(w.context->gutenbergDatabaseService()->databasePath(), 12);
            s.building();
            screen->openCataloguePage(BookManageScreen::gutenbergCatalogue, std::nullopt);
            GutenbergScreen *gutenberg = screen->gutenbergScreen();
            ASSERT_NE(gutenberg, nullptr);
            ASSERT_TRUE(waitFor([&] { return !gutenberg->isLoading() && gutenberg->tiles().size() == 12; }))
                << stage.toStdString() << " error: " << gutenberg->error().value_or(QString()).toStdString();
            s.check(QStringLiteral("gutenberg"));
            // A wheel step down the list: the thumb moves with it.
            auto *books = gutenberg->findChild<QScrollArea *>(QStringLiteral("gutenbergBooks"));
            ASSERT_NE(books, nullptr);
            ASSERT_GT(books->verticalScrollBar()->maximum(), 0) << "the list does not scroll";
            QWheelEvent wheel(QPointF(books->viewport()->rect().center()),
                              QPointF(books->viewport()->mapToGlobal(books->viewport()->rect().center())), QPoint(),
                              QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(books->viewport(), &wheel);
            ASSERT_GT(books->verticalScrollBar()->value(), 0);
            s.check(QStringLiteral("gutenberg-scrolled"));
            s.building();
            w.host.resize(700, 1000);
            ASSERT_TRUE(waitFor([&] { return gutenberg->filterPanel()->isVisible(); }));
            s.check(QStringLiteral("gutenberg-compact"));
            w.host.resize(1300, 850);
            screen->closeCataloguePages();
            sweep::settle();
        }
    }
    sweep::report(sweep);
}

// The Explore tab with the resource host out of reach, and catalogue pages
// over a catalogue that is missing (Aozora Bunko) or not a database
// (Project Gutenberg).
TEST(ThemeSweepCatalogue, UnreachableHostAndBrokenCataloguesInEachThemeOpenedAndSwitched)
{
    ContrastSweep sweep;
    for (const QString &themeId : sweep::kThemes) {
        for (const bool switched : {false, true}) {
            TempDocuments home;
            QString closedHost;
            {
                // A port that was just free: nothing listens on it any more.
                FakeHttpServer gone;
                closedHost = gone.baseUrl().toString();
            }
            ScopedEnv host("QUORVEL_RESOURCE_HOST_URL", closedHost.toUtf8());
            sweep::storeTheme(themeId);
            CatalogueWindow w;
            ASSERT_NE(w.screen(), nullptr);
            const Stages s{sweep, w, themeId, switched};
            const QString stage = s.prefix();
            BookManageScreen *screen = w.screen();

            s.building();
            screen->setCurrentTab(BookManageScreen::exploreTab);
            ASSERT_TRUE(waitFor([&] { return w.explore()->controller()->isChecked(); })) << stage.toStdString();
            s.check(QStringLiteral("explore-offline"));

            s.building();
            screen->openCataloguePage(BookManageScreen::aozoraCatalogue, std::nullopt);
            AozoraBunkoScreen *aozora = screen->aozoraScreen();
            ASSERT_NE(aozora, nullptr);
            ASSERT_TRUE(waitFor([&] { return aozora->state() == AozoraBunkoScreen::State::notInstalled; }))
                << stage.toStdString();
            s.check(QStringLiteral("aozora-not-installed"));
            screen->closeCataloguePages();

            {
                QFile file(w.context->gutenbergDatabaseService()->databasePath());
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                file.write(QByteArray(4096, 'x'));
            }
            s.building();
            screen->openCataloguePage(BookManageScreen::gutenbergCatalogue, std::nullopt);
            GutenbergScreen *gutenberg = screen->gutenbergScreen();
            ASSERT_NE(gutenberg, nullptr);
            ASSERT_TRUE(waitFor([&] { return !gutenberg->isLoading() && gutenberg->error().has_value(); }))
                << stage.toStdString();
            s.check(QStringLiteral("gutenberg-error"));
            screen->closeCataloguePages();
            sweep::settle();
        }
    }
    sweep::report(sweep);
}

} // namespace

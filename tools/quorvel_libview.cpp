// Shows the main window's library screen for a documents folder and writes
// a screenshot.
//   quorvel-libview [--documents DIR] [--user ID] [--tab library|annotations|corpus|explore] [--size WxH]
//                   [--theme light|dark|true_dark_red] [--select BOOK_UUID] [--shot OUT.png]
//                   [--drop FILE]... [--drop-shot OUT.png] [--resource-host URL]
//                   [--install aozora|gutenberg] [--catalog aozora|gutenberg] [--query TEXT] [--graph]
// --graph opens the book connection graph over the library and waits until
// its layout rests (at most 10 s) before the screenshot.
// --documents is the documents folder (the one quorvel-bookctl import
// fills); the run's preferences stay in DIR/.libview. --user starts as
// that remembered signed-in user (no account service is reached: the
// identity addresses point at a closed local port unless set); --select
// stores the book as that user's selected book before the start. The
// program waits until the user switch is done, the list is shown and the
// grid's size and file loads have answered, then writes the screenshot and
// exits. --drop drags the files onto the window's drop zone (as a file
// manager would, with file URLs) and waits for their import first;
// --drop-shot writes the window while the files are over it.
// --resource-host sends the resource index, the catalogue downloads and the
// Explore page's probes to a server on this machine (a loopback address);
// --install presses that catalogue's Install on the Explore page once it is
// checked and writes the screenshot while the download runs. --catalog
// opens that catalogue's page from the Explore tab (with --query as its
// search) and waits for its first answer.
#include "features/book_library/presentation/widgets/connection_graph_sheet.h"
#include "features/book_mentions/book_connection_graph.h"
#include "app/my_app.h"
#include "app/my_app_home.h"
#include "app/window_context.h"
#include "common/documents_folder_option.h"
#include "common/library_failure.h"
#include "core/theme/linux_fallback_fonts.h"
#include "features/aozora_bunko/presentation/aozora_bunko_screen.h"
#include "features/book_library/presentation/book_manage_screen.h"
#include "features/book_library/presentation/library_import_flow.h"
#include "features/book_library/presentation/widgets/book_view_grid.h"
#include "features/book_library/presentation/widgets/drop_zone.h"
#include "features/book_library/presentation/widgets/library_collection_tile.h"
#include "features/book_library/presentation/widgets/library_collections_controller.h"
#include "features/book_library/presentation/widgets/library_collections_view.h"
#include "features/gutenberg/presentation/gutenberg_screen.h"
#include "platform/preferences_store.h"
#include "services/theme_manager.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QFile>
#include <QFileInfo>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThreadPool>

#include <functional>
#include <optional>

namespace {

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

int usage()
{
    err() << "usage: quorvel-libview [--documents DIR] [--user ID] [--tab library|annotations|corpus|explore]\n"
             "                       [--size WxH] [--theme light|dark|true_dark_red] [--select BOOK_UUID]\n"
             "                       [--shot OUT.png] [--drop FILE]... [--drop-shot OUT.png]\n"
             "                       [--resource-host URL] [--install aozora|gutenberg]\n"
             "                       [--catalog aozora|gutenberg] [--query TEXT] [--graph]\n";
    err().flush();
    return 2;
}

bool waitUntil(const std::function<bool()> &done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

void settle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

} // namespace

int main(int argc, char **argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    QString documents, user, shot, theme, select, dropShot, resourceHost, install, catalog;
    std::optional<QString> query;
    QStringList drops;
    bool graph = false;
    QString tabName = QStringLiteral("library");
    QSize size(1280, 820);
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == u"--documents" && hasValue)
            documents = args[++i];
        else if (a == u"--user" && hasValue)
            user = args[++i];
        else if (a == u"--tab" && hasValue)
            tabName = args[++i];
        else if (a == u"--theme" && hasValue)
            theme = args[++i];
        else if (a == u"--select" && hasValue)
            select = args[++i];
        else if (a == u"--shot" && hasValue)
            shot = args[++i];
        else if (a == u"--drop" && hasValue)
            drops << QFileInfo(args[++i]).absoluteFilePath();
        else if (a == u"--drop-shot" && hasValue)
            dropShot = args[++i];
        else if (a == u"--resource-host" && hasValue)
            resourceHost = args[++i];
        else if (a == u"--install" && hasValue)
            install = args[++i];
        else if (a == u"--catalog" && hasValue)
            catalog = args[++i];
        else if (a == u"--graph")
            graph = true;
        else if (a == u"--query" && hasValue)
            query = args[++i];
        else if (a == u"--size" && hasValue) {
            const QStringList wh = args[++i].split(u'x');
            if (wh.size() != 2)
                return usage();
            size = QSize(wh[0].toInt(), wh[1].toInt());
        } else {
            return usage();
        }
    }
    const QStringList tabs = {QStringLiteral("library"), QStringLiteral("annotations"), QStringLiteral("corpus"),
                              QStringLiteral("explore")};
    const int tab = int(tabs.indexOf(tabName));
    if (tab < 0 || size.isEmpty()
        || (!theme.isEmpty() && !ThemeManager::validThemeIds.contains(theme))
        || (!install.isEmpty() && install != LibraryCollectionsController::aozoraId
            && install != LibraryCollectionsController::gutenbergId)
        || (!catalog.isEmpty() && catalog != LibraryCollectionsController::aozoraId
            && catalog != LibraryCollectionsController::gutenbergId))
        return usage();
    QTemporaryDir dataHome;
    if (!documents.isEmpty())
        tools::useDocumentsFolder(documents, QStringLiteral(".libview"), dataHome);
    if (qEnvironmentVariableIsEmpty("QUORVEL_IDENTITY_CONFIG_URL"))
        qputenv("QUORVEL_IDENTITY_CONFIG_URL", "http://127.0.0.1:1/config.json");
    if (qEnvironmentVariableIsEmpty("QUORVEL_USER_POOL_ENDPOINT"))
        qputenv("QUORVEL_USER_POOL_ENDPOINT", "http://127.0.0.1:1/");
    // The configuration takes only a loopback address from here.
    if (!resourceHost.isEmpty())
        qputenv("QUORVEL_RESOURCE_HOST_URL", resourceHost.toUtf8());
    if (qEnvironmentVariableIsEmpty("QUORVEL_API_BASE_URL"))
        qputenv("QUORVEL_API_BASE_URL", "http://127.0.0.1:1");

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quorvel"));
    LinuxFallbackFonts::ensureBundledFontRegistered();
    {
        PreferencesStore prefs;
        const bool signedIn = !user.isEmpty() && user != u"guest";
        if (!user.isEmpty()) {
            prefs.setBool(QStringLiteral("auth_is_signed_in"), signedIn);
            if (signedIn)
                prefs.setString(QStringLiteral("auth_user_id"), user);
            else
                prefs.remove(QStringLiteral("auth_user_id"));
        } else if (prefs.getBool(QStringLiteral("auth_is_signed_in")).value_or(false)) {
            user = prefs.getString(QStringLiteral("auth_user_id")).value_or(QString());
        }
        if (!select.isEmpty())
            prefs.setString(BookManageScreen::kSelectedBookKeyPrefix
                                + (!user.isEmpty() && user != u"guest" ? user : QStringLiteral("guest")),
                            select);
    }

    auto *window = new QWidget;
    window->resize(size);
    auto *context = new WindowContext({}, nullptr, window, WindowChannels{}, window);
    window->show();
    context->main();

    int code = 0;
    BookManageScreen *screen = nullptr;
    const auto screenOf = [context]() -> BookManageScreen * {
        auto *root = qobject_cast<MyApp *>(context->root());
        return root && root->home() ? root->home()->libraryScreen() : nullptr;
    };
    if (!waitUntil([&] { return (screen = screenOf()) != nullptr || !context->startupError().isEmpty(); }, 60000)
        || !screen) {
        if (const std::optional<WriteFailure> failure = context->libraryFailure()) {
            // What the window's page says, SQLite's text after it.
            err() << tools::damagedLibraryText(*failure) << "\n";
            if (!failure->detail.isEmpty())
                err() << "details: " << failure->detail.simplified() << "\n";
        } else {
            err() << "No library screen: " << context->startupError() << "\n";
        }
        code = 1;
    } else {
        if (!theme.isEmpty())
            context->themeManager().setThemeId(theme);
        screen->setCurrentTab(tab);
        waitUntil([&] {
            return !screen->isSwitchingUser() && screen->isSelectionLoaded()
                   && screen->libraryContent() != BookManageScreen::LibraryContent::noData
                   && !screen->grid()->isLoading();
        }, 30000);
        auto *root = qobject_cast<MyApp *>(context->root());
        DropZone *zone = root && root->home() ? root->home()->dropZone() : nullptr;
        if (!drops.isEmpty() && zone) {
            settle(300);
            QMimeData data;
            QList<QUrl> urls;
            for (const QString &path : drops)
                urls << QUrl::fromLocalFile(path);
            data.setUrls(urls);
            const QPoint centre = zone->rect().center();
            QDragEnterEvent enter(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(zone, &enter);
            settle(200);
            if (!dropShot.isEmpty() && !window->grab().save(dropShot))
                err() << "Failed to write " << dropShot << "\n";
            bool handled = false;
            QObject::connect(screen->importFlow(), &LibraryImportFlow::importHandled, window,
                             [&handled] { handled = true; });
            QDropEvent drop(QPointF(centre), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(zone, &drop);
            if (!waitUntil([&] { return handled; }, 120000))
                err() << "The dropped files were not imported in time\n";
            waitUntil([&] { return !screen->grid()->isLoading(); }, 30000);
        }
        if (graph) {
            settle(200);
            screen->openBookConnectionGraph();
            ConnectionGraphSheet *sheet = screen->connectionGraphSheet();
            auto *view = sheet ? sheet->findChild<BookConnectionGraph *>() : nullptr;
            if (!view)
                err() << "No connection graph\n";
            else if (!waitUntil([&] { return !view->isTicking(); }, 10000))
                err() << "The graph did not come to rest in 10 s\n";
        }
        if (tab == BookManageScreen::exploreTab) {
            auto *explore = screen->findChild<LibraryCollectionsView *>();
            LibraryCollectionsController *controller = explore ? explore->controller() : nullptr;
            if (controller && !waitUntil([&] { return controller->isChecked(); }, 30000))
                err() << "The catalogues were not checked in time\n";
            if (controller && !install.isEmpty()) {
                LibraryCollectionTile *tile = explore->tile(install);
                if (tile && tile->actions()->installButton()->isEnabled()) {
                    tile->actions()->installButton()->click();
                    waitUntil([&] {
                        const auto progress = controller->progress();
                        return !controller->installingId() || (progress && progress->receivedBytes > 0);
                    }, 60000);
                } else {
                    err() << "The catalogue cannot be installed here\n";
                }
            }
            if (!catalog.isEmpty()) {
                const bool aozora = catalog == LibraryCollectionsController::aozoraId;
                screen->openCataloguePage(aozora ? BookManageScreen::aozoraCatalogue
                                                 : BookManageScreen::gutenbergCatalogue,
                                          query);
                if (AozoraBunkoScreen *page = aozora ? screen->aozoraScreen() : nullptr) {
                    if (!waitUntil([&] {
                            return page->state() != AozoraBunkoScreen::State::starting
                                   && page->state() != AozoraBunkoScreen::State::loading;
                        }, 60000))
                        err() << "The catalogue did not answer in time\n";
                } else if (!aozora && screen->gutenbergScreen()) {
                    settle(100);
                    if (!waitUntil([&] { return !screen->gutenbergScreen()->isLoading(); }, 30000))
                        err() << "The catalogue's page did not load in time\n";
                }
            }
        }
    }
    settle(700);
    if (!shot.isEmpty() && !window->grab().save(shot)) {
        err() << "Failed to write " << shot << "\n";
        code = 1;
    }
    delete window;
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents();
    return code;
}

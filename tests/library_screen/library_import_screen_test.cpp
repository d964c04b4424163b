// The library screen's import hooks in a started main window: the import
// button, a real book dropped on the window's drop zone, and the selection
// bar with select all.
#include "app/my_app.h"
#include "app/my_app_home.h"
#include "app/window_context.h"
#include "core/database/app_database.h"
#include "features/book_library/presentation/book_manage_screen.h"
#include "features/book_library/presentation/library_import_flow.h"
#include "features/book_library/presentation/widgets/book_manage_sidebar.h"
#include "features/book_library/presentation/widgets/drop_zone.h"
#include "features/book_library/presentation/widgets/library_selection_action_bar.h"
#include "features/books/book_service.h"
#include "shared/widgets/guidance_target.h"
#include "support/fixture_books.h"
#include "support/started_main_window.h"
#include "support/temp_documents.h"
#include "support/widget_snapshot.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// Starts the app's main window at 1300 by 850 and takes one EPUB through it from drop to
// selection. Hand-made drag and drop events go to the window's drop zone, and the test then spins
// the event loop until the screen's recently imported ids and ordered books show the finished
// import. The selection bar checks work on that same book, so the steps build on each other and
// must keep their order.
struct StartedWindow : StartedMainWindow
{
    StartedWindow()
        : StartedMainWindow(QSize(1300, 850))
    {
    }
};

} // namespace

TEST(LibraryImportScreen, DroppedBookLandsInTheLibraryFirst)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    TempDocuments docs;
    StartedWindow w;
    ASSERT_TRUE(w.screen());
    BookManageScreen &screen = *w.screen();
    // Reaching the empty state first means that the one book counted further down can only have
    // come from the drop.
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen.libraryContent() == BookManageScreen::LibraryContent::emptyLibrary; },
                                15000));
    // The import button floats over the list; the sidebar fills its slot.
    ASSERT_TRUE(screen.importButtonTarget());
    EXPECT_TRUE(screen.importButtonTarget()->isVisible());
    EXPECT_EQ(screen.importButton()->size(), QSize(72, 72));
    EXPECT_EQ(screen.importButton()->toolTip(), QStringLiteral("Import Book"));
    EXPECT_TRUE(screen.librarySidebarSlot()->findChild<BookManageSidebar *>());
    EXPECT_TRUE(screen.librarySidebarSlot()->isVisible());

    const QString source = QDir(fixturesRoot()).filePath(QStringLiteral("books/epub/idpf-moby-dick.epub"));
    const QString dropped = QDir(docs.root()).filePath(QStringLiteral("My Moby Dick.epub"));
    // The drop uses a copy in the temporary folder, so the fixture stays as it is whatever the
    // import does with its source.
    ASSERT_TRUE(QFile::copy(source, dropped));
    DropZone *zone = w.home()->dropZone();
    ASSERT_TRUE(zone);
    QMimeData data;
    // The path is percent-encoded with its slashes kept, so the file name goes into the URL as
    // `My%20Moby%20Dick.epub`.
    data.setUrls({QUrl(QStringLiteral("file://") + QString::fromUtf8(QUrl::toPercentEncoding(dropped, "/")))});
    QDragEnterEvent enter(QPoint(400, 300), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(zone, &enter);
    EXPECT_TRUE(zone->overlay()->isVisible());
    saveWidgetSnapshot(w.home(), QStringLiteral("library-drop-overlay"));
    // Both events hold only a pointer to `data`; sendEvent delivers at once, so the local object
    // outlives their use.
    QDropEvent drop(QPointF(400, 300), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(zone, &drop);
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen.recentlyImportedUuids().size() == 1; }, 60000));
    // The id can be listed while the book still says `processing`, so a second wait covers the
    // rest of the import.
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen.orderedBooks().size() == 1
                                             && screen.orderedBooks().front().importStatus != QStringLiteral("processing"); },
                                30000));
    EXPECT_EQ(screen.orderedBooks().front().uuid, screen.recentlyImportedUuids().front());
    EXPECT_EQ(screen.orderedBooks().front().format, QStringLiteral("epub"));

    // Selection mode: the bar replaces the import button.
    screen.enterSelectMode(screen.orderedBooks().front().uuid);
    LibrarySelectionActionBar *bar = screen.selectionActionBar();
    EXPECT_TRUE(bar->isVisible());
    EXPECT_FALSE(screen.importButtonTarget()->isVisible());
    EXPECT_EQ(bar->countLabel()->text(), QStringLiteral("1 books selected"));
    // The only book is selected, which already makes the selection complete, so the button offers
    // the opposite step.
    EXPECT_EQ(bar->selectAllButton()->text(), QStringLiteral("Deselect All"));
    bar->selectAllButton()->click();
    EXPECT_TRUE(screen.selectedUuids().isEmpty());
    EXPECT_EQ(bar->selectAllButton()->text(), QStringLiteral("Select All"));
    bar->selectAllButton()->click();
    EXPECT_EQ(screen.selectedUuids().size(), 1);
    saveWidgetSnapshot(w.home(), QStringLiteral("library-selection-bar"));
    // Closing the bar also leaves select mode, and the import button takes its place again.
    bar->closeButton()->click();
    EXPECT_FALSE(screen.selectMode());
    EXPECT_FALSE(bar->isVisible());
    EXPECT_TRUE(screen.importButtonTarget()->isVisible());
}

// The library's dialogs and its grid at its end, in each theme: the Create
// Collection dialog's list of books to tick, the dictionary dialog the
// Corpus tab's "Download Now" opens, and the grid scrolled to its last row
// under the buttons that float over it.
#include "theme_sweep/sweep_stages.h"

#include "core/database/app_database.h"
#include "core/utils/uuid_utils.h"
#include "features/book_library/presentation/book_manage_screen.h"
#include "features/book_library/presentation/widgets/book_corpus_collection_view.h"
#include "features/book_library/presentation/widgets/book_view_grid.h"
#include "features/book_library/presentation/widgets/create_collection_dialog.h"
#include "features/lookup/dictionary_options_dialog.h"
#include "app/window_context.h"
#include "language/dictionary/dictionary_manager.h"
#include "support/fake_http_server.h"
#include "support/scoped_env.h"
#include "support/started_main_window.h"
#include "support/temp_documents.h"
#include "support/wait_until.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

namespace {

// Books written before the window starts, by title.
void addBooks(const QStringList &titles)
{
    // The connection takes no path from the caller, so each test makes its TempDocuments first.
    // The database object lives only for this function: it is closed again before the test starts
    // its window.
    AppDatabase db(AppDatabase::openConnection());
    for (const QString &title : titles) {
        BooksCompanion others;
        // The tests wait for the grid to hold exactly as many books as were written here, so the
        // rows must belong to the user the window starts with.
        others.userId = QStringLiteral("guest");
        others.author = QStringLiteral("Natsume Soseki");
        const QString uuid = UuidUtils::v4();
        // Only the row counts here: the path is made up, and the fresh uuid keeps both id and path
        // distinct even for equal titles.
        db.addBook(BooksCompanion::insert(uuid, title, QStringLiteral("/nowhere/") + uuid + QStringLiteral(".epub"),
                                          QStringLiteral("epub"), others));
    }
}

// Numbered from one: a count of 14 gives "Volume 1" to "Volume 14", a count of 0 an empty list.
QStringList someTitles(int count)
{
    QStringList titles;
    for (int i = 0; i < count; ++i)
        titles << QStringLiteral("Volume %1").arg(i + 1);
    return titles;
}

// Finds a dialog the test did not create itself, by its type among the application's top-level
// windows. Hidden ones are passed over, and nullptr means none is shown yet, so a caller can poll
// with it.
template <class T>
T *shownWindow()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *found = qobject_cast<T *>(w); found && found->isVisible())
            return found;
    }
    return nullptr;
}

TEST(ThemeSweepLibraryDialogs, CreateCollectionDialogShowsItsBoxesInEachTheme)
{
    ContrastSweep sweep;
    for (const QString &themeId : sweep::kThemes) {
        const QString stage = QStringLiteral("create-collection/%1").arg(themeId);
        TempDocuments home;
        // Books and theme are both stored before the window is constructed, so that it starts with
        // them.
        addBooks({QStringLiteral("Kusamakura"), QStringLiteral("Botchan"), QStringLiteral("Kokoro")});
        sweep::storeTheme(themeId);
        StartedMainWindow w;
        // The screen may not exist yet, hence the null check first. The dialog below is handed the
        // grid's list, so all three books must have arrived.
        ASSERT_TRUE(waitFor([&] { return w.screen() && w.screen()->grid()->books().size() == 3; }));
        // The callback does nothing; its co_return is what makes the lambda a coroutine returning
        // a task.
        auto *dialog = new CreateCollectionDialog(w.screen()->grid()->books(),
                                                  [](QStringList, QString) -> QCoro::Task<> { co_return; }, &w.host);
        // Closing also deletes the dialog, so the pointer must not be used after close(); both
        // checks come before it.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->open();
        sweep::stage(sweep, themeId, stage);
        sweep.checkControlBorders(dialog, stage);
        dialog->close();
        sweep::settle();
    }
    sweep::report(sweep);
}

TEST(ThemeSweepLibraryDialogs, TheGridAtItsEndShowsItsLastRowInEachTheme)
{
    ContrastSweep sweep;
    for (const QString &themeId : sweep::kThemes) {
        // The same 14 books in a wide and a narrow window. The width ends the stage name, as in
        // "library-grid-end/light/500", to tell the two apart in a failure.
        for (const QSize size : {QSize(1200, 720), QSize(500, 900)}) {
            const QString stage = QStringLiteral("library-grid-end/%1/%2").arg(themeId).arg(size.width());
            TempDocuments home;
            addBooks(someTitles(14));
            sweep::storeTheme(themeId);
            StartedMainWindow w(size);
            ASSERT_TRUE(waitFor([&] { return w.screen() && w.screen()->grid()->books().size() == 14; }));
            sweep::stage(sweep, themeId, stage);
            sweep.checkFloatingOverScrolledEnds(w.screen(), stage);
        }
    }
    sweep::report(sweep);
}

// A local server stands in for the resource host, so the window starts with a known catalogue. A
// search for an English word on the Corpus tab then brings up the download button, and its click
// the dialog that is swept.
TEST(ThemeSweepLibraryDialogs, TheCorpusDictionaryDialogStandsOutInEachTheme)
{
    ContrastSweep sweep;
    for (const QString &themeId : sweep::kThemes) {
        const QString stage = QStringLiteral("corpus-dictionaries/%1").arg(themeId);
        TempDocuments home;
        // Two small English dictionaries in the catalogue, none installed.
        FakeHttpServer server;
        nlohmann::ordered_json resources = nlohmann::ordered_json::array();
        // The first entry has 11 * 1024 = 11264 bytes to download and three times that, 33792,
        // once extracted.
        for (const auto &[id, bytes] : {std::pair{"wn_en", 11 * 1024}, std::pair{"glossary_en", 40 * 1024}}) {
            // Every inner pair begins with a string, so the library reads the braces as one JSON
            // object, not as an array of arrays.
            resources.push_back({{"type", "dictionary"},
                                 {"id", id},
                                 {"name", std::string(id) + " name"},
                                 {"source_language", "en"},
                                 {"target_language", "en"},
                                 {"relative_path", std::string(id) + ".zip"},
                                 {"need_unzip", true},
                                 {"dict_dir_name", id},
                                 {"db_name", std::string(id) + ".db"},
                                 {"download_size_bytes", bytes},
                                 {"extracted_size_bytes", bytes * 3}});
        }
        nlohmann::ordered_json index;
        index["cloudflare_resources"]["root_path"] = server.url(QStringLiteral("/packs/")).toString().toStdString();
        index["cloudflare_resources"]["resources"] = resources;
        server.on("GET", "/resources_index.json", FakeResponse::json(200, QByteArray::fromStdString(index.dump())));
        // Set before the window starts and declared after the server: at the end of a round the
        // window goes first, then this variable, then the server, so the address never outlives
        // what answers it.
        ScopedEnv host("QUORVEL_RESOURCE_HOST_URL", server.baseUrl().toString().toUtf8());
        sweep::storeTheme(themeId);
        StartedMainWindow w(QSize(1200, 720));
        ASSERT_TRUE(waitFor([&] { return w.screen() && !w.screen()->isSwitchingUser(); }));
        // The catalogue is read at start-up: a look-up before it knows no
        // English dictionary.
        ASSERT_TRUE(waitFor([&] {
            return !w.context->dictionaryManager().getDictionariesForLanguage(DetectedLanguage::english).isEmpty();
        }));
        w.screen()->setCurrentTab(BookManageScreen::corpusTab);
        auto *corpus = w.screen()->findChild<BookCorpusCollectionView *>();
        ASSERT_NE(corpus, nullptr);
        ASSERT_TRUE(waitFor([&] { return !corpus->isLoading(); }));
        corpus->selectLanguage(QStringLiteral("en"));
        corpus->submitSearch(QStringLiteral("whale"));
        QPushButton *downloadNow = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                // Buttons of this name may exist while hidden, so only a visible one is taken;
                // until then the pointer stays null and the wait goes on.
                for (QPushButton *b : corpus->findChildren<QPushButton *>(QStringLiteral("corpusDownloadNow")))
                    if (b->isVisible())
                        downloadNow = b;
                return downloadNow != nullptr;
            },
            kLoadedMachineWaitMs))
            << stage.toStdString();
        downloadNow->click();
        DictionaryOptionsDialog *dialog = nullptr;
        // Each poll looks the dialog up afresh, and the null check keeps isLoading() from being
        // called before there is one. Once the wait succeeds the pointer is set.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return (dialog = shownWindow<DictionaryOptionsDialog>()) && !dialog->isLoading(); },
            kLoadedMachineWaitMs));
        sweep::stage(sweep, themeId, stage);
        sweep.checkDialogEdge(dialog, stage);
        // Called through QDialog, where reject() is public and virtual: this compiles whatever
        // access the derived class gives its own override, and still runs that override.
        static_cast<QDialog *>(dialog)->reject();
        sweep::settle();
    }
    sweep::report(sweep);
}

} // namespace

// The writes a user makes in the library, on a disk that fails them: an
// import (EPUB, PDF), a collection made or a book added to one, the
// collection field and the title in the book's panel, a rating, a pin, a
// note deleted from the annotations, a book deleted; and quorvel-bookctl's
// commands. Each failure is caught where the user started the write and
// told there in plain words; what was typed stays where it was typed; the
// screens show what is stored; and what was written before is intact.
#include "write_failures/failing_library.h"

#include "app/window_context.h"
#include "core/database/app_database.h"
#include "core/utils/task_wait.h"
#include "core/utils/uuid_utils.h"
#include "features/auth/auth_service.h"
#include "features/book_library/presentation/book_actions.h"
#include "features/book_library/presentation/book_manage_screen.h"
#include "features/book_library/presentation/library_batch_actions.h"
#include "features/book_library/presentation/library_import_flow.h"
#include "features/book_library/presentation/widgets/book_annotations_collection_view.h"
#include "features/book_library/presentation/widgets/book_view_grid.h"
#include "features/book_library/presentation/widgets/create_collection_dialog.h"
#include "features/book_library/presentation/widgets/metadata_panel.h"
#include "features/books/book_service.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/copyable_snack_bar.h"
#include "shared/widgets/copyable_snack_bar_content.h"
#include "support/fixture_books.h"
#include "support/started_main_window.h"
#include "support/wait_until.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <functional>
#include <memory>

#include <unistd.h>

namespace library_writes {


// Expected messages are taken from the English localizations instead of being spelled out here, so
// the checks follow a change of wording but need the window to show English.
const AppLocalizations &english()
{
    return AppLocalizations::english();
}

// Whether text says why in plain words: the reason the failure gives, and
// no SQL.
::testing::AssertionResult toldWhy(const QString &text, DiskFailure failure, const QString &databasePath)
{
    const AppLocalizations &l10n = english();
    // Stays false unless the sentence for this very failure is found; a message that gives another
    // reason fails the check too.
    bool named = false;
    switch (failure) {
    case DiskFailure::full:
        named = text.contains(l10n.writeFailureDiskFull());
        break;
    case DiskFailure::notWritable: {
        // The message names a path that this check does not know. A control character is passed in
        // its place and the text is split there, so the wording before and after the path must
        // both appear, whatever the path is.
        const QStringList parts = l10n.writeFailureNotWritable(QStringLiteral("\x01")).split(QChar(1));
        named = text.contains(parts.front()) && text.contains(parts.back());
        break;
    }
    case DiskFailure::damagedPage:
        // Here the path is part of the check: the message has to name the library file, written
        // with the platform's separators.
        named = text.contains(l10n.writeFailureDamaged(QDir::toNativeSeparators(databasePath)));
        break;
    }
    if (!named)
        return ::testing::AssertionFailure() << "no reason for " << diskFailureName(failure) << " in: "
                                             << text.toStdString();
    // The search is case-sensitive on purpose of the result: it catches "SQL" and "SQLite" in a
    // message but not the lower-case "quorvel.sqlite" in the path that the damaged-page message
    // names.
    if (text.contains(QStringLiteral("SQL")))
        return ::testing::AssertionFailure() << "SQL on screen: " << text.toStdString();
    return ::testing::AssertionSuccess();
}

// The failure bar the window shows now, or null.
CopyableSnackBar *shownBar(QWidget *context)
{
    CopyableSnackBar *bar = CopyableSnackBar::current(context);
    // A bar without a details button is treated as no bar, so a wait on this function goes on past
    // ordinary notices until a failure is shown.
    return bar && bar->content()->detailsButton() ? bar : nullptr;
}

void dismissBars(QWidget *context)
{
    // Takes away bars of every kind, one after another, until none is current. The loop relies on
    // dismiss() making current() move on at once.
    while (CopyableSnackBar *bar = CopyableSnackBar::current(context))
        bar->dismiss();
}

// Finds the first visible top-level widget of the given type. An empty name accepts any object
// name, which is enough where the type alone identifies the dialog.
template<typename Widget>
Widget *visibleTopLevel(const QString &objectName = {})
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *found = qobject_cast<Widget *>(widget);
        if (found && found->isVisible() && (objectName.isEmpty() || found->objectName() == objectName))
            return found;
    }
    return nullptr;
}

// Answers a confirmation dialog with a real mouse click. The ASSERT macros leave only this helper,
// so a caller runs on after a failure here and has to wait for its own task with a limit, as the
// rows below do.
void clickConfirm(const QString &dialogName, const QString &buttonName)
{
    QDialog *dialog = nullptr;
    // The dialog may appear only after the event loop has run, so it is looked up again on each
    // try.
    ASSERT_TRUE(waitFor([&] { return (dialog = visibleTopLevel<QDialog>(dialogName)) != nullptr; }));
    auto *button = dialog->findChild<QPushButton *>(buttonName);
    ASSERT_TRUE(button);
    QTest::mouseClick(button, Qt::LeftButton);
}

// Stands in for the file dialog and answers with one chosen file. The path is taken by value so
// that the coroutine's frame holds its own copy.
QCoro::Task<std::optional<std::vector<ChosenBookFile>>> pickedFile(QString path)
{
    const QFileInfo info(path);
    co_return std::vector<ChosenBookFile>{ChosenBookFile{info.fileName(), path, info.size()}};
}

// Lists the names of the book folders on disk. The list is sorted by name and is empty when there
// is no books folder, so two lists taken at different times can be compared directly.
QStringList bookFolders(const FailingLibrary &library)
{
    return QDir(library.documentsFolder() + QStringLiteral("/books")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
}

// What the library holds before the disk fails.
struct Seeded
{
    // In the order they were seeded: Kokoro, Sanshiro, Botchan. The rows below pick them by index.
    std::vector<Book> books;
    Annotation note;
};

// Writes three books and one note straight into the database. Every book is rated 2 and has no
// collection, pin or import status set here, which is the state the final counts look for. The
// book paths lie under /nowhere, so no book folder is made on disk.
Seeded seedLibrary(AppDatabase &db)
{
    Seeded seeded;
    for (const QString &title : {QStringLiteral("Kokoro"), QStringLiteral("Sanshiro"), QStringLiteral("Botchan")}) {
        BooksCompanion others;
        others.userId = QStringLiteral("guest");
        others.rate = 2;
        const QString uuid = UuidUtils::v4();
        const qint64 id = db.addBook(BooksCompanion::insert(uuid, title, QStringLiteral("/nowhere/") + uuid + ".epub",
                                                            QStringLiteral("epub"), others));
        // Read back after the insert, so that later comparisons use the row as stored, with the
        // values the database filled in.
        seeded.books.push_back(db.selectSingle(db.books(), Where::eq(QStringLiteral("id"), id)));
    }
    AnnotationsCompanion note;
    // The note belongs to the first book, Kokoro.
    note.bookUuid = seeded.books.front().uuid;
    note.noteContent = QStringLiteral("A thought worth keeping");
    note.highlightedText = QStringLiteral("the passage");
    note.color = QStringLiteral("4294961979");
    note.userId = QStringLiteral("guest");
    note.createdAt = QDateTime::currentDateTimeUtc();
    note.updatedAt = note.createdAt;
    const QString id = UuidUtils::v4();
    db.insert(db.annotations(), AnnotationsCompanion::insert(id, QStringLiteral("note"), note));
    // The stored note is what the NoteDeleted row passes to the annotations view.
    seeded.note = db.selectSingle(db.annotations(), Where::eq(QStringLiteral("id"), id));
    return seeded;
}

// A started main window with its library screen ready.
struct LibraryWindow : StartedMainWindow
{
    LibraryWindow()
        : StartedMainWindow(QSize(1300, 850))
    {
        // The rows need a screen that has settled on its user. A constructor cannot use ASSERT,
        // which returns from the function, so a timeout is recorded here and the test goes on.
        EXPECT_TRUE(waitFor([this] { return screen() && !screen()->isSwitchingUser(); }));
    }
    AppDatabase &db() const { return *context->database(); }
    BookService &books() const { return *context->bookService(); }
};

// One write of the table below. The function checks its own outcome with the test macros and
// returns nothing, so a failed ASSERT ends that row alone.
struct Row
{
    const char *name;
    // Makes the write through the screen; answers the text the user is told.
    std::function<void(LibraryWindow &, const Seeded &, DiskFailure, const QString &databasePath)> write;
};

// Selects a book and waits until the panel shows that one, compared by uuid, because the panel may
// still hold the book of an earlier row. After a timeout it returns the panel last seen, possibly
// null, so callers assert on it.
MetadataPanel *panelOf(LibraryWindow &w, const Book &book)
{
    BookManageScreen *screen = w.screen();
    screen->setCurrentTab(BookManageScreen::libraryTab);
    screen->selectBook(book);
    MetadataPanel *panel = nullptr;
    EXPECT_TRUE(waitFor([&] {
        panel = screen->metadataPanel();
        return panel && panel->book() && panel->book()->uuid == book.uuid;
    }));
    return panel;
}

// Runs one import from the chosen file to the closed failure bar: the file is copied, the picker
// replaced, the import awaited, and then the message, the details and the list of books are
// checked.
void importThroughTheScreen(LibraryWindow &w, DiskFailure failure, const QString &databasePath,
                            const QString &fixture, const QString &title)
{
    // The chosen file lives elsewhere, as a user's download does.
    QTemporaryDir elsewhere;
    // The copy is named after the title, because the message is expected to name the book so.
    // Title "Metamorphosis" with the fixture Metamorphosis-jackson.epub gives Metamorphosis.epub.
    const QString file = QDir(elsewhere.path()).filePath(title + QStringLiteral(".") + QFileInfo(fixture).suffix());
    ASSERT_TRUE(QFile::copy(QDir(fixturesRoot()).filePath(fixture), file));
    LibraryImportFlow *flow = w.screen()->importFlow();
    ASSERT_TRUE(flow);
    // The picker answers at once with the copied file, so no file dialog opens that nobody could
    // close.
    flow->setFilePicker([file](QWidget *) { return pickedFile(file); });
    waitForTask(flow->pickAndImport());
    CopyableSnackBar *bar = nullptr;
    ASSERT_TRUE(waitFor([&] { return (bar = shownBar(w.screen())) != nullptr; }));
    // Long enough to read: until closed.
    EXPECT_TRUE(bar->staysUntilDismissed());
    ASSERT_TRUE(bar->content()->dismissButton());
    // The message has to begin with which book failed; toldWhy then looks for the reason anywhere
    // in it.
    EXPECT_TRUE(bar->message().startsWith(english().importFailedBook(title))) << bar->message().toStdString();
    EXPECT_TRUE(toldWhy(bar->message(), failure, databasePath));
    EXPECT_FALSE(bar->content()->details().isEmpty());
    // A failed import must not leave a book of that title on the screen.
    for (const Book &book : w.screen()->orderedBooks())
        EXPECT_NE(book.title, title);
    // Closed with the bar's own button rather than dismissBars(), so that the way a user closes it
    // is tested as well.
    QTest::mouseClick(bar->content()->dismissButton(), Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return CopyableSnackBar::current(w.screen()) == nullptr; }));
}

// Checks a failure bar in two parts: it starts with what was not done and contains why.
void expectBarTells(LibraryWindow &w, const QString &what, DiskFailure failure, const QString &databasePath)
{
    CopyableSnackBar *bar = nullptr;
    ASSERT_TRUE(waitFor([&] { return (bar = shownBar(w.screen())) != nullptr; }));
    EXPECT_TRUE(bar->message().startsWith(what)) << bar->message().toStdString();
    EXPECT_TRUE(toldWhy(bar->message(), failure, databasePath));
    // The bar has to go, or the next wait for a failure bar would be met by this old one.
    dismissBars(w.screen());
}

// The writes of the test, run in this order on one window. Each row starts its write, waits for
// the message and compares what is shown with the seeded state. A row has to close its dialogs and
// finish its tasks before it ends, since the next one uses the same window.
const Row kRows[] = {
    {"ImportEpub",
     [](LibraryWindow &w, const Seeded &, DiskFailure failure, const QString &db) {
         importThroughTheScreen(w, failure, db, QStringLiteral("books/epub/Metamorphosis-jackson.epub"),
                                QStringLiteral("Metamorphosis"));
     }},
    {"ImportPdf",
     [](LibraryWindow &w, const Seeded &, DiskFailure failure, const QString &db) {
         importThroughTheScreen(w, failure, db, QStringLiteral("books/pdf/pypdf-sample-006-pdflatex-outline.pdf"),
                                QStringLiteral("Outline sample"));
     }},
    {"CreateCollection",
     [](LibraryWindow &w, const Seeded &seeded, DiskFailure failure, const QString &db) {
         // This task ends only when the dialog closes, so it is kept here and not awaited while
         // the dialog is driven.
         QCoro::Task<> showing = showCreateCollectionDialog(w.screen(), w.books(), seeded.books);
         CreateCollectionDialog *dialog = nullptr;
         ASSERT_TRUE(waitFor([&] { return (dialog = visibleTopLevel<CreateCollectionDialog>()) != nullptr; }));
         dialog->nameField()->setText(QStringLiteral("Meiji novels"));
         // Two books are ticked, which is the count expected to survive the failed submit.
         dialog->setChosen(seeded.books[0].uuid, true);
         dialog->setChosen(seeded.books[1].uuid, true);
         waitForTask(dialog->submit());
         // Still open, with the name and the books chosen, and why.
         EXPECT_TRUE(dialog->isVisible());
         EXPECT_EQ(dialog->nameField()->text(), QStringLiteral("Meiji novels"));
         EXPECT_EQ(dialog->chosenUuids().size(), 2);
         ASSERT_TRUE(dialog->errorText());
         EXPECT_TRUE(dialog->errorText()->startsWith(english().saveFailedCollection()));
         EXPECT_TRUE(toldWhy(*dialog->errorText(), failure, db));
         // Closing the dialog lets the task finish; the wait below makes sure of that before the
         // task object goes out of scope.
         dialog->reject();
         EXPECT_TRUE(waitFor([&] { return showing.isReady(); }));
     }},
    {"AddToCollection",
     [](LibraryWindow &w, const Seeded &seeded, DiskFailure failure, const QString &db) {
         LibraryBatchActions *actions = w.screen()->batchActions();
         ASSERT_TRUE(actions);
         QCoro::Task<bool> assigning = actions->showAssignCollectionDialog({seeded.books[2].uuid});
         // No wait is needed: a QCoro task runs at once up to its first suspension, and the dialog
         // is expected to be open by then.
         QDialog *dialog = actions->assignDialog();
         ASSERT_TRUE(dialog);
         // The new collection is made inside the dialog: open the name field, type a name, confirm
         // it. The confirmation starts the write that fails.
         QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("newCollection")), Qt::LeftButton);
         auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("collectionNameField"));
         name->setText(QStringLiteral("To read"));
         QTest::mouseClick(dialog->findChild<QToolButton *>(QStringLiteral("confirmNewCollection")), Qt::LeftButton);
         auto *error = dialog->findChild<QLabel *>(QStringLiteral("assignCollectionError"));
         ASSERT_TRUE(error);
         // The label can be found before there is any error, so its becoming visible is the sign
         // that the write has failed.
         ASSERT_TRUE(waitFor([&] { return error->isVisible(); }));
         EXPECT_TRUE(dialog->isVisible());
         EXPECT_EQ(name->text(), QStringLiteral("To read"));
         EXPECT_TRUE(error->text().startsWith(english().saveFailedCollection()));
         EXPECT_TRUE(toldWhy(error->text(), failure, db));
         dialog->reject();
         EXPECT_TRUE(waitFor([&] { return assigning.isReady(); }));
     }},
    {"Rating",
     [](LibraryWindow &w, const Seeded &seeded, DiskFailure failure, const QString &db) {
         MetadataPanel *panel = panelOf(w, seeded.books[0]);
         ASSERT_TRUE(panel);
         // The seeded rating is 2, so 5 is a real change. After the failure the panel's book must
         // hold 2 again, and the last counts look for any rating other than 2 in the file.
         waitForTask(panel->_setRating(5));
         expectBarTells(w, english().saveFailedRating(), failure, db);
         // The stars show the rating in force.
         EXPECT_EQ(panel->book()->rate, seeded.books[0].rate);
     }},
    {"CollectionField",
     [](LibraryWindow &w, const Seeded &seeded, DiskFailure failure, const QString &db) {
         MetadataPanel *panel = panelOf(w, seeded.books[1]);
         ASSERT_TRUE(panel);
         // Editing starts first, and the input is looked up after that.
         panel->_startEditing(MetadataPanel::kCollection);
         auto *input = panel->findChild<QLineEdit *>(QStringLiteral("collectionInput"));
         ASSERT_TRUE(input);
         input->setText(QStringLiteral("Favourites"));
         panel->_finishEditing();
         expectBarTells(w, english().saveFailedCollection(), failure, db);
         // The field is still being edited and holds the typed text, while the panel's book keeps
         // its stored collection: the typed value must not pass for a saved one.
         EXPECT_EQ(panel->editingField(), MetadataPanel::kCollection);
         EXPECT_EQ(input->text(), QStringLiteral("Favourites"));
         EXPECT_EQ(panel->book()->collection, seeded.books[1].collection);
     }},
    {"TitleEdit",
     [](LibraryWindow &w, const Seeded &seeded, DiskFailure failure, const QString &db) {
         MetadataPanel *panel = panelOf(w, seeded.books[2]);
         ASSERT_TRUE(panel);
         // Uses Botchan, whose stored title is counted again at the end of the test.
         panel->_startEditing(MetadataPanel::kTitle);
         auto *title = panel->findChild<QLineEdit *>(QStringLiteral("titleInput"));
         ASSERT_TRUE(title);
         title->setText(QStringLiteral("Botchan, the young master"));
         panel->_finishEditing();
         expectBarTells(w, english().saveFailedChange(), failure, db);
         // The edit stays open with what was typed; the row is as stored.
         EXPECT_EQ(panel->editingField(), MetadataPanel::kTitle);
         EXPECT_EQ(title->text(), QStringLiteral("Botchan, the young master"));
         EXPECT_EQ(panel->book()->title, seeded.books[2].title);
         // Another book in the panel: the typed title goes with the notice.
         panel->setBook(seeded.books[0]);
         // expectBarTells() has dismissed the first notice, so a bar found now was raised by the
         // change of book.
         CopyableSnackBar *bar = nullptr;
         ASSERT_TRUE(waitFor([&] { return (bar = shownBar(w.screen())) != nullptr; }));
         EXPECT_TRUE(bar->content()->details().contains(QStringLiteral("Botchan, the young master")));
         // The edit must not carry over to the book now in the panel, where the typed title would
         // belong to the wrong row.
         EXPECT_FALSE(panel->editingField());
         dismissBars(w.screen());
     }},
    {"Pin",
     [](LibraryWindow &w, const Seeded &seeded, DiskFailure failure, const QString &db) {
         // Calls the handler of the book menu directly with the pin entry, without opening the
         // menu. Whether the pin stayed out of the file is seen in the final count of pinned
         // books.
         waitForTask(handleBookSyncMenuSelection(w.auth(), seeded.books[1], w.books(), w.screen(), std::nullopt,
                                                 BookMenuIds::pin));
         expectBarTells(w, english().saveFailedChange(), failure, db);
     }},
    {"NoteDeleted",
     [](LibraryWindow &w, const Seeded &seeded, DiskFailure failure, const QString &db) {
         w.screen()->setCurrentTab(BookManageScreen::annotationsTab);
         BookAnnotationsCollectionView *view = nullptr;
         // The view may not exist until the tab has been shown, hence the wait.
         ASSERT_TRUE(waitFor([&] { return (view = w.screen()->annotationsView()) != nullptr; }));
         // The deletion stops at its confirmation dialog, so the task is held while clickConfirm()
         // answers it. If the click fails, the wait after it runs into its limit instead of
         // blocking.
         QCoro::Task<> deleting = view->deleteAnnotation(seeded.note);
         clickConfirm(QStringLiteral("deleteAnnotationDialog"), QStringLiteral("deleteAnnotationConfirm"));
         ASSERT_TRUE(waitFor([&] { return deleting.isReady(); }));
         expectBarTells(w, english().deleteFailedNote(), failure, db);
         // Goes back to the library tab, so the next row starts from the same screen as the
         // others.
         w.screen()->setCurrentTab(BookManageScreen::libraryTab);
     }},
    {"BookDeleted",
     [](LibraryWindow &w, const Seeded &seeded, DiskFailure failure, const QString &db) {
         // Works like the deletion of the note: the task waits for the confirmation, and only the
         // click lets the write begin.
         QCoro::Task<> deleting = handleDeleteEverywhere(w.screen(), seeded.books[1], w.auth(), w.books());
         clickConfirm(QStringLiteral("bookActionConfirmDialog"), QStringLiteral("confirmYes"));
         ASSERT_TRUE(waitFor([&] { return deleting.isReady(); }));
         expectBarTells(w, english().deleteFailedBook(seeded.books[1].title), failure, db);
         // Not shown as a failed sync: the book is as it was.
         EXPECT_NE(w.books().getSyncState(seeded.books[1].uuid), QStringLiteral("failed"));
     }},
};

// The parameter is the failure to cause; the test body is the same for all of them apart from when
// the failure is made.
class LibraryWritesOnAFailingDisk : public ::testing::TestWithParam<DiskFailure>
{
};

// One window per failure runs every row: the rows write different things,
// and each is checked on its own.
TEST_P(LibraryWritesOnAFailingDisk, EachWriteIsToldWhereItWasMadeAndHarmsNothing)
{
    // The macro returns from the test when there are no volumes, so it has to stand here, before a
    // FailingLibrary is built.
    REQUIRE_FAILING_VOLUMES();
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    const DiskFailure failure = GetParam();
    // Declared before the windows, so that it is destroyed after them: a window must not outlive
    // its home and its mounts.
    FailingLibrary library;
    Seeded seeded;
    {
        // The first window sets up the library on a disk that still works. It closes at the end of
        // the block, so the seeded rows are in place before anything fails.
        LibraryWindow first;
        seeded = seedLibrary(first.db());
    }
    // Taken while the disk is sound; compared at the end to see that no failed import left a
    // folder and no failed deletion took one.
    const QStringList foldersBefore = bookFolders(library);
    std::unique_ptr<LibraryWindow> window;
    if (failure == DiskFailure::damagedPage) {
        // Pages zeroed under a running window reach its connection.
        window = std::make_unique<LibraryWindow>();
        // One call damages one table, so the two tables the rows write to are hit one after the
        // other.
        library.fail(failure, QStringLiteral("books"));
        library.fail(failure, QStringLiteral("annotations"));
    } else {
        // The window opens on the failing disk: the library reads, and every
        // write says why it did not happen.
        library.fail(failure);
        window = std::make_unique<LibraryWindow>();
    }
    // The trace adds the row's name to each failure message. Bars are dismissed after every row,
    // also when an ASSERT ended it early, so a leftover bar cannot be taken for the next row's.
    for (const Row &row : kRows) {
        SCOPED_TRACE(row.name);
        row.write(*window, seeded, failure, library.databasePath());
        dismissBars(window->screen());
    }
    // The window goes before the disk is healed, so nothing it still holds can be written late and
    // blur the checks below.
    window.reset();

    library.heal();
    EXPECT_EQ(bookFolders(library), foldersBefore);
    if (failure == DiskFailure::damagedPage)
        return; // the zeroed pages stay zeroed: the start page's repair is for them
    EXPECT_EQ(library.integrity(), QStringLiteral("ok"));
    // Still the three seeded books: neither import left a row and the deletion took none.
    EXPECT_EQ(library.count(QStringLiteral("books")), 3);
    // Each clause stands for one or more rows of the table: a collection set, a pin, a changed
    // rating, an import left behind. No book may match any of them.
    EXPECT_EQ(library.count(QStringLiteral("books"), QStringLiteral("collection IS NOT NULL OR is_pinned = 1 "
                                                                    "OR rate <> 2 OR import_status IS NOT NULL")),
              0);
    // The edit to "Botchan, the young master" did not reach the file.
    EXPECT_EQ(library.count(QStringLiteral("books"), QStringLiteral("title = 'Botchan'")), 1);
    // The deletion of the note would show as a set is_deleted flag, so the one note must still
    // have it clear.
    EXPECT_EQ(library.count(QStringLiteral("annotations"), QStringLiteral("is_deleted = 0")), 1);
}

// GoogleTest allows only letters, digits and underscores in these names, and each must be
// different; diskFailureName() gives such names.
INSTANTIATE_TEST_SUITE_P(Disk, LibraryWritesOnAFailingDisk,
                         ::testing::Values(DiskFailure::full, DiskFailure::notWritable, DiskFailure::damagedPage),
                         [](const auto &info) { return std::string(diskFailureName(info.param)); });

// --- a disk that fills up during an import ----------------------------------------------------

// The book's file of the running import (the one file named book.pdf).
QString runningImportFile(const FailingLibrary &library)
{
    // Goes through the book folders and returns the first book.pdf, or an empty string when there
    // is none. Each case starts with a fresh library, so the file can only be that of the running
    // import.
    const QDir books(library.documentsFolder() + QStringLiteral("/books"));
    for (const QString &folder : books.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString file = books.filePath(folder + QStringLiteral("/book.pdf"));
        if (QFileInfo::exists(file))
            return file;
    }
    return {};
}

// A large book fills the disk while it is imported: its row was written,
// its cover is not. The library may need the room the partial files hold
// to remove the row, or get none even then; either way no tile stays
// "Importing…" with no way to remove it, and what it says is the disk,
// in this window and after a restart.
TEST(ImportOnADiskThatFillsUp, NoTileStaysImportingAndTheFailedOneSaysTheDiskIsFull)
{
    REQUIRE_FAILING_VOLUMES();
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    const struct
    {
        const char *name;
        // Whether removing the partial files gives the library room again
        // (otherwise another program took the room meanwhile).
        bool roomFreed;
    } cases[] = {{"the partial files give room", true}, {"no room at all", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets its own home, so the second does not start with what the first left on
        // the disk.
        FailingLibrary library;
        auto window = std::make_unique<LibraryWindow>();
        // The hook runs inside the import at each named step. It captures the library and the case
        // by reference; both are declared before the window and outlive it.
        window->books().setImportStepHook([&](const QString &step) -> QCoro::Task<> {
            // The step is recognised by its exact text. If that text changed, the disk would not
            // be filled and the wait for the failure bar below would fail.
            if (step == QStringLiteral("Rendering cover...")) {
                // A second name keeps the file's room taken when the import
                // removes its own.
                if (!c.roomFreed) {
                    // A hard link works only within one volume, so kept.pdf lies in the documents
                    // folder too. It is made before the disk is filled, because a new directory
                    // entry may need room itself.
                    const QByteArray from = QFile::encodeName(runningImportFile(library));
                    const QByteArray to = QFile::encodeName(library.documentsFolder() + QStringLiteral("/kept.pdf"));
                    EXPECT_EQ(::link(from.constData(), to.constData()), 0);
                }
                library.documentsVolume().fill();
            }
            co_return;
        });
        QTemporaryDir elsewhere;
        const QString file = QDir(elsewhere.path()).filePath(QStringLiteral("Outline sample.pdf"));
        ASSERT_TRUE(QFile::copy(QDir(fixturesRoot()).filePath(QStringLiteral("books/pdf/pypdf-sample-006-pdflatex-outline.pdf")),
                                file));
        LibraryImportFlow *flow = window->screen()->importFlow();
        flow->setFilePicker([file](QWidget *) { return pickedFile(file); });
        waitForTask(flow->pickAndImport());
        CopyableSnackBar *bar = nullptr;
        ASSERT_TRUE(waitFor([&] { return (bar = shownBar(window->screen())) != nullptr; }));
        EXPECT_TRUE(toldWhy(bar->message(), DiskFailure::full, library.databasePath()));
        dismissBars(window->screen());

        // Returns a copy of the book with the imported title, or nothing when the screen does not
        // list one. The window is a parameter because the same check is made again after the
        // restart.
        const auto shown = [&](LibraryWindow &w) -> std::optional<Book> {
            for (const Book &book : w.screen()->orderedBooks()) {
                if (book.title == QStringLiteral("Outline sample"))
                    return book;
            }
            return std::nullopt;
        };
        // True only for a book marked failed whose stored error begins with the disk-full
        // sentence; a book that is gone or has no error text gives false.
        const auto saysTheDiskIsFull = [&](const std::optional<Book> &book) {
            return book && book->importStatus == QStringLiteral("failed")
                   && book->importError.value_or(QString()).startsWith(english().writeFailureDiskFull());
        };
        // With room given back, success means that nothing is left: the tile disappears, and after
        // closing, the file holds no book row and the disk no book folder.
        if (c.roomFreed) {
            // The partial files went first: the row could go too.
            EXPECT_TRUE(waitFor([&] { return !shown(*window); }));
            window.reset();
            library.heal();
            EXPECT_EQ(library.count(QStringLiteral("books")), 0);
            EXPECT_TRUE(bookFolders(library).isEmpty());
            continue;
        }
        // At once, in this window: failed, with the reason.
        ASSERT_TRUE(waitFor([&] { return saysTheDiskIsFull(shown(*window)); }))
            << shown(*window).value_or(Book()).importStatus.value_or("none").toStdString();

        // After a restart, with room again: still the disk, not a crash.
        window.reset();
        // The space is released between the two windows, so the second one starts on a disk that
        // can be written.
        library.heal();
        window = std::make_unique<LibraryWindow>();
        ASSERT_TRUE(waitFor([&] { return saysTheDiskIsFull(shown(*window)); }))
            << shown(*window).value_or(Book()).importError.value_or("none").toStdString();

        // Its close button removes it, the folder with it.
        const Book failed = *shown(*window);
        BookViewGrid *grid = window->screen()->grid();
        // The rectangle is empty as long as the grid has no delete button to show for this book,
        // and its centre would then be no place to click.
        ASSERT_TRUE(waitFor([&] { return !grid->deleteButtonRect(failed.uuid).isEmpty(); }));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->deleteButtonRect(failed.uuid).center());
        EXPECT_TRUE(waitFor([&] { return !shown(*window); }));
        window.reset();
        EXPECT_EQ(library.count(QStringLiteral("books")), 0);
        // The second name, kept.pdf, lies beside the books folder and not in it, so it does not
        // count here.
        EXPECT_TRUE(bookFolders(library).isEmpty());
    }
}

// Leaves room bytes free on the volume, the rest filled.
void leaveRoom(SmallVolume &volume, qint64 room)
{
    // A placeholder of the wanted size is written first, the rest of the volume filled, and the
    // placeholder removed again, which leaves about that many bytes free. Filling first would
    // leave nothing to write the placeholder with.
    QFile kept(volume.path() + QStringLiteral("/room"));
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    ASSERT_EQ(kept.write(QByteArray(room, 'r')), room);
    // Closing writes out what is still buffered, so the placeholder takes its full size before the
    // volume is filled.
    kept.close();
    volume.fill();
    ASSERT_TRUE(QFile::remove(kept.fileName()));
}

// A disk that fills up part-way through the book's file: the write is cut
// short, and the details keep the system's reason for it instead of Qt's
// "Unknown error".
TEST(ImportOnADiskThatFillsUp, TheDetailsKeepTheSystemsReason)
{
    REQUIRE_FAILING_VOLUMES();
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    FailingLibrary library;
    auto window = std::make_unique<LibraryWindow>();
    // The hook leaves 192 * 1024 = 196608 bytes free before the book is copied. That is well below
    // the size of the book, so the copy starts and then breaks off in the middle.
    window->books().setImportStepHook([&](const QString &step) -> QCoro::Task<> {
        // Room for the placeholder row, not for the book (525 KB).
        if (step == QStringLiteral("Creating local storage..."))
            leaveRoom(library.documentsVolume(), 192 * 1024);
        co_return;
    });
    QTemporaryDir elsewhere;
    const QString file = QDir(elsewhere.path()).filePath(QStringLiteral("Metamorphosis.epub"));
    ASSERT_TRUE(QFile::copy(QDir(fixturesRoot()).filePath(QStringLiteral("books/epub/Metamorphosis-jackson.epub")),
                            file));
    LibraryImportFlow *flow = window->screen()->importFlow();
    flow->setFilePicker([file](QWidget *) { return pickedFile(file); });
    waitForTask(flow->pickAndImport());
    CopyableSnackBar *bar = nullptr;
    ASSERT_TRUE(waitFor([&] { return (bar = shownBar(window->screen())) != nullptr; }));
    EXPECT_TRUE(toldWhy(bar->message(), DiskFailure::full, library.databasePath()));
    // The message is for the user and the details carry the technical text, so the system's own
    // wording is looked for only here.
    const QString details = bar->content()->details();
    // The details have to name the file that was being written, followed by the system's text for
    // ENOSPC. Taking that text from qt_error_string() keeps the check free of the machine's
    // wording.
    EXPECT_TRUE(details.contains(QStringLiteral("/book.epub: ") + qt_error_string(ENOSPC))) << details.toStdString();
    EXPECT_FALSE(details.contains(QStringLiteral("Unknown error"))) << details.toStdString();
    dismissBars(window->screen());
}

// --- quorvel-bookctl ---------------------------------------------------------------------------

struct BookctlRun
{
    // Stays false when the command had to be killed, and the exit code then stays -1. A test for a
    // non-zero exit code alone would accept a hanging command, so finished is checked as well.
    bool finished = false;
    int exitCode = -1;
    // One entry for each non-blank line of standard output, in the order printed.
    std::vector<nlohmann::json> lines;
};

BookctlRun runBookctl(const QStringList &args)
{
    QProcess process;
    // The command is expected beside the test program, which is why the tests look for it there
    // before they run it.
    process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/quorvel-bookctl"), args);
    BookctlRun run;
    // Also false when the program could not be started at all.
    run.finished = process.waitForFinished(kLoadedMachineWaitMs);
    if (!run.finished) {
        process.kill();
        // Waits for the killed process to end, so that the QProcess is not destroyed while it
        // still runs.
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitCode();
    for (const QByteArray &line : process.readAllStandardOutput().split('\n')) {
        // Parsing is told not to throw: a line that is not JSON is kept as a discarded value,
        // which errorOf() then rejects because it is not an object.
        if (!line.trimmed().isEmpty())
            run.lines.push_back(nlohmann::json::parse(line.toStdString(), nullptr, false));
    }
    return run;
}

// The "error" text of a run's last line.
QString errorOf(const BookctlRun &run)
{
    // The conditions build on each other from left to right: there is a last line, it is an
    // object, it has the key, and the value is a string. If one fails, the answer is an empty
    // string.
    if (run.lines.empty() || !run.lines.back().is_object() || !run.lines.back().contains("error")
        || !run.lines.back()["error"].is_string())
        return {};
    return QString::fromStdString(run.lines.back()["error"].get<std::string>());
}

// On a full disk every command that writes ends, says so in plain words
// (the technical text on a second line) and leaves the library as it was.
TEST(BookctlOnAFullDisk, EveryWriteEndsWithAPlainMessageAndHarmsNothing)
{
    REQUIRE_FAILING_VOLUMES();
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    if (!QFileInfo::exists(QCoreApplication::applicationDirPath() + QStringLiteral("/quorvel-bookctl")))
        GTEST_SKIP() << "quorvel-bookctl not built";
    FailingLibrary library;
    const QString documents = library.documentsFolder();
    QTemporaryDir elsewhere;
    const QString epub = QDir(elsewhere.path()).filePath(QStringLiteral("Metamorphosis.epub"));
    const QString pdf = QDir(elsewhere.path()).filePath(QStringLiteral("Outline.pdf"));
    ASSERT_TRUE(QFile::copy(QDir(fixturesRoot()).filePath(QStringLiteral("books/epub/Metamorphosis-jackson.epub")), epub));
    ASSERT_TRUE(QFile::copy(
        QDir(fixturesRoot()).filePath(QStringLiteral("books/pdf/pypdf-sample-006-pdflatex-outline.pdf")), pdf));

    // The library is made by the same command while the disk still works, so the failing runs
    // below meet a book and a highlight that it wrote itself.
    const BookctlRun seeded = runBookctl({QStringLiteral("import"), QStringLiteral("--documents"), documents, epub});
    ASSERT_TRUE(seeded.finished);
    ASSERT_EQ(seeded.exitCode, 0);
    // The import prints the new book as JSON; its uuid is what the highlight and delete commands
    // take.
    const QString book = QString::fromStdString(seeded.lines.front()["book"]["uuid"].get<std::string>());
    // This highlight must be the only one left at the end, so it is added before the disk is
    // filled.
    ASSERT_EQ(runBookctl({QStringLiteral("highlights"), QStringLiteral("add"), book,
                          QStringLiteral("Text/chapter_1.xhtml_3:0"), QStringLiteral("Text/chapter_1.xhtml_3:5"),
                          QStringLiteral("--documents"), documents})
                  .exitCode,
              0);
    // Taken just before the failure, with the folder of the seeded book in it.
    const QStringList foldersBefore = bookFolders(library);
    library.fail(DiskFailure::full);

    const AppLocalizations &l10n = english();
    // Each case holds the arguments and the sentence the error must begin with. The commands meta
    // and sanitize read their input from the folder outside, but their output goes to the
    // documents folder and so onto the full volume.
    const struct
    {
        const char *name;
        QStringList args;
        QString what;
    } cases[] = {
        {"highlights add",
         {QStringLiteral("highlights"), QStringLiteral("add"), book, QStringLiteral("Text/chapter_2.xhtml_4:0"),
          QStringLiteral("Text/chapter_2.xhtml_4:9"), QStringLiteral("--note"), QStringLiteral("a thought"),
          QStringLiteral("--documents"), documents},
         l10n.saveFailedHighlight()},
        {"import EPUB", {QStringLiteral("import"), QStringLiteral("--documents"), documents, epub},
         l10n.importFailedBook(QStringLiteral("Metamorphosis"))},
        {"import PDF", {QStringLiteral("import"), QStringLiteral("--documents"), documents, pdf},
         l10n.importFailedBook(QStringLiteral("Outline"))},
        {"delete", {QStringLiteral("delete"), book, QStringLiteral("--documents"), documents},
         l10n.deleteFailedBook(QStringLiteral("Metamorphosis"))},
        {"meta --cover",
         {QStringLiteral("meta"), pdf, QStringLiteral("--cover"), documents + QStringLiteral("/cover.png")},
         QStringLiteral("%1 could not be written.").arg(documents + QStringLiteral("/cover.png"))},
        {"sanitize", {QStringLiteral("sanitize"), epub, documents + QStringLiteral("/clean.epub")},
         QStringLiteral("%1 could not be written.").arg(documents + QStringLiteral("/clean.epub"))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const BookctlRun run = runBookctl(c.args);
        // A command that does not end stops the whole test here, since each later one could use up
        // the same long wait.
        ASSERT_TRUE(run.finished) << "no end within " << kLoadedMachineWaitMs << " ms";
        EXPECT_NE(run.exitCode, 0);
        const QString error = errorOf(run);
        // The first line alone is compared, and it has to match exactly: what failed, one space,
        // and the disk-full sentence. Anything technical in that line would break the match.
        const QString plain = error.section(QLatin1Char('\n'), 0, 0);
        EXPECT_EQ(plain, c.what + QLatin1Char(' ') + l10n.writeFailureDiskFull()) << error.toStdString();
        EXPECT_TRUE(error.contains(QLatin1Char('\n'))) << "no technical text: " << error.toStdString();
    }

    library.heal();
    EXPECT_EQ(library.integrity(), QStringLiteral("ok"));
    // One book means that neither import added a row and that the failed delete removed none.
    EXPECT_EQ(library.count(QStringLiteral("books")), 1);
    // Still the highlight from before: the failed add stored nothing, and the failed delete did
    // not mark the old one as deleted.
    EXPECT_EQ(library.count(QStringLiteral("highlight_sync_records"), QStringLiteral("is_deleted = 0")), 1);
    EXPECT_EQ(bookFolders(library), foldersBefore);
    // The commands must not leave an empty or half-written output file behind either.
    EXPECT_FALSE(QFileInfo::exists(documents + QStringLiteral("/cover.png")));
    EXPECT_FALSE(QFileInfo::exists(documents + QStringLiteral("/clean.epub")));
}


// A task that fails inside a command's wait ends the command: reading the
// highlights of a damaged library fails in the store's start.
TEST(BookctlOnAFailingLibrary, AFailedTaskEndsTheCommandInsteadOfHangingIt)
{
    REQUIRE_FAILING_VOLUMES();
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    if (!QFileInfo::exists(QCoreApplication::applicationDirPath() + QStringLiteral("/quorvel-bookctl")))
        GTEST_SKIP() << "quorvel-bookctl not built";
    FailingLibrary library;
    const QString documents = library.documentsFolder();
    QTemporaryDir elsewhere;
    const QString epub = QDir(elsewhere.path()).filePath(QStringLiteral("Metamorphosis.epub"));
    ASSERT_TRUE(QFile::copy(QDir(fixturesRoot()).filePath(QStringLiteral("books/epub/Metamorphosis-jackson.epub")), epub));
    const BookctlRun seeded = runBookctl({QStringLiteral("import"), QStringLiteral("--documents"), documents, epub});
    ASSERT_EQ(seeded.exitCode, 0);
    const QString book = QString::fromStdString(seeded.lines.front()["book"]["uuid"].get<std::string>());
    // The same arguments are used before and after the damage, so the only difference between a
    // run that must succeed and the one that must fail is the zeroed page.
    const QStringList add = {QStringLiteral("highlights"), QStringLiteral("add"), book,
                             QStringLiteral("Text/chapter_1.xhtml_3:0"), QStringLiteral("Text/chapter_1.xhtml_3:5"),
                             QStringLiteral("--documents"), documents};
    // Each run is a process of its own that opens the library anew. All forty have to succeed,
    // which rules out that the last run fails because of its arguments or of the repetition.
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(runBookctl(add).exitCode, 0);
    // No command is running at this point, so the next one meets the zeroed page when it first
    // reads the table.
    library.fail(DiskFailure::damagedPage, QStringLiteral("highlight_sync_records"));

    const BookctlRun run = runBookctl(add);
    // This is the heart of the test: a command still waiting for its failed task would be killed
    // at the limit and come back as not finished.
    ASSERT_TRUE(run.finished) << "no end within " << kLoadedMachineWaitMs << " ms";
    EXPECT_NE(run.exitCode, 0);
    // It is enough that some error text is printed as JSON; the wording is left open here.
    EXPECT_FALSE(errorOf(run).isEmpty());
}

} // namespace library_writes

// The selection mode's batch actions: select all over the ordered list, the
// collection assignment and the deletion of local files.
#include "book_library/book_library_test_support.h"

#include "features/book_library/presentation/library_batch_actions.h"
#include "features/book_library/presentation/widgets/library_selection_action_bar.h"
#include "shared/widgets/copyable_snack_bar.h"
#include "support/widget_snapshot.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// Milliseconds. qWaitFor returns as soon as its condition holds, so this limit is spent in full
// only when an expected dialog or outcome never comes.
constexpr int kWait = 10000;

// Searches the top-level widgets by object name. The visibility test matters because a test opens
// the same dialog several times: one that was answered and hidden but not yet deleted must not be
// taken for the new one.
QDialog *visibleDialog(const QString &name)
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == name && widget->isVisible())
            return qobject_cast<QDialog *>(widget);
    }
    return nullptr;
}

// Runs the event loop while polling, which also lets the started action get as far as its dialog.
// The lambda stores each lookup in dialog, so the result of qWaitFor can be dropped: a timeout
// leaves null, which callers have to check.
QDialog *waitForDialog(const QString &name)
{
    QDialog *dialog = nullptr;
    (void)QTest::qWaitFor([&] { return (dialog = visibleDialog(name)) != nullptr; }, kWait);
    return dialog;
}

// Drives one batch action at a time: runDelete() or runAssign() starts it, the test answers the
// dialog, and finished() waits for the outcome. There is a single outcome slot, so a second action
// must not start before the first has ended. host is declared before actions because actions is
// given its address.
struct BatchFixture : LibraryFixture
{
    QWidget host;
    LibraryBatchActions actions{db, *books, &host};
    std::optional<bool> outcome;

    BatchFixture()
    {
        host.resize(900, 700);
        host.show();
    }

    Book localOnly() { return addBook(); }
    // Differs from cloudOnly() only in leaving the file name and bytes to the defaults of
    // addBook(). The counter is shared by both, so cloud ids run cloud-1, cloud-2 and so on
    // without repeating within a fixture.
    Book syncedDownloaded()
    {
        BooksCompanion others;
        others.isSynced = true;
        others.cloudId = QStringLiteral("cloud-") + QString::number(++_cloud);
        return addBook(UuidUtils::v4(), others);
    }
    // The empty byte array is what makes this book one without a local file, while its row and
    // cloud id exist as for any synced book.
    Book cloudOnly()
    {
        BooksCompanion others;
        others.isSynced = true;
        others.cloudId = QStringLiteral("cloud-") + QString::number(++_cloud);
        return addBook(UuidUtils::v4(), others, QStringLiteral("book.epub"), QByteArray());
    }

    void runDelete(QSet<QString> selected)
    {
        // Without the reset, finished() would return at once with the outcome of the previous run.
        outcome.reset();
        // Starts the coroutine without awaiting it, so the test can go on to answer the dialog.
        // The lambda takes its values as parameters, not captures: parameters are copied into the
        // coroutine's frame, while captures would die with the temporary lambda at the first
        // suspension. The fixture must outlive the run.
        [](BatchFixture *f, QSet<QString> selected) -> QCoro::Task<> {
            f->outcome = co_await f->actions.deleteSelectedLocalFiles(selected);
        }(this, selected);
    }
    void runAssign(QSet<QString> selected)
    {
        outcome.reset();
        [](BatchFixture *f, QSet<QString> selected) -> QCoro::Task<> {
            f->outcome = co_await f->actions.showAssignCollectionDialog(selected);
        }(this, selected);
    }
    // Waits for any outcome, false included. On a timeout it returns false, so tests assert it
    // before they dereference outcome.
    bool finished() { return QTest::qWaitFor([&] { return outcome.has_value(); }, kWait); }
    QString snack()
    {
        CopyableSnackBar *bar = CopyableSnackBar::current(&host);
        return bar ? bar->message() : QString();
    }
    // Asks the database for the row, not the disk for the file; a synced book may keep its row
    // after its file is gone.
    bool exists(const Book &book) { return !db.select(db.books(), Where::eq(QStringLiteral("uuid"), book.uuid)).empty(); }

private:
    int _cloud = 0;
};

Book titled(const QString &uuid)
{
    Book b;
    b.uuid = uuid;
    b.title = uuid;
    return b;
}

} // namespace

TEST(LibraryBatchActions, SelectAllWorksOnTheOrderedList)
{
    const std::vector<Book> visible = {titled("a"), titled("b"), titled("c")};
    // A hidden book was selected earlier: the counts differ, so the toggle
    // offers Select All and replaces the selection with the visible books.
    QSet<QString> selected = {"a", "hidden"};
    EXPECT_FALSE(LibraryBatchActions::allSelected(visible, selected));
    selected = LibraryBatchActions::toggleSelectAll(visible, selected);
    EXPECT_EQ(selected, (QSet<QString>{"a", "b", "c"}));
    EXPECT_TRUE(LibraryBatchActions::allSelected(visible, selected));
    EXPECT_TRUE(LibraryBatchActions::toggleSelectAll(visible, selected).isEmpty());
    // Zero visible and zero selected books have equal counts, yet this must not pass for
    // everything being selected, or an empty library would offer Deselect All.
    EXPECT_FALSE(LibraryBatchActions::allSelected({}, {}));

    LibrarySelectionActionBar bar;
    bar.setState(0, false);
    EXPECT_EQ(bar.countLabel()->text(), QStringLiteral("0 books selected"));
    EXPECT_EQ(bar.selectAllButton()->text(), QStringLiteral("Select All"));
    EXPECT_FALSE(bar.assignButton()->isEnabled());
    EXPECT_FALSE(bar.deleteButton()->isEnabled());
    bar.setState(2, true);
    EXPECT_EQ(bar.countLabel()->text(), QStringLiteral("2 books selected"));
    EXPECT_EQ(bar.selectAllButton()->text(), QStringLiteral("Deselect All"));
    EXPECT_TRUE(bar.deleteButton()->isEnabled());
    EXPECT_EQ(bar.deleteButton()->toolTip(), QStringLiteral("Delete Selected Local Files"));
}

TEST(LibraryBatchActions, OnlyCloudOnlyBooksHaveNothingToDelete)
{
    BatchFixture f;
    const Book a = f.cloudOnly();
    const Book b = f.cloudOnly();
    f.runDelete({a.uuid, b.uuid});
    ASSERT_TRUE(f.finished());
    EXPECT_FALSE(*f.outcome) << "select mode stays";
    EXPECT_EQ(f.snack(), QStringLiteral("Selected books have no local files that can be deleted."));

    // An empty selection gets a message of its own, and it has to take the place of the one shown
    // by the run before.
    f.runDelete({});
    ASSERT_TRUE(f.finished());
    EXPECT_EQ(f.snack(), QStringLiteral("No books selected"));
}

TEST(LibraryBatchActions, MixedSelectionDeletesLocalOnlyBooksAndFreesSyncedFiles)
{
    BatchFixture f;
    const std::vector<Book> local = {f.localOnly(), f.localOnly()};
    const std::vector<Book> synced = {f.syncedDownloaded(), f.syncedDownloaded(), f.syncedDownloaded()};
    const Book cloud = f.cloudOnly();
    QSet<QString> selected = {cloud.uuid};
    for (const Book &b : local)
        selected.insert(b.uuid);
    for (const Book &b : synced)
        selected.insert(b.uuid);

    // Cancelling keeps everything.
    f.runDelete(selected);
    QDialog *dialog = waitForDialog(QStringLiteral("confirmDeleteDialog"));
    ASSERT_TRUE(dialog);
    // Six books are selected, but the cloud-only one has no local file and is left out of the
    // count: 2 local-only + 3 synced = 5.
    EXPECT_EQ(dialog->findChild<QPushButton *>("delete")->text(), QStringLiteral("Delete 5 books"));
    EXPECT_EQ(dialog->findChild<QLabel *>("description")->text(),
              QStringLiteral("Are you sure you want to delete the selected 5 books?\n\n"
                             "• 2 local-only books will be permanently deleted\n"
                             "• 3 synced books will free up local storage (can be re-downloaded from the cloud)"));
    saveWidgetSnapshot(dialog, QStringLiteral("selection-delete-confirmation"));
    dialog->findChild<QPushButton *>("cancel")->click();
    ASSERT_TRUE(f.finished());
    EXPECT_FALSE(*f.outcome);
    EXPECT_TRUE(f.exists(local[0]));
    EXPECT_TRUE(QFileInfo::exists(synced[0].filePath));

    // The same selection again: cancelling must leave nothing behind that stops a second attempt.
    f.runDelete(selected);
    dialog = waitForDialog(QStringLiteral("confirmDeleteDialog"));
    ASSERT_TRUE(dialog);
    dialog->findChild<QPushButton *>("delete")->click();
    ASSERT_TRUE(f.finished());
    EXPECT_TRUE(*f.outcome);
    EXPECT_EQ(f.snack(), QStringLiteral("Processed 5 books"));
    for (const Book &b : local)
        EXPECT_FALSE(f.exists(b));
    // For synced books only the file goes and the row stays. b is the copy taken before the
    // deletion, so its filePath still names the file to look for.
    for (const Book &b : synced) {
        EXPECT_TRUE(f.exists(b));
        EXPECT_FALSE(QFileInfo::exists(b.filePath));
    }
    EXPECT_TRUE(f.exists(cloud));
}

TEST(LibraryBatchActions, AssignsExistingNewAndClearedCollections)
{
    BatchFixture f;
    BooksCompanion shelved;
    shelved.collection = QStringLiteral("Shelf");
    const Book a = f.addBook(UuidUtils::v4(), shelved);
    const Book b = f.addBook();
    // Book b has no collection and adds no entry, so the list holds just the one name.
    EXPECT_EQ(LibraryBatchActions::existingCollections(f.db.getAllBooks("guest")), QStringList({"Shelf"}));

    // An existing collection.
    f.runAssign({b.uuid});
    QDialog *dialog = waitForDialog(QStringLiteral("assignCollectionDialog"));
    ASSERT_TRUE(dialog);
    auto *list = dialog->findChild<QListWidget *>("collectionList");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->count(), 1);
    // Emitting the signal stands in for a mouse click and needs no item geometry. Choosing an item
    // is the whole answer; no confirming button follows.
    emit list->itemClicked(list->item(0));
    ASSERT_TRUE(f.finished());
    EXPECT_TRUE(*f.outcome);
    EXPECT_EQ(f.reload(b).collection, QStringLiteral("Shelf"));

    // A name of spaces does nothing; the field's cancel hides it again.
    f.runAssign({a.uuid, b.uuid});
    dialog = waitForDialog(QStringLiteral("assignCollectionDialog"));
    ASSERT_TRUE(dialog);
    dialog->findChild<QPushButton *>("newCollection")->click();
    auto *name = dialog->findChild<QLineEdit *>("collectionNameField");
    name->setText(QStringLiteral("   "));
    dialog->findChild<QToolButton *>("confirmNewCollection")->click();
    // One turn of the event loop gives a wrongly accepted name the chance to close the dialog
    // before the next checks look at it.
    QTest::qWait(0);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(f.outcome.has_value());
    dialog->findChild<QToolButton *>("cancelNewCollection")->click();
    EXPECT_TRUE(name->text().isEmpty());
    EXPECT_FALSE(dialog->findChild<QWidget *>("newCollectionRow")->isVisible());
    dialog->findChild<QPushButton *>("newCollection")->click();
    // The surrounding spaces are trimmed before saving, so both books end up in "Later"; for them
    // it replaces the earlier "Shelf".
    name->setText(QStringLiteral("  Later  "));
    dialog->findChild<QToolButton *>("confirmNewCollection")->click();
    ASSERT_TRUE(f.finished());
    EXPECT_EQ(f.reload(a).collection, QStringLiteral("Later"));
    EXPECT_EQ(f.reload(b).collection, QStringLiteral("Later"));

    // Clear Collection, then Cancel which changes nothing.
    f.runAssign({a.uuid});
    dialog = waitForDialog(QStringLiteral("assignCollectionDialog"));
    dialog->findChild<QPushButton *>("clearCollection")->click();
    ASSERT_TRUE(f.finished());
    // Clearing stores no value at all, not an empty name.
    EXPECT_FALSE(f.reload(a).collection.has_value());
    f.runAssign({b.uuid});
    dialog = waitForDialog(QStringLiteral("assignCollectionDialog"));
    dialog->findChild<QPushButton *>("cancel")->click();
    ASSERT_TRUE(f.finished());
    EXPECT_FALSE(*f.outcome);
    EXPECT_EQ(f.reload(b).collection, QStringLiteral("Later"));
}

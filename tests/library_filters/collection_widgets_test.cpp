// The create-collection dialog and the collection views' page controls.
#include "book_library/book_library_test_support.h"

#include "core/theme/app_theme.h"
#include "features/book_library/presentation/widgets/collection_pagination_controls.h"
#include "features/book_library/presentation/widgets/create_collection_dialog.h"
#include "support/widget_snapshot.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTest>

#include <gtest/gtest.h>

// Tests two widgets on their own and then the dialog together with the book service. The
// pagination controls take a page, an item count and a page size, derive the text and the enabled
// buttons from them, and report a wanted page through a callback. The dialog takes a list of
// books, lets the user filter and tick them, and hands the chosen ids and the name to an
// asynchronous save callback before it closes. The last test goes through
// showCreateCollectionDialog, where the result has to arrive in the database.
TEST(CollectionPaginationControls, PagesButtonsAndClamping)
{
    struct Case
    {
        const char *name;
        // The page counts from 0 while the text counts from 1: page 1 of 21 items by 20 reads
        // "Page 2 of 2".
        int page, items, size;
        QString text;
        bool previous, next;
    };
    // The number of pages is items divided by size, rounded up and at least 1: 0 items give 1, 20
    // by 20 give 1, 21 by 20 give 2, 45 by 20 give 3. A page past the end is drawn back to the
    // last one, so 7 becomes index 2, "Page 3 of 3".
    const Case cases[] = {
        {"no items", 0, 0, 20, "Page 1 of 1", false, false},
        {"21 by 20, first page", 0, 21, 20, "Page 1 of 2", false, true},
        {"21 by 20, second page", 1, 21, 20, "Page 2 of 2", true, false},
        {"beyond the last page", 7, 45, 20, "Page 3 of 3", true, false},
        {"exactly one page", 0, 20, 20, "Page 1 of 1", false, false},
    };
    for (const Case &c : cases) {
        CollectionPaginationControls controls(c.page, c.items, c.size, {});
        EXPECT_EQ(controls.pageText(), c.text) << c.name;
        EXPECT_EQ(controls.previousButton()->isEnabled(), c.previous) << c.name;
        EXPECT_EQ(controls.nextButton()->isEnabled(), c.next) << c.name;
    }
}

TEST(CollectionPaginationControls, ReportsTheNeighbouringPage)
{
    std::vector<int> reported;
    // Starts beyond the end on purpose: 45 by 20 has pages 0 to 2, so 7 is treated as 2 and the
    // previous button has to report 1, not 6.
    CollectionPaginationControls controls(7, 45, 20, [&](int page) { reported.push_back(page); });
    controls.show();
    EXPECT_EQ(controls.previousButton()->toolTip(), QStringLiteral("Previous Page"));
    EXPECT_EQ(controls.nextButton()->toolTip(), QStringLiteral("Next Page"));
    controls.previousButton()->click();
    EXPECT_EQ(reported, std::vector<int>({1})) << "the page before the last one";
    // Plays the part of the owner, who answers a report by passing the new page back in.
    controls.setState(1, 45, 20);
    controls.nextButton()->click();
    EXPECT_EQ(reported, std::vector<int>({1, 2}));
    // Index 2 is the last of the three pages, so there is no next one to report.
    controls.setState(2, 45, 20);
    controls.nextButton()->click(); // disabled: nothing
    EXPECT_EQ(reported.size(), 2u);
    EXPECT_GE(controls.findChild<QLabel *>("pageText")->minimumWidth(), 128);
    controls.setState(0, 21, 20);
    saveWidgetSnapshot(&controls, QStringLiteral("collection-pagination-controls"));
}

namespace {

// An omitted author leaves the field unset instead of storing an empty text, so the search also
// meets a book without an author.
Book book(const QString &uuid, const QString &title, const QString &author = {})
{
    Book b;
    b.uuid = uuid;
    b.title = title;
    if (!author.isEmpty())
        b.author = author;
    return b;
}

// Records what the dialog hands over on saving. The callback captures this, so a fixture must not
// be copied or moved once it is built.
struct DialogFixture
{
    QStringList savedUuids;
    QString savedName;
    int saves = 0;
    // The books are given out of title order, so the sorting has work to do. Declared last, so the
    // fields the callback writes to exist before the dialog does.
    CreateCollectionDialog dialog{{book("u3", "Zazie", "Raymond Queneau"), book("u1", "Kokoro", "Natsume Soseki"),
                                   book("u2", "Botchan", "Natsume Soseki"), book("u4", "Emma")},
                                  [this](QStringList uuids, QString name) -> QCoro::Task<> {
                                      savedUuids = uuids;
                                      savedName = name;
                                      ++saves;
                                      // Makes the lambda a coroutine that finishes without
                                      // suspending, as the dialog expects a task to await.
                                      co_return;
                                  }};
};

} // namespace

TEST(CollectionPaginationControls, ThePageTextBuiltInTheLightThemeTakesTheDarkOneOnASwitch)
{
    QWidget window;
    AppTheme::apply(&window, AppTheme::light());
    // Owned by the window through the parent, so there is no delete here.
    auto *controls = new CollectionPaginationControls(0, 45, 20, {}, &window);
    window.show();
    auto *text = controls->findChild<QLabel *>("pageText");
    // Style and palette may be applied only when a widget is polished, so this forces it before
    // the color is read.
    text->ensurePolished();
    EXPECT_EQ(text->palette().color(QPalette::WindowText), AppTheme::light().colorScheme.onSurface);

    // The label already exists and is not built again by the test, so it has to follow the switch
    // by itself.
    AppTheme::apply(&window, AppTheme::dark());
    text->ensurePolished();
    EXPECT_EQ(text->palette().color(QPalette::WindowText), AppTheme::dark().colorScheme.onSurface);
}

TEST(CreateCollectionDialog, SortsByTitleAndSearchesAuthors)
{
    DialogFixture f;
    f.dialog.show();
    // By title: Botchan, Emma, Kokoro, Zazie.
    EXPECT_EQ(f.dialog.visibleUuids(), QStringList({"u2", "u4", "u1", "u3"}));
    // The odd capitals show that case is ignored.
    f.dialog.searchField()->setText(QStringLiteral("soseKI"));
    EXPECT_EQ(f.dialog.visibleUuids(), QStringList({"u2", "u1"})) << "the author matches, the titles do not";
    // Part of a title is enough, and Emma has no author, so the match comes from the title alone.
    f.dialog.searchField()->setText(QStringLiteral("emm"));
    EXPECT_EQ(f.dialog.visibleUuids(), QStringList({"u4"}));
    f.dialog.searchField()->setText(QStringLiteral("nothing like it"));
    EXPECT_TRUE(f.dialog.visibleUuids().isEmpty());
    EXPECT_TRUE(f.dialog.noBooksLabel()->isVisible());
    EXPECT_EQ(f.dialog.noBooksLabel()->text(), QStringLiteral("No books found"));
    f.dialog.searchField()->clear();
    // The hint goes away again as soon as the cleared search lists books.
    EXPECT_FALSE(f.dialog.noBooksLabel()->isVisible());
}

TEST(CreateCollectionDialog, ImportPlaceholdersAreNotListed)
{
    Book failed = book("u5", "Broken");
    failed.importStatus = QStringLiteral("failed");
    Book importing = book("u6", "Arriving");
    importing.importStatus = QStringLiteral("processing");
    CreateCollectionDialog dialog({book("u1", "Kokoro"), failed, importing, book("u2", "Botchan")},
                                  [](QStringList, QString) -> QCoro::Task<> { co_return; });
    dialog.show();
    EXPECT_EQ(dialog.visibleUuids(), QStringList({"u2", "u1"}));
    // Checks the rows themselves too, so placeholders are left out of the list and not merely
    // hidden.
    EXPECT_EQ(dialog.bookList()->count(), 2);
}

TEST(CreateCollectionDialog, ValidatesThenSavesTheTrimmedName)
{
    DialogFixture f;
    f.dialog.show();
    // Only blanks, which count as no name after trimming. A book is ticked, so the name is the
    // only thing to complain about.
    f.dialog.nameField()->setText(QStringLiteral("   "));
    f.dialog.setChosen("u1", true);
    f.dialog.createButton()->click();
    EXPECT_EQ(f.dialog.errorText(), QStringLiteral("Collection Name"));
    EXPECT_TRUE(f.dialog.isVisible());
    EXPECT_EQ(f.saves, 0);

    // The reverse case: the name is good now but nothing is ticked, so the second check is the one
    // that stops the save.
    f.dialog.setChosen("u1", false);
    f.dialog.nameField()->setText(QStringLiteral("  Soseki  "));
    f.dialog.createButton()->click();
    EXPECT_EQ(f.dialog.errorText(), QStringLiteral("Select at least one book"));
    EXPECT_EQ(f.saves, 0);

    f.dialog.searchField()->setText(QStringLiteral("natsume"));
    f.dialog.setChosen("u1", true);
    f.dialog.setChosen("u2", true);
    saveWidgetSnapshot(&f.dialog, QStringLiteral("create-collection-dialog"));
    QSignalSpy finished(&f.dialog, &QDialog::finished);
    f.dialog.createButton()->click();
    // The dialog may close during the click or later, once the save task is done. The count is
    // looked at first because wait() would miss a signal already sent.
    ASSERT_TRUE(finished.count() == 1 || finished.wait(5000));
    EXPECT_EQ(f.saves, 1);
    EXPECT_EQ(f.savedName, QStringLiteral("Soseki"));
    // The ids follow the title order, Botchan before Kokoro, and not the order in which they were
    // ticked.
    EXPECT_EQ(f.savedUuids, QStringList({"u2", "u1"}));
    EXPECT_EQ(f.dialog.result(), QDialog::Accepted);
}

TEST(CreateCollectionDialog, AClickOnTheBoxOrTheNameTicksAndUnticksTheRow)
{
    DialogFixture f;
    f.dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.dialog));
    QListWidget *list = f.dialog.bookList();
    // Row 2 in title order, after Botchan and Emma. The tooltip check guards this index, should
    // the order change.
    QListWidgetItem *kokoro = list->item(2);
    ASSERT_EQ(kokoro->toolTip(), QStringLiteral("Kokoro"));

    // Where the view draws the row's check box, and a point on its name.
    QStyleOptionViewItem option;
    option.initFrom(list->viewport());
    option.rect = list->visualItemRect(kokoro);
    // Without the check indicator flag the style reserves no place for a box, and the position
    // computed below would be of no use.
    option.features |= QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
    option.checkState = kokoro->checkState();
    option.text = kokoro->text();
    const QPoint box = list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, list).center();
    // Near the right end of the row and so well away from the box at its start.
    const QPoint name(option.rect.right() - 40, option.rect.center().y());
    ASSERT_TRUE(option.rect.contains(box));

    const struct
    {
        const char *what;
        QPoint at;
    } cases[] = {{"the check box", box}, {"the name", name}};
    // Each round ends with the row unticked, so the second place starts from the same state as the
    // first.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Sent to the viewport, not to the list, because the row's rectangle is in viewport
        // coordinates.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, c.at);
        EXPECT_EQ(kokoro->checkState(), Qt::Checked);
        EXPECT_EQ(f.dialog.chosenUuids(), QSet<QString>({"u1"}));
        // Two clicks, not one double click.
        QTest::qWait(QApplication::doubleClickInterval() + 50);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, c.at);
        EXPECT_EQ(kokoro->checkState(), Qt::Unchecked);
        EXPECT_TRUE(f.dialog.chosenUuids().isEmpty());
        // Also keeps the next round's first click from joining this one as a double click.
        QTest::qWait(QApplication::doubleClickInterval() + 50);
    }
}

TEST(CreateCollectionDialog, ShowWritesTheCollectionThroughTheBookService)
{
    LibraryFixture lib;
    const Book a = lib.addBook();
    const Book b = lib.addBook();
    QWidget host;
    host.show();
    bool done = false;
    // The lambda captures nothing and takes all it needs as parameters: these are copied into the
    // coroutine, which can outlive the temporary lambda. The pointers lead to locals of the test,
    // so the test must not end before the coroutine does.
    [](QWidget *host, BookService *books, std::vector<Book> list, bool *done) -> QCoro::Task<> {
        co_await showCreateCollectionDialog(host, *books, list);
        *done = true;
    }(&host, lib.books.get(), lib.db.getAllBooks("guest"), &done);
    CreateCollectionDialog *dialog = nullptr;
    // The dialog is made inside the call under test and not returned, so it is looked for among
    // the visible top-level widgets.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *d = qobject_cast<CreateCollectionDialog *>(w); d && d->isVisible())
                    dialog = d;
            return dialog != nullptr;
        },
        5000));
    dialog->nameField()->setText(QStringLiteral("Night"));
    dialog->setChosen(a.uuid, true);
    dialog->createButton()->click();
    // The flag is set only after the awaited call has returned, so the book service is finished
    // before the database is read.
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 5000));
    EXPECT_EQ(lib.reload(a).collection, QStringLiteral("Night"));
    // The book that was not ticked must stay without a collection.
    EXPECT_FALSE(lib.reload(b).collection.has_value());
}

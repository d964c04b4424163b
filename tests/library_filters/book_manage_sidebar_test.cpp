// The library's filter sidebar: facet counts over all books, the filter
// cycle on rows and chips, the clear row, names and folding.
#include "book_library/book_library_test_support.h"

#include "core/theme/color_scheme.h"
#include "core/theme/app_theme.h"
#include "features/book_library/presentation/widgets/book_facet_counts.h"
#include "features/book_library/presentation/widgets/book_manage_sidebar.h"
#include "support/widget_snapshot.h"

#include <QFrame>
#include <QLabel>
#include <QScrollArea>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Shows a real BookManageSidebar over a test library, clicks its rows and chips, and checks the
// outcome in two places: the filter state held by the book service and the dynamic properties of
// the item widgets. Tests usually add books first, then call open() and wait in counted(), because
// the sidebar takes in its books asynchronously and its numbers mean nothing before that. A tap
// goes from the widget to the shared book service, and the sidebar then shows the new state. Items
// can be rebuilt on such a change, so they are looked up again by key and value instead of being
// kept.
struct SidebarFixture : LibraryFixture
{
    // Empty until open() runs. As a member of the derived struct it is destroyed before the base's
    // database and book service, which it was built on.
    std::unique_ptr<BookManageSidebar> sidebar;

    // The sidebar has no parent here, so the fixture owns it. A second call would replace the
    // first sidebar and leave references to it dangling.
    BookManageSidebar &open()
    {
        sidebar = std::make_unique<BookManageSidebar>(&db, *books, nullptr, &existence);
        sidebar->resize(280, 1100);
        sidebar->show();
        return *sidebar;
    }

    // The book is stored in the fixture's usual format first and rewritten only when another is
    // asked for. The returned copy carries the new format, so it matches the stored row.
    Book add(BooksCompanion others, const QString &format = QStringLiteral("epub"))
    {
        Book book = addBook(UuidUtils::v4(), others);
        if (format != book.format) {
            book.format = format;
            db.updateBook(book);
        }
        return book;
    }

    // Waits until the sidebar counted n books.
    bool counted(size_t n)
    {
        // The number has to match exactly and includes import placeholders, which are loaded
        // though they are left out of the facet counts. Returns false after ten seconds.
        return QTest::qWaitFor([&] { return sidebar->books().size() == n; }, 10000);
    }

    // Returns null when no such item is shown, for example inside a folded section.
    QWidget *item(const char *key, const QString &value) { return sidebar->item(QString::fromLatin1(key), value); }
    // Clicks the middle of the item. The assertion leaves only this helper, so a test goes on
    // after a missing item, with the failure already recorded.
    void tap(const char *key, const QString &value)
    {
        QWidget *widget = item(key, value);
        ASSERT_TRUE(widget) << key << " " << value.toStdString();
        QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(widget->width() / 2, widget->height() / 2));
    }
    // An absent item gives an empty text instead of a crash, so a comparison fails with a readable
    // message.
    QString label(const char *key, const QString &value)
    {
        QWidget *widget = item(key, value);
        return widget ? widget->property("labelText").toString() : QString();
    }
    ColorScheme scheme() const { return AppTheme::of(sidebar.get()).colorScheme; }
};


TEST(BookManageSidebar, EmptyLibraryShowsZeroCountsPlaceholdersAndADimmedClearRow)
{
    SidebarFixture f;
    BookManageSidebar &s = f.open();
    EXPECT_EQ(f.label("rating", "0"), QStringLiteral("No rating (0)"));
    // The label repeats the star character once per point: rating 3 reads as three stars followed
    // by the count.
    for (int rating = 1; rating <= 5; ++rating)
        EXPECT_EQ(f.label("rating", QString::number(rating)), QString(rating, QChar(0x2605)) + QStringLiteral(" (0)"));
    EXPECT_EQ(f.item("format", "epub")->property("countText").toString(), QStringLiteral("0"));
    EXPECT_EQ(f.item("format", "pdf")->property("countText").toString(), QStringLiteral("0"));
    QStringList placeholders;
    // Gathers the texts in the order of the child widgets, so the comparison also fixes the order
    // of the three sections.
    for (QLabel *label : s.content()->findChildren<QLabel *>("sidebarPlaceholder"))
        placeholders.append(label->text());
    EXPECT_EQ(placeholders, QStringList({"No collections yet", "No languages yet", "No tags yet"}));
    EXPECT_EQ(f.label("storageStatus", "local_only"), QStringLiteral("Saved locally only (0)"));
    EXPECT_EQ(f.label("storageStatus", "cloud_only"), QStringLiteral("Cloud Only (0)"));
    EXPECT_EQ(f.label("storageStatus", "synced"), QStringLiteral("Synced (0)"));
    ASSERT_TRUE(s.clearFiltersRow());
    EXPECT_FALSE(s.clearFiltersRow()->isEnabled());
    EXPECT_EQ(s.clearFiltersRow()->property("labelText").toString(), QStringLiteral("Clear Filters"));
    // The row is disabled, so this click must have no effect.
    QTest::mouseClick(s.clearFiltersRow(), Qt::LeftButton);
    EXPECT_FALSE(f.books->hasActiveFilters());
}

TEST(BookManageSidebar, FacetCountsFollowTheirRules)
{
    SidebarFixture f;
    BooksCompanion seven;
    // Ratings are clamped to 0 through 5: this 7 is counted as 5, the -1 below as 0.
    seven.rate = 7;
    // Split at commas, trimmed and with blanks dropped, this gives poetry, poetry and classics.
    // Repeats within one book are not merged, so poetry counts 2.
    seven.tags = QStringLiteral(" poetry , poetry,, ,classics");
    seven.language = QStringLiteral(" zh-Hant ");
    seven.collection = QStringLiteral("Shelf");
    f.add(seven);
    BooksCompanion negative;
    negative.rate = -1;
    // Region suffixes are cut off, so this counts as xx. The Chinese script codes are the
    // exception: zh-Hant above is only trimmed and put in lower case.
    negative.language = QStringLiteral("xx-YY");
    negative.collection = QStringLiteral("");
    // Upper case on purpose: the format is compared without regard to case and still counts as a
    // PDF.
    f.add(negative, QStringLiteral("PDF"));
    BooksCompanion mobi;
    mobi.rate = 3;
    mobi.language = QStringLiteral("en");
    // Neither EPUB nor PDF, so this book raises no format count but still counts for rating,
    // language and storage.
    f.add(mobi, QStringLiteral("mobi"));

    // The rules are checked on the bare computation first; the widget checks further down then
    // only have to show that the same numbers reach the labels.
    const BookFacetCounts counts = BookFacetCounts::compute(f.db.getAllBooks("guest"), &f.existence);
    // The index is the rating: one book each at 0 (from -1), 3 and 5 (from 7).
    EXPECT_EQ(counts.ratings, (std::array<int, 6>{1, 0, 0, 1, 0, 1}));
    EXPECT_EQ(counts.epub, 1);
    EXPECT_EQ(counts.pdf, 1);
    EXPECT_EQ(counts.tags, (QMap<QString, int>{{"poetry", 2}, {"classics", 1}}));
    EXPECT_EQ(counts.languages, (QMap<QString, int>{{"zh-hant", 1}, {"xx", 1}, {"en", 1}}));
    EXPECT_EQ(counts.collections, (QMap<QString, int>{{"Shelf", 1}}));
    EXPECT_EQ(counts.storage.value("local_only"), 3);

    f.open();
    ASSERT_TRUE(f.counted(3));
    EXPECT_EQ(f.label("rating", "5"), QString(5, QChar(0x2605)) + QStringLiteral(" (1)"));
    EXPECT_EQ(f.label("rating", "0"), QStringLiteral("No rating (1)"));
    EXPECT_EQ(f.label("language", "zh-hant"), QStringLiteral("繁體中文 (1)"));
    // A code without a known name is shown as it is.
    EXPECT_EQ(f.label("language", "xx"), QStringLiteral("xx (1)"));
    EXPECT_EQ(f.label("language", "en"), QStringLiteral("English (1)"));
    EXPECT_EQ(f.label("tag", "poetry"), QStringLiteral("poetry (2)"));
    EXPECT_EQ(f.item("collection", "Shelf")->property("countText").toString(), QStringLiteral("1"));
}

TEST(BookManageSidebar, ImportPlaceholdersAreNotCounted)
{
    SidebarFixture f;
    BooksCompanion kept;
    kept.collection = QStringLiteral("Classics");
    kept.language = QStringLiteral("en");
    f.add(kept);
    // A failed and a running import: files that are no books (yet).
    for (const char *status : {"failed", "processing"}) {
        // Shares collection and language with the real book, so a counted placeholder would turn
        // the 1s below into 2s or 3s.
        BooksCompanion placeholder;
        placeholder.importStatus = QString::fromLatin1(status);
        placeholder.collection = QStringLiteral("Classics");
        placeholder.language = QStringLiteral("en");
        // No real book has this tag, so the tag map stays empty only if placeholders are skipped.
        placeholder.tags = QStringLiteral("broken");
        f.add(placeholder);
    }
    const BookFacetCounts counts = BookFacetCounts::compute(f.db.getAllBooks("guest"), &f.existence);
    EXPECT_EQ(counts.ratings, (std::array<int, 6>{1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(counts.epub, 1);
    EXPECT_EQ(counts.collections, (QMap<QString, int>{{"Classics", 1}}));
    EXPECT_EQ(counts.languages, (QMap<QString, int>{{"en", 1}}));
    EXPECT_TRUE(counts.tags.isEmpty());
    EXPECT_EQ(counts.storage.value("local_only"), 1);

    f.open();
    // Waits for 3, not 1: the sidebar holds the placeholders too, and only the counting leaves
    // them out.
    ASSERT_TRUE(f.counted(3));
    EXPECT_EQ(f.item("format", "epub")->property("countText").toString(), QStringLiteral("1"));
    EXPECT_EQ(f.item("collection", "Classics")->property("countText").toString(), QStringLiteral("1"));
    EXPECT_EQ(f.label("rating", "0"), QStringLiteral("No rating (1)"));
}

TEST(BookManageSidebar, LanguageAndClearLabels)
{
    struct Case
    {
        const char *code;
        const char *name;
    };
    // Covers trimming and case (" RU "), falling back from a region to its language (pt-BR), the
    // two Chinese scripts kept apart, and an unknown code returned unchanged (tlh).
    const Case cases[] = {{"zh-hant", "繁體中文"}, {"zh-hans", "简体中文"}, {"ja", "日本語"}, {"pt-BR", "Português"},
                          {" RU ", "Русский"},   {"tlh", "tlh"},          {"la", "Latina"}};
    for (const Case &c : cases)
        EXPECT_EQ(BookManageSidebar::_getLanguageDisplayName(QString::fromUtf8(c.code)), QString::fromUtf8(c.name))
            << c.code;
    EXPECT_EQ(BookManageSidebar::_getClearFiltersLabel("zh_Hant"), QStringLiteral("清除条件"));
    EXPECT_EQ(BookManageSidebar::_getClearFiltersLabel("zh"), QStringLiteral("清除条件"));
    EXPECT_EQ(BookManageSidebar::_getClearFiltersLabel("ja"), QStringLiteral("条件をクリア"));
    // Locales without a text of their own get the English one.
    EXPECT_EQ(BookManageSidebar::_getClearFiltersLabel("fr"), QStringLiteral("Clear Filters"));
}

TEST(BookManageSidebar, TappingEpubIncludesThenExcludesThenClears)
{
    SidebarFixture f;
    f.add({});
    f.open();
    ASSERT_TRUE(f.counted(1));
    f.tap("format", "epub");
    EXPECT_EQ(f.books->getFilterState("format"), BookFilterState::include);
    // Looked up after the tap, as the tap may have replaced the row. The same is done after each
    // later tap.
    QWidget *row = f.item("format", "epub");
    EXPECT_TRUE(row->property("selected").toBool());
    EXPECT_EQ(row->property("fillColor").value<QColor>(), f.scheme().primaryContainer);
    EXPECT_TRUE(f.sidebar->clearFiltersRow()->isEnabled());

    f.tap("format", "epub");
    row = f.item("format", "epub");
    EXPECT_EQ(f.books->getFilterState("format"), BookFilterState::exclude);
    EXPECT_EQ(row->property("fillColor").value<QColor>(), f.scheme().errorContainer);
    // The property holds the enum as a plain number, hence the cast.
    EXPECT_EQ(row->property("filterState").toInt(), int(BookFilterState::exclude));

    f.tap("format", "epub");
    row = f.item("format", "epub");
    // The third tap closes the cycle none, include, exclude, none, and with the last filter gone
    // the clear row is disabled again.
    EXPECT_EQ(f.books->getFilterState("format"), BookFilterState::none);
    EXPECT_FALSE(row->property("selected").toBool());
    EXPECT_FALSE(f.sidebar->clearFiltersRow()->isEnabled());
}

TEST(BookManageSidebar, AnotherFormatTakesOverAndChipsShowBothStates)
{
    SidebarFixture f;
    BooksCompanion tagged;
    tagged.tags = QStringLiteral("essay");
    tagged.rate = 4;
    f.add(tagged);
    // One book of each format, so both format rows have something to filter.
    f.add({}, QStringLiteral("pdf"));
    f.open();
    ASSERT_TRUE(f.counted(2));
    QSignalSpy choices(f.sidebar.get(), &BookManageSidebar::choiceMade);
    f.tap("format", "epub");
    // The format filter holds one value at a time. Tapping another format starts again at include
    // with the new value; the old row's state is dropped, not moved on to exclude.
    f.tap("format", "pdf");
    EXPECT_EQ(f.books->getFilterValue("format"), QStringLiteral("pdf"));
    EXPECT_EQ(f.books->getFilterState("format"), BookFilterState::include);
    EXPECT_FALSE(f.item("format", "epub")->property("selected").toBool());
    EXPECT_EQ(f.item("format", "epub")->property("fillColor").value<QColor>(), QColor(Qt::transparent));
    EXPECT_EQ(choices.count(), 2) << "rows close a drawer";

    // An included rating chip and an excluded tag chip, for a look.
    f.tap("rating", "4");
    // Tapped twice to get from include to exclude.
    f.tap("tag", "essay");
    f.tap("tag", "essay");
    // Two format taps and one rating tap make 3; the two tag taps add nothing.
    EXPECT_EQ(choices.count(), 3) << "rating chips close a drawer, tag chips do not";
    EXPECT_EQ(f.item("rating", "4")->property("fillColor").value<QColor>(), f.scheme().primaryContainer);
    EXPECT_EQ(f.item("tag", "essay")->property("fillColor").value<QColor>(), f.scheme().errorContainer);
    // Lets pending events run once, so the picture shows the latest state.
    QTest::qWait(0);
    saveWidgetSnapshot(f.sidebar.get(), QStringLiteral("sidebar-include-exclude"));

    // Counts stay over all books while filters are on.
    EXPECT_EQ(f.item("format", "epub")->property("countText").toString(), QStringLiteral("1"));
    // One click drops all filters at once: format, rating and tag.
    QTest::mouseClick(f.sidebar->clearFiltersRow(), Qt::LeftButton);
    EXPECT_FALSE(f.books->hasActiveFilters());
}

TEST(BookManageSidebar, StorageStatusUsesTheCachedAnswerOnly)
{
    SidebarFixture f;
    BooksCompanion localMissing;
    localMissing.cloudId = QStringLiteral("");
    Book local = f.add(localMissing);
    // With its file deleted the book is still counted as saved locally only, so the count does not
    // depend on looking at the disk.
    QFile::remove(local.filePath);
    BooksCompanion synced;
    // Marked as synced, yet it counts as cloud only until the existence cache holds an answer for
    // its file. With the next book that makes 2 cloud only and 0 synced.
    synced.isSynced = true;
    synced.cloudId = QStringLiteral("c-1");
    f.add(synced);
    BooksCompanion cloudOnly;
    cloudOnly.cloudId = QStringLiteral("c-2");
    f.add(cloudOnly);
    f.open();
    ASSERT_TRUE(f.counted(3));
    EXPECT_EQ(f.label("storageStatus", "local_only"), QStringLiteral("Saved locally only (1)"));
    EXPECT_EQ(f.label("storageStatus", "cloud_only"), QStringLiteral("Cloud Only (2)")) << "nothing cached yet";
    EXPECT_EQ(f.label("storageStatus", "synced"), QStringLiteral("Synced (0)"));
}

TEST(BookManageSidebar, CollapsedSectionKeepsItsHeaderAndDivider)
{
    SidebarFixture f;
    f.open();
    QWidget *header = f.sidebar->sectionHeader(BookManageSidebar::formats);
    ASSERT_TRUE(header);
    // Counted before folding, to be compared with the number afterwards.
    const int dividers = int(f.sidebar->content()->findChildren<QFrame *>("sidebarDivider").size());
    // The first child widget of the header takes the click; value(0) gives null instead of failing
    // when there is none.
    auto *tapArea = header->findChildren<QWidget *>().value(0);
    ASSERT_TRUE(tapArea);
    QTest::mouseClick(tapArea, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_FALSE(f.sidebar->isExpanded(BookManageSidebar::formats));
    // Folding removes the section's items instead of hiding them.
    EXPECT_EQ(f.item("format", "epub"), nullptr);
    EXPECT_TRUE(f.sidebar->sectionHeader(BookManageSidebar::formats));
    EXPECT_EQ(int(f.sidebar->content()->findChildren<QFrame *>("sidebarDivider").size()), dividers);
    // Unfolds by direct call, and the row has to be there again.
    f.sidebar->toggleSection(BookManageSidebar::formats);
    EXPECT_TRUE(f.item("format", "epub"));
}

TEST(BookManageSidebar, AChipLowInTheListKeepsTheListWhereItWas)
{
    SidebarFixture f;
    // Twelve separate tags and collections make the content much taller than the window.
    for (int i = 0; i < 12; ++i) {
        BooksCompanion others;
        others.tags = QStringLiteral("tag %1").arg(i);
        others.collection = QStringLiteral("Collection %1").arg(i);
        f.add(others);
    }
    BookManageSidebar &s = f.open();
    // Shorter than the usual 1100, so that the list has to scroll.
    s.resize(280, 420);
    ASSERT_TRUE(f.counted(12));
    QScrollArea *scroll = s.findChild<QScrollArea *>();
    ASSERT_NE(scroll, nullptr);
    QTest::qWait(50);
    QScrollBar *bar = scroll->verticalScrollBar();
    // A precondition of the test: with little to scroll, a jump could go unnoticed.
    ASSERT_GT(bar->maximum(), 300);
    // Stops 30 short of the end, so a list that jumps to its very end is noticed as well as one
    // that jumps to the top.
    bar->setValue(bar->maximum() - 30);
    const int scrolledTo = bar->value();
    // The storage chips are at the end of the list.
    const struct
    {
        const char *key;
        QString value;
    } taps[] = {{"storageStatus", QStringLiteral("local_only")}, {"storageStatus", QStringLiteral("local_only")},
                {"tag", QStringLiteral("tag 9")}};
    for (const auto &t : taps) {
        SCOPED_TRACE(t.value.toStdString());
        QWidget *chip = f.item(t.key, t.value);
        ASSERT_TRUE(chip);
        // An empty visible region means the chip is scrolled out of view, and the click would then
        // not stand for what a user can do.
        ASSERT_TRUE(chip->visibleRegion().boundingRect().isValid()) << "the chip is in view";
        f.tap(t.key, t.value);
        // Gives a rebuild and its layout time to finish, since a scroll position can also be lost
        // after the click has returned.
        QTest::qWait(50);
        EXPECT_EQ(bar->value(), scrolledTo);
    }
}

// Putting a window together sends the panel the same texts and palette
// several times; each rebuild restyles every item, so only a change of what
// the items show builds them again (a theme switch does).
TEST(BookManageSidebarLook, RebuildsOnlyWhenTheTextsOrTheThemeChange)
{
    SidebarFixture f;
    f.add(BooksCompanion{});
    QWidget window;
    AppTheme::apply(&window, AppTheme::light());
    // Built by hand instead of through open(), because the panel needs the window as its parent to
    // receive the theme from it.
    f.sidebar = std::make_unique<BookManageSidebar>(&f.db, *f.books, nullptr, &f.existence, &window);
    // The window deletes the panel it holds.
    const auto handOver = qScopeGuard([&f] { (void)f.sidebar.release(); });
    window.resize(280, 900);
    window.show();
    ASSERT_TRUE(f.counted(1));
    // Attached only after the books are counted, so the first builds are not recorded.
    QSignalSpy rebuilt(f.sidebar.get(), &BookManageSidebar::rebuilt);

    QEvent language(QEvent::LanguageChange);
    // Delivered directly and not queued, so the panel has handled the event when the call returns.
    QCoreApplication::sendEvent(f.sidebar.get(), &language);
    AppTheme::apply(&window, AppTheme::light());
    EXPECT_EQ(rebuilt.size(), 0) << "the same texts and theme again";

    AppTheme::apply(&window, AppTheme::dark());
    // At least one, as a theme switch may reach the panel as several change events.
    EXPECT_GE(rebuilt.size(), 1) << "a theme switch";
}

} // namespace

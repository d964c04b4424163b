// The annotation search panel: trimmed queries, the emphasis runs, what a
// result shows, the 50-result cap, opening a result and stale searches.
#include "annotations_test_support.h"

#include "core/theme/app_theme.h"
#include "features/book_library/presentation/widgets/annotation_search_panel.h"
#include "shared/widgets/query_emphasis.h"
#include "support/widget_snapshot.h"

#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

using Runs = QList<QueryEmphasisRun>;

} // namespace

// In these cases the runs joined in order give the whole text back in its own spelling: the query
// "NIGHT" marks "Night" and "night", not its own capitals.
TEST(QueryEmphasis, EveryOccurrenceInAnyCaseWithoutEmptyRuns)
{
    // The rows cover the edges: two touching matches stay two runs instead of one, a match at the
    // end leaves no empty run behind it, an empty query gives the text as one plain run, and an
    // empty text gives no run at all.
    const struct
    {
        const char *text;
        const char *query;
        Runs runs;
    } cases[] = {
        {"Night falls; the night is long", "NIGHT",
         {{"Night", true}, {" falls; the ", false}, {"night", true}, {" is long", false}}},
        {"abcabc", "abc", {{"abc", true}, {"abc", true}}},
        {"ends with cat", "cat", {{"ends with ", false}, {"cat", true}}},
        {"no match", "zzz", {{"no match", false}}},
        {"plain", "", {{"plain", false}}},
        {"", "x", {}},
        {"猫と猫", "猫", {{"猫", true}, {"と", false}, {"猫", true}}},
    };
    for (const auto &c : cases) {
        const Runs runs = queryEmphasisRuns(QString::fromUtf8(c.text), QString::fromUtf8(c.query));
        EXPECT_EQ(runs, c.runs) << c.text;
        // Checked apart from the table, so that an empty run is named as the cause when a case
        // fails.
        for (const QueryEmphasisRun &run : runs)
            EXPECT_FALSE(run.text.isEmpty()) << c.text;
    }
}

TEST(AnnotationSearch, TrimmedQueriesTemplateTagsAndTheEmptyTexts)
{
    AnnotationsFixture f;
    const Book book = f.book(QStringLiteral("Searchable"));
    f.annotate(book, QStringLiteral("The Sea was calm"), QString(), 4);
    // The null text leaves the highlight column unset and std::nullopt leaves out the page. The
    // result therefore has to fall back to the note for its body and to "Page unknown" for its
    // page.
    f.annotate(book, QString(), QStringLiteral("<target>sea</target> means the sea"), std::nullopt,
               QStringLiteral("4294961979"), QStringLiteral("note"));
    f.annotate(book, QStringLiteral("mountains"));
    BookAnnotationsCollectionView &v = f.open();
    ASSERT_TRUE(f.settled());
    v.toggleSearch();
    AnnotationSearchPanel *panel = v.searchPanel();
    EXPECT_EQ(panel->messageLabel()->text(), QStringLiteral("Type something to search"));

    panel->field()->setText(QStringLiteral("  sea  "));
    // The search may answer after setText() returns, so the test polls for the count instead of
    // reading the results straight away.
    ASSERT_TRUE(QTest::qWaitFor([&] { return v.searchResults().size() == 2; }, 5000));
    EXPECT_EQ(v.searchQuery(), QStringLiteral("sea"));
    const std::vector<AnnotationSearchResultItem *> items = panel->resultItems();
    ASSERT_EQ(items.size(), 2u);
    // Newest first: the note, shown without its template tags.
    EXPECT_EQ(items[0]->bodyText(), QStringLiteral("sea means the sea"));
    EXPECT_EQ(items[0]->pageText(), QStringLiteral("Page unknown"));
    EXPECT_EQ(items[1]->bodyText(), QStringLiteral("The Sea was calm"));
    EXPECT_EQ(items[1]->pageText(), QStringLiteral("Page 4"));
    EXPECT_EQ(items[1]->titleText(), QStringLiteral("Searchable"));

    panel->field()->setText(QStringLiteral("nothing like it"));
    // Two results are still there from the query before, so the wait cannot pass until they have
    // been replaced or dropped.
    ASSERT_TRUE(QTest::qWaitFor([&] { return v.searchResults().empty(); }, 5000));
    EXPECT_EQ(panel->messageLabel()->text(), QStringLiteral("No results found"));
    panel->field()->setText(QStringLiteral("   "));
    // No wait here: blanks trim to an empty query within setText() itself, and the panel goes back
    // to its prompt rather than saying that nothing was found.
    EXPECT_TRUE(v.searchQuery().isEmpty());
    EXPECT_EQ(panel->messageLabel()->text(), QStringLiteral("Type something to search"));

    // Closing clears the field and the results.
    panel->field()->setText(QStringLiteral("sea"));
    // The results must have arrived before the panel is closed, or the emptiness checked below
    // would prove nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return v.searchResults().size() == 2; }, 5000));
    QTest::mouseClick(panel->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(v.isSearchOpen());
    EXPECT_TRUE(v.searchResults().empty());
    // The same panel object is opened again, so a field that was only hidden would still hold
    // "sea" here.
    v.toggleSearch();
    EXPECT_TRUE(panel->field()->text().isEmpty());
}

TEST(AnnotationSearch, AtMostFiftyNewestResultsAndATapOpensTheBook)
{
    AnnotationsFixture f;
    const Book book = f.book(QStringLiteral("Long"));
    // Ten rows more than the cap. Each one is a second newer than the last, so the newest fifty
    // are needle 59 down to needle 10, and needles 0 to 9 fall off the end.
    for (int i = 0; i < 60; ++i)
        f.annotate(book, QStringLiteral("needle %1").arg(i));
    BookAnnotationsCollectionView &v = f.open();
    ASSERT_TRUE(f.settled());
    v.toggleSearch();
    v.searchPanel()->field()->setText(QStringLiteral("needle"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !v.searchResults().empty(); }, 5000));
    ASSERT_EQ(v.searchResults().size(), 50u);
    EXPECT_EQ(v.searchResults().front().highlightedText, QStringLiteral("needle 59"));
    EXPECT_EQ(v.searchResults().back().highlightedText, QStringLiteral("needle 10"));

    // Any row would do, as all sixty annotations belong to the one book. Opening a result differs
    // from the close button: the panel goes away but the query stays.
    AnnotationSearchResultItem *item = v.searchPanel()->resultItems().at(3);
    QTest::mouseClick(item, Qt::LeftButton);
    EXPECT_FALSE(v.isSearchOpen());
    EXPECT_EQ(v.searchQuery(), QStringLiteral("needle")); // closed without clearing
    ASSERT_TRUE(v.expandedBook());
    EXPECT_EQ(v.expandedBook()->uuid, book.uuid);
    // The cap belongs to the search alone; the opened book counts all sixty.
    ASSERT_TRUE(QTest::qWaitFor([&] { return v.expandedTotal() == 60; }, 5000));
}

TEST(AnnotationSearch, AResultOfADeletedBookShowsUnknownBook)
{
    AnnotationsFixture f;
    Annotation orphan;
    // The row is only handed to the view and never stored, and no book with the uuid "gone" is
    // added.
    orphan.id = QStringLiteral("orphan");
    orphan.bookUuid = QStringLiteral("gone");
    orphan.type = QStringLiteral("highlight");
    orphan.highlightedText = QStringLiteral("left behind");
    // The second part of the answer stays empty, so the result arrives without its book and the
    // view has to make up a placeholder.
    f.fakeSearch = [&](const AnnotationSearchRequest &) { return AnnotationSearchData{{orphan}, {}}; };
    BookAnnotationsCollectionView &v = f.open();
    ASSERT_TRUE(f.settled());
    v.toggleSearch();
    v.searchPanel()->field()->setText(QStringLiteral("left"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return v.searchResults().size() == 1; }, 5000));
    EXPECT_EQ(v.searchPanel()->resultItems().front()->titleText(), QStringLiteral("Unknown Book"));
    const Book placeholder = v.bookForResult(orphan);
    // The placeholder is recognised by its id of -99, which no lookup of this test has supplied.
    EXPECT_EQ(placeholder.id, -99);
    EXPECT_EQ(placeholder.author, QStringLiteral("Unknown Author"));
    // Opening such a result still shows the expanded page with its read button, but the button is
    // disabled because there is no book to read.
    v.openSearchResult(orphan);
    ASSERT_TRUE(v.readBookButton());
    EXPECT_FALSE(v.readBookButton()->isEnabled());
}

TEST(AnnotationSearch, AStaleSearchIsDropped)
{
    AnnotationsFixture f;
    // Both passages contain "sea" but only "season" contains "seas". A late answer to the first
    // query would thus show as two results instead of one.
    const Book book = f.book(QStringLiteral("Typing"));
    f.annotate(book, QStringLiteral("sea"));
    f.annotate(book, QStringLiteral("season"));
    BookAnnotationsCollectionView &v = f.open();
    ASSERT_TRUE(f.settled());
    v.toggleSearch();
    // The flag holds one search only: the first setText() uses it up and the second goes through.
    f.holdSearch = true;
    v.searchPanel()->field()->setText(QStringLiteral("sea"));  // held
    v.searchPanel()->field()->setText(QStringLiteral("seas")); // answers at once
    ASSERT_EQ(v.searchResults().size(), 1u);
    // The spy is made after the answer for "seas" has been applied, so anything it counts could
    // only come from the held answer.
    QSignalSpy applied(&v, &BookAnnotationsCollectionView::searchApplied);
    f.searchGate.release();
    // Gives the released answer time to reach the view; without the wait a count of zero would say
    // nothing.
    QTest::qWait(100);
    EXPECT_EQ(applied.count(), 0);
    EXPECT_EQ(v.searchQuery(), QStringLiteral("seas"));
    EXPECT_EQ(v.searchResults().size(), 1u);
}

TEST(AnnotationSearch, Screenshots)
{
    // Each theme gets a new fixture, and with it new rows and a new window.
    for (const char *theme : {"light", "true_dark_red"}) {
        AnnotationsFixture f;
        const Book kokoro = f.book(QStringLiteral("Kokoro"), QStringLiteral("Natsume Sōseki"));
        f.annotate(kokoro, QStringLiteral("Sensei said the sea was the only thing he trusted."), QString(), 41);
        f.annotate(kokoro, QStringLiteral("Was it loneliness? The Sea, the sea again."), QString(), 88);
        const Book other = f.book(QStringLiteral("The Sea of Fertility"), QStringLiteral("Mishima"));
        // The match is in the note, so the pictures show a result without a passage or a page
        // beside two that have both.
        f.annotate(other, QString(), QStringLiteral("<target>sea</target> as a mirror of time"), std::nullopt,
                   QStringLiteral("4282682111"), QStringLiteral("note"));
        BookAnnotationsCollectionView &v = f.open(QSize(1200, 800));
        AppTheme::apply(f.host.get(), AppTheme::forThemeId(QString::fromLatin1(theme)));
        ASSERT_TRUE(f.settled());
        v.toggleSearch();
        v.searchPanel()->field()->setText(QStringLiteral("sea"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return v.searchResults().size() == 3; }, 5000));
        // The count of results can be right before the rows have been laid out and painted, hence
        // the extra wait before measuring and saving.
        QTest::qWait(200);
        EXPECT_EQ(v.searchPanel()->resultItems().size(), 3u);
        // The results are laid out again after the theme change, and counted.
        EXPECT_GT(v.searchPanel()->height(), AnnotationSearchPanel::kRowHeight + 3 * 60);
        saveWidgetSnapshot(f.host.get(), QStringLiteral("annotations-search-%1").arg(QLatin1String(theme)));
    }
}

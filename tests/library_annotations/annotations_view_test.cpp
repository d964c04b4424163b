// The annotations collection view: pages of books and of one book's
// annotations, the texts of cards and items, copy and delete, the AI
// context buttons, keys, the compact header and stale loads.
#include "annotations_test_support.h"

#include "core/theme/app_theme.h"
#include "features/book_library/presentation/widgets/annotation_book_card.h"
#include "features/book_library/presentation/widgets/annotation_list_item.h"
#include "features/book_library/presentation/widgets/annotation_search_panel.h"
#include "features/book_library/presentation/widgets/annotations_filter_sidebar.h"
#include "features/book_library/presentation/widgets/collection_pagination_controls.h"
#include "core/database/database_write_sharing.h"
#include "platform/window_shared_state.h"
#include "support/widget_snapshot.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// Keeps the order, so comparing two lists checks the sorting as well as the contents.
QStringList uuidsOf(const std::vector<Book> &books)
{
    QStringList uuids;
    for (const Book &book : books)
        uuids << book.uuid;
    return uuids;
}

// Returns null when no delete dialog is open. Visibility is checked too, since a dialog that has
// been closed may still exist as a hidden widget when the next one is asked for.
QDialog *deleteDialog()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QStringLiteral("deleteAnnotationDialog") && w->isVisible())
            return static_cast<QDialog *>(w);
    }
    return nullptr;
}

void answerDelete(bool confirm)
{
    QDialog *dialog = nullptr;
    // The dialog may open after deleteAnnotation() has returned, so the lambda keeps looking and
    // stores what it finds. A failed ASSERT leaves only this helper, and the test that called it
    // goes on.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = deleteDialog()) != nullptr; }, 5000));
    auto *button = dialog->findChild<QPushButton *>(confirm ? QStringLiteral("deleteAnnotationConfirm")
                                                            : QStringLiteral("deleteAnnotationCancel"));
    ASSERT_TRUE(button);
    QTest::mouseClick(button, Qt::LeftButton);
}

// A deleted annotation keeps its row and is only flagged, which is why the row can still be
// selected here.
bool isDeleted(AppDatabase &db, const QString &id)
{
    return db.selectSingle(db.annotations(), Where::eq(QStringLiteral("id"), id)).isDeleted;
}

} // namespace

TEST(AnnotationsView, TwentyThreeBooksPageByTenAndThePageIsClampedWhenTheLastBooksGoAway)
{
    AnnotationsFixture f;
    std::vector<Book> books;
    std::vector<Annotation> notes;
    // Each book gets one annotation, made in the order of the books, so the book with the highest
    // index has the newest annotation and comes first.
    for (int i = 0; i < 23; ++i) {
        books.push_back(f.book(QStringLiteral("Book %1").arg(i)));
        notes.push_back(f.annotate(books.back(), QStringLiteral("text %1").arg(i)));
    }
    BookAnnotationsCollectionView &v = f.open();
    ASSERT_TRUE(f.settled());
    EXPECT_EQ(v.totalBooks(), 23);
    // Ten books a page make 23 books three pages of 10, 10 and 3. The text counts from one while
    // page() counts from zero.
    EXPECT_EQ(v.pagination()->pageText(), QStringLiteral("Page 1 of 3"));
    // Newest annotation first: books 22 … 13, then 12 … 3, then 2, 1, 0.
    auto expectPage = [&](int page, std::initializer_list<int> indices) {
        QStringList expected;
        for (int i : indices)
            expected << books[size_t(i)].uuid;
        EXPECT_EQ(uuidsOf(v.pageBooks()), expected) << "page " << page;
        EXPECT_EQ(v.page(), page);
    };
    expectPage(0, {22, 21, 20, 19, 18, 17, 16, 15, 14, 13});
    QTest::mouseClick(v.pagination()->nextButton(), Qt::LeftButton);
    ASSERT_TRUE(f.settled());
    expectPage(1, {12, 11, 10, 9, 8, 7, 6, 5, 4, 3});
    QTest::mouseClick(v.pagination()->nextButton(), Qt::LeftButton);
    ASSERT_TRUE(f.settled());
    expectPage(2, {2, 1, 0});
    EXPECT_EQ(v.cards().size(), 3u);

    // The last three lose their annotations while page 3 is shown.
    for (int i = 0; i < 3; ++i)
        f.db.deleteAnnotation(notes[size_t(i)].id);
    // No call tells the view about the deletions; it hears them on the shared connection. Books
    // without annotations leave the count, so 23 becomes 20.
    ASSERT_TRUE(QTest::qWaitFor([&] { return v.totalBooks() == 20; }, 5000));
    // Twenty books fill two pages, so page index 2 no longer exists and the view falls back to
    // index 1, the last one left, rather than to the first page.
    expectPage(1, {12, 11, 10, 9, 8, 7, 6, 5, 4, 3});
    EXPECT_EQ(v.pagination()->pageText(), QStringLiteral("Page 2 of 2"));
}

TEST(AnnotationsView, ABookOfTwentyThreeShowsFivePreviewsPagesOfTwentyAndTheRemainder)
{
    AnnotationsFixture f;
    const Book many = f.book(QStringLiteral("Many"));
    for (int i = 0; i < 23; ++i)
        f.annotate(many, QStringLiteral("passage %1").arg(i));
    // One more than the five previews, to check the singular form of the remainder text.
    const Book six = f.book(QStringLiteral("Six"));
    for (int i = 0; i < 6; ++i)
        f.annotate(six, QStringLiteral("line %1").arg(i));
    BookAnnotationsCollectionView &v = f.open();
    ASSERT_TRUE(f.settled());
    AnnotationBookCard *card = v.cardOf(many.uuid);
    ASSERT_TRUE(card);
    // The remainder is the total less the previews: 23 - 5 = 18 here, and 6 - 5 = 1 for the other
    // book.
    EXPECT_EQ(card->summaries().size(), 5u);
    ASSERT_TRUE(card->remainderLabel());
    EXPECT_EQ(card->remainderLabel()->text(), QStringLiteral("+ 18 more annotations"));
    ASSERT_TRUE(v.cardOf(six.uuid)->remainderLabel());
    EXPECT_EQ(v.cardOf(six.uuid)->remainderLabel()->text(), QStringLiteral("+ 1 more annotation"));

    QTest::mouseClick(card->viewAllButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return v.expandedTotal() == 23; }, 5000));
    EXPECT_EQ(v.display(), BookAnnotationsCollectionView::Display::expanded);
    // Twenty items a page split the 23 into 20 and 3. The newest, passage 22, opens the first page
    // and passage 0 closes the second.
    EXPECT_EQ(v.expandedItems().size(), 20u);
    EXPECT_EQ(v.expandedItems().front()->highlightText(), QStringLiteral("passage 22"));
    EXPECT_EQ(v.expandedPagination()->pageText(), QStringLiteral("Page 1 of 2"));
    QTest::mouseClick(v.expandedPagination()->nextButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return v.expandedPage() == 1; }, 5000));
    ASSERT_EQ(v.expandedItems().size(), 3u);
    EXPECT_EQ(v.expandedItems().back()->highlightText(), QStringLiteral("passage 0"));
    // Back keeps the collection page.
    EXPECT_TRUE(v.handleBackNavigation());
    EXPECT_EQ(v.display(), BookAnnotationsCollectionView::Display::grid);
    // With the grid showing there is nothing left to close, so the call returns false and leaves
    // the step back to its caller.
    EXPECT_FALSE(v.handleBackNavigation());
}

TEST(AnnotationsView, CompactWindowsShowThreePreviewsAndHideTheHeaderPastSixtyPixels)
{
    AnnotationsFixture f;
    const Book many = f.book(QStringLiteral("Many"));
    // The texts are repeated to make tall items; the list has to be long enough to scroll well
    // past the header's limit.
    for (int i = 0; i < 23; ++i)
        f.annotate(many, QStringLiteral("passage %1 ").arg(i).repeated(12));
    BookAnnotationsCollectionView &v = f.open(QSize(420, 800)); // taller than wide: compact
    ASSERT_TRUE(f.settled());
    ASSERT_TRUE(v.isCompact());
    EXPECT_EQ(v.columnCount(), 1);
    AnnotationBookCard *card = v.cardOf(many.uuid);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->summaries().size(), 3u);
    // Three previews instead of five leave 23 - 3 = 20.
    EXPECT_EQ(card->remainderLabel()->text(), QStringLiteral("+ 20 more annotations"));
    EXPECT_EQ(card->height(), AnnotationBookCard::kCompactHeight);

    v.expandBook(many);
    ASSERT_TRUE(QTest::qWaitFor([&] { return v.expandedItems().size() == 20; }, 5000));
    QScrollBar *bar = v.expandedScroll()->verticalScrollBar();
    // A scroll bar clamps setValue() to its maximum. Before the layout is done that maximum may be
    // below 61, and the steps below would then not reach their values.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() > 200; }, 5000));
    // The limit itself still shows the header: 60 keeps it and 61 hides it.
    bar->setValue(60);
    EXPECT_FALSE(v.isHeaderHidden());
    bar->setValue(61);
    EXPECT_TRUE(v.isHeaderHidden());
    EXPECT_FALSE(v.expandedHeader()->isVisible());
    // Scrolling back up brings the header back without leaving the page.
    bar->setValue(10);
    EXPECT_FALSE(v.isHeaderHidden());
    EXPECT_TRUE(v.expandedHeader()->isVisible());
}

TEST(AnnotationsView, EmptyCollectionAndEmptyFilterHaveTheirOwnTexts)
{
    AnnotationsFixture f;
    // A book without annotations does not count, so the collection is still empty.
    const Book book = f.book(QStringLiteral("Only"));
    BookAnnotationsCollectionView &v = f.open();
    ASSERT_TRUE(f.settled());
    EXPECT_EQ(v.display(), BookAnnotationsCollectionView::Display::emptyPlaceholder);
    // The view must have reported its state by now, since back() on an empty vector is undefined.
    ASSERT_FALSE(f.emptyReports.empty());
    EXPECT_TRUE(f.emptyReports.back());

    f.annotate(book, QStringLiteral("yellow"));
    // The new row reaches the open view without a reload being asked for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return v.display() == BookAnnotationsCollectionView::Display::grid; }, 5000));
    EXPECT_FALSE(f.emptyReports.back());
    // The only annotation is yellow, so this filter leaves nothing to show. That must read
    // differently from a collection that has no annotations at all.
    f.filters.toggleColor(AnnotationsFilterSidebar::swatchColors()[3]); // pink
    ASSERT_TRUE(f.settled());
    EXPECT_EQ(v.display(), BookAnnotationsCollectionView::Display::noMatch);
    EXPECT_EQ(v.messageLabel()->text(), QStringLiteral("No annotations match the selected filters."));
}

TEST(AnnotationsView, TheEmptyTextIsShownWhole)
{
    // Two widths, because the text wraps into a different number of lines and so needs a different
    // height.
    for (const int width : {500, 900}) {
        SCOPED_TRACE(width);
        AnnotationsFixture f;
        f.book(QStringLiteral("Only"));
        BookAnnotationsCollectionView &v = f.open(QSize(width, 700));
        ASSERT_TRUE(f.settled());
        ASSERT_EQ(v.display(), BookAnnotationsCollectionView::Display::emptyPlaceholder);
        // Lets the layout finish, as the label's size is only final after that.
        QTest::qWait(50);
        const QLabel *text = v.placeholderTextLabel();
        // heightForWidth() gives the height the wrapped text needs at the label's present width; a
        // smaller label would cut lines off.
        EXPECT_GE(text->height(), text->heightForWidth(text->width())) << "wrapped lines cut at the top and bottom";
        saveWidgetSnapshot(f.host.get(), QStringLiteral("annotations-empty-%1").arg(width));
    }
}

// A reader window writes highlights through its own database connection,
// which this view's table watches do not hear: the view catches up when it
// comes back (its tab chosen again, its window active again).
TEST(AnnotationsView, HighlightsWrittenByAnotherWindowShowWhenTheViewComesBack)
{
    // Each case is a pair of steps: one takes the user away from the view, the other brings him
    // back. The highlight is written in between.
    const struct
    {
        const char *what;
        std::function<void(QWidget *host, BookAnnotationsCollectionView &view, QWidget *other)> away, back;
    } cases[] = {
        {"another tab and back", [](QWidget *, BookAnnotationsCollectionView &v, QWidget *) { v.hide(); },
         [](QWidget *, BookAnnotationsCollectionView &v, QWidget *) { v.show(); }},
        {"another window and back",
         [](QWidget *, BookAnnotationsCollectionView &, QWidget *other) {
             other->show();
             other->activateWindow();
             // activateWindow() is only a request to the window system. Setting the active window
             // in Qt as well keeps the case from depending on how that request is answered.
             QApplication::setActiveWindow(other);
         },
         [](QWidget *host, BookAnnotationsCollectionView &, QWidget *other) {
             other->hide();
             host->activateWindow();
             QApplication::setActiveWindow(host);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        AnnotationsFixture f;
        const Book book = f.book(QStringLiteral("Read elsewhere"));
        BookAnnotationsCollectionView &v = f.open();
        QApplication::setActiveWindow(f.host.get());
        ASSERT_TRUE(f.settled());
        // Starting from the empty text means that the grid seen at the end can only come from the
        // highlight written below.
        ASSERT_EQ(v.display(), BookAnnotationsCollectionView::Display::emptyPlaceholder);

        QWidget other;
        other.resize(200, 200);
        c.away(f.host.get(), v, &other);
        // Lets the hiding or the change of window be processed before the write, so that the write
        // really happens while the user is away.
        QTest::qWait(50);
        // A second connection to the same database. annotate() would not do here, as it writes
        // through the fixture's own connection, which the view listens to.
        const std::unique_ptr<AppDatabase> readerWindow = f.fresh.second();
        AnnotationsCompanion row;
        row.bookUuid = book.uuid;
        row.highlightedText = QStringLiteral("made in the reader");
        row.color = QStringLiteral("4294961979");
        row.userId = QStringLiteral("guest");
        row.createdAt = QDateTime::currentDateTime();
        row.updatedAt = QDateTime::currentDateTime();
        readerWindow->insert(readerWindow->annotations(),
                             AnnotationsCompanion::insert(UuidUtils::v4(), QStringLiteral("highlight"), row));
        c.back(f.host.get(), v, &other);
        EXPECT_TRUE(QTest::qWaitFor([&] { return v.display() == BookAnnotationsCollectionView::Display::grid; }, 5000));
        EXPECT_EQ(v.totalBooks(), 1);
    }
}

// The library builds the tab hidden at its start; the tab's first visit
// comes after a highlight was made in a reader window.
TEST(AnnotationsView, TheFirstVisitShowsHighlightsMadeInAnotherWindowBeforeIt)
{
    // The cases differ in whether the two connections share one state object. With a shared one
    // the write is passed on to the library; with separate ones the library learns of it only when
    // the tab is shown.
    const struct
    {
        const char *what;
        bool sameProcess;
    } cases[] = {
        {"a window of this process", true},
        {"a window of another process", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        AnnotationsFixture f;
        WindowSharedState process;
        // Declared after the state it uses, so it is destroyed first. The same holds for the
        // reader's pair below.
        DatabaseWriteSharing librarySharing(f.db, process);
        const Book book = f.book(QStringLiteral("Read elsewhere"));
        // The view is built and loaded but stays hidden, so showing it later is its first visit.
        BookAnnotationsCollectionView &v = f.open(QSize(1200, 900), false);
        ASSERT_TRUE(f.settled());
        // The first load finds nothing, which rules out that the highlight was there from the
        // start.
        ASSERT_EQ(v.totalBooks(), 0);

        const std::unique_ptr<AppDatabase> readerWindow = f.fresh.second();
        WindowSharedState otherProcess;
        // The choice made here is the only difference between the cases: the reader joins the
        // library's state or gets one of its own.
        DatabaseWriteSharing readerSharing(*readerWindow, c.sameProcess ? process : otherProcess);
        AnnotationsCompanion row;
        row.bookUuid = book.uuid;
        row.highlightedText = QStringLiteral("made in the reader");
        row.color = QStringLiteral("4294961979");
        row.userId = QStringLiteral("guest");
        row.createdAt = QDateTime::currentDateTime();
        row.updatedAt = QDateTime::currentDateTime();
        readerWindow->insert(readerWindow->annotations(),
                             AnnotationsCompanion::insert(UuidUtils::v4(), QStringLiteral("highlight"), row));
        if (c.sameProcess) {
            // Heard while the tab is still hidden.
            EXPECT_TRUE(QTest::qWaitFor([&] { return v.totalBooks() == 1; }, 5000));
        }
        v.show();
        // Both cases must end the same way, whether the view already knew of the highlight or had
        // to read it on being shown.
        EXPECT_TRUE(QTest::qWaitFor([&] { return v.display() == BookAnnotationsCollectionView::Display::grid; }, 5000));
        EXPECT_EQ(v.totalBooks(), 1);
    }
}

// The colour column holds text, and the bar of a preview and the filter do not read it alike: the
// bar accepts spellings that the filter does not match.
TEST(AnnotationsView, ColourTextsMatchTheFilterAndUnreadableOnesUseThePrimaryColour)
{
    AnnotationsFixture f;
    const Book book = f.book(QStringLiteral("Colours"));
    f.annotate(book, QStringLiteral("zero"), QString(), 1, QStringLiteral("0"));
    f.annotate(book, QStringLiteral("word"), QString(), 1, QStringLiteral("yellowish"));
    // As an unsigned number this is 4294967296 - 5317 = 4294961979, the same value as the row
    // below.
    f.annotate(book, QStringLiteral("signed"), QString(), 1, QStringLiteral("-5317")); // 0xFFFFEB3B as int32
    f.annotate(book, QStringLiteral("yellow"), QString(), 1, QStringLiteral("4294961979"));
    BookAnnotationsCollectionView &v = f.open();
    ASSERT_TRUE(f.settled());
    const QColor primary = AppTheme::of(&v).colorScheme.primary;
    std::vector<QWidget *> summaries = v.cardOf(book.uuid)->summaries();
    ASSERT_EQ(summaries.size(), 4u);
    // The previews are newest first, the reverse of the order above: yellow, signed, word, zero.
    // The first two give the same yellow; "yellowish" and "0" fall back to the theme's primary
    // colour.
    EXPECT_EQ(summaries[0]->property("barColor").value<QColor>(), QColor(0xFF, 0xEB, 0x3B));
    EXPECT_EQ(summaries[1]->property("barColor").value<QColor>(), QColor(0xFF, 0xEB, 0x3B));
    EXPECT_EQ(summaries[2]->property("barColor").value<QColor>(), primary);
    EXPECT_EQ(summaries[3]->property("barColor").value<QColor>(), primary);

    f.filters.toggleColor(QColor::fromRgba(0xFFFFEB3B));
    ASSERT_TRUE(f.settled());
    // Only the unsigned spelling matches the filter. The row with "-5317" is drawn in the same
    // yellow but is not counted.
    ASSERT_EQ(v.countOf(book.uuid), 1);
    EXPECT_EQ(v.allAnnotationsOf(book.uuid).front().highlightedText, QStringLiteral("yellow"));
}

TEST(AnnotationsView, NoteOnlyAnnotationsAndMissingPagesReadRight)
{
    AnnotationsFixture f;
    const Book book = f.book(QStringLiteral("Notes"));
    // No passage and no page, just a note wrapped in template tags, which are to be dropped
    // wherever the note is shown or copied.
    const Annotation note = f.annotate(book, QString(), QStringLiteral("<target>A thought</target>"), std::nullopt,
                                       QStringLiteral("4294961979"), QStringLiteral("note"));
    // Made second and therefore newer, so this one is at index 0 below and the bare note at index
    // 1.
    const Annotation both = f.annotate(book, QStringLiteral("  the passage  "), QStringLiteral("and my note"), 12);
    BookAnnotationsCollectionView &v = f.open();
    ASSERT_TRUE(f.settled());
    std::vector<QWidget *> summaries = v.cardOf(book.uuid)->summaries();
    ASSERT_EQ(summaries.size(), 2u);
    EXPECT_EQ(summaries[1]->property("highlightText").toString(), QString());
    EXPECT_EQ(summaries[1]->property("noteText").toString(), QStringLiteral("A thought"));
    // The preview trims the passage, while copying keeps its outer spaces, as the copied text
    // below shows.
    EXPECT_EQ(summaries[0]->property("highlightText").toString(), QStringLiteral("the passage"));

    // A note by itself is copied bare. The "Note: " label appears only when a passage comes before
    // it.
    EXPECT_EQ(BookAnnotationsCollectionView::copyText(note), QStringLiteral("A thought"));
    EXPECT_EQ(BookAnnotationsCollectionView::copyText(both), QStringLiteral("  the passage  \n\nNote: and my note"));
    v.copyAnnotation(note);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("A thought"));

    v.expandBook(book);
    ASSERT_TRUE(QTest::qWaitFor([&] { return v.expandedItems().size() == 2; }, 5000));
    // Taken from the stored row, so the expected date follows the clock and time zone of the
    // machine.
    const QString created = note.createdAt.date().toString(QStringLiteral("yyyy-MM-dd"));
    EXPECT_EQ(v.expandedItems()[1]->lineText(), QStringLiteral("Note • Page unknown • ") + created);
    EXPECT_EQ(v.expandedItems()[1]->highlightText(), QString());
    // The section keeps the first two fields and drops the date. This row has the type
    // "highlight", yet it is labelled "Note" because it carries one, so the label does not simply
    // repeat the type.
    EXPECT_EQ(v.expandedItems()[0]->lineText().section(QStringLiteral(" • "), 0, 1), QStringLiteral("Note • Page 12"));
    // Added while the book is open: the list grows by itself and the newest row takes the front.
    // Without a note the label is "Highlight", and the page is the default 1 of annotate().
    f.annotate(book, QStringLiteral("plain"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return v.expandedItems().size() == 3; }, 5000));
    EXPECT_TRUE(v.expandedItems()[0]->lineText().startsWith(QStringLiteral("Highlight • Page 1 • ")));
}

// A note saved from an AI answer is markdown: the card's preview and the
// expanded list show its text without the marks; Copy keeps it as written.
TEST(AnnotationsView, ANoteFromAnAIAnswerShowsWithoutItsMarkdownMarks)
{
    AnnotationsFixture f;
    const Book book = f.book(QStringLiteral("Marked"));
    // Bold, italic and code marks together; only the marks may go, while the words and the full
    // stop stay.
    const QString markdown = QStringLiteral("It is **fake**, *observing* the `rule`.");
    const QString shown = QStringLiteral("It is fake, observing the rule.");
    const Annotation note = f.annotate(book, QStringLiteral("the passage"), markdown, 3);
    BookAnnotationsCollectionView &v = f.open();
    ASSERT_TRUE(f.settled());
    std::vector<QWidget *> summaries = v.cardOf(book.uuid)->summaries();
    ASSERT_EQ(summaries.size(), 1u);
    // The card and the expanded list are checked one after the other, as each has to show the
    // plain form.
    EXPECT_EQ(summaries[0]->property("noteText").toString(), shown);
    v.expandBook(book);
    ASSERT_TRUE(QTest::qWaitFor([&] { return v.expandedItems().size() == 1; }, 5000));
    EXPECT_EQ(v.expandedItems()[0]->noteText(), shown);
    // Copying gives the note with its marks, so it can be pasted as markdown again.
    EXPECT_EQ(BookAnnotationsCollectionView::copyText(note), QStringLiteral("the passage\n\nNote: ") + markdown);
}

TEST(AnnotationsView, PreviewsAreCutAtACodePointBoundary)
{
    // This character takes two UTF-16 units, a surrogate pair, while the limit passed to _truncate
    // counts single units.
    const QString emoji = QString::fromUtf8("😀");
    struct Case
    {
        QString text;
        int max;
        QString expected;
    };
    // With 59 letters the pair would fill units 60 and 61, so a cut at 60 would split it and the
    // whole character is left out. With 58 letters it ends exactly at 60 and stays. The dots come
    // on top of the limit. A text that fits after trimming, even one of exactly 60, gets no dots.
    const Case cases[] = {
        // A surrogate pair across the cut is kept whole outside the cut.
        {QString(59, QLatin1Char('a')) + emoji + QStringLiteral("tail"), 60, QString(59, QLatin1Char('a')) + "..."},
        {QString(58, QLatin1Char('a')) + emoji + QStringLiteral("tail"), 60, QString(58, QLatin1Char('a')) + emoji + "..."},
        {QString(199, QLatin1Char('b')) + emoji + emoji, 200, QString(199, QLatin1Char('b')) + "..."},
        {QStringLiteral("  short  "), 60, QStringLiteral("short")},
        {QString(60, QLatin1Char('c')), 60, QString(60, QLatin1Char('c'))},
    };
    for (const Case &c : cases) {
        const QString cut = BookAnnotationsCollectionView::_truncate(c.text, c.max);
        EXPECT_EQ(cut, c.expected) << c.text.size();
        // Half a surrogate pair would make the string invalid UTF-16, so this catches a split that
        // the eye could miss in the output.
        EXPECT_TRUE(cut.isValidUtf16()) << c.text.size();
    }
}

TEST(AnnotationsView, DeleteGoesThroughTheHighlightStoreOrTheDatabaseAndCancelDeletesNothing)
{
    AnnotationsFixture f;
    const Book book = f.book(QStringLiteral("Deletions"));
    // Made through the highlight store, unlike the row below, which is inserted straight into the
    // table. The two have to be deleted in different ways.
    const std::optional<QString> storedId =
        f.highlights.addHighlight(QStringLiteral("chapter1.xhtml"), QStringLiteral("chapter1.xhtml_0"), 0,
                                  QStringLiteral("chapter1.xhtml_0"), 5, 0xFFFFEB3B, book.uuid, QStringLiteral("Hello"));
    ASSERT_TRUE(storedId);
    const Annotation plain = f.annotate(book, QStringLiteral("imported"));
    BookAnnotationsCollectionView &v = f.open();
    ASSERT_TRUE(f.settled());
    ASSERT_EQ(v.countOf(book.uuid), 2);
    const Annotation stored = f.db.selectSingle(f.db.annotations(), Where::eq(QStringLiteral("id"), *storedId));
    // The content id marks a row that came from the store; annotate() does not set one.
    ASSERT_TRUE(stored.contentId);

    v.deleteAnnotation(plain);
    answerDelete(false);
    // Gives a deletion time to happen if Cancel had started one. Checking at once could pass too
    // early.
    QTest::qWait(50);
    EXPECT_FALSE(isDeleted(f.db, plain.id));

    v.deleteAnnotation(plain);
    answerDelete(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return isDeleted(f.db, plain.id); }, 5000));
    // No sync record: the plain row was only flagged.
    EXPECT_TRUE(f.db.select(f.db.highlightSyncRecords(), Where::eq(QStringLiteral("uuid"), plain.id)).empty());

    // For a row of the store the deletion must reach three places: the table, the store's own list
    // for the chapter and the sync record, which is flagged as deleted.
    v.deleteAnnotation(stored);
    answerDelete(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return isDeleted(f.db, stored.id); }, 5000));
    EXPECT_TRUE(f.highlights.getHighlights(QStringLiteral("chapter1.xhtml"), book.uuid).isEmpty());
    EXPECT_TRUE(f.db.selectSingle(f.db.highlightSyncRecords(), Where::eq(QStringLiteral("uuid"), stored.id)).isDeleted);
    // Both annotations are gone now, so the view has to follow the database back to its empty
    // text.
    ASSERT_TRUE(QTest::qWaitFor([&] { return v.display() == BookAnnotationsCollectionView::Display::emptyPlaceholder; },
                                5000));
}

TEST(AnnotationsView, ContextButtonsFollowTheWaitingRoom)
{
    AnnotationsFixture f;
    const Book book = f.book(QStringLiteral("Context"), QStringLiteral("Lu Xun"));
    const Annotation a = f.annotate(book, QStringLiteral("one"));
    f.annotate(book, QStringLiteral("two"));
    f.annotate(book, QStringLiteral("three"));
    BookAnnotationsCollectionView &v = f.open();
    ASSERT_TRUE(f.settled());
    // This pointer is used through the changes below, so the button has to be updated in place;
    // rebuilding the card would leave it dangling.
    QToolButton *button = v.cardOf(book.uuid)->contextButton();
    EXPECT_EQ(button->property("contextStatus").toString(), QStringLiteral("none"));
    EXPECT_EQ(button->toolTip(), QStringLiteral("Add filtered collection to context"));

    // One of the book's three annotations makes the state "partial"; none gives "none" and all
    // three give "all".
    f.room.addAnnotations({AIContextAnnotationItem::fromAnnotation(a, book)});
    EXPECT_EQ(button->property("contextStatus").toString(), QStringLiteral("partial"));
    EXPECT_EQ(button->property("iconColor").value<QColor>(), QColor::fromRgba(0xFFFF9800));
    EXPECT_EQ(button->toolTip(), QStringLiteral("Add remaining filtered collection to context"));

    // The id is already in the room, and adding it directly replaces its item. The title "kept"
    // serves as a mark: if the button added this annotation again, the title would turn back into
    // "Context".
    f.room.addAnnotations({AIContextAnnotationItem{a.id, a.userId, book.uuid, QStringLiteral("kept"), {}, {}, {}}});
    QTest::mouseClick(button, Qt::LeftButton);
    // From "partial" a click adds just the two that are missing, 1 + 2 = 3.
    EXPECT_EQ(f.room.size(), 3);
    EXPECT_EQ(f.room.item(a.id)->bookTitle, QStringLiteral("kept")); // an id present keeps its item
    EXPECT_EQ(f.room.items().back().bookAuthor, QStringLiteral("Lu Xun"));
    EXPECT_EQ(button->property("contextStatus").toString(), QStringLiteral("all"));
    EXPECT_EQ(button->property("iconColor").value<QColor>(), QColor::fromRgba(0xFF9C27B0));
    EXPECT_EQ(button->toolTip(), QStringLiteral("Remove filtered collection from context"));

    // From "all" the same button removes the whole set again.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(f.room.isEmpty());
    EXPECT_EQ(button->property("contextStatus").toString(), QStringLiteral("none"));

    // One annotation's toggle and the chat button.
    v.expandBook(book);
    ASSERT_TRUE(QTest::qWaitFor([&] { return v.expandedItems().size() == 3; }, 5000));
    AnnotationListItem *item = v.expandedItems().front();
    QTest::mouseClick(item->contextButton(), Qt::LeftButton);
    EXPECT_TRUE(f.room.contains(item->annotation().id));
    EXPECT_EQ(item->contextButton()->toolTip(), QStringLiteral("Remove from context"));
    // The header's button follows the room too: one of three is in it, so it reads "partial" after
    // a click on a single item.
    EXPECT_EQ(v.expandedContextButton()->property("contextStatus").toString(), QStringLiteral("partial"));
    QTest::mouseClick(item->contextButton(), Qt::LeftButton);
    EXPECT_FALSE(f.room.contains(item->annotation().id));
    // The chat button adds the annotation and asks for the chat. The second click below asks again
    // but adds no duplicate, so the room stays at one while the requests go to two.
    QTest::mouseClick(item->chatButton(), Qt::LeftButton);
    EXPECT_TRUE(f.room.contains(item->annotation().id));
    EXPECT_EQ(f.chatRequests, 1);
    QTest::mouseClick(item->chatButton(), Qt::LeftButton);
    EXPECT_EQ(f.room.size(), 1);
    EXPECT_EQ(f.chatRequests, 2);
}

TEST(AnnotationsView, CtrlFOpensAndFocusesTheSearchAndEscapeClosesIt)
{
    AnnotationsFixture f;
    f.annotate(f.book(QStringLiteral("Keys")), QStringLiteral("x"));
    BookAnnotationsCollectionView &v = f.open();
    ASSERT_TRUE(f.settled());
    f.host->activateWindow();
    // A field can only get the keyboard focus in an active window, so the focus check below
    // depends on this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.host.get()));

    // Escape with the panel closed is not consumed.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // The filter is called directly because its return value tells whether the key was consumed,
    // which a simulated key press would not show. The cast reaches it through QObject, where it is
    // public.
    EXPECT_FALSE(static_cast<QObject &>(v).eventFilter(f.host.get(), &escape));

    // Both modifiers must open the panel. The second round also shows that it opens again after
    // Escape has closed it.
    for (Qt::KeyboardModifier modifier : {Qt::ControlModifier, Qt::MetaModifier}) {
        QTest::keyClick(f.host.get(), Qt::Key_F, modifier);
        ASSERT_TRUE(v.isSearchOpen());
        ASSERT_TRUE(QTest::qWaitFor([&] { return v.searchPanel()->field()->hasFocus(); }, 5000));
        // Something has to be in the field, or its being empty after Escape would prove nothing.
        QTest::keyClicks(v.searchPanel()->field(), QStringLiteral("x"));
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        EXPECT_TRUE(static_cast<QObject &>(v).eventFilter(v.searchPanel()->field(), &press));
        EXPECT_FALSE(v.isSearchOpen());
        EXPECT_TRUE(v.searchPanel()->field()->text().isEmpty());
    }
}

TEST(AnnotationsView, AStaleLoadNeverOverwritesANewerOne)
{
    AnnotationsFixture f;
    const Book yellow = f.book(QStringLiteral("Yellow book"));
    f.annotate(yellow, QStringLiteral("y"), QString(), 1, QStringLiteral("4294961979"));
    const Book blue = f.book(QStringLiteral("Blue book"));
    f.annotate(blue, QStringLiteral("b"), QString(), 1, QString::number(0xFF448AFFu));
    BookAnnotationsCollectionView &v = f.open();
    ASSERT_TRUE(f.settled());

    // Page loads: the yellow filter's load is held, the blue one finishes first.
    f.holdPage = true;
    // Yellow is switched on and off again, then blue is switched on, so blue alone is selected at
    // the end and only the blue book may be shown.
    f.filters.toggleColor(QColor(0xFF, 0xEB, 0x3B));
    f.filters.toggleColor(QColor(0xFF, 0xEB, 0x3B));
    f.filters.toggleColor(QColor(0x44, 0x8A, 0xFF));
    ASSERT_TRUE(f.settled());
    EXPECT_EQ(uuidsOf(v.pageBooks()), QStringList{blue.uuid});
    // Made after the newer load has settled, so that a count above zero could only come from the
    // held one.
    QSignalSpy applied(&v, &BookAnnotationsCollectionView::pageApplied);
    f.pageGate.release();
    QTest::qWait(100);
    EXPECT_EQ(applied.count(), 0);
    EXPECT_EQ(uuidsOf(v.pageBooks()), QStringList{blue.uuid});

    // Expanded loads: page 1 of a longer book is held, page 0 wins.
    for (int i = 0; i < 25; ++i)
        f.annotate(blue, QStringLiteral("more %1").arg(i), QString(), 1, QString::number(0xFF448AFFu));
    // The blue filter is still on, which is why the new rows are blue too: 1 + 25 = 26. Rows of
    // another colour would not be counted.
    ASSERT_TRUE(QTest::qWaitFor([&] { return v.countOf(blue.uuid) == 26; }, 5000));
    v.expandBook(blue);
    ASSERT_TRUE(QTest::qWaitFor([&] { return v.expandedTotal() == 26; }, 5000));
    f.holdExpanded = true;
    // This load takes the hold and the next one does not. The two pages differ in length, 20 items
    // on page 0 and 6 on page 1, so a wrong page would show in the count.
    v.setExpandedPage(1);
    v.setExpandedPage(0);
    QSignalSpy expanded(&v, &BookAnnotationsCollectionView::expandedApplied);
    f.expandedGate.release();
    QTest::qWait(100);
    EXPECT_EQ(expanded.count(), 0);
    EXPECT_EQ(v.expandedPage(), 0);
    EXPECT_EQ(v.expandedPageAnnotations().size(), 20u);
}

TEST(AnnotationsView, Screenshots)
{
    for (const char *theme : {"light", "true_dark_red"}) {
        for (int width : {1000, 1300}) {
            AnnotationsFixture f;
            const char *titles[] = {"Kokoro", "Kusamakura", "Sanshirō", "I Am a Cat"};
            const char *texts[] = {"I was alone, and I went on thinking about him until the lamp had burnt low.",
                                   "Approach everything rationally, and you become harsh.",
                                   "他是一个不能忘记的人。",
                                   "吾輩は猫である。名前はまだ無い。"};
            const char *colors[] = {"4294961979", "4285132974", "4282682111", "4294918273"};
            for (int b = 0; b < 4; ++b) {
                const Book book = f.book(QString::fromUtf8(titles[b]), QStringLiteral("Natsume Sōseki"));
                // The books get 3, 5, 7 and 9 annotations, so some cards have a remainder line and
                // the first has none.
                for (int i = 0; i < 3 + b * 2; ++i)
                    f.annotate(book, QString::fromUtf8(texts[(b + i) % 4]),
                               i % 3 == 1 ? QStringLiteral("A note to come back to.") : QString(), 10 + i,
                               QString::fromLatin1(colors[i % 4]));
            }
            BookAnnotationsCollectionView &v = f.open(QSize(width, 900));
            AppTheme::apply(f.host.get(), AppTheme::forThemeId(QString::fromLatin1(theme)));
            ASSERT_TRUE(f.settled());
            QTest::qWait(200);
            // The two widths lie on either side of the point where a third column fits.
            EXPECT_EQ(v.columnCount(), width > 1100 ? 3 : 2);
            saveWidgetSnapshot(f.host.get(), QStringLiteral("annotations-grid-%1-%2").arg(width).arg(QLatin1String(theme)));
            if (width == 1300) {
                // The first book is the last one made, the one with nine annotations, so an item
                // at index 1 exists below.
                v.expandBook(v.pageBooks().front());
                ASSERT_TRUE(QTest::qWaitFor([&] { return !v.expandedItems().empty(); }, 5000));
                // With one annotation in the context, the picture shows an item that is in it
                // beside others that are not.
                f.room.addAnnotations({AIContextAnnotationItem::fromAnnotation(v.expandedItems()[1]->annotation(),
                                                                               v.pageBooks().front())});
                QTest::qWait(200);
                saveWidgetSnapshot(f.host.get(), QStringLiteral("annotations-expanded-%1").arg(QLatin1String(theme)));
            }
        }
    }
}

TEST(AnnotationsView, ADateRangeIncludesBothDaysWhole)
{
    AnnotationsFixture f;
    const Book book = f.book(QStringLiteral("Dated"));
    const Annotation late = f.annotate(book, QStringLiteral("late in the day"));
    const QDate day = late.createdAt.date();
    // A precondition of the test: the local time of day depends on the time zone, and an
    // annotation made right at midnight would be found even if the range stopped at the start of
    // its last day.
    ASSERT_GT(late.createdAt.time(), QTime(0, 0, 1));
    BookAnnotationsCollectionView &v = f.open();
    ASSERT_TRUE(f.settled());
    // The first two rows end on the annotation's own day and must include it, even when the range
    // is that single day. The other two stop the day before or start the day after.
    const struct
    {
        QDate start, end;
        int count;
    } cases[] = {
        {day, day, 1},
        {day.addDays(-3), day, 1},
        {day.addDays(-3), day.addDays(-1), 0},
        {day.addDays(1), day.addDays(2), 0},
    };
    for (const auto &c : cases) {
        // Each range replaces the one before it, so the cases do not add up.
        f.filters.setSelectedDateRange(AnnotationDateRange{c.start, c.end});
        ASSERT_TRUE(f.settled());
        EXPECT_EQ(v.countOf(book.uuid), c.count) << c.start.toString().toStdString();
        // With a single book the number of books equals the number of matches: a book whose
        // annotations are all outside the range drops out of the collection.
        EXPECT_EQ(v.totalBooks(), c.count);
    }
}

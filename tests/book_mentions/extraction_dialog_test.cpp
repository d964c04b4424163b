// The extraction dialog: its grouping, the three ways it opens, rows and
// contexts, and the AI analysis of a title.
#include "resource_world.h"

#include "features/book_mentions/book_extraction_result_dialog.h"
#include "features/book_mentions/book_mention_context_loader.h"
#include "features/book_mentions/book_mention_group.h"
#include "features/book_mentions/book_resource_scanner.h"
#include "shared/markdown/app_streamdown.h"
#include "support/widget_snapshot.h"
#include "support/wait_until.h"

#include "features/book_mentions/book_picker_dialog.h"
#include "shared/widgets/copyable_snack_bar.h"

#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>

namespace {

// Builds an occurrence by hand, without a scan. The record's range runs from 0 to the title's
// length in UTF-16 units, brackets included, and an empty paragraph key falls back to the first
// paragraph of ch1.
BookMentionOccurrence occurrenceOf(const Book &book, const QString &title, const QString &paragraphKey = {},
                                   std::optional<QString> side = std::nullopt)
{
    BookMentionRecord record{paragraphKey.isEmpty() ? QStringLiteral("OEBPS/ch1.xhtml_0") : paragraphKey, 0,
                             int(title.size()), title, BookMentionSource::titleBracket, QDateTime(), std::nullopt};
    record.sideTitle = std::move(side);
    // The chapter path is cut from the paragraph key, so a key passed in needs the form path,
    // underscore, number: "OEBPS/ch1.xhtml_0" gives "OEBPS/ch1.xhtml".
    return {book, BookMentionOccurrence::chapterPathOfParagraphKey(record.paragraphNodeId), record, QDateTime()};
}

// Opens dialogs on the services of ResourceWorld and reads back what their rows show. The dialogs
// work asynchronously, so a test opens one, waits for settled(), and only then looks at the
// labels.
struct ExtractionTest : ResourceWorld
{
    // Returns while the dialog is still loading. With scanAtOnce false it starts from the stored
    // results, yet it still scans chapters that have none. The caller owns the dialog although
    // host is passed as its parent, so it must be released before host goes.
    std::unique_ptr<BookExtractionResultDialog> openForBook(const Book &book, bool scanAtOnce)
    {
        auto dialog = std::make_unique<BookExtractionResultDialog>(dialogServices(), book, scanAtOnce, host.get());
        dialog->show();
        return dialog;
    }

    // The book's scanned records as occurrences.
    QList<BookMentionOccurrence> scanned(const Book &book)
    {
        std::unique_ptr<BookResourceScanner> scanner = QCoro::waitFor(BookResourceScanner::open(book, &mentionService));
        // Both functions stay empty: this scan reports to nobody and has no condition that could
        // stop it.
        const BookResourceScanner::ProgressCallback none;
        const std::function<bool()> always;
        QList<BookMentionOccurrence> out;
        // The scan also writes its chapter results to db. A test that needs the book to look
        // unscanned afterwards has to delete them, as the test for a single title does.
        for (const BookMentionRecord &r : QCoro::waitFor(scanner->extractAllBookMentions(&db, none, always, kUser)))
            out << BookMentionOccurrence::fromScannedRecord(book, r, QDateTime::currentDateTime());
        return out;
    }

    // Both halves are needed, because a scan can follow the loading: a dialog that has loaded may
    // still be filling its list.
    static bool settled(const BookExtractionResultDialog &d) { return d.isLoaded() && !d.isScanning(); }

    static QStringList rowTitles(const BookExtractionResultDialog &dialog)
    {
        QStringList titles;
        // Labels are found by object name, and isVisibleTo drops those hidden inside the dialog.
        // It asks about visibility relative to the dialog, so the answer does not depend on the
        // dialog itself being on screen.
        for (QLabel *label : dialog.findChildren<QLabel *>(QStringLiteral("mentionGroupTitle")))
            if (label->isVisibleTo(&dialog))
                titles << label->text();
        return titles;
    }
    // The same reading for any object name. An empty list means that no such label is visible,
    // whether it was hidden or not made at all.
    static QStringList labelsNamed(const BookExtractionResultDialog &dialog, const QString &name)
    {
        QStringList texts;
        for (QLabel *label : dialog.findChildren<QLabel *>(name))
            if (label->isVisibleTo(&dialog))
                texts << label->text();
        return texts;
    }
};

} // namespace

// The key is the title without its outer brackets or quotes, trimmed and in lower case, so 《Dune》,
// 『dune』 and ‘DUNE’ fall into one group of 3 that shows the first spelling, "Dune". Nested pairs
// such as 「《…》」 come off together. A title of brackets alone, 《》, would leave an empty key and
// therefore keeps its own text as key and title.
TEST(BookMentionGrouping, BracketsAndQuotesOfOneTitleGroupTogether)
{
    Book book;
    book.uuid = QStringLiteral("b");
    const QList<BookMentionOccurrence> occurrences = {
        occurrenceOf(book, QStringLiteral("《Dune》")),
        occurrenceOf(book, QStringLiteral("《Solaris》")),
        occurrenceOf(book, QStringLiteral("『dune』")),
        occurrenceOf(book, QStringLiteral("‘DUNE’")),
        occurrenceOf(book, QStringLiteral("《Solaris》")),
        occurrenceOf(book, QStringLiteral("「《Hyperion：Fall》」"), {}, QStringLiteral("Fall")),
        occurrenceOf(book, QStringLiteral("《Ignored》")),
        occurrenceOf(book, QStringLiteral("《》")),
    };
    // The second argument maps group keys to statuses, so its entries must be in lower case and
    // without brackets. "dismissed" drops the group from the result, while "favored" leaves
    // solaris in it with its count of 2.
    const QList<BookMentionGroup> groups =
        BookMentionGroup::group(occurrences, {{QStringLiteral("ignored"), QStringLiteral("dismissed")},
                                              {QStringLiteral("solaris"), QStringLiteral("favored")}});
    QStringList shown;
    for (const BookMentionGroup &g : groups)
        shown << QStringLiteral("%1|%2|%3|%4").arg(g.key, g.displayTitle, g.sideTitle.value_or("-")).arg(g.count());
    EXPECT_EQ(shown, (QStringList{"dune|Dune|-|3", "solaris|Solaris|-|2", "hyperion：fall|Hyperion：Fall|Fall|1",
                                  "《》|《》|-|1"}));
    // Runs are cut from the untrimmed title.
    EXPECT_EQ(BookMentionGroup::groupKeyFor(QStringLiteral("“‘A Tale’” ")), QStringLiteral("a tale’”"));
    // Here the quotes reach both ends, so both runs are cut and the spaces inside are trimmed
    // afterwards. In the string before, a trailing space is the last character, so the closing
    // quotes are not at the end and stay in the key.
    EXPECT_EQ(BookMentionGroup::groupKeyFor(QStringLiteral("“‘ A Tale ’”")), QStringLiteral("a tale"));
}

TEST_F(ExtractionTest, ScanAtOnceShowsItsProgressThenTheGroups)
{
    const Book book = epubBook(QStringLiteral("b1"), QStringLiteral("ぼくの本"), MentionBooks::fiveChapters());
    auto dialog = openForBook(book, true);
    QStringList texts;
    QStringList buttons;
    bool findBookSeen = false;
    // Connected after the dialog was shown, which is early enough because opening the book goes on
    // in the event loop. Each change is recorded, since texts such as the chapter progress are
    // gone by the time the dialog has settled.
    QObject::connect(dialog.get(), &BookExtractionResultDialog::stateChanged, [&] {
        const QString text = dialog->listStatusText();
        // Several signals can carry the same text, so a repeat of the last one is not added.
        if (texts.isEmpty() || texts.last() != text)
            texts << text;
        buttons << dialog->actionButton()->text();
        // Once set, the flag stays set: a button that appeared for a moment during the scan would
        // be caught even if it is gone at the end.
        findBookSeen = findBookSeen || dialog->findBookButton();
        if (dialog->scanDone() == 2)
            saveWidgetSnapshot(dialog.get(), QStringLiteral("extraction_scanning"));
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled(*dialog); }, 10000));
    EXPECT_EQ(pulls, 1);
    EXPECT_TRUE(texts.contains(QStringLiteral("Opening book…"))) << texts.join(" | ").toStdString();
    // The count in this text is a running one: after 2 of the 5 chapters 3 mentions have been
    // found.
    EXPECT_TRUE(texts.contains(QStringLiteral("Scanning chapter 2 / 5 · 3 mention(s) found")))
        << texts.join(" | ").toStdString();
    EXPECT_FALSE(findBookSeen);
    EXPECT_TRUE(buttons.contains(QStringLiteral("Cancel")));
    EXPECT_EQ(dialog->actionButton()->text(), QStringLiteral("Close"));
    EXPECT_EQ(dialog->titleText(), QStringLiteral("Book Mentions"));
    // The final text counts groups, not occurrences: the rows below hold 3 + 1 + 1 = 5 occurrences
    // under 3 titles.
    EXPECT_EQ(dialog->listStatusText(), QStringLiteral("3 book mention(s) found."));
    // A side title is appended to the display title after a colon and a space, even when the
    // display title already contains it. That is why 没落 appears twice in the second row.
    EXPECT_EQ(rowTitles(*dialog), (QStringList{QStringLiteral("デューン"), QStringLiteral("ハイペリオン：没落: 没落"),
                                               QStringLiteral("ソラリス")}));
    EXPECT_EQ(labelsNamed(*dialog, QStringLiteral("mentionGroupCount")),
              (QStringList{QStringLiteral("3 time(s)"), QStringLiteral("1 time(s)"), QStringLiteral("1 time(s)")}));
    // Scanned occurrences take their chapter from the paragraph key.
    EXPECT_EQ(dialog->occurrences().first().chapterPath, QStringLiteral("OEBPS/ch1.xhtml"));
    EXPECT_TRUE(dialog->occurrences().first().date.isValid());
}

TEST_F(ExtractionTest, StoredAnalysesStatusesAndTheBooksOwnTitle)
{
    const Book book = epubBook(QStringLiteral("b1"), QStringLiteral("ぼくの本"), MentionBooks::fiveChapters());
    // A stored scan: the scanner's records for the book.
    {
        // This dialog is only here to fill the store. It is destroyed at the end of the block, and
        // its chapter results remain in db for the next one.
        auto first = openForBook(book, true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return settled(*first); }, 10000));
    }
    db.saveMentionedBookRecommendation(kUser, QStringLiteral("デューン"), QStringLiteral("デューン"),
                                       QStringLiteral("{\"score\": 5} Read it."));
    // The row is matched by its key, which must equal the group key. The shorter display title
    // stored here does not reach the list: the row checked below still shows the title as it was
    // scanned.
    db.saveMentionedBookRecommendation(kUser, QStringLiteral("ハイペリオン：没落"), QStringLiteral("ハイペリオン"),
                                       QStringLiteral("{\"score\": -2} Skip."));
    // A dismissed title disappears from the rows, but its occurrence stays in occurrences(), which
    // is why that list still has 5 entries further down.
    db.setMentionedBookStatus(kUser, QStringLiteral("ソラリス"), QStringLiteral("ソラリス"), QStringLiteral("dismissed"));
    auto dialog = openForBook(book, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled(*dialog); }, 10000));
    EXPECT_EQ(rowTitles(*dialog), (QStringList{QStringLiteral("デューン"), QStringLiteral("ハイペリオン：没落: 没落")}));
    // The sign of the score picks the word and the number follows with its sign: 5 gives
    // "Recommended (+5)", -2 gives "Opposed (-2)".
    EXPECT_EQ(labelsNamed(*dialog, QStringLiteral("mentionGroupAnalysis")),
              (QStringList{QStringLiteral("Recommended (+5)"), QStringLiteral("Opposed (-2)")}));
    // A text without a score and a score of 0 both end as "Neutral", with no number behind the
    // word.
    EXPECT_EQ(BookExtractionResultDialog::relationLabelFor(QStringLiteral("No score here")), QStringLiteral("Neutral"));
    EXPECT_EQ(BookExtractionResultDialog::relationLabelFor(QStringLiteral("{\"score\": 0} Fine.")), QStringLiteral("Neutral"));
    EXPECT_EQ(dialog->findBookButton(), nullptr);
    // Stored scans take the resource's chapter path.
    EXPECT_EQ(dialog->occurrences().size(), 5);
    EXPECT_EQ(dialog->occurrences().last().chapterPath, QStringLiteral("OEBPS/ch5.xhtml"));

    EXPECT_TRUE(dialog->findChildren<QLabel *>(QStringLiteral("mentionGroupSelf")).isEmpty());

    // A stored scan may hold the book's own title (an older scan, another
    // title spelling): its row carries the badge.
    const BookMentionRecord own{QStringLiteral("OEBPS/ch9.xhtml_0"), 0, 6, QStringLiteral("『ぼくの本』"),
                                BookMentionSource::titleBracket, QDateTime(), std::nullopt};
    // The record is stored under a chapter path of its own, ch9.xhtml, so it is added next to the
    // results of the scan. Its range of 0 to 6 covers the four characters of the title and the two
    // brackets.
    QCoro::waitFor(mentionService.persist(book.uuid, QStringLiteral("OEBPS/ch9.xhtml"), QStringLiteral("h"), &db,
                                          {own}, kUser));
    // A new dialog is opened so that it loads the store with the added record in it.
    auto withOwn = openForBook(book, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled(*withOwn); }, 10000));
    EXPECT_EQ(labelsNamed(*withOwn, QStringLiteral("mentionGroupSelf")), QStringList{QStringLiteral("This book")});
}

// A title found by a book's scan is never linked to that book: the picker
// leaves it out (a one-book library offers nothing), and an import that
// gives the same book back is refused.
TEST_F(ExtractionTest, ATitleFromAScanIsNeverLinkedToTheScannedBook)
{
    const Book book = epubBook(QStringLiteral("b1"), QStringLiteral("ぼくの本"), MentionBooks::fiveChapters());
    auto dialog = openForBook(book, true);
    ASSERT_TRUE(waitFor([&] { return settled(*dialog); }));
    // Clicks the first visible link button. The lambda returns nothing because ASSERT_NE needs a
    // void function, and a failure in it leaves only the lambda, not the test.
    const auto associateFirstTitle = [&] {
        QToolButton *link = nullptr;
        for (QToolButton *button : dialog->findChildren<QToolButton *>(QStringLiteral("mentionAssociate")))
            if (!link && button->isVisibleTo(dialog.get()))
                link = button;
        ASSERT_NE(link, nullptr);
        link->click();
    };
    const auto choose = [&](const char *option) {
        QDialog *associate = waitForDialog(QStringLiteral("associateBookDialog"));
        ASSERT_NE(associate, nullptr);
        associate->findChild<QPushButton *>(QString::fromLatin1(option))->click();
    };
    // An empty list is an expected result here, so a picker that did not open has to answer with
    // something else. ASSERT cannot be used in a function that returns a value, hence the marker
    // text.
    const auto pickerTitles = [&] {
        auto *picker = waitForDialog<BookPickerDialog>(QStringLiteral("bookPickerDialog"));
        if (!picker)
            return QStringList{QStringLiteral("(no picker)")};
        // The titles are read before the click on Cancel, which ends the picker.
        const QStringList titles = picker->listedTitles();
        picker->findChild<QPushButton *>(QStringLiteral("bookPickerCancel"))->click();
        return titles;
    };

    associateFirstTitle();
    choose("associatePick");
    EXPECT_EQ(pickerTitles(), QStringList()) << "a one-book library offers nothing";
    // The old dialog has to be gone before the next one opens, otherwise the search by object name
    // in choose() could find the old one again.
    waitUntil([&] { return !shownDialog(QStringLiteral("associateBookDialog")); });

    // With a second book in the library the picker has something to list, and the scanned book is
    // still left out of it.
    addBook(QStringLiteral("b2"), QStringLiteral("Other Book"));
    associateFirstTitle();
    choose("associatePick");
    EXPECT_EQ(pickerTitles(), QStringList{QStringLiteral("Other Book")});
    waitUntil([&] { return !shownDialog(QStringLiteral("associateBookDialog")); });

    pickedFile = book.filePath;
    // The importer hands back the scanned book itself, whatever path it is given, so this link is
    // reached without passing the picker's filter.
    importer = [&](const QString &) { return book; };
    associateFirstTitle();
    choose("associateImport");
    ASSERT_TRUE(waitFor([&] { return CopyableSnackBar::current(dialog.get()) != nullptr; }));
    EXPECT_EQ(CopyableSnackBar::current(dialog.get())->message(),
              QStringLiteral("A title cannot be linked to the book it was found in."));
    // Checked on every row of the user, so a link stored under an unexpected key would be found
    // too. It also holds when the refused attempts left no row.
    for (const MentionedBook &row : db.getMentionedBooks(kUser))
        EXPECT_FALSE(row.linkedBookUuid) << row.displayTitle.toStdString();
}

TEST_F(ExtractionTest, AStoredScanWithoutMentionsOffersFindBookWhichDownloadsFirst)
{
    Book book = addBook(QStringLiteral("b1"), QStringLiteral("ぼくの本"));
    // The book has been added without a file of its own. These are the bytes the download will
    // deliver once it is agreed to.
    downloadBytes = MentionBooks::build(QStringLiteral("ぼくの本"), MentionBooks::fiveChapters());
    auto dialog = openForBook(book, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled(*dialog); }, 5000));
    EXPECT_EQ(dialog->listStatusText(), QStringLiteral("No book mentions found."));
    ASSERT_TRUE(dialog->findBookButton());
    saveWidgetSnapshot(dialog.get(), QStringLiteral("extraction_no_mentions"));

    // Refused: nothing is scanned.
    downloadAnswer = false;
    // Waiting for the task itself, not for a state, makes sure that the refusal has been dealt
    // with completely before the checks.
    QCoro::waitFor(dialog->findBook());
    EXPECT_EQ(downloadsAsked, QStringList{book.uuid});
    EXPECT_FALSE(dialog->isScanning());
    EXPECT_EQ(dialog->listStatusText(), QStringLiteral("No book mentions found."));

    // Agreed: the file arrives and the book is scanned.
    downloadAnswer = true;
    dialog->findBookButton()->click();
    // The dialog is already settled when the button is clicked, so settled() alone would be true
    // at once. The second entry in downloadsAsked shows that the new attempt has started.
    ASSERT_TRUE(QTest::qWaitFor([&] { return downloadsAsked.size() == 2 && settled(*dialog); }, 10000));
    EXPECT_EQ(dialog->listStatusText(), QStringLiteral("3 book mention(s) found."));
    EXPECT_EQ(db.getChapterResources(book.uuid, kUser).size(), 3u);
}

// Opening a book stores a result only for the chapters shown; the others
// are no proof that the book holds no titles.
TEST_F(ExtractionTest, ChaptersWithoutAStoredResultAreScannedNotCountedAsEmpty)
{
    // Only the last chapter names titles. Were the empty result of ch1 taken for the whole book,
    // the dialog would report no mentions.
    const QList<MentionBooks::Chapter> chapters = {
        {QStringLiteral("ch1.xhtml"), QStringLiteral("First"), {QStringLiteral("ぼくは本を読んだ。")}},
        {QStringLiteral("ch2.xhtml"), QStringLiteral("Second"), {QStringLiteral("まだ何もない。")}},
        {QStringLiteral("ch3.xhtml"), QStringLiteral("Third"), {QStringLiteral("それから。")}},
        {QStringLiteral("ch4.xhtml"), QStringLiteral("Fourth"),
         {QStringLiteral("そして《ソラリス》と『デューン』の話をした。")}},
    };
    const Book book = epubBook(QStringLiteral("b1"), QStringLiteral("ぼくの本"), chapters);
    // What the reader leaves after showing the first chapter.
    QCoro::waitFor(mentionService.persist(book.uuid, QStringLiteral("OEBPS/ch1.xhtml"), QStringLiteral("h1"), &db, {},
                                          kUser));
    // Opened without scanAtOnce, so a scan that runs here comes from the missing chapter results
    // and not from the request.
    auto dialog = openForBook(book, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled(*dialog); }, 10000));
    EXPECT_EQ(dialog->listStatusText(), QStringLiteral("2 book mention(s) found."));
    EXPECT_EQ(rowTitles(*dialog).size(), 2);
    // Every chapter now has its result; the stored one was not scanned again.
    EXPECT_EQ(db.getChapterResources(book.uuid, kUser).size(), 4u);
    // 4 chapters less the one stored beforehand leaves 3 to scan.
    EXPECT_EQ(dialog->scanTotal(), 3);
}

TEST_F(ExtractionTest, APdfIsReportedAndClosingDuringAScanKeepsTheChaptersDone)
{
    Book pdf = addBook(QStringLiteral("p1"), QStringLiteral("Paper"));
    // The format is changed on the local copy, which is the one the dialog receives.
    pdf.format = QStringLiteral("pdf");
    auto failed = openForBook(pdf, true);
    // A failure settles too: the dialog counts as loaded and has no scan running, with the reason
    // in the status text.
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled(*failed); }, 5000));
    EXPECT_EQ(failed->listStatusText(), QStringLiteral("The book file is not available locally (or is not an EPUB)."));

    const Book book = epubBook(QStringLiteral("b1"), QStringLiteral("ぼくの本"), MentionBooks::fiveChapters());
    auto dialog = openForBook(book, true);
    QObject::connect(dialog.get(), &BookExtractionResultDialog::stateChanged, [&] {
        // Closes the dialog from within its own signal, between two chapters. More signals can
        // arrive while scanDone is still 1, and the check of isDisposed keeps reject() from being
        // called again.
        if (dialog->scanDone() == 1 && !dialog->isDisposed())
            dialog->reject();
    });
    // Closing does not destroy the object, which the unique_ptr still holds, so the end of the
    // scan can be awaited and its state read afterwards.
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled(*dialog); }, 10000));
    EXPECT_TRUE(dialog->isDisposed());
    // The first chapter was stored; the scan stopped before the others.
    EXPECT_EQ(db.getChapterResources(book.uuid, kUser).size(), 1u);
}

TEST_F(ExtractionTest, OpenedForATitleListsEveryBooksOccurrencesExpandedWithContexts)
{
    const Book one = epubBook(QStringLiteral("b1"), QStringLiteral("ぼくの本"), MentionBooks::fiveChapters());
    const Book two = epubBook(QStringLiteral("b2"), QStringLiteral("二冊目"),
                              {{QStringLiteral("a.xhtml"), QStringLiteral("A"), {QStringLiteral("彼は《デューン》が好きだ。")}}});
    // A copy whose paragraph key has lost its number. The chapter path was set earlier and stays
    // valid, so the heading can still be resolved while the paragraph cannot be located.
    BookMentionOccurrence noNumber = scanned(two).first();
    noNumber.record.paragraphNodeId = QStringLiteral("OEBPS/a.xhtml");
    const QList<BookMentionOccurrence> occurrences = {scanned(one).first(), scanned(two).first(), noNumber};
    // scanned() stored results for this book. With them removed, the check for an empty store
    // further down proves that opening the dialog for a title scans nothing.
    db.deleteChapterResourcesForBook(one.uuid, kUser);
    auto dialog = std::make_unique<BookExtractionResultDialog>(dialogServices(), QStringLiteral("デューン"),
                                                               occurrences, host.get());
    dialog->show();
    EXPECT_EQ(dialog->titleText(), QStringLiteral("Book Mention: デューン"));
    EXPECT_TRUE(dialog->isExpanded(QStringLiteral("デューン")));
    // The contexts are loaded from the book files after the dialog is shown, so the test waits
    // until all three occurrences have their label.
    ASSERT_TRUE(QTest::qWaitFor([&] { return labelsNamed(*dialog, QStringLiteral("occurrenceContext")).size() == 3; },
                                10000));
    const QStringList contexts = labelsNamed(*dialog, QStringLiteral("occurrenceContext"));
    // The loader marks the mention with target tags, and the label turns them into bold text. An
    // escaped tag in the label would mean that the marking was treated as part of the book's text.
    EXPECT_TRUE(contexts[0].contains(QStringLiteral("<b style=")) && contexts[0].contains(QStringLiteral("《デューン》</b>")))
        << contexts[0].toStdString();
    EXPECT_FALSE(contexts[0].contains(QStringLiteral("&lt;target")));
    EXPECT_EQ(contexts[2], QStringLiteral("Context unavailable"));
    // Chapters as the books' contents name them, not by their files ("ch1").
    EXPECT_EQ(labelsNamed(*dialog, QStringLiteral("occurrenceHeading")),
              (QStringList{QStringLiteral("ぼくの本 · First"), QStringLiteral("二冊目 · A"), QStringLiteral("二冊目 · A")}));
    EXPECT_EQ(noNumber.chapterPath, QStringLiteral("OEBPS/a.xhtml"));
    // Three occurrences need only two openings, because the two from the second book share one.
    EXPECT_EQ(dialog->contextLoader()->openedBookCount(), 2);
    EXPECT_TRUE(db.getChapterResources(one.uuid, kUser).empty()); // nothing scanned
    saveWidgetSnapshot(dialog.get(), QStringLiteral("extraction_expanded_context"));
    {
        // The same in the dark theme.
        AppTheme::apply(host.get(), AppTheme::dark());
        auto dark = std::make_unique<BookExtractionResultDialog>(dialogServices(), QStringLiteral("デューン"),
                                                                 occurrences, host.get());
        dark->show();
        // EXPECT instead of ASSERT lets the block run on to the line that puts the light theme
        // back, even when the contexts do not arrive.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return labelsNamed(*dark, QStringLiteral("occurrenceContext")).size() == 3; }, 10000));
        saveWidgetSnapshot(dark.get(), QStringLiteral("extraction_expanded_context_dark"));
        AppTheme::apply(host.get(), AppTheme::light());
    }
    // A tap on the row folds it.
    QWidget *header = dialog->findChild<QWidget *>(QStringLiteral("mentionGroupHeader"));
    ASSERT_TRUE(header);
    // The click goes to a point near the left edge, since without a position it would land in the
    // middle of the header.
    QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(20, 10));
    EXPECT_TRUE(waitFor([&] { return !dialog->isExpanded(QStringLiteral("デューン")); }));
    EXPECT_TRUE(labelsNamed(*dialog, QStringLiteral("occurrenceContext")).isEmpty());
}

TEST_F(ExtractionTest, TheAiAnalysisJoinsContextsStreamsAndStoresTheAnswer)
{
    const Book one = epubBook(QStringLiteral("b1"), QStringLiteral("ぼくの本"), MentionBooks::fiveChapters());
    const Book two = epubBook(QStringLiteral("b2"), QStringLiteral("二冊目"),
                              {{QStringLiteral("a.xhtml"), QStringLiteral("A"),
                                {QStringLiteral("彼は《ハイペリオン：没落》が好きだ。")}}});
    QList<BookMentionOccurrence> occurrences;
    // Each book has one occurrence of this title, in different brackets: 『』 in the first and 《》 in
    // the second. Both lead to the same group key, so one analysis covers both.
    for (const BookMentionOccurrence &o : scanned(one) + scanned(two))
        if (o.record.title.contains(QStringLiteral("ハイペリオン")))
            occurrences << o;
    ASSERT_EQ(occurrences.size(), 2);
    auto dialog = std::make_unique<BookExtractionResultDialog>(dialogServices(), QStringLiteral("ハイペリオン"),
                                                               occurrences, host.get());
    dialog->show();
    const QString key = QStringLiteral("ハイペリオン：没落");
    QStringList shown;
    // Collects the successive texts of the answer, leaving out empty ones and repeats, because the
    // first text may be replaced before the test can look at it.
    QObject::connect(dialog.get(), &BookExtractionResultDialog::stateChanged, [&] {
        const QString text = dialog->analysisAnswerText();
        if (!text.isEmpty() && (shown.isEmpty() || shown.last() != text))
            shown << text;
    });
    // The task is not awaited, since it can end only after the test has played the part of the AI
    // service. The switch to the analysis page has already happened when the call returns.
    dialog->analyse(key);
    EXPECT_EQ(dialog->pages()->currentIndex(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !runs.empty(); }, 10000));
    EXPECT_EQ(shown.value(0), QStringLiteral("Loading contexts..."));
    EXPECT_EQ(dialog->analysisAnswerText(), QStringLiteral("Connecting..."));
    // Both books' contexts, a blank line between.
    const QString prompt = lastRun().prompt;
    // The contexts come from the dialog's own loader, so the expected prompt follows the text of
    // the books without repeating it here.
    const std::optional<QString> c1 = dialog->contextLoader()->peekContextFor(
        occurrences[0].book, occurrences[0].chapterPath, occurrences[0].record);
    const std::optional<QString> c2 = dialog->contextLoader()->peekContextFor(
        occurrences[1].book, occurrences[1].chapterPath, occurrences[1].record);
    ASSERT_TRUE(c1 && c2);
    EXPECT_TRUE(c1->contains(QStringLiteral("<target>『ハイペリオン：没落』</target>")));
    EXPECT_TRUE(prompt.contains(c1->trimmed() + QStringLiteral("\n\n") + c2->trimmed())) << prompt.toStdString();
    // The number is the count of people ahead in the queue. With 0 the text changes to connecting
    // instead of naming an empty queue.
    lastRun().status(2);
    ASSERT_TRUE(waitFor([&] { return dialog->analysisAnswerText().startsWith("Waiting"); }));
    EXPECT_EQ(dialog->analysisAnswerText(), QStringLiteral("Waiting in queue: 2 people ahead..."));
    lastRun().status(0);
    ASSERT_TRUE(waitFor([&] { return dialog->analysisAnswerText() == "Connecting to AI..."; }));
    lastRun().chunk(QStringLiteral("{\"score\": 4} A *fine* "));
    lastRun().chunk(QStringLiteral("sequel. "));
    // While the answer streams, its trailing space is kept. The finished text checked below, in
    // the analysis and in the stored row, ends without it.
    ASSERT_TRUE(waitFor([&] { return dialog->analysisAnswerText().endsWith("sequel. "); }));
    lastRun().end();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->analysisOf(key)->generating; }, 5000));
    EXPECT_EQ(dialog->analysisOf(key)->text, QStringLiteral("{\"score\": 4} A *fine* sequel."));
    EXPECT_TRUE(dialog->findChild<QLabel *>(QStringLiteral("analysisRelationText"))->isVisibleTo(dialog.get()));
    EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("analysisRelationText"))->text(),
              QStringLiteral("Recommended (+4)"));
    std::optional<MentionedBook> stored = row(key);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->recommendationText, QStringLiteral("{\"score\": 4} A *fine* sequel."));
    // The side title is not part of the answer. It comes from the scanned title, where 没落 follows
    // the colon.
    EXPECT_EQ(stored->sideTitle, QStringLiteral("没落"));
    saveWidgetSnapshot(dialog.get(), QStringLiteral("extraction_analysis"));

    // Back to the list, which kept its rows and now shows the analysis.
    dialog->findChild<QPushButton *>(QStringLiteral("analysisBack"))->click();
    EXPECT_EQ(dialog->pages()->currentIndex(), 0);
    EXPECT_EQ(labelsNamed(*dialog, QStringLiteral("mentionGroupAnalysis")), QStringList{QStringLiteral("Recommended (+4)")});

    // Regenerate: no answer at all, then the sign-in error.
    dialog->analyse(key);
    // Finished runs stay in the list, so a size of 2 means that the second request has gone out
    // and lastRun() refers to it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return runs.size() == 2; }, 10000));
    lastRun().end();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->analysisOf(key)->generating; }, 5000));
    EXPECT_EQ(dialog->analysisAnswerText(), QStringLiteral("No response"));
    dialog->analyse(key);
    ASSERT_TRUE(QTest::qWaitFor([&] { return runs.size() == 3; }, 10000));
    // This error code is treated apart from others: the bubble with the sign-in button appears and
    // the ordinary error label stays hidden.
    lastRun().fail(QStringLiteral("not_authenticated"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->analysisOf(key)->generating; }, 5000));
    EXPECT_TRUE(dialog->signInBubble()->isVisibleTo(dialog.get()));
    EXPECT_FALSE(dialog->analysisErrorLabel()->isVisibleTo(dialog.get()));
    dialog->findChild<QPushButton *>(QStringLiteral("analysisSignInButton"))->click();
    EXPECT_EQ(loginPrompts, QStringList{QStringLiteral("Please sign in to use AI features.")});
}

TEST_F(ExtractionTest, WithoutAnyContextTheAnalysisSaysSo)
{
    // The book has no file, so no context can be loaded for its occurrence. The request is sent
    // all the same, with a sentence in place of the contexts.
    Book gone = addBook(QStringLiteral("g1"), QStringLiteral("Gone"));
    auto dialog = std::make_unique<BookExtractionResultDialog>(
        dialogServices(), QStringLiteral("Dune"),
        QList<BookMentionOccurrence>{occurrenceOf(gone, QStringLiteral("《Dune》"))}, host.get());
    dialog->analyse(QStringLiteral("dune"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !runs.empty(); }, 10000));
    EXPECT_TRUE(lastRun().prompt.contains(QStringLiteral("No context available."))) << lastRun().prompt.toStdString();
    // Ends the run so that the analysis is not left waiting for an answer when the test is over.
    lastRun().end();
}

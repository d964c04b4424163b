// The book resource dialog: its counts, both sections' runs and failures.
#include "resource_world.h"

#include "core/theme/app_theme.h"
#include "features/book_mentions/book_resource_management_dialog.h"
#include "features/book_mentions/resource_row.h"
#include "support/held_thread_pool.h"
#include "support/widget_snapshot.h"

#include <QProgressBar>
#include <QPushButton>

namespace {

// Opens the book-wide dialog over the fixture's host. Each dialog is a child of the host but owned
// by the test's unique_ptr, so it has to be gone before the host is.
struct ResourceDialogTest : ResourceWorld
{
    std::unique_ptr<BookResourceManagementDialog> open(const Book &book)
    {
        // The dialog opens the book file on the pool to scan what is not
        // stored; held, that scan cannot start before the stored counts are
        // looked at.
        HeldThreadPool held;
        // The hold ends when this function returns. A test that wants the stored counts reads them
        // straight after open(), before it lets the event loop run.
        auto dialog = std::make_unique<BookResourceManagementDialog>(dialogServices(), book, host.get());
        dialog->show();
        return dialog;
    }
};

} // namespace

TEST_F(ResourceDialogTest, CountsStoredMentionsAndEmbeddingsWithStatusTexts)
{
    const Book book = epubBook(QStringLiteral("b1"), QStringLiteral("ぼくの本"), MentionBooks::fiveChapters());
    {
        // This dialog is gone before the rows below are written, so the later counts come from one
        // opened with the rows in place.
        auto dialog = open(book);
        EXPECT_EQ(statusOf(dialog->embeddingRow()), QStringLiteral("Not generated yet."));
        EXPECT_EQ(statusOf(dialog->mentionRow()), QStringLiteral("Not generated yet."));
        EXPECT_FALSE(dialog->mentionRow()->clearButton()->isEnabled());
        saveWidgetSnapshot(dialog.get(), QStringLiteral("book_resources_not_generated"));
    }
    // One readable chapter row of two records and one that does not decode.
    const BookMentionRecord r1{QStringLiteral("OEBPS/ch1.xhtml_0"), 0, 3, QStringLiteral("《A》"), BookMentionSource::titleBracket, QDateTime(), std::nullopt};
    const BookMentionRecord r2{QStringLiteral("OEBPS/ch1.xhtml_1"), 0, 3, QStringLiteral("《B》"), BookMentionSource::titleBracket, QDateTime(), std::nullopt};
    // The hash "h" is not computed from the chapter's text, yet the row is counted: the stored
    // counts below include it.
    QCoro::waitFor(mentionService.persist(book.uuid, QStringLiteral("OEBPS/ch1.xhtml"), QStringLiteral("h"), &db,
                                          {r1, r2}, kUser));
    // Written straight to the table, because the service would store a value that decodes.
    db.upsertChapterResource(ChapterResourcesCompanion::insert(
        QStringLiteral("bad"), book.uuid, QStringLiteral("OEBPS/ch4.xhtml"), QStringLiteral("book_mentions"),
        {.userId = kUser, .resourceValue = std::optional<QString>(QStringLiteral("{not json"))}));
    auto dialog = open(book);
    ASSERT_TRUE(dialog->aggregates());
    // Both mentions are in one chapter; the row that does not decode was
    // scanned but holds none.
    EXPECT_EQ(dialog->aggregates()->mentionChapterCount, 1);
    // Two records in one chapter row: mentions are counted by record, chapters by path.
    EXPECT_EQ(dialog->aggregates()->mentionCount, 2);
    EXPECT_EQ(statusOf(dialog->mentionRow()), QStringLiteral("2 mention(s) across 1 chapter(s)"));
    // The chapters without a stored result follow: the fifth holds a title,
    // the blank and the broken one store nothing.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return statusOf(dialog->mentionRow()) == QStringLiteral("3 mention(s) across 2 chapter(s)"); }, 10000))
        << statusOf(dialog->mentionRow()).toStdString();
    EXPECT_TRUE(dialog->mentionRow()->clearButton()->isEnabled());

    // Embeddings of the text chapters: the blank one is skipped.
    QStringList progress;
    // The signal can come without a change of text, so a text equal to the last one is not
    // recorded again.
    QObject::connect(dialog.get(), &BookResourceManagementDialog::stateChanged, [&] {
        const QString text = dialog->embeddingStatusText();
        if (progress.isEmpty() || progress.last() != text)
            progress << text;
    });
    QCoro::waitFor(dialog->generateEmbeddings());
    // The chapter number starts at 1 and the total is that of the whole book, skipped chapters
    // included: it reads 5 / 5 although three chapters end up embedded.
    EXPECT_TRUE(progress.contains(QStringLiteral("Embedding chapter 1 / 5"))) << progress.join(" | ").toStdString();
    EXPECT_TRUE(progress.contains(QStringLiteral("Embedding chapter 5 / 5")));
    EXPECT_EQ(statusOf(dialog->embeddingRow()), QStringLiteral("3 chunk(s) embedded across 3 chapter(s)"));
    EXPECT_EQ(dialog->errorText(), std::nullopt);
    saveWidgetSnapshot(dialog.get(), QStringLiteral("book_resources_counts"));
    {
        // The theme is set on the host before the dialog is opened, as the dialog takes its
        // palette from there.
        AppTheme::apply(host.get(), AppTheme::dark());
        auto dark = open(book);
        // The rows are rebuilt once the counts are in: their buttons take the
        // dark palette too (they kept the light one).
        const QPalette palette = AppTheme::paletteFor(AppTheme::dark());
        // Buttons hidden within the dialog are left out.
        for (const QPushButton *button : dark->findChildren<QPushButton *>()) {
            if (button->isVisibleTo(dark.get())) {
                // A disabled button paints from another color group than an enabled one, so the
                // expected color is read from the button's own current group.
                EXPECT_EQ(button->palette().color(QPalette::ButtonText),
                          palette.color(button->palette().currentColorGroup(), QPalette::ButtonText))
                    << button->text().toStdString();
            }
        }
        saveWidgetSnapshot(dark.get(), QStringLiteral("book_resources_counts_dark"));
        // The first dialog is still in use below, so the host goes back to light.
        AppTheme::apply(host.get(), AppTheme::light());
    }

    // Clear asks nothing.
    dialog->embeddingRow()->clearButton()->click();
    // Lets the event loop run for the clear. Had the button opened a question, the old count would
    // still be shown after this wait.
    QTest::qWait(20);
    EXPECT_EQ(statusOf(dialog->embeddingRow()), QStringLiteral("Not generated yet."));
    // Asks the database too, since the text alone would not show that the rows are gone.
    EXPECT_EQ(db.countChapterEmbeddingsForBook(book.uuid, kUser).rowCount, 0);
}

// Reading stores the chapters shown. The dialog shows what is stored at
// once, then scans the chapters without a stored result and counts them too.
TEST_F(ResourceDialogTest, ChaptersWithoutAStoredResultAreScannedAndCounted)
{
    // Chapters two and three name no book and the fourth names two, so a full count must come to 2
    // mentions in 1 chapter.
    const QList<MentionBooks::Chapter> chapters = {
        {QStringLiteral("ch1.xhtml"), QStringLiteral("First"), {QStringLiteral("ぼくは本を読んだ。")}},
        {QStringLiteral("ch2.xhtml"), QStringLiteral("Second"), {QStringLiteral("まだ何もない。")}},
        {QStringLiteral("ch3.xhtml"), QStringLiteral("Third"), {QStringLiteral("それから。")}},
        {QStringLiteral("ch4.xhtml"), QStringLiteral("Fourth"),
         {QStringLiteral("そして《ソラリス》と『デューン』の話をした。")}},
    };
    const Book read = epubBook(QStringLiteral("b1"), QStringLiteral("ぼくの本"), chapters);
    // What the reader leaves after showing the first chapter.
    QCoro::waitFor(mentionService.persist(read.uuid, QStringLiteral("OEBPS/ch1.xhtml"), QStringLiteral("h1"), &db, {},
                                          kUser));
    auto dialog = open(read);
    // A stored chapter with an empty result counts as scanned, which is a different text from "Not
    // generated yet."
    EXPECT_EQ(statusOf(dialog->mentionRow()), QStringLiteral("0 mention(s) in 1 chapter(s) scanned"));
    QStringList texts;
    QObject::connect(dialog.get(), &BookResourceManagementDialog::stateChanged, [&] {
        texts << dialog->mentionStatusText();
    });
    // Both conditions are needed: the dialog is not busy before the scan has begun either, so the
    // first alone could hold at once.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !dialog->isMentionBusy() && statusOf(dialog->mentionRow()).startsWith(QStringLiteral("2 ")); },
        10000))
        << statusOf(dialog->mentionRow()).toStdString();
    // Four chapters scanned; both titles are in the fourth.
    EXPECT_EQ(statusOf(dialog->mentionRow()), QStringLiteral("2 mention(s) across 1 chapter(s)"));
    // Only the three chapters without a result were scanned.
    EXPECT_TRUE(texts.contains(QStringLiteral("Scanning chapter 3 / 3"))) << texts.join(" | ").toStdString();
    EXPECT_FALSE(dialog->isMentionBusy());
    EXPECT_TRUE(dialog->mentionRow()->generateButton()->isEnabled());

    // A book never scanned is left to Generate; nor does a missing file
    // turn the stored counts into an error.
    const Book unread = epubBook(QStringLiteral("b2"), QStringLiteral("未読"), chapters);
    // Has a database row but no file, as addBook writes none.
    const Book gone = addBook(QStringLiteral("m1"), QStringLiteral("Gone"));
    QCoro::waitFor(mentionService.persist(gone.uuid, QStringLiteral("OEBPS/ch1.xhtml"), QStringLiteral("h1"), &db, {},
                                          kUser));
    for (const Book &book : {unread, gone}) {
        auto other = open(book);
        // Awaits the scan itself; without this the checks below could pass just because it had not
        // had its turn.
        QCoro::waitFor(other->scanUnstoredChapters());
        EXPECT_FALSE(other->isMentionBusy());
        EXPECT_EQ(other->errorText(), std::nullopt);
    }
    // The unread book got no rows and the missing one kept the row it had, so neither scan wrote
    // or removed a result.
    EXPECT_TRUE(db.getChapterResources(unread.uuid, kUser).empty());
    EXPECT_EQ(db.getChapterResources(gone.uuid, kUser).size(), 1u);
}

TEST_F(ResourceDialogTest, GenerateWithoutTheModelStartsItsDownloadAndStops)
{
    // Must come before open(): dialogServices() makes a manager with a model when there is none
    // yet.
    makeModels(false);
    const Book book = epubBook(QStringLiteral("b1"), QStringLiteral("ぼくの本"), MentionBooks::fiveChapters());
    auto dialog = open(book);
    QCoro::waitFor(models->init());
    ASSERT_EQ(models->status(), LocalEmbeddingModelManager::Status::notDownloaded);
    QCoro::waitFor(dialog->generateEmbeddings());
    // The download may be running or already over by now, so the check is that the state was left,
    // not which one followed.
    EXPECT_NE(models->status(), LocalEmbeddingModelManager::Status::notDownloaded);
    EXPECT_FALSE(dialog->isEmbeddingBusy());
    EXPECT_EQ(embedder->calls, 0);
    // The snapshot and the progress bar make sense just while the download runs; a quick failure
    // skips them.
    if (models->status() == LocalEmbeddingModelManager::Status::downloading) {
        EXPECT_EQ(statusOf(dialog->embeddingRow()), QStringLiteral("Downloading embedding model…"));
        EXPECT_TRUE(dialog->embeddingRow()->findChild<QProgressBar *>());
        saveWidgetSnapshot(dialog.get(), QStringLiteral("book_resources_downloading"));
    }
    // The hub has no model: the download ends, nothing was embedded.
    EXPECT_TRUE(QTest::qWaitFor([&] { return models->status() != LocalEmbeddingModelManager::Status::downloading; },
                                5000));
    EXPECT_EQ(db.countChapterEmbeddingsForBook(book.uuid, kUser).rowCount, 0);
}

TEST_F(ResourceDialogTest, AnEmbeddingFailureWithoutTextShowsUnknownError)
{
    const Book book = epubBook(QStringLiteral("b1"), QStringLiteral("ぼくの本"), MentionBooks::fiveChapters());
    // A message of blanks counts as no message: " " gives "unknown error", while "quota exceeded"
    // is shown as it is.
    struct Case
    {
        QString failure;
        QString shown;
    } cases[] = {{QStringLiteral(" "), QStringLiteral("Failed: unknown error")},
                 {QStringLiteral("quota exceeded"), QStringLiteral("Failed: quota exceeded")}};
    for (const Case &c : cases) {
        // The dialog's provider hands out this same embedder, so a failure set here reaches the
        // run. It also serves both cases, hence the reset of its call count.
        embedder->failure = c.failure;
        embedder->calls = 0;
        auto dialog = open(book);
        QCoro::waitFor(dialog->generateEmbeddings());
        EXPECT_EQ(statusOf(dialog->embeddingRow()), c.shown);
        // The run stopped at the first failing chapter.
        EXPECT_EQ(embedder->calls, 1);
        EXPECT_FALSE(dialog->isEmbeddingBusy());
        EXPECT_TRUE(dialog->embeddingRow()->generateButton()->isEnabled());
    }
}

TEST_F(ResourceDialogTest, MentionGenerateScansTheBookAndClearTakesItAway)
{
    const Book book = epubBook(QStringLiteral("b1"), QStringLiteral("ぼくの本"), MentionBooks::fiveChapters());
    auto dialog = open(book);
    QStringList texts;
    QObject::connect(dialog.get(), &BookResourceManagementDialog::stateChanged, [&] {
        const QString text = dialog->mentionStatusText();
        if (texts.isEmpty() || texts.last() != text)
            texts << text;
        // Taken inside the signal, while the scan is under way; once generateMentions() has
        // returned, this state is over.
        if (text == QLatin1String("Scanning chapter 2 / 5"))
            saveWidgetSnapshot(dialog.get(), QStringLiteral("book_resources_scanning"));
    });
    QCoro::waitFor(dialog->generateMentions());
    // Starts at 0 because the text appears once before any chapter is done: 0 / 5 to 5 / 5, six
    // texts in all.
    for (int i = 0; i <= 5; ++i)
        EXPECT_TRUE(texts.contains(QStringLiteral("Scanning chapter %1 / 5").arg(i))) << texts.join(" | ").toStdString();
    EXPECT_EQ(statusOf(dialog->mentionRow()), QStringLiteral("5 mention(s) across 3 chapter(s)"));

    // A failing clear shows the error, ends busy and keeps the counts.
    readOnly(true);
    // The wait ends normally although the delete is refused, as the dialog turns the failure into
    // its error text.
    QCoro::waitFor(dialog->clearMentions());
    // Writing has to be possible again for the second clear below.
    readOnly(false);
    ASSERT_TRUE(dialog->errorText());
    EXPECT_TRUE(dialog->errorText()->startsWith(QStringLiteral("Failed to clear book mentions: ")));
    EXPECT_TRUE(dialog->errorLabel()->isVisible());
    EXPECT_FALSE(dialog->isMentionBusy());
    EXPECT_TRUE(dialog->mentionRow()->generateButton()->isEnabled());
    EXPECT_EQ(statusOf(dialog->mentionRow()), QStringLiteral("5 mention(s) across 3 chapter(s)"));

    // Without a confirmation.
    dialog->mentionRow()->clearButton()->click();
    QTest::qWait(20);
    EXPECT_EQ(statusOf(dialog->mentionRow()), QStringLiteral("Not generated yet."));
    // A clear that works also takes away the error of the one before.
    EXPECT_FALSE(dialog->errorLabel()->isVisible());
}

TEST_F(ResourceDialogTest, AFailingReadOfTheCountsShowsTheErrorAndEndsBusy)
{
    const Book book = epubBook(QStringLiteral("b1"), QStringLiteral("ぼくの本"), MentionBooks::fiveChapters());
    auto dialog = open(book);
    // Making the connection read-only would not do here, since reads still work then. Without its
    // table the query itself fails. The dialog was opened before this, so its first read
    // succeeded.
    executor->connection().execute(QStringLiteral("ALTER TABLE chapter_resources RENAME TO chapter_resources_gone"));
    QCoro::waitFor(dialog->generateMentions());
    ASSERT_TRUE(dialog->errorText());
    EXPECT_TRUE(dialog->errorText()->startsWith(QStringLiteral("Failed to read book resources: ")));
    EXPECT_FALSE(dialog->isMentionBusy());
    EXPECT_TRUE(dialog->mentionRow()->generateButton()->isEnabled());
}

TEST_F(ResourceDialogTest, APdfOrAMissingFileIsReported)
{
    Book pdf = addBook(QStringLiteral("p1"), QStringLiteral("Paper"));
    // Changed on the copy handed to the dialog; the stored row still says epub.
    pdf.format = QStringLiteral("pdf");
    const Book missing = addBook(QStringLiteral("m1"), QStringLiteral("Gone"));
    for (const Book &book : {pdf, missing}) {
        auto dialog = open(book);
        QCoro::waitFor(dialog->generateMentions());
        EXPECT_EQ(dialog->errorText(),
                  QStringLiteral("The book file is not available locally (or is not an EPUB)."));
        EXPECT_EQ(dialog->errorLabel()->text(), *dialog->errorText());
        EXPECT_FALSE(dialog->isMentionBusy());
        // A refused run must leave no rows, not even empty results, or the book would pass for
        // scanned.
        EXPECT_TRUE(db.getChapterResources(book.uuid, kUser).empty());
    }
}

// The library's import flow: the MOBI choice, the duplicate question, the
// one-time cloud question and the uploads, the file dialog, and the drop
// zone with synthetic drag-and-drop events.
#include "library_import_test_support.h"

#include "core/theme/app_theme.h"
#include "features/book_library/presentation/library_import_flow.h"
#include "features/book_library/presentation/widgets/drop_zone.h"
#include "features/book_library/presentation/widgets/mobi_convert_dialog.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/copyable_snack_bar.h"
#include "shared/widgets/copyable_snack_bar_content.h"
#include "support/widget_snapshot.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Milliseconds. An upper limit for each wait on a dialog, signal or message; a passing test goes
// on as soon as its condition holds.
constexpr int kWait = 15000;

// Builds a made-up choice: file("a.epub") gives the name a.epub, the path /books/a.epub and the
// size 100. Nothing is written to disk; tests that need real files create them in a temporary
// directory.
ChosenBookFile file(const QString &name)
{
    return ChosenBookFile{name, QStringLiteral("/books/") + name, 100};
}

// Keeps the order of the files, so comparing its result also checks the order in which they were
// imported.
QStringList names(const std::vector<ChosenBookFile> &files)
{
    QStringList out;
    for (const ChosenBookFile &f : files)
        out.append(f.name);
    return out;
}

// The flow owns the fake backend through its unique_ptr; the raw pointer is kept only to set up
// and inspect it, and is valid as long as the flow lives. The declaration order matters: backend
// must be initialised before flow, whose initialiser reads it, and host must exist before its
// address is passed on.
struct ImportFixture
{
    QWidget host;
    FakeImportBackend *backend;
    LibraryImportFlow flow;

    ImportFixture()
        : backend(new FakeImportBackend)
        , flow(std::unique_ptr<LibraryImportBackend>(backend), &host)
    {
        host.resize(900, 700);
        host.show();
    }

    // Starts the flow; answers a spy on its end.
    std::unique_ptr<QSignalSpy> start(std::vector<ChosenBookFile> files)
    {
        // The spy is connected before the import starts, since a run without any question could
        // end before the call returns.
        auto spy = std::make_unique<QSignalSpy>(&flow, &LibraryImportFlow::importHandled);
        flow._handleImportFiles(std::move(files));
        return spy;
    }

    QString snackMessage()
    {
        CopyableSnackBar *bar = CopyableSnackBar::current(&host);
        return bar ? bar->message() : QString();
    }
};

// The spy saw its signal (already, or within the wait).
bool ended(QSignalSpy &spy)
{
    // The count comes first because wait() only notices signals that arrive after it is called;
    // for one already recorded it would run into the timeout.
    return spy.count() > 0 || spy.wait(kWait);
}

// Polls for a visible dialog of type T while the event loop runs the flow. After a timeout the
// result is null, so callers check it or hand it to click(), which does.
template<typename T = QDialog>
T *waitForDialog(const QString &name)
{
    T *dialog = nullptr;
    (void)QTest::qWaitFor([&] { return (dialog = visibleDialog<T>(name)) != nullptr; }, kWait);
    return dialog;
}

// Takes the result of waitForDialog() directly: a null dialog or an unknown button name is
// recorded as a failure here instead of crashing. The asserts leave only this function, so the
// calling test still runs on to its own next check.
void click(QDialog *dialog, const char *button)
{
    ASSERT_TRUE(dialog);
    auto *b = dialog->findChild<QPushButton *>(button);
    ASSERT_TRUE(b) << button;
    b->click();
}

} // namespace

TEST(LibraryImportFlow, NeverSkipsMobiFilesWithTheHint)
{
    ImportFixture f;
    f.backend->choice = MobiConversionChoice::never;
    // The upper-case AZW shows that the extension is matched without regard to case. The files
    // around it must still be imported, in their order.
    auto done = f.start({file("a.epub"), file("b.AZW"), file("c.epub")});
    ASSERT_TRUE(ended(*done));
    EXPECT_EQ(names(f.backend->imported()), QStringList({"a.epub", "c.epub"}));
    EXPECT_EQ(f.snackMessage(), QStringLiteral("MOBI import is turned off. You can change this in Settings → General."));
    EXPECT_EQ(visibleDialog<MobiConvertDialog>(QString()), nullptr);
}

TEST(LibraryImportFlow, ConvertRememberedBecomesAlwaysAndIsNotAskedAgain)
{
    ImportFixture f;
    auto done = f.start({file("a.mobi"), file("b.epub")});
    auto *dialog = waitForDialog<MobiConvertDialog>(QString());
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->fileName(), QStringLiteral("a.mobi"));
    // Only files that need converting are counted, so the EPUB beside it does not make this 2.
    EXPECT_EQ(dialog->fileCount(), 1);
    // Has to be ticked before the click below, as the answer closes the dialog.
    dialog->findChild<QCheckBox *>("rememberChoice")->setChecked(true);
    click(dialog, "convert");
    ASSERT_TRUE(ended(*done));
    EXPECT_EQ(f.backend->choice, MobiConversionChoice::always);
    EXPECT_EQ(names(f.backend->imported()), QStringList({"a.mobi", "b.epub"}));

    auto again = f.start({file("c.azw")});
    ASSERT_TRUE(ended(*again));
    EXPECT_EQ(visibleDialog<MobiConvertDialog>(QString()), nullptr);
    // Looks at the last batch alone, because imported() gathers the files of both runs.
    EXPECT_EQ(names(f.backend->importBatches.back()), QStringList({"c.azw"}));
}

TEST(LibraryImportFlow, DismissedMobiPromptImportsTheRest)
{
    ImportFixture f;
    auto done = f.start({file("a.azw"), file("b.pdf"), file("c.mobi")});
    auto *dialog = waitForDialog<MobiConvertDialog>(QString());
    ASSERT_TRUE(dialog);
    // Of the three files a.azw and c.mobi need converting; one question covers them both.
    EXPECT_EQ(dialog->fileCount(), 2);
    dialog->reject();
    ASSERT_TRUE(ended(*done));
    EXPECT_EQ(names(f.backend->imported()), QStringList({"b.pdf"}));
    // Dismissing is no answer to remember: the stored choice stays at ask and does not turn into
    // never.
    EXPECT_EQ(f.backend->choice, MobiConversionChoice::ask);
}

TEST(LibraryImportFlow, DuplicateSkippedImportsNothingAndAsksNoCloudQuestion)
{
    ImportFixture f;
    // Being signed in makes the cloud question possible, so its absence below is due to the
    // skipped book and not to a guest account.
    f.backend->signedIn = true;
    f.backend->duplicates.insert(QStringLiteral("dup.epub"), QStringLiteral("Kokoro"));
    auto done = f.start({file("dup.epub")});
    QDialog *dialog = waitForDialog(QStringLiteral("bookExistsDialog"));
    ASSERT_TRUE(dialog);
    const QString text = dialog->findChild<QLabel *>("description")->text();
    EXPECT_EQ(text, QStringLiteral("The book \"dup.epub\" (same as \"Kokoro\" in library) is already in your library. "
                                   "Do you want to continue adding it?"));
    saveWidgetSnapshot(dialog, QStringLiteral("import-duplicate-dialog"));
    click(dialog, "skip");
    ASSERT_TRUE(ended(*done));
    // No batch at all, not even an empty one, reaches the backend when every file was skipped.
    EXPECT_TRUE(f.backend->importBatches.empty());
    EXPECT_FALSE(f.backend->asked);
    EXPECT_EQ(visibleDialog("autoCloudSyncDialog"), nullptr);
}

// The same book whose library copy is damaged or missing: the file mends
// the copy, the book keeps its highlights and notes, nothing is asked or
// added, and the word says which it was.
TEST(LibraryImportFlow, TheOriginalOfABookWithADamagedCopyMendsItWithoutAsking)
{
    const AppLocalizations &en = AppLocalizations::english();
    struct Case
    {
        const char *name;
        // A pointer to member picks the list of the fake backend that each case fills, so both
        // kinds of broken copy run through the same steps.
        QStringList FakeImportBackend::*copies;
        QString told;
    } const cases[] = {
        {"damaged", &FakeImportBackend::damagedCopies, en.libraryCopyRestored(QStringLiteral("Kokoro"))},
        {"missing", &FakeImportBackend::missingCopies, en.libraryCopyRestoredMissing(QStringLiteral("Kokoro"))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fixture for each case keeps the restored files and the message of one from
        // satisfying the checks of the next.
        ImportFixture f;
        f.backend->duplicates.insert(QStringLiteral("dup.epub"), QStringLiteral("Kokoro"));
        (f.backend->*c.copies) << QStringLiteral("dup.epub");
        // The new file beside it shows that mending a copy does not end the batch: dup.epub goes
        // to restored, new.epub to the import.
        auto done = f.start({file("dup.epub"), file("new.epub")});
        ASSERT_TRUE(ended(*done));
        EXPECT_EQ(visibleDialog("bookExistsDialog"), nullptr);
        EXPECT_EQ(f.backend->restored, QStringList({"dup.epub"}));
        EXPECT_EQ(names(f.backend->imported()), QStringList({"new.epub"}));
        EXPECT_EQ(f.snackMessage(), c.told);
    }
}

// The same book whose damaged copy the disk refuses to take again: the
// user is told in plain words, the system's line behind Details, and is
// not offered a second copy, which would come without the book's notes.
TEST(LibraryImportFlow, ADamagedCopyThatCannotBeRestoredIsToldAndNoSecondCopyIsOffered)
{
    ImportFixture f;
    f.backend->duplicates.insert(QStringLiteral("dup.epub"), QStringLiteral("Kokoro"));
    // The system's wording must be recognised as a full disk. The message checked below is built
    // from three sentences joined by spaces, while this line appears unchanged in the details.
    f.backend->restoreFailures.insert(QStringLiteral("dup.epub"),
                                      QStringLiteral("Cannot write /books/1/book.epub: No space left on device"));
    auto done = f.start({file("dup.epub"), file("new.epub")});
    ASSERT_TRUE(ended(*done));
    EXPECT_EQ(visibleDialog("bookExistsDialog"), nullptr);
    EXPECT_EQ(names(f.backend->imported()), QStringList({"new.epub"}));
    const AppLocalizations &l10n = AppLocalizations::english();
    CopyableSnackBar *bar = CopyableSnackBar::current(&f.host);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->message(), l10n.libraryCopyRestoreFailed(QStringLiteral("Kokoro")) + QLatin1Char(' ')
                                  + l10n.writeFailureDiskFull() + QLatin1Char(' ') + l10n.libraryCopyRestoreKeptAll());
    EXPECT_EQ(bar->content()->details(), QStringLiteral("Cannot write /books/1/book.epub: No space left on device"));
}

// A file name of 250 characters without a space wraps inside the dialog:
// no line of the question is wider than its text, nor the dialog wider
// than its text allows, whatever the name is made of.
TEST(LibraryImportFlow, TheDuplicateQuestionWrapsALongFileName)
{
    // An unbroken run of one letter offers no natural place to wrap, so the dialog has to make the
    // breaks itself.
    const QString latin = QString(246, QLatin1Char('a')) + QStringLiteral(".epub");
    // Here hyphens do offer breaks, but runs of 50 and 150 letters between them are still too long
    // to rely on those alone.
    const QString words = QStringLiteral("The_Complete_Works_of_") + QString(50, QLatin1Char('x'))
                          + QStringLiteral("-annotated-edition-with-") + QString(150, QLatin1Char('y'))
                          + QStringLiteral(".epub");
    // The character written twice before the extension lies outside the basic plane and takes two
    // QChars each. A break put between the two halves would destroy it, and the comparison with
    // the original name would fail.
    const QString japanese = QString(120, QChar(0x6587)) + QStringLiteral("𠮷𠮷") + QStringLiteral(".epub");
    for (const QString &name : {latin, words, japanese}) {
        SCOPED_TRACE(name.left(30).toStdString());
        ImportFixture f;
        f.backend->duplicates.insert(name, QStringLiteral("Kokoro"));
        ChosenBookFile chosen = file(name);
        auto done = f.start({chosen});
        QDialog *dialog = waitForDialog(QStringLiteral("bookExistsDialog"));
        ASSERT_TRUE(dialog);
        auto *text = dialog->findChild<QLabel *>("description");
        // The widths mean something only after the dialog has been laid out and shown, so
        // measuring waits for that.
        ASSERT_TRUE(QTest::qWaitFor([&] { return text->isVisible() && text->width() > 0; }, kWait));
        // Every character of the name is still there, only breakable.
        QString shown = text->text();
        // U+200B is the zero-width space, invisible but a permitted break. With these taken out,
        // the text has to contain the exact file name again.
        shown.remove(QChar(0x200B));
        EXPECT_TRUE(shown.contains(name));
        EXPECT_LE(dialog->width(), LibraryImportFlow::kDuplicateTextMaxWidth + 100);
        // A minimum width above the real one would mean that some unbreakable piece sticks out of
        // the label.
        EXPECT_LE(text->minimumSizeHint().width(), text->width());
        EXPECT_LE(text->geometry().right(), dialog->contentsRect().right());
        if (name == latin) {
            saveWidgetSnapshot(dialog, QStringLiteral("import-duplicate-dialog-long-name"));
            // Applied to the open dialog after the first picture, so the same layout is captured
            // in both themes.
            AppTheme::apply(dialog, AppTheme::dark());
            saveWidgetSnapshot(dialog, QStringLiteral("import-duplicate-dialog-long-name-dark"));
        }
        // Answering the question lets the flow end before the fixture leaves its scope at the end
        // of the round.
        click(dialog, "skip");
        ASSERT_TRUE(ended(*done));
    }
}

// The question is laid out from its text: at a small and a large font its
// last line is whole, in the light and the dark theme, and its answers are
// the app's own: a text button for Skip, a filled primary button to go on.
TEST(LibraryImportFlow, TheDuplicateQuestionIsNeverClippedAndUsesTheAppsButtons)
{
    // The font belongs to the whole application, and so to other tests in the same process; it is
    // remembered here and set back after the last case.
    const QFont original = QApplication::font();
    struct Case
    {
        int pixelSize;
        bool dark;
    };
    for (const Case c : {Case{13, false}, Case{13, true}, Case{22, false}, Case{22, true}}) {
        SCOPED_TRACE(testing::Message() << c.pixelSize << (c.dark ? " dark" : " light"));
        QFont font = original;
        font.setPixelSize(c.pixelSize);
        // Set before the fixture is built, so the host and the dialog are created with this size.
        QApplication::setFont(font);
        ImportFixture f;
        const AppThemeData theme = c.dark ? AppTheme::dark() : AppTheme::light();
        AppTheme::apply(&f.host, theme);
        f.backend->duplicates.insert(QStringLiteral("idpf-kusamakura-japanese-vertical-writing.epub"),
                                     QStringLiteral("草枕"));
        auto done = f.start({file("idpf-kusamakura-japanese-vertical-writing.epub")});
        QDialog *dialog = waitForDialog(QStringLiteral("bookExistsDialog"));
        ASSERT_TRUE(dialog);
        auto *text = dialog->findChild<QLabel *>("description");
        ASSERT_TRUE(QTest::qWaitFor([&] { return text->isVisible() && text->width() > 0; }, kWait));
        // Every line the text needs at its width fits inside the dialog, as
        // shown and at the smallest size a window manager may give it.
        for (const bool smallest : {false, true}) {
            if (smallest) {
                dialog->resize(dialog->minimumSize());
                ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->size() == dialog->minimumSize(); }, kWait));
                // Lets the layout work caused by the resize finish, so the measurements below are
                // not those of the old size.
                QApplication::processEvents();
            }
            // heightForWidth() is the height that all wrapped lines need at the present width;
            // anything less would cut off the last line.
            EXPECT_GE(text->height(), text->heightForWidth(text->width())) << "smallest " << smallest;
            // The label may be tall enough and still run past the dialog's lower edge, so its
            // bottom is also checked in the dialog's coordinates.
            EXPECT_LE(text->mapTo(dialog, QPoint(0, text->height())).y(), dialog->height()) << "smallest " << smallest;
        }
        auto *skip = dialog->findChild<QPushButton *>("skip");
        auto *add = dialog->findChild<QPushButton *>("continueAdding");
        ASSERT_TRUE(skip && add);
        // The text must end at or above the top of the buttons; otherwise they would cover its
        // last line.
        EXPECT_LE(text->mapTo(dialog, QPoint(0, text->height())).y(), add->mapTo(dialog, QPoint(0, 0)).y());
        // The filled answer shows the theme's primary colour; the dialog
        // its surface.
        const QImage shot = dialog->grab().toImage();
        // Halfway across and three pixels below the top edge the point lies inside the button's
        // fill but above its caption, so no letter changes the colour that is read.
        const QPoint addCorner = add->mapTo(dialog, QPoint(add->width() / 2, 3));
        EXPECT_EQ(shot.pixelColor(addCorner).rgb(), theme.colorScheme.primary.rgb());
        EXPECT_EQ(shot.pixelColor(2, dialog->height() / 2).rgb(), theme.colorScheme.surface.rgb());
        // The same spot on Skip must show the dialog's surface, which proves that this button has
        // no fill of its own.
        const QPoint skipCorner = skip->mapTo(dialog, QPoint(skip->width() / 2, 3));
        EXPECT_EQ(shot.pixelColor(skipCorner).rgb(), theme.colorScheme.surface.rgb());
        if (c.pixelSize == 22)
            saveWidgetSnapshot(dialog, QStringLiteral("import-duplicate-dialog-large-") + (c.dark ? "dark" : "light"));
        click(dialog, "skip");
        ASSERT_TRUE(ended(*done));
    }
    QApplication::setFont(original);
}

TEST(LibraryImportFlow, DuplicateContinuedIsImportedAndYesUploads)
{
    ImportFixture f;
    f.backend->signedIn = true;
    f.backend->duplicates.insert(QStringLiteral("dup.epub"), QStringLiteral("Kokoro"));
    QSignalSpy imported(&f.flow, &LibraryImportFlow::bookImported);
    auto done = f.start({file("dup.epub"), file("new.epub")});
    // The questions come one after the other: the duplicate first, the cloud only once there is
    // something to import. Each click waits for its own dialog.
    click(waitForDialog(QStringLiteral("bookExistsDialog")), "continueAdding");
    click(waitForDialog(QStringLiteral("autoCloudSyncDialog")), "yes");
    ASSERT_TRUE(ended(*done));
    EXPECT_EQ(names(f.backend->imported()), QStringList({"dup.epub", "new.epub"}));
    EXPECT_TRUE(f.backend->asked);
    EXPECT_TRUE(f.backend->autoSync);
    // Saying yes changes the setting and passes it on once, however many books the batch has.
    EXPECT_EQ(f.backend->settingsSyncs, 1);
    EXPECT_EQ(imported.count(), 2);
    // The end of the import does not wait for the uploads, so they are polled for separately.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.backend->uploaded.size() == 2; }, kWait));
}

TEST(LibraryImportFlow, GuestIsNeverAskedAndNeverUploads)
{
    ImportFixture f;
    f.backend->autoSync = true; // even with the setting on
    auto done = f.start({file("a.epub")});
    ASSERT_TRUE(ended(*done));
    EXPECT_EQ(f.backend->imported().size(), 1u);
    EXPECT_FALSE(f.backend->asked);
    // One turn of the event loop lets an upload started by mistake show up before the check that
    // there is none.
    QTest::qWait(0);
    EXPECT_TRUE(f.backend->uploaded.empty());
}

TEST(LibraryImportFlow, NoIsNeverAskedAgainAndNothingIsUploaded)
{
    ImportFixture f;
    f.backend->signedIn = true;
    auto first = f.start({file("a.epub")});
    click(waitForDialog(QStringLiteral("autoCloudSyncDialog")), "no");
    ASSERT_TRUE(ended(*first));
    // The question counts as asked after a No as well; that is what keeps the second import from
    // raising it, while autoSync stays off.
    EXPECT_TRUE(f.backend->asked);
    EXPECT_FALSE(f.backend->autoSync);
    EXPECT_EQ(f.backend->settingsSyncs, 0);

    auto second = f.start({file("b.epub")});
    ASSERT_TRUE(ended(*second));
    EXPECT_EQ(visibleDialog("autoCloudSyncDialog"), nullptr);
    // Both runs are counted together here, one file from each.
    EXPECT_EQ(f.backend->imported().size(), 2u);
    QTest::qWait(0);
    EXPECT_TRUE(f.backend->uploaded.empty());
}

TEST(LibraryImportFlow, ImportedBooksAreReportedNewestLast)
{
    ImportFixture f;
    QSignalSpy imported(&f.flow, &LibraryImportFlow::bookImported);
    auto done = f.start({file("a.epub"), file("b.pdf")});
    ASSERT_TRUE(ended(*done));
    ASSERT_EQ(imported.count(), 2);
    // The first index picks the emission, the second its argument. The titles equal the file
    // names, which shows the signals following the order of the files.
    EXPECT_EQ(imported.at(0).at(0).value<Book>().title, QStringLiteral("a.epub"));
    EXPECT_EQ(imported.at(1).at(0).value<Book>().title, QStringLiteral("b.pdf"));
}

TEST(LibraryImportFlow, FailedFilesAreShownOnceWhenTheBatchEnds)
{
    struct Case
    {
        const char *name;
        QHash<QString, QString> failures;
        QString message; // empty: no snack bar
    };
    // The expected text names b.mobi before c.pdf. A QHash promises no order, so the message has
    // to follow the order of the chosen files.
    const std::vector<Case> cases = {
        {"none", {}, QString()},
        {"one", {{"b.mobi", "This book is DRM-protected and cannot be converted."}},
         "Import failed: b.mobi: This book is DRM-protected and cannot be converted."},
        {"two",
         {{"b.mobi", "This book is DRM-protected and cannot be converted."}, {"c.pdf", "Invalid PDF"}},
         "2 books could not be imported:\nb.mobi: This book is DRM-protected and cannot be converted.\nc.pdf: Invalid PDF"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ImportFixture f;
        // With conversion already allowed, b.mobi raises no question and the run ends without an
        // answer.
        f.backend->choice = MobiConversionChoice::always;
        f.backend->failures = c.failures;
        QSignalSpy imported(&f.flow, &LibraryImportFlow::bookImported);
        auto done = f.start({file("a.epub"), file("b.mobi"), file("c.pdf")});
        ASSERT_TRUE(ended(*done));
        // Each failed file takes away one signal: 3, 2 and 1 imported books for no, one and two
        // failures.
        EXPECT_EQ(imported.count(), 3 - c.failures.size());
        EXPECT_EQ(f.snackMessage(), c.message);
        if (CopyableSnackBar *bar = CopyableSnackBar::current(&f.host))
            bar->dismiss();
    }
}

// A file that is no readable archive is said in plain words, its error
// behind Details; the other failures of a batch keep their own words.
TEST(LibraryImportFlow, ADamagedFileIsSaidInPlainWordsWithTheErrorBehindDetails)
{
    const QString archiveError =
        QStringLiteral("ArchiveError: Not a readable EPUB archive: Invalid archive: Not a zip archive");
    struct Case
    {
        const char *name;
        QHash<QString, QString> failures;
        QString message;
        QString details;
    };
    const std::vector<Case> cases = {
        {"alone", {{"a.epub", archiveError}}, "Import failed: a.epub is damaged or is not an EPUB book.",
         "a.epub: " + archiveError},
        {"with another failure",
         {{"a.epub", archiveError}, {"c.pdf", "Invalid PDF"}},
         "2 books could not be imported:\na.epub is damaged or is not an EPUB book.\nc.pdf: Invalid PDF",
         "a.epub: " + archiveError},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ImportFixture f;
        f.backend->failures = c.failures;
        // Tells the fake which failure is an unreadable archive. Only that one gets the plain
        // sentence; c.pdf keeps its own error text.
        f.backend->damagedArchives = {QStringLiteral("a.epub")};
        auto done = f.start({file("a.epub"), file("c.pdf")});
        ASSERT_TRUE(ended(*done));
        EXPECT_EQ(f.snackMessage(), c.message);
        CopyableSnackBar *bar = CopyableSnackBar::current(&f.host);
        ASSERT_TRUE(bar);
        // Even with two failures the details hold the line of a.epub alone, as the error of c.pdf
        // already stands in the message.
        EXPECT_EQ(bar->content()->details(), c.details);
        EXPECT_FALSE(bar->content()->detailsShown()) << "the technical line waits behind Details";
        bar->dismiss();
    }
}

TEST(LibraryImportFlow, FileDialogPicksSeveralBooks)
{
    QTemporaryDir dir;
    for (const char *name : {"one.epub", "two.pdf"}) {
        QFile out(dir.filePath(name));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        // Five bytes, which the size check at the end expects to find again.
        out.write("12345");
    }
    ImportFixture f;
    // The import starts through pickAndImport() here, not start(), so the spy is set up by hand,
    // again before the call.
    QSignalSpy handled(&f.flow, &LibraryImportFlow::importHandled);
    f.flow.pickAndImport();
    auto *dialog = waitForDialog<QFileDialog>(QStringLiteral("importFileDialog"));
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
    EXPECT_EQ(dialog->nameFilters().join(';'), QStringLiteral("Books (*.epub *.mobi *.azw *.pdf)"));
    dialog->setDirectory(dir.path());
    // Several names at once are given the way the dialog's name field holds them: each in quotes,
    // separated by spaces.
    dialog->selectFile(QStringLiteral("\"one.epub\" \"two.pdf\""));
    // accept() is protected in QFileDialog but public in QDialog, hence the cast. The call is
    // virtual and still runs the file dialog's own version, which checks and returns the chosen
    // files.
    static_cast<QDialog *>(dialog)->accept();
    ASSERT_TRUE(ended(handled));
    const auto files = f.backend->imported();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].name, QStringLiteral("one.epub"));
    EXPECT_EQ(files[0].path, dir.filePath("one.epub"));
    EXPECT_EQ(files[0].size, 5);
    EXPECT_EQ(f.backend->guidanceCompletions, 1);
}

TEST(LibraryImportFlow, CancelledFileDialogDoesNothing)
{
    ImportFixture f;
    f.flow.pickAndImport();
    auto *dialog = waitForDialog<QFileDialog>(QStringLiteral("importFileDialog"));
    ASSERT_TRUE(dialog);
    dialog->reject();
    // A cancelled choice is followed by waiting for the dialog to disappear, plus one turn of the
    // event loop, so an import started by mistake would be seen.
    ASSERT_TRUE(QTest::qWaitFor([] { return visibleDialog("importFileDialog") == nullptr; }, kWait));
    QTest::qWait(0);
    EXPECT_TRUE(f.backend->importBatches.empty());
    EXPECT_EQ(f.backend->guidanceCompletions, 0);
}

TEST(LibraryImportFlow, PickerFailureShowsImportFailed)
{
    ImportFixture f;
    f.flow.setFilePicker([](QWidget *) -> QCoro::Task<std::optional<std::vector<ChosenBookFile>>> {
        throw std::runtime_error("disk gone");
        // Never reached, but it makes the lambda a coroutine. The exception is therefore stored in
        // the task and thrown where the flow awaits it, not straight out of the call.
        co_return std::nullopt;
    });
    f.flow.pickAndImport();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.snackMessage().isEmpty(); }, kWait));
    EXPECT_EQ(f.snackMessage(), QStringLiteral("Import failed: disk gone"));
}

// --- the drop zone --------------------------------------------------------------

namespace {

// Puts a drop zone over the whole host and passes its paths to the flow, so a drop takes the full
// way from the event to the fake backend. The zone is a child of host, which deletes it.
struct DropFixture : ImportFixture
{
    QTemporaryDir dir;
    DropZone *zone;

    DropFixture()
    {
        auto *child = new QWidget;
        zone = new DropZone(child, [this](const QStringList &paths) { flow.importDroppedPaths(paths); }, &host);
        zone->setGeometry(0, 0, 900, 700);
        zone->show();
    }

    // Creates a real file in the temporary directory and returns its full path. The file is closed
    // and its bytes flushed when out is destroyed on return. It uses EXPECT because the ASSERT
    // macros need a function that returns void.
    QString make(const QString &name, const QByteArray &bytes = "book")
    {
        QFile out(dir.filePath(name));
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        return dir.filePath(name);
    }

    // Plays a whole drag: enter, then drop. sendEvent() delivers at once, so the local mime data
    // outlives both events. The zone must react to any URLs on entering, even those of unsupported
    // files; these are sorted out only after the drop.
    void drop(const QList<QUrl> &urls)
    {
        QMimeData data;
        data.setUrls(urls);
        QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(zone, &enter);
        EXPECT_TRUE(zone->isDragging());
        QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(zone, &drop);
        EXPECT_FALSE(zone->isDragging());
    }
};

} // namespace

TEST(DropZone, OverlayWhileDraggingAndLeaveClearsIt)
{
    DropFixture f;
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(f.make("a.epub"))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(f.zone, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(f.zone->isDragging());
    EXPECT_TRUE(f.zone->overlay()->isVisible());
    // The overlay has to cover the zone completely, not just the area around its text.
    EXPECT_EQ(f.zone->overlay()->geometry(), f.zone->rect());
    auto *text = f.zone->overlay()->findChild<QLabel *>("dropOverlayText");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(), QStringLiteral("Drop books to import"));
    saveWidgetSnapshot(f.zone, QStringLiteral("import-drop-overlay"));

    // Leaving without a drop must undo both the dragging state and the overlay, or the library
    // would stay covered.
    QDragLeaveEvent leave;
    QApplication::sendEvent(f.zone, &leave);
    EXPECT_FALSE(f.zone->isDragging());
    EXPECT_FALSE(f.zone->overlay()->isVisible());

    // Text without URLs is not taken.
    QMimeData plain;
    plain.setText(QStringLiteral("hello"));
    QDragEnterEvent textEnter(QPoint(10, 10), Qt::CopyAction, &plain, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(f.zone, &textEnter);
    EXPECT_FALSE(f.zone->isDragging());
}

TEST(DropZone, PercentEscapedFileUrlImportsTheDecodedPath)
{
    DropFixture f;
    const QString path = f.make(QStringLiteral("My Book 夏.epub"), "12345678");
    // The slash is excluded from the encoding so the path keeps its separators; the space becomes
    // %20 and 夏 becomes %E5%A4%8F. Cleaning must give back exactly the path on disk.
    EXPECT_EQ(DropZone::cleanDroppedPath(QUrl(QStringLiteral("file://") + QString::fromUtf8(QUrl::toPercentEncoding(path, "/")))),
              path);
    QSignalSpy handled(&f.flow, &LibraryImportFlow::importHandled);
    f.drop({QUrl(QStringLiteral("file://") + QString::fromUtf8(QUrl::toPercentEncoding(path, "/")))});
    ASSERT_TRUE(ended(handled));
    const auto files = f.backend->imported();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].path, path);
    EXPECT_EQ(files[0].name, QStringLiteral("My Book 夏.epub"));
    // The size is that of the real file, eight bytes as written above.
    EXPECT_EQ(files[0].size, 8);
}

TEST(DropZone, FoldersAndOtherFilesAreIgnoredWithAMessage)
{
    DropFixture f;
    // A folder with a book's extension: the name alone must not be enough to import something.
    QDir(f.dir.path()).mkdir(QStringLiteral("folder.epub"));
    // The upper-case extension still counts as a PDF.
    const QString book = f.make(QStringLiteral("Book.PDF"));
    const QString text = f.make(QStringLiteral("notes.txt"));
    QSignalSpy handled(&f.flow, &LibraryImportFlow::importHandled);
    f.drop({QUrl::fromLocalFile(f.dir.filePath("folder.epub")), QUrl::fromLocalFile(text), QUrl::fromLocalFile(book),
            QUrl::fromLocalFile(f.dir.filePath("missing.epub"))});
    ASSERT_TRUE(ended(handled));
    EXPECT_EQ(names(f.backend->imported()), QStringList({"Book.PDF"}));
    // Three of the four items are left out: the folder, the text file and the path that does not
    // exist. They are counted in one message, and the valid book is imported all the same.
    EXPECT_EQ(f.snackMessage(),
              QStringLiteral("3 dropped items were ignored. Only EPUB, MOBI, AZW and PDF files can be imported."));
}

TEST(DropZone, OnlyIgnoredItemsImportNothing)
{
    DropFixture f;
    f.drop({QUrl::fromLocalFile(f.make(QStringLiteral("a.txt"))), QUrl::fromLocalFile(f.dir.path())});
    // With nothing to import, the message is the sign that the drop was dealt with, so the test
    // waits for it instead of a signal.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.snackMessage().isEmpty(); }, kWait));
    EXPECT_EQ(f.snackMessage(),
              QStringLiteral("2 dropped items were ignored. Only EPUB, MOBI, AZW and PDF files can be imported."));
    EXPECT_TRUE(f.backend->importBatches.empty());
    // The items are dropped before the backend is asked about duplicates, not merely before the
    // import.
    EXPECT_TRUE(f.backend->duplicateChecks.isEmpty());
}

// The PDF reader's writes on a disk that fails them, through the real
// screen, its selection menu and its highlights panel: a highlight, a
// recolour, a note, a note edited, a note deleted, a highlight removed, the
// reading place and the reading session, each on a full documents folder, a
// read-only one and a library file with a zeroed page. After each the reader is alive and has
// said why in plain words, a typed note is still in its editor, and the
// rows written before are intact; once the disk can be written again the
// same action stores what it was asked to.
#include "write_failures/failing_library.h"

#include "app/window_context.h"
#include "core/database/app_database.h"
#include "core/database/database_error.h"
#include "core/utils/write_failure.h"
#include "language/dictionary/dictionary_lookup_manager.h"
#include "features/books/reading_tracker_service.h"
#include "features/lookup/color_selector.h"
#include "features/lookup/text_selection_ctx_menu.h"
#include "features/pdf_reader/pdf_highlight_painter.h"
#include "features/pdf_reader/pdf_highlights_panel.h"
#include "features/pdf_reader/pdf_reader_screen.h"
#include "features/pdf_reader/pdf_selection_coordinator.h"
#include "features/pdf_reader/pdf_viewer.h"
#include "features/pdf_reader/pdf_viewer_controller.h"
#include "l10n/app_localizations.h"
#include "pdf/pdf_text_cache.h"
#include "pdf_reader/pdf_reader_screen_test_access.h"
#include "reader_stores/highlight_manager.h"
#include "services/ai_conversation_session.h"
#include "shared/widgets/copyable_snack_bar.h"
#include "shared/widgets/write_failure_notice.h"
#include "support/fake_clock.h"
#include "support/fake_timer_source.h"
#include "support/test_pdfs.h"
#include "support/wait_until.h"
#include "support/widget_snapshot.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <QUuid>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The menu's writes, the highlights panel's, an AI answer kept as a note
// or a look-up (the panel that asks tells the user; here its failure must
// reach that panel), and the two the reader makes by itself.
enum class PdfWrite {
    highlight,
    recolour,
    note,
    noteEdited,
    noteDeleted,
    highlightRemoved,
    // The two panel cases go through a dialog with an accept button, not through the selection
    // menu, so their typed text is kept in that dialog.
    panelNoteEdited,
    panelHighlightRemoved,
    aiNote,
    aiLookup,
    readingPlace,
    // This write happens while the screen opens, so its failure has to be in place before
    // openScreen(); the other writes fail on a screen that opened well, unless the window was
    // started read-only.
    readingSession,
};

struct PdfWriteCase
{
    // Borrowed, not owned: it points into the static `names` list of allCases(), because gtest
    // copies the row and reads the name long after allCases() has returned.
    const char *name;
    PdfWrite write;
    DiskFailure failure;
};

// Pages of 400 x 300 pt with one line of large words.
QByteArray wordsPdf(int count)
{
    // `index` counts from 0, so page 1 reads "alpha beta gamma 1". The offsets used below rest on
    // this text: "alpha" is 0 to 5 and "beta" is 6 to 10, the end not included.
    return writePdf(QList<QSizeF>(count, QSizeF(400, 300)), [](QPainter &p, int index) {
        QFont font = p.font();
        font.setPointSize(28);
        p.setFont(font);
        p.setPen(Qt::black);
        p.drawText(QRectF(20, 40, 380, 60), QStringLiteral("alpha beta gamma %1").arg(index + 1));
    });
}

// How an awaited save ended, as the panel that awaits it sees it.
struct SaveOutcome
{
    bool finished = false;
    // Empty after `finished` is what the tests take for a save that went through.
    std::optional<WriteFailure> failure;
};

// Turns a save that throws into a value the test can compare. The task is taken by value so that
// it lives in this coroutine's frame while it is awaited; `outcome` is written after the caller
// has control again, so it must live until `finished` is true.
QCoro::Task<> awaitSave(QCoro::Task<> saving, SaveOutcome *outcome)
{
    try {
        co_await saving;
    } catch (const std::exception &error) {
        outcome->failure = DatabaseError::writeFailureOf(error);
    }
    // Set last and outside the try, so it is reached after a success and after a failure, and
    // whoever sees it true can already read `failure`.
    outcome->finished = true;
}

// Both texts are also put between single quotes in SQL conditions below, so neither may contain an
// apostrophe.
const QString kOldNote = QStringLiteral("the note written before");
const QString kTyped = QStringLiteral("typed while the disk fails");

// One window on one failing library per row. The helpers build on each other in the order
// openWindow(), addBookAndRows(), openScreen(); the book and its rows are in the library, so a
// window closed and opened again finds them. Helpers that return void use ASSERT, which needs a
// void function and leaves just the helper; those that return a value use EXPECT.
class PdfReaderWrites : public ::testing::TestWithParam<PdfWriteCase>
{
protected:
    // Must outlive the window, whose database and book lie in it; TearDown() therefore lets it go
    // last.
    std::unique_ptr<FailingLibrary> library;
    std::unique_ptr<QWidget> window;
    // Not owned here. The QPointer turns null when the object is gone, and openWindow() points it
    // at the new one after a restart.
    QPointer<WindowContext> context;
    // Declared before `timers`, which is built on it: members are initialised in the order of
    // their declaration.
    FakeClock clock;
    FakeTimerSource timers{clock};
    // Created without a parent and deleted by closeWindow(). Being a QPointer it is null
    // afterwards, so a second closeWindow() deletes nothing, and snackBarText() can still be
    // asked.
    QPointer<PdfReaderScreen> screen;
    QString uuid;
    QString bookPath;
    // The highlight with a note every row starts with, and two more.
    QString notedId;
    // Highlights on pages 2 and 3 that no case changes; the end of the test counts them to show
    // that a failed write beside them did no harm.
    QStringList earlierIds;

    void SetUp() override
    {
        REQUIRE_FAILING_VOLUMES();
        library = std::make_unique<FailingLibrary>();
    }

    void TearDown() override
    {
        // gtest runs TearDown() also when SetUp() or the test body stopped early, so the screen,
        // the window and the library may be null here; delete and reset() accept that.
        closeWindow();
        library.reset();
    }

    void openWindow()
    {
        window = std::make_unique<QWidget>();
        context = new WindowContext({}, nullptr, window.get(), WindowChannels{}, window.get());
        context->main();
        // Start-up goes on in the event loop after main() has returned, so the window counts as
        // open once it has a root, and the error text is read after that.
        ASSERT_TRUE(waitFor([&] { return context->root() != nullptr; }));
        ASSERT_TRUE(context->startupError().isEmpty()) << context->startupError().toStdString();
    }

    void closeWindow()
    {
        // The screen holds a reference to the context, so it goes before the window and what
        // belongs to it.
        delete screen.data();
        window.reset();
        // Jobs still running in the pool could use the library's files; waiting for them lets the
        // caller change the disk, count rows or drop the library next.
        QThreadPool::globalInstance()->waitForDone();
    }

    // The book, its row and the rows every case starts with.
    void addBookAndRows()
    {
        // The same id names the book's folder and is the key of its row and its highlights.
        uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString folder = QDir(library->documentsFolder()).filePath(QStringLiteral("books/") + uuid);
        QDir().mkpath(folder);
        bookPath = QDir(folder).filePath(QStringLiteral("book.pdf"));
        QFile file(bookPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(wordsPdf(4));
        file.close();
        context->database()->addBook(
            BooksCompanion::insert(uuid, QStringLiteral("Words"), bookPath, QStringLiteral("pdf"), {}));
        HighlightManager &store = context->highlightManager();
        // The highlight covers characters 0 to 5 of page 1, the word "alpha". Its default colour
        // and its note are what a failed recolour or note edit must leave as they were.
        notedId = *store.addHighlight(QStringLiteral("pdf"), QStringLiteral("page_1"), 0, QStringLiteral("page_1"), 5,
                                      HighlightManager::kDefaultColor, uuid, QStringLiteral("alpha"), std::nullopt,
                                      kOldNote, 1);
        // These two carry no note, so "note_content IS NULL" counts 2 at the start and 3 once the
        // note on page 1 is deleted. The one on page 2 is also the single highlight the AI cases
        // expect there before their own is stored.
        for (int page = 2; page <= 3; ++page)
            earlierIds << *store.addHighlight(QStringLiteral("pdf"), QStringLiteral("page_%1").arg(page), 0,
                                              QStringLiteral("page_%1").arg(page), 5, 0xFF4CAF50u, uuid,
                                              QStringLiteral("alpha"), std::nullopt, std::nullopt, page);
    }

    void openScreen()
    {
        screen = new PdfReaderScreen(*context, bookPath, uuid, true);
        // The fakes go in before the screen is shown and the event loop runs, so that delays such
        // as the one before the reading place is saved follow `clock` and not real time.
        PdfReaderScreenTestAccess::useTimers(screen, &timers);
        PdfReaderScreenTestAccess::useClock(screen, &clock);
        screen->resize(1000, 800);
        screen->show();
        screen->activateWindow();
        // The parts of the screen load independently, so each is waited for: the outline, the
        // viewer, the book's row and the start step that deals with the reading session. Acting
        // earlier would test a half-open reader.
        ASSERT_TRUE(waitFor([&] { return screen->isOutlineLoaded(); }));
        ASSERT_TRUE(waitFor([&] { return screen->viewer()->controller().isReady(); }));
        ASSERT_TRUE(waitFor([&] { return screen->book().has_value(); }));
        ASSERT_TRUE(waitFor([&] { return screen->startSteps().contains(QStringLiteral("session")); }));
        turns(3);
    }

    void turns(int count)
    {
        // A handler may post further events, which a later round delivers. A fixed number of
        // rounds serves where there is no condition to wait for, such as a message that must stay
        // away.
        for (int i = 0; i < count; ++i)
            QCoreApplication::processEvents();
    }

    QString databasePath() const { return context->database()->executor().path(); }

    // What a user reads for `what` failing for the row's reason.
    QString expected(const QString &what) const
    {
        // The start value stands for DiskFailure::full; the other two failures replace it.
        WriteFailure::Reason reason = WriteFailure::Reason::diskFull;
        if (GetParam().failure == DiskFailure::notWritable)
            reason = WriteFailure::Reason::notWritable;
        else if (GetParam().failure == DiskFailure::damagedPage)
            reason = WriteFailure::Reason::damaged;
        // Built from the reason, the database path and `what` through WriteFailureNotice, so the
        // test pins which failure is reported for which action without repeating the sentence
        // itself.
        return WriteFailureNotice::text(what, WriteFailure{reason, databasePath(), {}}, AppLocalizations::english());
    }

    QString snackBarText() const
    {
        // No bar and no screen both give an empty string, which lets the closing check run even
        // after closeWindow() has deleted the screen.
        CopyableSnackBar *bar = screen ? CopyableSnackBar::current(screen) : nullptr;
        return bar ? bar->message() : QString();
    }

    void dismissSnackBar()
    {
        if (CopyableSnackBar *bar = screen ? CopyableSnackBar::current(screen) : nullptr)
            bar->dismiss();
        turns(2);
    }

    int liveHighlights(const QString &condition = QStringLiteral("1"))
    {
        // Counts rows in the library file and does not ask the highlight manager, so it shows what
        // was really stored. The parentheses keep an OR in `condition` from getting round the
        // is_deleted test; the default "1" is true for any row.
        return library->count(QStringLiteral("highlight_sync_records"),
                              QStringLiteral("is_deleted = 0 AND (%1)").arg(condition));
    }

    std::optional<Highlight> stored(const QString &id)
    {
        // Asks the running window's manager, so it shows what the reader believes is stored, where
        // liveHighlights() looks at the library.
        for (const Highlight &h : context->highlightManager().getHighlights(QStringLiteral("pdf"), uuid))
            if (h.id == id)
                return h;
        return std::nullopt;
    }

    // Where character `index` of page 1 lies, in document coordinates.
    QPointF charOnPage1(int index)
    {
        QFuture<std::optional<PdfPageText>> loading = screen->textCache()->pageText(1);
        EXPECT_TRUE(waitFor([&] { return loading.isFinished(); }));
        const std::optional<PdfPageText> text = loading.result();
        // A page without text, or with too few characters, gives the point (0, 0), and the tap
        // that follows then misses the highlight.
        if (!text || text->charRects.size() <= index)
            return {};
        const PdfTextRect r = text->charRects.at(index);
        // The middle of the character's box is used so that rounding in the conversion cannot move
        // the tap onto a neighbour. Index 2 is the "p" of "alpha", well inside the noted
        // highlight.
        return *screen->viewer()->controller().pagePointToDocument(
            1, QPointF((r.left + r.right) / 2, (r.top + r.bottom) / 2));
    }

    // A fresh selection of "beta" on page 1; the menu shows.
    TextSelectionCtxMenu *selectBeta()
    {
        QFuture<std::optional<PdfPageText>> loading = screen->textCache()->pageText(1);
        EXPECT_TRUE(waitFor([&] { return loading.isFinished(); }));
        // "alpha " takes six characters, so "beta" starts at 6 and ends before 10. The range is
        // handed straight to the coordinator, with no dragging of the mouse.
        screen->selectionCoordinator()->applySelectionNow({{*loading.result(), 6, 10}});
        EXPECT_TRUE(waitFor([&] { return screen->selectionMenu() != nullptr; }));
        return screen->selectionMenu();
    }

    // A tap on the highlight with the note; the menu shows on it.
    TextSelectionCtxMenu *tapNotedHighlight()
    {
        screen->_handleSingleTap(charOnPage1(2));
        // A menu alone is not enough: it could belong to an earlier selection, so the active
        // highlight must be the noted one as well.
        EXPECT_TRUE(waitFor([&] {
            return screen->selectionMenu() != nullptr && screen->activeHighlight()
                   && screen->activeHighlight()->id == notedId;
        }));
        return screen->selectionMenu();
    }

    void type(const QString &text)
    {
        // The keys go to whatever has the focus, not to a field looked up by name, so this also
        // proves that opening the note editor puts the cursor in it.
        QWidget *focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr) << "nothing has the keyboard focus";
        QTest::keyClicks(focus, text);
    }

    void click(QWidget *button)
    {
        // A child that findChild() did not find arrives here as null and is reported instead of
        // being clicked.
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        turns(2);
    }

    // A tap on one of the menu's actions, as a user makes it.
    void tapAction(TextSelectionCtxMenu *menu, const char *name)
    {
        ASSERT_NE(menu, nullptr);
        click(menu->findChild<QWidget *>(QLatin1String(name)));
    }

    void pickColour(TextSelectionCtxMenu *menu, int index)
    {
        ASSERT_NE(menu, nullptr);
        auto *colours = menu->findChild<ColorSelector *>();
        ASSERT_NE(colours, nullptr);
        // `index` counts in ColorSelector::palette(), which the recolour case reads again to know
        // the colour it should find.
        colours->select(index);
        turns(2);
    }

    void press(QDialog *dialog, const char *button)
    {
        ASSERT_NE(dialog, nullptr);
        click(dialog->findChild<QPushButton *>(QLatin1String(button)));
    }

    PdfHighlightsPanel *highlightsPanel()
    {
        auto *panel = screen->findChild<PdfHighlightsPanel *>();
        EXPECT_NE(panel, nullptr);
        return panel;
    }

    void turnToPage(int page)
    {
        // A page change does not save at once but after kProgressSaveMs. Moving the clock one
        // millisecond past that makes the save due, and the turns let it run and report.
        screen->_onPageChanged(page);
        clock.advanceMs(PdfReaderScreen::kProgressSaveMs + 1);
        turns(3);
    }
};

// The menu's writes: each fails whole, says why where the user is, keeps
// what was typed, and works once the disk can be written again.
TEST_P(PdfReaderWrites, FailsWholeSaysWhyKeepsWhatWasTypedAndWorksOnceTheDiskCanBeWritten)
{
    const PdfWriteCase row = GetParam();
    const AppLocalizations &l10n = AppLocalizations::english();
    openWindow();
    addBookAndRows();
    ASSERT_EQ(liveHighlights(), 3);
    const bool readOnlyStart = row.failure == DiskFailure::notWritable;
    // A zeroed page matters to a case if it lies in the table that case writes, so the table
    // follows the write. The highlight, note and AI note cases share the default.
    QString damagedTable = QStringLiteral("highlight_sync_records");
    if (row.write == PdfWrite::readingPlace)
        damagedTable = QStringLiteral("books");
    if (row.write == PdfWrite::readingSession)
        damagedTable = QStringLiteral("reading_session_records");
    if (row.write == PdfWrite::aiLookup)
        damagedTable = QStringLiteral("dictionary_lookup_sync_records");

    // A folder made read-only under a running window leaves the files it
    // has open writable: that case is a window started on it.
    if (readOnlyStart) {
        // The rows were written while the disk still worked. The window is closed before the
        // folder changes, so the new one has no file left open from before.
        closeWindow();
        library->fail(DiskFailure::notWritable);
        openWindow();
        ASSERT_TRUE(context->database()->isReadOnly());
    } else if (row.write == PdfWrite::readingSession) {
        // The session is dealt with during openScreen(); failing the disk afterwards would come
        // too late for it.
        library->fail(row.failure, damagedTable);
    }
    openScreen();
    // Even with the disk failing at the start, the reader must show the book and not some other
    // page.
    EXPECT_EQ(screen->currentPageKey(), QStringLiteral("reader-content"));
    if (readOnlyStart) {
        // Said once, at the start.
        ASSERT_TRUE(waitFor([&] { return !snackBarText().isEmpty(); }));
        EXPECT_EQ(snackBarText(), expected(l10n.libraryReadOnly()));
        // The later checks ask for an empty bar or for another text, so the start's message must
        // be gone first.
        dismissSnackBar();
    }
    // From here on the screen is open and loaded, so what fails is the action under test and not
    // the opening.
    if (!readOnlyStart && row.write != PdfWrite::readingSession)
        library->fail(row.failure, damagedTable);
    // The damaged rows are compared with this text later, since a file with a zeroed page cannot
    // be expected to answer "ok".
    const QString integrityAfterFailing = library->integrity();

    // Kept from the failing pass to the second one on purpose: the same menu, with its text, must
    // still be there when the action is repeated.
    TextSelectionCtxMenu *menu = nullptr;
    // A QPointer, because the dialog may delete itself once its save succeeds, and the test looks
    // at it after that.
    QPointer<QDialog> dialog;
    AIConversationSession answered(QStringLiteral("s1"), QStringLiteral("page"),
                                   SelectionPosition{QStringLiteral("page_2"), 6, QString(), std::nullopt},
                                   SelectionPosition{QStringLiteral("page_2"), 10, QString(), std::nullopt});
    answered.setSelectedText(QStringLiteral("beta"));
    // With a dictionary look-up set, the same save call has to store a look-up; without it, a
    // highlight whose note is the answer.
    if (row.write == PdfWrite::aiLookup)
        answered.setDictionaryLookup(QStringLiteral("beta"), QStringLiteral("model-x"));
    const auto saveAnswer = [&]() -> std::optional<WriteFailure> {
        SaveOutcome outcome;
        awaitSave(screen->_saveAISessionAsNote(&answered, kTyped), &outcome);
        EXPECT_TRUE(waitFor([&] { return outcome.finished; }));
        return outcome.failure;
    };
    QString what;
    QString kept; // what the note editor must still hold
    // `what` is captured by reference, so a case has to set it before calling this. The last check
    // keeps database wording out of what the user reads.
    const auto sayWhy = [&] {
        EXPECT_EQ(screen->currentPageKey(), QStringLiteral("reader-content"));
        ASSERT_TRUE(waitFor([&] { return !snackBarText().isEmpty(); }));
        EXPECT_EQ(snackBarText(), expected(what));
        EXPECT_FALSE(snackBarText().contains(QStringLiteral("SQL")));
    };
    switch (row.write) {
    case PdfWrite::highlight:
        menu = selectBeta();
        pickColour(menu, 1);
        what = l10n.saveFailedHighlight();
        sayWhy();
        // Nothing drawn that is not stored; the selection stays to try again.
        EXPECT_EQ(context->highlightManager().getHighlights(QStringLiteral("pdf"), uuid).size(), 3);
        EXPECT_TRUE(screen->selectionCoordinator()->snapshot().has_value());
        // It must be the same menu, not a new one: the second pass picks the colour again without
        // selecting anything.
        ASSERT_EQ(screen->selectionMenu(), menu);
        break;
    case PdfWrite::recolour:
        menu = tapNotedHighlight();
        pickColour(menu, 2);
        what = l10n.saveFailedHighlight();
        sayWhy();
        ASSERT_TRUE(stored(notedId).has_value());
        EXPECT_EQ(stored(notedId)->color, HighlightManager::kDefaultColor);
        break;
    case PdfWrite::note:
        menu = selectBeta();
        tapAction(menu, "action_note");
        type(kTyped);
        click(menu->noteSaveButton());
        what = l10n.saveFailedNote();
        kept = kTyped;
        sayWhy();
        EXPECT_EQ(menu->menuState(), MenuState::note);
        // A note on a fresh selection is stored with a highlight of its own, so a failed one must
        // leave 3 and not a fourth without its note.
        EXPECT_EQ(context->highlightManager().getHighlights(QStringLiteral("pdf"), uuid).size(), 3);
        break;
    case PdfWrite::noteEdited:
    case PdfWrite::noteDeleted: {
        menu = tapNotedHighlight();
        menu->_onNoteAreaTapped();
        ASSERT_TRUE(menu->isEditingNote());
        ASSERT_NE(menu->noteField(), nullptr);
        // Selecting the old text first makes the typing replace it; otherwise the new note would
        // be added to the old one.
        QTest::keyClick(menu->noteField(), Qt::Key_A, Qt::ControlModifier);
        if (row.write == PdfWrite::noteEdited) {
            type(kTyped);
            kept = kTyped;
            what = l10n.saveFailedNote();
        } else {
            // Saving an emptied editor counts as deleting the note, hence the other message and an
            // editor that must stay empty, not fall back to the old text.
            QTest::keyClick(menu->noteField(), Qt::Key_Backspace);
            kept = QString();
            what = l10n.deleteFailedNote();
        }
        click(menu->findChild<QPushButton *>(QStringLiteral("inlineSaveButton")));
        sayWhy();
        EXPECT_TRUE(menu->isEditingNote());
        ASSERT_TRUE(stored(notedId).has_value());
        EXPECT_EQ(stored(notedId)->note, std::optional<QString>(kOldNote));
        break;
    }
    case PdfWrite::highlightRemoved:
        menu = tapNotedHighlight();
        tapAction(menu, "action_delete");
        turns(2);
        what = l10n.deleteFailedHighlight();
        sayWhy();
        // Still stored, still drawn, still under the menu.
        EXPECT_TRUE(stored(notedId).has_value());
        EXPECT_EQ(screen->selectionMenu(), menu);
        break;
    case PdfWrite::panelNoteEdited: {
        // The call returns with the dialog open and does not wait for an answer, so the test can
        // fill it in and press its button.
        dialog = highlightsPanel()->_editNote(*stored(notedId));
        auto *field = dialog->findChild<QPlainTextEdit *>(QStringLiteral("noteEditField"));
        ASSERT_NE(field, nullptr);
        field->setPlainText(kTyped);
        press(dialog, "alertAccept");
        what = l10n.saveFailedNote();
        sayWhy();
        // The dialog stays with the text and says why.
        ASSERT_TRUE(dialog && dialog->isVisible());
        EXPECT_EQ(field->toPlainText(), kTyped);
        auto *failure = dialog->findChild<QLabel *>(QStringLiteral("alertFailure"));
        ASSERT_NE(failure, nullptr);
        EXPECT_TRUE(failure->isVisible());
        EXPECT_EQ(failure->text(), expected(what));
        EXPECT_EQ(stored(notedId)->note, std::optional<QString>(kOldNote));
        saveWidgetSnapshot(dialog, QStringLiteral("pdf-write-failure-%1").arg(QString::fromLatin1(row.name)));
        break;
    }
    case PdfWrite::panelHighlightRemoved:
        dialog = highlightsPanel()->_delete(*stored(notedId));
        press(dialog, "alertAccept");
        what = l10n.deleteFailedHighlight();
        sayWhy();
        EXPECT_TRUE(stored(notedId).has_value());
        EXPECT_EQ(highlightsPanel()->tiles().size(), 3);
        break;
    case PdfWrite::aiNote:
    case PdfWrite::aiLookup: {
        what = l10n.saveFailedNote();
        // This save does not show a bar itself but throws to whoever awaits it. The test therefore
        // builds the sentence from the caught failure, as the asking panel would.
        const std::optional<WriteFailure> failure = saveAnswer();
        ASSERT_TRUE(failure.has_value()) << "the save passed for done";
        EXPECT_EQ(WriteFailureNotice::text(what, *failure, l10n), expected(what));
        // Nothing drawn that is not stored.
        EXPECT_EQ(screen->highlightPainter()->highlightsByPage().value(2).size(), 1);
        EXPECT_FALSE(screen->activeHighlight().has_value());
        // A failed answer must leave no look-up behind either, whichever of the two kinds it was.
        EXPECT_EQ(context->dictionaryLookupManager().getLookups(uuid).size(), 0);
        break;
    }
    case PdfWrite::readingPlace:
        what = l10n.saveFailedReadingPlace();
        turnToPage(3);
        if (readOnlyStart) {
            // The start said it already.
            EXPECT_EQ(snackBarText(), QString());
        } else {
            sayWhy();
            dismissSnackBar();
        }
        // Never again for the pages that follow.
        turnToPage(4);
        turnToPage(2);
        EXPECT_EQ(snackBarText(), QString());
        break;
    case PdfWrite::readingSession:
        what = l10n.saveFailedReadingPlace();
        // The message came up while the screen was opening. On the read-only start the general
        // message was shown and dismissed above, so there is nothing more to expect.
        if (!readOnlyStart) {
            sayWhy();
            dismissSnackBar();
        }
        // The book reads: a page further on, without a word more.
        turnToPage(2);
        EXPECT_EQ(snackBarText(), QString());
        break;
    }
    if (menu && (row.write == PdfWrite::note || row.write == PdfWrite::noteEdited || row.write == PdfWrite::noteDeleted)) {
        // The editor holds the text and says why beside it.
        EXPECT_EQ(menu->noteText(), kept);
        auto *inline_ = menu->findChild<QLabel *>(QStringLiteral("noteSaveFailure"));
        ASSERT_NE(inline_, nullptr);
        // isVisibleTo() asks whether the label is shown within the menu, whatever the state of the
        // windows above it.
        EXPECT_TRUE(inline_->isVisibleTo(menu));
        EXPECT_EQ(inline_->text(), expected(what));
        saveWidgetSnapshot(screen, QStringLiteral("pdf-write-failure-%1").arg(QString::fromLatin1(row.name)));
    }

    if (row.failure == DiskFailure::damagedPage) {
        // Nothing else gets worse.
        EXPECT_EQ(library->integrity(), integrityAfterFailing);
        EXPECT_EQ(library->count(QStringLiteral("books")), 1);
        // There is no second pass for a zeroed page; these rows end with showing that the damage
        // did not spread.
        return;
    }

    // The disk can be written again: the same action stores it.
    library->heal();
    // Clears what the failing pass said, so the empty bar demanded at the end speaks for the
    // second pass. The window is not reopened, even after a read-only start: the running one has
    // to begin storing again.
    dismissSnackBar();
    switch (row.write) {
    case PdfWrite::highlight:
        pickColour(screen->selectionMenu(), 1);
        EXPECT_EQ(liveHighlights(), 4);
        // A stored highlight ends the selection, the opposite of the failing pass, where it had to
        // stay.
        EXPECT_FALSE(screen->selectionCoordinator()->snapshot().has_value());
        break;
    case PdfWrite::recolour: {
        pickColour(screen->selectionMenu(), 2);
        EXPECT_EQ(liveHighlights(), 3);
        const QList<Highlight> all = context->highlightManager().getHighlights(QStringLiteral("pdf"), uuid);
        ASSERT_EQ(all.size(), 3);
        // Relies on the list starting with the highlight of page 1. The note is checked too,
        // because a recolour must not lose it.
        EXPECT_EQ(all[0].color, ColorSelector::palette()[2].color);
        EXPECT_EQ(all[0].note, std::optional<QString>(kOldNote));
        break;
    }
    case PdfWrite::note:
        // Nothing is typed again: the text stored now is what the editor kept through the failure.
        // The count rises from 3 to 4 because the note brings its highlight.
        click(menu->noteSaveButton());
        EXPECT_EQ(liveHighlights(), 4);
        EXPECT_EQ(liveHighlights(QStringLiteral("note_content = '%1'").arg(kTyped)), 1);
        break;
    case PdfWrite::noteEdited:
    case PdfWrite::noteDeleted:
        click(menu->findChild<QPushButton *>(QStringLiteral("inlineSaveButton")));
        EXPECT_FALSE(menu->isEditingNote());
        // No row may still carry the old note, which shows that the row was changed and not joined
        // by a second one.
        EXPECT_EQ(liveHighlights(QStringLiteral("note_content = '%1'").arg(kOldNote)), 0);
        if (row.write == PdfWrite::noteEdited)
            EXPECT_EQ(liveHighlights(QStringLiteral("note_content = '%1'").arg(kTyped)), 1);
        else
            EXPECT_EQ(liveHighlights(QStringLiteral("note_content IS NULL")), 3);
        break;
    case PdfWrite::highlightRemoved:
        tapAction(menu, "action_delete");
        turns(2);
        EXPECT_EQ(liveHighlights(), 2);
        break;
    case PdfWrite::panelNoteEdited:
        // Pressed on the dialog left open by the failure, so the text set there before is what
        // gets stored. Afterwards it may be hidden or already deleted.
        press(dialog, "alertAccept");
        EXPECT_TRUE(!dialog || !dialog->isVisible());
        EXPECT_EQ(liveHighlights(QStringLiteral("note_content = '%1'").arg(kTyped)), 1);
        break;
    case PdfWrite::panelHighlightRemoved:
        press(highlightsPanel()->_delete(*stored(notedId)), "alertAccept");
        EXPECT_EQ(liveHighlights(), 2);
        EXPECT_EQ(highlightsPanel()->tiles().size(), 2);
        break;
    case PdfWrite::aiNote:
        EXPECT_EQ(saveAnswer(), std::nullopt);
        EXPECT_EQ(liveHighlights(QStringLiteral("note_content = '%1'").arg(kTyped)), 1);
        // Page 2 started with one highlight; the stored answer adds the second, drawn without
        // reopening the screen.
        EXPECT_EQ(screen->highlightPainter()->highlightsByPage().value(2).size(), 2);
        break;
    case PdfWrite::aiLookup:
        EXPECT_EQ(saveAnswer(), std::nullopt);
        EXPECT_EQ(context->dictionaryLookupManager().getLookups(uuid).size(), 1);
        EXPECT_EQ(screen->highlightPainter()->highlightsByPage().value(2).size(), 2);
        break;
    case PdfWrite::readingPlace:
        turnToPage(3);
        // Page 3 of 4 is 3 / 4 = 0.75, so the value shows both that the save ran and that it used
        // the page turned to last.
        EXPECT_EQ(library->count(QStringLiteral("books"), QStringLiteral("progress = 0.75")), 1);
        break;
    case PdfWrite::readingSession:
        // Its row is written when the reader closes.
        closeWindow();
        EXPECT_EQ(library->count(QStringLiteral("reading_session_records"), QStringLiteral("is_finished = 1")), 1);
        break;
    }
    EXPECT_EQ(snackBarText(), QString());
    // For the full and the read-only disk the file must be whole again, not merely no worse than
    // before.
    EXPECT_EQ(library->integrity(), QStringLiteral("ok"));
    // The rows written before are all there.
    EXPECT_EQ(liveHighlights(QStringLiteral("uuid IN ('%1')").arg(earlierIds.join(QStringLiteral("', '")))), 2);
}

std::vector<PdfWriteCase> allCases()
{
    const std::pair<const char *, PdfWrite> writes[] = {
        {"Highlight", PdfWrite::highlight},         {"Recolour", PdfWrite::recolour},
        {"Note", PdfWrite::note},                   {"NoteEdited", PdfWrite::noteEdited},
        {"NoteDeleted", PdfWrite::noteDeleted},     {"HighlightRemoved", PdfWrite::highlightRemoved},
        {"PanelNoteEdited", PdfWrite::panelNoteEdited},
        {"PanelHighlightRemoved", PdfWrite::panelHighlightRemoved},
        {"AiNote", PdfWrite::aiNote},               {"AiLookup", PdfWrite::aiLookup},
        {"ReadingPlace", PdfWrite::readingPlace},   {"ReadingSession", PdfWrite::readingSession},
    };
    // Static because the rows hold bare pointers into these strings after this function has
    // returned.
    static std::vector<std::string> names;
    std::vector<PdfWriteCase> cases;
    // 12 writes times 3 failures make 36 names. A short string keeps its characters inside the
    // object, so a growing vector would leave earlier pointers dangling; a fourth failure in the
    // loop needs the factor raised with it.
    names.reserve(std::size(writes) * 3); // the names' texts must not move
    for (const auto &[writeName, write] : writes)
        for (const DiskFailure failure : {DiskFailure::full, DiskFailure::notWritable, DiskFailure::damagedPage}) {
            // Stored before the row is made, as the row points at the stored copy. The write's
            // name and the failure's together keep the test names distinct, which gtest requires.
            names.push_back(std::string(writeName) + diskFailureName(failure));
            cases.push_back({names.back().c_str(), write, failure});
        }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Disk, PdfReaderWrites, ::testing::ValuesIn(allCases()),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace

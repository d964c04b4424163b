// The PDF reader's layout around the pages: panel widths and frames, the
// floating toolbar and the layout sheet, the progress bar, the page dialog,
// the read-aloud toast, the return chip and the compact layout.
#include "app/window_context.h"
#include "core/theme/app_theme.h"
#include "core/database/app_database.h"
#include "pdf/pdf_document.h"
#include "epub/toc_item.h"
#include "features/pdf_reader/pdf_reader_screen.h"
#include "features/reader_chrome/reader_screen_common.h"
#include "features/reader_chrome/book_progress_slider.h"
#include "features/reader_chrome/chrome_icon_button.h"
#include "features/reader_chrome/epub_reader_app_bar.h"
#include "features/pdf_reader/pdf_floating_toolbar.h"
#include "features/reader_chrome/progress_details.h"
#include "features/reader_chrome/reader_progress_overlay.h"
#include "features/reader_chrome/return_progress_bubble.h"
#include "features/pdf_reader/pdf_settings_sheet.h"
#include "features/reader_chrome/hover_opacity_button.h"
#include "features/reader_chrome/reader_desktop_navigation_panel.h"
#include "features/reader_ai/reader_desktop_side_panel.h"
#include "features/reader_chrome/reader_navigation_drawer.h"
#include "features/reader_chrome/reader_navigation_tabs.h"
#include "features/reader_chrome/reader_panel_resize_handle.h"
#include "features/reader_ai/reader_side_panel.h"
#include "shared/widgets/ai_chat_input_box.h"
#include "features/reader_chrome/reader_toc_panel.h"
#include "features/pdf_reader/pdf_viewer.h"
#include "features/pdf_reader/pdf_viewer_controller.h"
#include "features/settings/settings_screen.h"
#include "pdf_reader_screen_test_access.h"
#include "platform/preferences_store.h"
#include "services/theme_manager.h"
#include "services/window_services.h"
#include "support/fake_clock.h"
#include "support/fake_timer_source.h"
#include "support/temp_documents.h"
#include "support/test_pdfs.h"

#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QApplication>
#include <QTest>
#include <QThreadPool>
#include <QUuid>

#include <functional>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Parts and chapters; "Chapter 1.1" shares page 4 with "Part Two", and is
// found first (depth first).
QList<TestOutlineEntry> layoutOutline()
{
    // Six entries in three trees, each a title, a page and its children. The deepest target is
    // page 6 and the tests build documents of 9 or 120 pages, so all entries point inside the
    // book. Page 5 and the pages after 6 have no entry of their own, which the title lookups below
    // rely on.
    return {
        {QStringLiteral("Front"), 1, {}},
        {QStringLiteral("Part One"), 2, {{QStringLiteral("Chapter 1"), 3, {{QStringLiteral("Chapter 1.1"), 4, {}}}}}},
        {QStringLiteral("Part Two"), 4, {{QStringLiteral("Chapter 2"), 6, {}}}},
    };
}

// A test calls open() to get a screen over a freshly written PDF, drives it through widgets,
// signals or the screen's own methods, and then compares three things: the screen's state, the
// widgets' geometry and the preferences read back by stored(). Time for the chip and the toast
// comes from the fake clock; loading and the animated return run in real time and are waited for.
class PdfReaderLayoutTest : public ::testing::Test
{
protected:
    TempDocuments docs;
    std::unique_ptr<QWidget> window;
    QPointer<WindowContext> context;
    // Declared before the timers, which are constructed from it: members are built in this order
    // and destroyed in the reverse, so the clock is there for as long as the timer source is.
    FakeClock clock;
    FakeTimerSource timers{clock};
    // Turns null by itself when the screen is deleted, so TearDown may delete it whether or not a
    // test got as far as open().
    QPointer<PdfReaderScreen> screen;

    void SetUp() override
    {
        window = std::make_unique<QWidget>();
        context = new WindowContext({}, nullptr, window.get(), WindowChannels{}, window.get());
        context->main();
        // Runs the event loop until the context has its root, for at most 20 seconds. A fatal
        // failure here makes the framework skip the test body, but TearDown still runs, with no
        // screen yet.
        ASSERT_TRUE(QTest::qWaitFor([&] { return context->root() != nullptr; }, 20000));
    }

    void TearDown() override
    {
        // The order matters. The screen was given the context by reference and goes first, then
        // the window, and then the thread pool is drained, so that no pooled task is still running
        // when the members, the temporary documents among them, are destroyed after this method.
        delete screen.data();
        window.reset();
        QThreadPool::globalInstance()->waitForDone();
    }

    // Writes the bytes as a book file in a folder named by a new uuid and enters it in the
    // database, so the screen finds both a file and a row for it. The title "Outlined" is what the
    // compact app bar is later expected to show.
    std::pair<QString, QString> addPdf(const QByteArray &bytes)
    {
        const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString folder = QDir(docs.documentsFolder()).filePath(QStringLiteral("books/") + uuid);
        QDir().mkpath(folder);
        const QString path = QDir(folder).filePath(QStringLiteral("book.pdf"));
        QFile file(path);
        // EXPECT rather than ASSERT, here and in open(): the fatal form returns without a value,
        // which a function returning something cannot do.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        // Closing flushes what QFile still buffers, so the whole PDF is on disk before its path is
        // handed on.
        file.close();
        context->database()->addBook(
            BooksCompanion::insert(uuid, QStringLiteral("Outlined"), path, QStringLiteral("pdf"), {}));
        return {uuid, path};
    }

    // The default size gives the desktop layout with both panels; a narrow, tall size such as 700
    // by 1000 gives the compact one. The returned pointer is the same as the screen member, which
    // most tests use directly.
    PdfReaderScreen *open(int pages, QSize size = QSize(1400, 900))
    {
        const auto [uuid, path] = addPdf(outlinedPdf(pages, layoutOutline()));
        screen = new PdfReaderScreen(*context, path, uuid, true);
        // Put in before the screen is shown and before events are processed, so that the waits of
        // the chip and the toast can be stepped with clock.advanceMs().
        PdfReaderScreenTestAccess::useTimers(screen, &timers);
        screen->resize(size);
        screen->show();
        // Two separate conditions, both needed: jumps record no return point until the outline is
        // loaded, and page() and showPage() need a viewer controller that is ready.
        EXPECT_TRUE(QTest::qWaitFor([&] { return screen->isOutlineLoaded(); }, 20000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return screen->viewer()->controller().isReady(); }, 20000));
        turns(3);
        return screen;
    }

    // Reads the preferences afresh at each call and never asks the screen, so comparing it with
    // the screen's getters tells a change that was saved from one that is merely shown.
    ReaderPanelStates stored()
    {
        return loadReaderPanelStates(context->preferences(), readerPreferenceOwner(*context), false, -1, -1);
    }

    int page() const { return screen->viewer()->controller().currentPageNumber(); }

    // Lands on the page at the width fit, as the slider and dialog do.
    void showPage(int number)
    {
        // The fit comes back as an optional, checked before it is dereferenced. The page is
        // compared straight after goToMatrix() with no event processing between, so the move has
        // to take effect at once. A failed ASSERT leaves this helper but not the test that called
        // it.
        const auto fit = screen->viewer()->controller().calcMatrixForFitWidth(number);
        ASSERT_TRUE(fit.has_value());
        screen->viewer()->controller().goToMatrix(*fit, 0);
        ASSERT_EQ(page(), number);
    }

    static void tap(QWidget *target)
    {
        // A missing widget is reported as a failure here instead of being dereferenced on the next
        // line. The test goes on afterwards, since ASSERT returns from this helper alone.
        ASSERT_NE(target, nullptr);
        QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
    }

    // Handles the events already pending, several rounds of it because a layout or a rebuild may
    // post further events. It waits for no time to pass, so anything slower needs qWaitFor or the
    // fake clock.
    void turns(int count)
    {
        for (int i = 0; i < count; ++i)
            QCoreApplication::processEvents();
    }
};

// --- panels ---------------------------------------------------------------------------------

TEST_F(PdfReaderLayoutTest, DragsClampWidthsAndSaveOnlyAtTheDragsEnd)
{
    // The delta is the whole movement of the drag, negative to the left; the width is where the
    // panel must end up once clamped.
    struct Case
    {
        const char *name;
        bool left;
        double delta;
        double width;
    };
    open(9);
    // The handles lie on the panels' inner edges, so the same movement has opposite effects: to
    // the left it narrows the left panel to 180 and widens the right one to 600, to the right it
    // widens the left one to 500 and narrows the right one to 200.
    for (const Case c : {Case{"left far left", true, -5000, 180}, Case{"left far right", true, 5000, 500},
                         Case{"right far left", false, -5000, 600}, Case{"right far right", false, 5000, 200}}) {
        SCOPED_TRACE(c.name);
        auto *handle = static_cast<ReaderPanelResizeHandle *>(c.left ? screen->leftResizeHandle()
                                                                     : screen->rightResizeHandle());
        ASSERT_NE(handle, nullptr);
        const ReaderPanelStates before = stored();
        // Two steps of 2500 pixels. The first already goes past the limit and the second pushes on
        // in the same direction, so the width has to hold at the limit through a drag that
        // continues.
        emit handle->dragUpdated(c.delta / 2);
        emit handle->dragUpdated(c.delta / 2);
        EXPECT_EQ(c.left ? screen->leftPanelWidth() : screen->rightPanelWidth(), c.width);
        turns(2);
        // The getter above changes with the signal itself; the widget's geometry is compared after
        // the events have been processed.
        EXPECT_EQ(c.left ? screen->leftPanel()->width() : screen->rightPanel()->width(), int(c.width));
        // Nothing written while the drag goes on.
        EXPECT_EQ(stored().leftPanelWidth, before.leftPanelWidth);
        EXPECT_EQ(stored().rightPanelWidth, before.rightPanelWidth);
        // The end of the drag is what writes the width, so a drag of many small steps costs one
        // save.
        emit handle->dragEnded();
        EXPECT_EQ(c.left ? stored().leftPanelWidth : stored().rightPanelWidth, c.width);
    }
}

TEST_F(PdfReaderLayoutTest, StoredWidthsAreShownAsTheyAreUntilTheFirstDrag)
{
    // Saved before open(), because the screen takes its widths from the preferences when it is
    // created. 1000 is more than a drag allows on either side.
    saveReaderPanelStates(context->preferences(), readerPreferenceOwner(*context), {true, true, 1000, 1000});
    // Wide enough for both and the pages' readable width, so neither yields.
    open(9, QSize(2700, 900));
    // With 2700 pixels and two panels of 1000, 700 are left in the middle, above the 600 the pages
    // ask for.
    EXPECT_EQ(screen->leftPanelWidth(), 1000);
    EXPECT_EQ(screen->rightPanelWidth(), 1000);
    EXPECT_EQ(screen->leftPanel()->width(), 1000);
    EXPECT_EQ(screen->rightPanel()->width(), 1000);
    // The first step of a drag clamps, however small.
    emit static_cast<ReaderPanelResizeHandle *>(screen->leftResizeHandle())->dragUpdated(-1);
    emit static_cast<ReaderPanelResizeHandle *>(screen->rightResizeHandle())->dragUpdated(1);
    // Both steps make the panel one pixel narrower, to 999, which is still above the limits, so
    // the left one drops to 500 and the right one to 600.
    EXPECT_EQ(screen->leftPanelWidth(), 500);
    EXPECT_EQ(screen->rightPanelWidth(), 600);
}

// In a narrow window the panels yield to the pages (narrower, then the AI
// panel gives way to its strip, then the contents) and come back at their
// stored widths; a yielded panel's strip brings it back in place of the other.
TEST_F(PdfReaderLayoutTest, ThePagesKeepAReadableWidthAsTheWindowNarrows)
{
    open(9);
    // Both panels must be there to begin with, or their yielding further down would show nothing.
    ASSERT_TRUE(screen->leftPanel() && screen->rightPanel());
    const ReaderPanelStates before = stored();
    const int minimum = 600; // a page fitted to it shows its type at about its printed size
    const auto resizeTo = [&](int width) {
        screen->resize(width, 700);
        turns(3);
    };
    // Narrower and narrower, down to 760, where the pages' 600 leave at most 160 for everything
    // beside them. The getters must go on giving the default widths: they hold the width that was
    // chosen, not the one there is room for.
    for (const int width : {1400, 1000, 900, 760}) {
        SCOPED_TRACE(width);
        resizeTo(width);
        EXPECT_GE(screen->readingArea()->width(), minimum);
        EXPECT_EQ(screen->leftPanelWidth(), PdfReaderScreen::kDefaultLeftPanelWidth);
        EXPECT_EQ(screen->rightPanelWidth(), PdfReaderScreen::kDefaultRightPanelWidth);
    }
    // Yielding is not a choice of the user, so it must not reach the preferences; otherwise the
    // wide window further down would come back with squeezed panels.
    EXPECT_EQ(stored().leftPanelWidth, before.leftPanelWidth);
    EXPECT_EQ(stored().rightPanelWidth, before.rightPanelWidth);

    // Room beside the pages for one panel at the narrowest its content is
    // whole.
    resizeTo(920);
    // 920 less the pages' 600 leaves 320, enough for one panel but not two. The contents come back
    // as the window widens from 760, while the AI panel stays folded into its strip.
    EXPECT_TRUE(screen->leftPanel()->isVisible());
    EXPECT_FALSE(screen->rightPanel()->isVisible());
    ASSERT_NE(screen->rightToggleStrip(), nullptr);
    ASSERT_TRUE(screen->rightToggleStrip()->isVisible());
    // The strip's button asks for the AI panel. As the room is for one, the contents panel has to
    // give way in turn, and the pages keep their 600.
    tap(screen->rightToggleStrip()->findChild<HoverOpacityButton *>());
    turns(3);
    ASSERT_TRUE(screen->leftPanel() && screen->rightPanel());
    EXPECT_TRUE(screen->rightPanel()->isVisible());
    EXPECT_FALSE(screen->leftPanel()->isVisible());
    EXPECT_GE(screen->readingArea()->width(), minimum);

    // Widening alone brings both back, with no tap on a strip, and at the full default widths.
    resizeTo(1400);
    EXPECT_TRUE(screen->leftPanel()->isVisible());
    EXPECT_TRUE(screen->rightPanel()->isVisible());
    EXPECT_EQ(screen->leftPanel()->width(), int(PdfReaderScreen::kDefaultLeftPanelWidth));
    EXPECT_EQ(screen->rightPanel()->width(), int(PdfReaderScreen::kDefaultRightPanelWidth));
}

// Hiding a panel comes in two kinds: the close toggle on the panel's frame changes the preference,
// while the AI panel's own close leaves the preference as it was. The test goes through both on
// the right side and compares screen and preferences after each.
TEST_F(PdfReaderLayoutTest, FrameControlsSaveTheAIPanelsOwnCloseDoesNot)
{
    open(9);
    ASSERT_TRUE(screen->leftPanel() && screen->rightPanel());
    // The contents tab lists the outline.
    auto *contents = qobject_cast<ReaderTocPanel *>(screen->leftPanel()->tabs()->contentsPanel());
    ASSERT_NE(contents, nullptr);
    // Three, not six: the list holds the top-level entries, and the chapters hang below them as
    // children.
    EXPECT_EQ(contents->items().size(), 3);

    tap(screen->leftPanel()->closeToggle());
    turns(2);
    EXPECT_FALSE(screen->showLeftPanel());
    EXPECT_FALSE(stored().showLeftPanel);
    // The resize handle goes together with its panel, and a strip with a button takes the panel's
    // place.
    EXPECT_EQ(screen->leftResizeHandle(), nullptr);
    ASSERT_NE(screen->leftToggleStrip(), nullptr);

    // The AI panel's own close hides it for now; the preference stays.
    auto *ai = qobject_cast<ReaderSidePanel *>(screen->rightPanel()->content());
    ASSERT_NE(ai, nullptr);
    EXPECT_FALSE(ai->hasSelection());
    // Calls the callback the panel was given for closing, as a substitute for a click inside it.
    // Screen and preference now differ on purpose: hidden here, still shown in the preferences.
    ai->inputs().onClose();
    turns(2);
    EXPECT_FALSE(screen->showRightPanel());
    EXPECT_TRUE(stored().showRightPanel);

    // The frame's toggle belongs to the panel that was just closed, so the panel has to be open
    // again before its toggle can be tapped.
    screen->_openRightPanel();
    turns(2);
    tap(screen->rightPanel()->closeToggle());
    turns(2);
    EXPECT_FALSE(screen->showRightPanel());
    EXPECT_FALSE(stored().showRightPanel);

    // The strips bring them back, saved.
    tap(screen->leftToggleStrip()->findChild<HoverOpacityButton *>());
    tap(screen->rightToggleStrip()->findChild<HoverOpacityButton *>());
    turns(2);
    EXPECT_TRUE(stored().showLeftPanel);
    EXPECT_TRUE(stored().showRightPanel);
    EXPECT_NE(screen->leftPanel(), nullptr);
    EXPECT_NE(screen->rightPanel(), nullptr);
}

// A theme change must restyle the existing widgets and not build new ones: a rebuilt AI panel
// would lose a question typed but not sent. Comparing the pointers before and after shows that the
// objects are the same.
TEST_F(PdfReaderLayoutTest, ThemeChangeKeepsThePanelsAndWhatWasTyped)
{
    open(9);
    auto *ai = qobject_cast<ReaderSidePanel *>(screen->rightPanel()->content());
    ASSERT_NE(ai, nullptr);
    ai->questionField()->setText(QStringLiteral("half a question"));
    ReaderDesktopNavigationPanel *left = screen->leftPanel();
    // setThemeId() is a coroutine; waitFor() blocks until it is done while keeping events running.
    // The turns afterwards let the widgets take in the change.
    QCoro::waitFor(context->themeManager().setThemeId(QStringLiteral("dark")));
    turns(3);
    EXPECT_EQ(screen->leftPanel(), left);
    // Fatal on purpose: had the panel been replaced, the old pointer used on the next line might
    // no longer point to a living object.
    ASSERT_EQ(screen->rightPanel()->content(), ai);
    EXPECT_EQ(ai->questionField()->text(), QStringLiteral("half a question"));
    // The application palette follows the theme: later tests start light.
    QCoro::waitFor(context->themeManager().setThemeId(QStringLiteral("light")));
    turns(3);
}

// --- page dialog -----------------------------------------------------------------------------

TEST_F(PdfReaderLayoutTest, PageDialogClampsDigitsAndIgnoresEmptyOrOverlongAnswers)
{
    struct Case
    {
        const char *answer;
        int page; // 0: stays where it was
    };
    open(120);
    // "0" and "9999" are numbers outside 1 to 120 and go to the nearest end. "12ab" loses its
    // letters while being typed and goes to 12. The twenty nines do not fit even a 64-bit integer,
    // so they count as no number and the page stays, instead of being clamped to 120.
    for (const Case c : {Case{"0", 1}, Case{"9999", 120}, Case{"57", 57}, Case{"", 0},
                         Case{"99999999999999999999", 0}, Case{"12ab", 12}}) {
        SCOPED_TRACE(c.answer);
        // Back to page 30 before each answer, so that an answer that is ignored has a known page
        // to stay on.
        showPage(30);
        // The call returns while the dialog is still open, which is what lets the test type into
        // it and press its buttons.
        QDialog *dialog = screen->_promptJumpToPage();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Go to page (1-120)"));
        auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("pdfGoToPageField"));
        // Typed as a user would: letters never reach the field.
        QTest::keyClicks(field, QString::fromLatin1(c.answer));
        dialog->findChild<QPushButton *>(QStringLiteral("pdfGoToPageConfirm"))->click();
        turns(2);
        EXPECT_EQ(page(), c.page ? c.page : 30);
        // Jumps made while a chip is up keep the older return point, so the chip is put away
        // before the next answer.
        screen->_dismissReturnChip();
    }
    // Cancel goes nowhere.
    showPage(30);
    // 5 would be a valid page, so staying on 30 is due to Cancel and not to the answer.
    QDialog *dialog = screen->_promptJumpToPage();
    QTest::keyClicks(dialog->findChild<QLineEdit *>(QStringLiteral("pdfGoToPageField")), QStringLiteral("5"));
    dialog->findChild<QPushButton *>(QStringLiteral("pdfGoToPageCancel"))->click();
    turns(2);
    EXPECT_EQ(page(), 30);
}

// The dialog is a window of its own: it takes the reader's theme, not the
// light one a new window starts with.
TEST_F(PdfReaderLayoutTest, PageDialogTakesTheReadersTheme)
{
    open(9);
    for (const bool dark : {true, false}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        // Set on the reader itself and not through the theme manager, so the dialog matches only
        // if it takes the theme from the reader.
        AppTheme::apply(screen, dark ? AppTheme::dark() : AppTheme::light());
        turns(3);
        const QPalette expected = AppTheme::paletteFor(dark ? AppTheme::dark() : AppTheme::light());
        QDialog *dialog = screen->_promptJumpToPage();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->palette().color(QPalette::Window), expected.color(QPalette::Window));
        for (const char *name : {"pdfGoToPageTitle", "pdfGoToPageField", "pdfGoToPageConfirm"}) {
            auto *child = dialog->findChild<QWidget *>(QString::fromLatin1(name));
            ASSERT_NE(child, nullptr) << name;
            // The text colours are not compared exactly, only which side of the middle they lie
            // on: a dark window, lightness below 128, needs light text, above 128, and the other
            // way round. That catches dark text left on a dark dialog.
            EXPECT_EQ(child->palette().color(child->foregroundRole()).lightness() > 128,
                      expected.color(QPalette::Window).lightness() < 128)
                << name;
        }
        dialog->reject();
        turns(2);
    }
}

// The chip offers a way back from a jump that happened: opening the dialog
// or cancelling it moved nothing, so neither shows it.
TEST_F(PdfReaderLayoutTest, PageDialogRecordsTheReturnPointOnlyForAConfirmedJump)
{
    open(120);
    showPage(30);
    QDialog *dialog = screen->_promptJumpToPage();
    EXPECT_FALSE(screen->isReturnChipVisible());
    EXPECT_FALSE(screen->returnPage().has_value());
    dialog->findChild<QPushButton *>(QStringLiteral("pdfGoToPageCancel"))->click();
    turns(2);
    EXPECT_FALSE(screen->isReturnChipVisible());
    // The page label of the card opens the dialog.
    EXPECT_TRUE(screen->progressOverlay()->card()->parenthesisedIsLink());

    dialog = screen->_promptJumpToPage();
    QTest::keyClicks(dialog->findChild<QLineEdit *>(QStringLiteral("pdfGoToPageField")), QStringLiteral("57"));
    // The page number has been typed but not confirmed, and typing alone must not record anything.
    EXPECT_FALSE(screen->isReturnChipVisible());
    dialog->findChild<QPushButton *>(QStringLiteral("pdfGoToPageConfirm"))->click();
    turns(2);
    EXPECT_EQ(page(), 57);
    // The return point is the page left behind, 30, and not the target 57. As a fraction of the
    // book it is 30 / 120 = 0.25.
    EXPECT_EQ(screen->returnPage(), 30);
    EXPECT_TRUE(screen->isReturnChipVisible());
    EXPECT_DOUBLE_EQ(*screen->returnFraction(), 30.0 / 120);
    // Puts the chip of this jump away; otherwise the last check could not tell it from one wrongly
    // shown for the jump to the page already open.
    screen->_dismissReturnChip();

    // Confirming the page shown goes nowhere either.
    dialog = screen->_promptJumpToPage();
    QTest::keyClicks(dialog->findChild<QLineEdit *>(QStringLiteral("pdfGoToPageField")), QStringLiteral("57"));
    dialog->findChild<QPushButton *>(QStringLiteral("pdfGoToPageConfirm"))->click();
    turns(2);
    EXPECT_FALSE(screen->isReturnChipVisible());
}

// --- slider ------------------------------------------------------------------------------------

TEST_F(PdfReaderLayoutTest, SliderReleaseJumpsToTheRoundedPageAndClearsThePreview)
{
    // Half of the slider's travel while it is still being dragged: the value goes into the preview
    // and onto the card. The jump is a separate step, called directly below in place of the
    // debounced release.
    open(9);
    screen->_handleProgressSliderChanged(0.5);
    EXPECT_EQ(screen->sliderPreviewValue(), 0.5);
    EXPECT_DOUBLE_EQ(screen->progressOverlay()->card()->shownValue(), 0.5);
    screen->_debouncedProgressJump(0.5);
    // 0.5 of 9 pages is 4.5, which rounds up to page 5. The preview is then dropped, so that the
    // card is no longer held at the dragged value.
    EXPECT_EQ(page(), 5);
    EXPECT_FALSE(screen->sliderPreviewValue().has_value());
    // Before it the return point was recorded at page 1.
    EXPECT_EQ(screen->returnPage(), 1);
}

TEST_F(PdfReaderLayoutTest, ProgressDetailsTakeTheClosestContentsTitle)
{
    struct Case
    {
        double value;
        QString title;
        QString label;
    };
    open(9);
    // A value becomes a page by rounding and clamping: 0.0 gives 0, clamped to 1; 0.7 gives 6.3,
    // so page 6. The title is that of the last page with an entry at or before it. Page 5 has
    // none, so page 4 decides, where "Chapter 1.1" is found ahead of "Part Two"; page 9 falls back
    // to "Chapter 2" on page 6.
    for (const Case &c : {Case{0.0, "Front", "Page 1 of 9"}, Case{0.5, "Chapter 1.1", "Page 5 of 9"},
                          Case{0.7, "Chapter 2", "Page 6 of 9"}, Case{1.0, "Chapter 2", "Page 9 of 9"}}) {
        SCOPED_TRACE(c.value);
        const ProgressDetails details = screen->_getProgressDetails(c.value);
        EXPECT_EQ(details.chapterTitle, c.title);
        EXPECT_EQ(details.pageLabel, c.label);
        // The progress is that of the rounded page in the whole book and not the raw slider value:
        // 0.7 gives 6 / 9, about 0.667.
        const int page = std::clamp(int(std::round(c.value * 9)), 1, 9);
        EXPECT_DOUBLE_EQ(details.chapterProgress, page / 9.0);
    }
    // Without the contents there is no title to find, but the page label and the progress need the
    // page count alone and must still be right.
    PdfReaderScreenTestAccess::dropTocAdapter(screen);
    EXPECT_EQ(screen->_getProgressDetails(0.5),
              (ProgressDetails{QString(), 5 / 9.0, QStringLiteral("Page 5 of 9")}));
}

// The lookup is a static function over a plain list, so this test does without the fixture and its
// window.
TEST(PdfReaderTocTitle, FindsDepthFirstChildrenBeforeTheNextSibling)
{
    auto item = [](const char *path, const char *title, QList<TocItem> children = {}) {
        TocItem t;
        t.path = QString::fromLatin1(path);
        t.title = QString::fromLatin1(title);
        t.children = std::move(children);
        return t;
    };
    // The same path as a grandchild and a later sibling: the grandchild wins.
    const QList<TocItem> items{item("a", "A", {item("a_0", "A0", {item("x", "deep")})}), item("x", "sibling")};
    EXPECT_EQ(PdfReaderScreen::_findTitleInToc(items, "x"), QStringLiteral("deep"));
    EXPECT_EQ(PdfReaderScreen::_findTitleInToc(items, "a_0"), QStringLiteral("A0"));
    // Not found, in a filled list as in an empty one, is nullopt, which callers can tell from an
    // entry whose title is empty.
    EXPECT_EQ(PdfReaderScreen::_findTitleInToc(items, "none"), std::nullopt);
    EXPECT_EQ(PdfReaderScreen::_findTitleInToc({}, "x"), std::nullopt);
}

// --- return chip ---------------------------------------------------------------------------------

TEST_F(PdfReaderLayoutTest, ReturnChipKeepsTheFirstPositionAndHidesAfterFiveSeconds)
{
    open(9);
    showPage(3);
    screen->_debouncedProgressJump(0.8);
    // 0.8 of 9 is 7.2, so page 7, with page 3 as the return point. The second jump, 0.2 of 9 or
    // 1.8, goes on to page 2 three seconds later while the chip is still up, and so must not
    // replace the 3.
    ASSERT_EQ(page(), 7);
    clock.advanceMs(3000);
    screen->_debouncedProgressJump(0.2);
    EXPECT_EQ(screen->returnPage(), 3);
    turns(2);
    EXPECT_TRUE(screen->returnBubble()->isShown());
    // Page 3 of 9 is 33% of the book; the label ends with the place to return to, not the present
    // one.
    EXPECT_EQ(screen->returnBubble()->label().right(3), QStringLiteral("33%"));
    // Five seconds from the first jump; the later one started no new timer.
    clock.advanceMs(1999);
    // 3000 and 1999 make 4999 ms since the first jump; the one millisecond after it completes the
    // five seconds.
    EXPECT_TRUE(screen->isReturnChipVisible());
    clock.advanceMs(1);
    EXPECT_FALSE(screen->isReturnChipVisible());
    EXPECT_FALSE(screen->returnBubble()->isShown());
    // The stored page outlives the chip; the next jump records anew.
    EXPECT_EQ(screen->returnPage(), 3);
    // The chip is gone, so this jump starts a new series, and the reader stands on page 2 from the
    // jump before.
    screen->_debouncedProgressJump(0.5);
    EXPECT_EQ(screen->returnPage(), 2);
}

// A jump to the page shown (the slider let go on it, a text position on it)
// moves nothing: no chip offers to return there; a jump away still does.
TEST_F(PdfReaderLayoutTest, AJumpToThePageShownOffersNoReturn)
{
    // The page to stand on before the jump, and a jump that leads to that same page. The jump is a
    // function because slider positions and text positions enter through different methods of the
    // screen.
    struct Case
    {
        const char *name;
        int shown;
        std::function<void(PdfReaderScreen *)> jump;
    };
    const Case cases[] = {
        {"slider at the start", 1, [](PdfReaderScreen *s) { s->_debouncedProgressJump(0.0); }},
        {"slider on its page", 5, [](PdfReaderScreen *s) { s->_debouncedProgressJump(5 / 9.0); }},
        {"text on page 1", 1, [](PdfReaderScreen *s) { s->_jumpToNode(QStringLiteral("page_1"), 0); }},
    };
    open(9);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        showPage(c.shown);
        c.jump(screen);
        turns(2);
        EXPECT_EQ(page(), c.shown);
        EXPECT_FALSE(screen->isReturnChipVisible());
    }
    // The last case left the reader on page 1, so a jump to page 7 must record 1. This shows that
    // the jumps above were passed over for going nowhere, not because recording had stopped.
    screen->_debouncedProgressJump(0.8);
    EXPECT_TRUE(screen->isReturnChipVisible());
    EXPECT_EQ(screen->returnPage(), 1);
}

TEST_F(PdfReaderLayoutTest, DismissHidesTheChipAndStopsItsTimer)
{
    open(9);
    screen->_debouncedProgressJump(0.5);
    ASSERT_TRUE(screen->isReturnChipVisible());
    // Leaves the first timer with two of its five seconds to run, so that it would go off in the
    // middle of the next series if dismissing did not stop it.
    clock.advanceMs(3000);
    screen->returnBubble()->setShown(true, false);
    // The pill's close part dismisses.
    QTest::mouseClick(screen->returnBubble(), Qt::LeftButton, {}, screen->returnBubble()->closePartRect().center());
    EXPECT_FALSE(screen->isReturnChipVisible());
    // A new series starts its own five seconds; the dismissed timer is gone.
    screen->_debouncedProgressJump(0.2);
    ASSERT_TRUE(screen->isReturnChipVisible());
    EXPECT_EQ(screen->returnPage(), 5);
    // 2500 ms into the new series. The old timer would have been due at 2000 ms and would have
    // hidden the chip by now; the second half brings the new one to its own 5000 ms.
    clock.advanceMs(2500);
    EXPECT_TRUE(screen->isReturnChipVisible());
    clock.advanceMs(2500);
    EXPECT_FALSE(screen->isReturnChipVisible());
}

TEST_F(PdfReaderLayoutTest, ReturnGoesBackAtTheWidthFitInLockModeAndAnimatedOtherwise)
{
    open(9);
    showPage(2);
    screen->_debouncedProgressJump(0.8);
    ASSERT_EQ(page(), 7);
    // Lock mode is on when the screen opens, and there the return is complete when the call ends:
    // the page and the exact fit-width matrix are checked with no events processed between.
    screen->_returnToReadingProgress();
    EXPECT_EQ(page(), 2);
    EXPECT_EQ(screen->viewer()->controller().matrix(), *screen->viewer()->controller().calcMatrixForFitWidth(2));
    EXPECT_FALSE(screen->isReturnChipVisible());
    EXPECT_FALSE(screen->isReturning());
    // Returning hides the chip but keeps the recorded page, as the timer's end does.
    EXPECT_EQ(screen->returnPage(), 2);

    screen->_toggleLockMode();
    ASSERT_FALSE(screen->isLockMode());
    // Jumping again from page 2 records 2 anew, so the second return has the same target and
    // differs from the first in the lock mode alone.
    screen->_debouncedProgressJump(0.8);
    ASSERT_EQ(page(), 7);
    screen->_returnToReadingProgress();
    // Animated: not there at once, there in the end.
    EXPECT_EQ(page(), 7);
    // Waits with the real event loop, up to five seconds, since the fake clock is not stepped
    // here.
    EXPECT_TRUE(QTest::qWaitFor([&] { return page() == 2; }, 5000));
}

TEST_F(PdfReaderLayoutTest, NothingIsRecordedBeforeTheOutlineHasLoaded)
{
    open(9);
    // Puts the screen back into the state before its outline arrived, which open() has already
    // waited past. The jump itself must still work; the recording is what has to wait.
    PdfReaderScreenTestAccess::forgetOutline(screen);
    screen->_debouncedProgressJump(0.5);
    EXPECT_EQ(page(), 5);
    EXPECT_FALSE(screen->returnPage().has_value());
    EXPECT_FALSE(screen->isReturnChipVisible());
}

// --- toolbar, sheet, toast ---------------------------------------------------------------------------

TEST_F(PdfReaderLayoutTest, CollapseAndExpandSaveTheToolbarPreference)
{
    open(9);
    const QString key = readerPanelPreferenceKey("show_floating_toolbar", readerPreferenceOwner(*context));
    PdfFloatingToolbar *toolbar = screen->floatingToolbar();
    ASSERT_NE(toolbar, nullptr);
    QStringList tips;
    for (ChromeIconButton *b : toolbar->buttons())
        tips << b->toolTip();
    // The order counts as well as the texts: other tests reach Layout Settings as buttons()[1] and
    // the collapse button as the last one.
    EXPECT_EQ(tips, (QStringList{"Search", "Layout Settings", "Collapse Toolbar"}));

    // A wide reading area: the chip and the card never meet.
    screen->_closeLeftPanel();
    screen->_closeRightPanel(false);
    turns(2);
    toolbar->buttons().last()->click();
    EXPECT_EQ(context->preferences().getBool(key), false);
    EXPECT_FALSE(toolbar->isExpanded());
    EXPECT_EQ(toolbar->pillRect().size(), QSize(52, 52));
    // Collapsing the toolbar takes the progress card away too, and expanding it brings the card
    // back.
    EXPECT_FALSE(screen->progressOverlay()->isShown());
    // The chip sits lower without the bar.
    screen->_debouncedProgressJump(0.5);
    turns(2);
    // The distance from the chip's lower edge to that of the reading area. A QRect's bottom() is
    // one less than top plus height, but the same offset is in both measurements and cancels out
    // in the difference.
    const int lowBottom = screen->readingArea()->height() - screen->returnBubble()->geometry().bottom();

    toolbar->expandButton()->click();
    EXPECT_EQ(context->preferences().getBool(key), true);
    EXPECT_TRUE(toolbar->isExpanded());
    EXPECT_TRUE(screen->progressOverlay()->isShown());
    turns(2);
    const int highBottom = screen->readingArea()->height() - screen->returnBubble()->geometry().bottom();
    // The chip is still up from the jump above and moves with the bar: 70 pixels higher once the
    // card is back. The difference is checked and not the two positions, so the margins may change
    // without breaking the test.
    EXPECT_EQ(highBottom - lowBottom, 70);
}

// The toolbar, as a bar or as its round button, lay over the top right of
// the pages and hid a line's end whenever a line scrolled under it: the pages
// keep below it in both forms, and collapsing it moves nothing.
TEST_F(PdfReaderLayoutTest, TheToolbarCoversNoPageInEitherForm)
{
    open(9);
    PdfFloatingToolbar *toolbar = screen->floatingToolbar();
    ASSERT_NE(toolbar, nullptr);
    QWidget *viewport = screen->viewer()->viewport();
    // Empty in the first round, which has nothing to compare with; the collapsed round then has to
    // find the pages exactly where the expanded one left them.
    std::optional<QRect> expandedPages;
    for (const bool expanded : {true, false}) {
        SCOPED_TRACE(expanded ? "expanded" : "collapsed");
        if (toolbar->isExpanded() != expanded)
            (expanded ? toolbar->expandButton() : toolbar->buttons().last())->click();
        turns(3);
        // Both rectangles are brought into the reading area's coordinates before they are
        // compared: the pill by adding the toolbar's position, the viewport by mapping its origin.
        // Left in their own coordinates they would say nothing about overlapping.
        const QRect pill = toolbar->pillRect().translated(toolbar->pos());
        const QRect pages(viewport->mapTo(screen->readingArea(), QPoint(0, 0)), viewport->size());
        EXPECT_FALSE(pages.intersects(pill)) << "pages from " << pages.top() << ", toolbar to " << pill.bottom();
        if (expandedPages) {
            EXPECT_EQ(pages, *expandedPages);
        }
        expandedPages = pages;
    }
}

TEST_F(PdfReaderLayoutTest, OneSettingsSheetAtATime)
{
    open(9);
    screen->floatingToolbar()->buttons()[1]->click();
    PdfSettingsSheet *sheet = screen->settingsSheet();
    ASSERT_NE(sheet, nullptr);
    // Asking again while a sheet is open must leave that sheet in place and not stack a second one
    // on it.
    screen->_showSettings();
    EXPECT_EQ(screen->settingsSheet(), sheet);
    EXPECT_EQ(screen->findChildren<PdfSettingsSheet *>().size(), 1);
    // Bound to the screen's modes.
    sheet->lockSwitch()->click();
    // Lock mode starts switched on, so one click on the sheet's switch turns it off in the screen
    // itself.
    EXPECT_FALSE(screen->isLockMode());
    // Closed, it is forgotten and a new one may open.
    screen->_hideSettings();
    EXPECT_EQ(screen->settingsSheet(), nullptr);
    screen->_showSettings();
    EXPECT_NE(screen->settingsSheet(), nullptr);
    EXPECT_NE(screen->settingsSheet(), sheet);

    // The Layout Settings button closes the sheet it opened, and opens one
    // again, pressed and released as a mouse does.
    QTest::mouseClick(screen->floatingToolbar()->buttons()[1], Qt::LeftButton);
    // A press that closes the sheet must not be followed by a release that opens it again. click()
    // would skip the separate press and release, which is why real mouse events are sent here.
    EXPECT_EQ(screen->settingsSheet(), nullptr);
    QTest::mouseClick(screen->floatingToolbar()->buttons()[1], Qt::LeftButton);
    EXPECT_NE(screen->settingsSheet(), nullptr);
}

// Escape, sent to the window as a keyboard does, closes the layout sheet
// wherever the keyboard is: on the page (the sheet's button takes none), in
// a control of the sheet that was clicked, or nowhere at all.
TEST_F(PdfReaderLayoutTest, EscapeClosesTheLayoutSheet)
{
    open(9);
    // Qt hands key presses to the focus of the active window, so Escape would get nowhere before
    // the window is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(screen->window()));
    // One step runs before the sheet opens and one after, so that a case can set the focus outside
    // the sheet or move it by a click inside.
    struct Case
    {
        const char *name;
        std::function<void()> beforeOpening;
        std::function<void(PdfSettingsSheet *)> afterOpening;
    };
    const Case cases[] = {
        {"the page has the keyboard", [&] { screen->viewer()->setFocus(); }, [](PdfSettingsSheet *) {}},
        {"a switch of the sheet was clicked", [&] { screen->viewer()->setFocus(); },
         [](PdfSettingsSheet *sheet) { QTest::mouseClick(sheet->lockSwitch(), Qt::LeftButton); }},
        {"nothing has the keyboard",
         [&] {
             if (QWidget *focus = QApplication::focusWidget())
                 focus->clearFocus();
         },
         [](PdfSettingsSheet *) {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.beforeOpening();
        QTest::mouseClick(screen->floatingToolbar()->buttons()[1], Qt::LeftButton);
        // A guarded pointer, so that the wait at the end of the loop can see the sheet being
        // deleted.
        QPointer<PdfSettingsSheet> sheet = screen->settingsSheet();
        ASSERT_TRUE(sheet);
        c.afterOpening(sheet);
        // Sent to the native window and not to a widget, so Qt picks the receiver from the present
        // focus, or finds none, just as with a real keyboard.
        QTest::keyClick(screen->window()->windowHandle(), Qt::Key_Escape);
        EXPECT_EQ(screen->settingsSheet(), nullptr);
        // The screen forgets the sheet at once, but the widget may live a little longer. Waiting
        // for its deletion keeps an old sheet from taking part in the next case.
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.isNull(); }, 10000));
    }
    // The page keeps its keys once the sheet is gone.
    screen->viewer()->setFocus();
    QTest::keyClick(screen->window()->windowHandle(), Qt::Key_Escape);
    EXPECT_EQ(screen->settingsSheet(), nullptr);
}

TEST_F(PdfReaderLayoutTest, ReadAloudButtonsShowTheToastForTwoSeconds)
{
    open(9);
    BookProgressSlider *card = screen->progressOverlay()->card();
    // The button stays enabled although it starts no speech, since a disabled one would take no
    // click and show no toast.
    EXPECT_TRUE(card->playButton()->isEnabled());
    for (ChromeIconButton *button : {card->playButton(), card->followButton()}) {
        button->click();
        ASSERT_NE(screen->toast(), nullptr);
        EXPECT_EQ(screen->toast()->text(), QStringLiteral("Text-to-Speech for PDF coming soon"));
        // The toast belongs to the window and not to the screen, so its distance of 90 is measured
        // from the window's lower edge. The extra 1 makes up for bottom() being the last row
        // inside the rectangle.
        EXPECT_EQ(screen->toast()->parentWidget(), screen->window());
        EXPECT_EQ(screen->window()->height() - screen->toast()->geometry().bottom() - 1, 90);
        clock.advanceMs(1999);
        // Still there at 1999 ms and gone at 2000. The second button therefore starts with no
        // toast left over, and must bring up one of its own.
        EXPECT_NE(screen->toast(), nullptr);
        clock.advanceMs(1);
        EXPECT_EQ(screen->toast(), nullptr);
    }
}

// --- compact layout ---------------------------------------------------------------------------------

TEST_F(PdfReaderLayoutTest, CompactWindowHasTheDrawerAndTheAppBarInsteadOfPanels)
{
    open(9, QSize(700, 1000));
    EXPECT_TRUE(screen->isCompactLayout());
    // No desktop panel was built first to hold the window wide.
    EXPECT_EQ(screen->width(), 700);
    EXPECT_EQ(screen->leftPanel(), nullptr);
    EXPECT_EQ(screen->rightPanel(), nullptr);
    for (QWidget *w : {screen->leftResizeHandle(), screen->rightResizeHandle(), screen->leftToggleStrip(),
                       screen->rightToggleStrip()})
        EXPECT_EQ(w, nullptr);
    EXPECT_EQ(screen->floatingToolbar(), nullptr);
    EpubReaderAppBar *bar = screen->appBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->titleLabel()->text(), QStringLiteral("Outlined"));
    // The bar's controls include the title label as well as buttons, so the cast gives null for an
    // index that is not a button.
    auto button = [&](int index) { return qobject_cast<QAbstractButton *>(bar->controls()[index]); };
    // contents, title, search, layout, app settings
    button(0)->click();
    ASSERT_NE(screen->navigationDrawer(), nullptr);
    EXPECT_TRUE(screen->navigationDrawer()->isOpen());
    EXPECT_TRUE(screen->navigationDrawer()->tabs()->isInDrawer());
    screen->navigationDrawer()->close();

    bar->searchButton()->click();
    EXPECT_TRUE(screen->isSearchPanelShown());

    // These two are looked up by their icon, so the test does not depend on their places in the
    // bar.
    QAbstractButton *layout = nullptr;
    QAbstractButton *appSettings = nullptr;
    for (QWidget *w : bar->controls())
        if (auto *b = qobject_cast<ChromeIconButton *>(w)) {
            if (b->icon() == ReaderChromeStyle::Icon::LayoutSettings)
                layout = b;
            if (b->icon() == ReaderChromeStyle::Icon::AppSettings)
                appSettings = b;
        }
    ASSERT_TRUE(layout && appSettings);
    layout->click();
    ASSERT_NE(screen->settingsSheet(), nullptr);
    EXPECT_EQ(screen->findChildren<PdfSettingsSheet *>().size(), 1);
    appSettings->click();
    // Looked for from the window down and not from the reader, and waited for, as the settings
    // screen need not be there when click() returns.
    EXPECT_TRUE(QTest::qWaitFor([&] { return screen->window()->findChild<SettingsScreen *>() != nullptr; }, 5000));
}

// Goes from desktop to compact and back on one living screen. The parts of the layout being left
// become null and those of the other are created, so a pointer to a panel or toolbar must be
// fetched again after a resize that switches the layout.
TEST_F(PdfReaderLayoutTest, TurningTheWindowSwitchesTheLayout)
{
    open(9);
    ASSERT_FALSE(screen->isCompactLayout());
    ASSERT_NE(screen->leftPanel(), nullptr);
    screen->resize(700, 1000);
    turns(3);
    EXPECT_TRUE(screen->isCompactLayout());
    EXPECT_EQ(screen->leftPanel(), nullptr);
    EXPECT_EQ(screen->floatingToolbar(), nullptr);
    EXPECT_NE(screen->appBar(), nullptr);
    screen->resize(1400, 900);
    turns(3);
    EXPECT_NE(screen->leftPanel(), nullptr);
    EXPECT_NE(screen->floatingToolbar(), nullptr);
    EXPECT_EQ(screen->appBar(), nullptr);
}

} // namespace

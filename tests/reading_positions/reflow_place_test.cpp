// The reader's place in a PDF read in reflow mode, through the operations of
// the EPUB table that a PDF has: the page shown before an operation is the
// page shown after it (the same first character after a reopen or an
// operation undone), and the page the book row keeps is the page on screen.
#include "pdf_reader/pdf_reflow_reading.h"

#include "services/theme_manager.h"
#include "support/fake_clock.h"
#include "support/fake_timer_source.h"
#include "support/temp_documents.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QLineEdit>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using namespace pdf_reflow_reading;

// Keeps one PDF open in reflow mode and runs operations on it. The fake clock and timers belong to
// the harness, not to the screen, so they carry on across a reopen and outlive every screen that
// uses them.
struct ReflowHarness
{
    TempDocuments docs;
    std::unique_ptr<QWidget> window;
    QPointer<WindowContext> context;
    FakeClock clock;
    FakeTimerSource timers{clock};
    // Turns null when the screen is deleted, so a second delete after a failed reopen does
    // nothing.
    QPointer<PdfReaderScreen> screen;
    PdfBook book;
    QSize size = QSize(1300, 850);

    ReflowHarness()
    {
        window = std::make_unique<QWidget>();
        context = new WindowContext({}, nullptr, window.get(), WindowChannels{}, window.get());
        // The root may not exist yet when main() returns, so the wait below runs the event loop
        // until it does.
        context->main();
        (void)QTest::qWaitFor([&] { return context->root() != nullptr; }, 20000);
    }

    // The screen goes first, while its window, context and timers still exist. Waiting for the
    // pool lets background work end before the members, the documents folder among them, are
    // destroyed.
    ~ReflowHarness()
    {
        delete screen.data();
        window.reset();
        QThreadPool::globalInstance()->waitForDone();
    }

    bool open()
    {
        screen = openInReflow(*context, book, &timers, &clock, size);
        // The order of the checks matters: settle() dereferences the screen, so it runs only once
        // there is one in reflow mode.
        return screen && screen->reflowView() && settle();
    }

    bool reopen()
    {
        // Only the screen is replaced. Context, book and clock stay, so the new screen has to find
        // its place without help from the old one.
        delete screen.data();
        return open();
    }

    // The pages are read and the first character has stopped changing;
    // the progress save that follows a page change has run.
    bool settle()
    {
        std::optional<ReflowCharacter> last;
        int same = 0;
        const bool ok = QTest::qWaitFor(
            [&] {
                if (!waitForLoadedPages(*screen))
                    return false;
                const std::optional<ReflowCharacter> now = firstCharacterOnScreen(*screen);
                // Counts matches in a row, so three matches take four equal readings: A, B, B, B,
                // B gives 0, 0, 1, 2, 3. A different or empty reading starts again from 0.
                same = now && now == last ? same + 1 : 0;
                last = now;
                return same >= 3;
            },
            15000);
        // Goes past the longer of the two delays, and only after the wait, so that the delayed
        // work sees the page that has come to rest.
        clock.advanceMs(std::max(PdfReaderScreen::kReflowPageMs, PdfReaderScreen::kProgressSaveMs) + 100);
        return ok;
    }

    std::optional<ReflowCharacter> first() const { return firstCharacterOnScreen(*screen); }

    // Goes through the dialog as a reader does, typing the number and pressing Return. A missing
    // dialog or field counts as a failed step.
    bool jumpToPage(int page)
    {
        QDialog *dialog = screen->_promptJumpToPage();
        if (!dialog)
            return false;
        auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("pdfGoToPageField"));
        if (!field)
            return false;
        QTest::keyClicks(field, QString::number(page));
        QTest::keyClick(field, Qt::Key_Return);
        return settle();
    }
};

std::string reflowText(const std::optional<ReflowCharacter> &c)
{
    return c ? "page " + std::to_string(c->page) + " offset " + std::to_string(c->offset) : std::string("none");
}

// A new layout may move the first character within its page, so such a step is held to the page
// only. Undoing it must bring back the exact character.
enum class ReflowExpect {
    samePage,   // the page shown before is shown
    same,       // the first character on screen is the one before
    sameAsMark, // ... the one before the step that set the mark
    onPage,     // the page jumped to is shown
};

struct ReflowStep
{
    std::string name;
    std::function<bool(ReflowHarness &)> run;
    ReflowExpect expect;
    // Set on the first step of a pair. The mark stays until the next marked step, so the step that
    // undoes the pair must follow directly.
    bool mark = false;
};

// The two pages differ, so the jump step cannot pass by staying where it was.
constexpr int kReflowStartPage = 57;
constexpr int kReflowJumpPage = 114;

// The steps run in this order on one harness, each starting from the state the one before has
// left.
QList<ReflowStep> reflowSteps()
{
    // Shared by the two text size steps, whose lambdas outlive this function. The first writes the
    // size and the second reads it, so with 18 the steps set 24 and then 18 again.
    auto fontSize = std::make_shared<double>();
    return {
        {"reopen", [](ReflowHarness &h) { return h.reopen(); }, ReflowExpect::same},
        {"page view",
         [](ReflowHarness &h) {
             // Waits only for the reflow view to go. Without settle() the fake clock does not
             // advance in this step.
             h.screen->_toggleReflowMode(false);
             return QTest::qWaitFor([&] { return !h.screen->reflowView(); }, 5000);
         },
         ReflowExpect::samePage, true},
        {"and reflow again",
         [](ReflowHarness &h) {
             h.screen->_toggleReflowMode(true);
             // The new view must exist before settle() starts to read from it.
             return QTest::qWaitFor([&] { return h.screen->reflowView() != nullptr; }, 5000) && h.settle();
         },
         ReflowExpect::sameAsMark},
        {"text size up",
         [fontSize](ReflowHarness &h) {
             *fontSize = h.screen->reflowFontSize();
             h.screen->_updateReflowFontSize(*fontSize + 6);
             return h.settle();
         },
         ReflowExpect::samePage, true},
        {"text size down",
         [fontSize](ReflowHarness &h) {
             h.screen->_updateReflowFontSize(*fontSize);
             return h.settle();
         },
         ReflowExpect::sameAsMark},
        {"theme dark",
         [](ReflowHarness &h) {
             // Blocks until the theme task is done, so that settle() does not measure the page
             // before the change.
             QCoro::waitFor(h.context->themeManager().setThemeId(QStringLiteral("dark")));
             return h.settle();
         },
         ReflowExpect::same},
        {"theme light",
         [](ReflowHarness &h) {
             QCoro::waitFor(h.context->themeManager().setThemeId(QStringLiteral("light")));
             return h.settle();
         },
         ReflowExpect::same},
        {"contents panel closed",
         [](ReflowHarness &h) {
             h.screen->_closeLeftPanel();
             return h.settle();
         },
         ReflowExpect::samePage, true},
        {"contents panel opened",
         [](ReflowHarness &h) {
             h.screen->_openLeftPanel();
             return h.settle();
         },
         ReflowExpect::sameAsMark},
        {"window narrower",
         [](ReflowHarness &h) {
             // From 1300 by 850 to 1080 by 760. The step after it returns to the full size kept in
             // the harness.
             h.screen->resize(h.size - QSize(220, 90));
             return h.settle();
         },
         ReflowExpect::samePage, true},
        {"window back",
         [](ReflowHarness &h) {
             h.screen->resize(h.size);
             return h.settle();
         },
         ReflowExpect::sameAsMark},
        {"page jump", [](ReflowHarness &h) { return h.jumpToPage(kReflowJumpPage); }, ReflowExpect::onPage},
        {"reopen after the jump", [](ReflowHarness &h) { return h.reopen(); }, ReflowExpect::same},
    };
}

TEST(ReflowPlace, StaysOnScreenThroughEveryOperation)
{
    ReflowHarness h;
    h.book = addPdfBook(*h.context, h.docs.documentsFolder(), longReflowPdf(117));
    ASSERT_TRUE(h.open());
    // Starts well inside the book, so that a place lost to the first page shows up as a failure.
    ASSERT_TRUE(h.jumpToPage(kReflowStartPage));
    ASSERT_EQ(h.first().value_or(ReflowCharacter{}).page, kReflowStartPage);

    std::optional<ReflowCharacter> mark;
    for (const ReflowStep &step : reflowSteps()) {
        SCOPED_TRACE("reflow: " + step.name);
        // Before the return from the page view there is no reflow view to read. That step is
        // compared with the mark, so this value only goes into its message.
        const std::optional<ReflowCharacter> before = h.first();
        if (step.mark)
            mark = before;
        // Ends the whole test, since later steps build on this one. The EXPECT checks below let
        // the remaining steps run.
        ASSERT_TRUE(step.run(h)) << "did not settle";
        if (!h.screen->reflowView()) {
            // The page view: the page is what the screen reports.
            EXPECT_EQ(h.screen->currentPage().value_or(-1), before ? before->page : -1);
            // Leaves out the stored page check as well, which resumes with the next step, back in
            // reflow mode.
            continue;
        }
        const std::optional<ReflowCharacter> after = h.first();
        const std::string shown = "first " + reflowText(after) + ", before " + reflowText(before);
        switch (step.expect) {
        case ReflowExpect::samePage:
            EXPECT_EQ(after ? after->page : -1, before ? before->page : -1) << shown;
            break;
        case ReflowExpect::same:
            EXPECT_EQ(reflowText(after), reflowText(before)) << shown;
            break;
        case ReflowExpect::sameAsMark:
            EXPECT_EQ(reflowText(after), reflowText(mark)) << "not back where the pair started: " << shown;
            break;
        case ReflowExpect::onPage:
            // With nothing on screen the page becomes -1, which cannot match the target.
            EXPECT_EQ(after ? after->page : -1, kReflowJumpPage) << shown;
            break;
        }
        // Checked after every step that ends in reflow mode, whatever else it expects. It relies
        // on settle() having moved the clock past the save delay.
        EXPECT_EQ(storedPage(*h.context, *h.screen), after ? std::optional<int>(after->page) : std::nullopt)
            << "the stored page is not the page on screen: " << shown;
    }
}

} // namespace

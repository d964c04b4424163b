/*
 * Drives the response editing page the way a user would and checks what its coroutine hands back.
 * Each case starts edit() from a widget in a page stack, which puts the editing page on top. The
 * case then presses a button or key on that page and waits for the coroutine to finish. Saving
 * yields trimmed text, while leaving another way yields no value, and afterwards the page below
 * must be current again. The same round trip is made over a started main window, where the texts,
 * the font size and a snapshot are checked too.
 */
#include "shared/widgets/ai_response_edit_route.h"

#include "app/window_context.h"
#include "l10n/app_locale.h"
#include "l10n/app_localizations.h"
#include "services/window_navigator.h"
#include "support/started_main_window.h"
#include "support/temp_documents.h"
#include "support/widget_snapshot.h"

#include <QApplication>
#include <QLabel>
#include <QStackedWidget>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace {

// A window's page stack without the rest of a window.
class EditRoutePageStack : public QStackedWidget, public WindowNavigator
{
public:
    // The interface wants a reference and there are no services to give, so a call ends the test
    // program instead of returning something invalid.
    WindowServices &services() const override { std::abort(); }
    void push(QWidget *page) override
    {
        addWidget(page);
        setCurrentWidget(page);
    }
    void pop() override
    {
        // The bottom page stays: with two pages the upper one goes, and with one page the call
        // does nothing.
        if (count() <= 1)
            return;
        QWidget *top = widget(count() - 1);
        removeWidget(top);
        // Deletion waits for the event loop, because pop() can be reached from a handler of the
        // very page being removed.
        top->deleteLater();
        setCurrentIndex(count() - 1);
    }
    void replace(QWidget *, QWidget *) override {}
    QWidget *currentPage() const override { return currentWidget(); }
    int pageCount() const override { return count(); }
    void openSettingsScreen(int) override {}
};

struct EditRouteRow
{
    const char *name;
    QString initial;
    std::function<void(AIResponseEditRoute *)> act;
    // No value means the edit was abandoned; an empty string is a real answer, which an all-blank
    // text gives when saved.
    std::optional<QString> expected;
};

TEST(AIResponseEditRoute, ReturnsTheTrimmedTextOrNothing)
{
    const EditRouteRow rows[] = {
        {"unchanged text returns trimmed", QStringLiteral("  The answer.\n\n"),
         [](AIResponseEditRoute *page) { page->saveButton()->click(); }, QStringLiteral("The answer.")},
        {"an all-blank text returns empty", QStringLiteral(" \n\t "),
         [](AIResponseEditRoute *page) { page->saveButton()->click(); }, QString()},
        {"edited text is saved", QStringLiteral("old"),
         [](AIResponseEditRoute *page) {
             // The caret starts at the end, so typing appends: "old" becomes "old and new ", and
             // saving trims the last space.
             QTest::keyClicks(page->editor(), QStringLiteral(" and new "));
             page->saveButton()->click();
         },
         QStringLiteral("old and new")},
        {"cancel returns nothing", QStringLiteral("text"),
         [](AIResponseEditRoute *page) { page->cancelButton()->click(); }, std::nullopt},
        {"escape returns nothing", QStringLiteral("text"),
         [](AIResponseEditRoute *page) { QTest::keyClick(page->editor(), Qt::Key_Escape); }, std::nullopt},
        {"the mouse's back button returns nothing", QStringLiteral("text"),
         [](AIResponseEditRoute *page) {
             // The click goes to the viewport, the child of a scrolling text editor that receives
             // its mouse events.
             QTest::mouseClick(page->editor()->viewport(), Qt::BackButton, {}, QPoint(20, 20));
         },
         std::nullopt},
    };
    for (const EditRouteRow &row : rows) {
        SCOPED_TRACE(row.name);
        EditRoutePageStack stack;
        auto *below = new QLabel(QStringLiteral("reader"));
        stack.push(below);
        stack.resize(600, 400);
        stack.show();
        QApplication::setActiveWindow(&stack);

        // The outer optional tells whether the coroutine has finished, the inner one what it
        // returned. With a single optional, a cancelled edit would look like one still running.
        std::optional<std::optional<QString>> outcome;
        // The lambda needs a name that outlives the coroutine: its captures are read through the
        // lambda object, also after the coroutine resumes.
        auto run = [&]() -> QCoro::Task<> {
            // A local in the coroutine's frame, so the text lives until edit() has finished.
            const QString initial = row.initial;
            outcome = co_await AIResponseEditRoute::edit(below, initial);
        };
        // A QCoro task starts at once and runs to its first suspension, so the editing page is
        // already on the stack when run() returns.
        auto task = run();
        auto *page = qobject_cast<AIResponseEditRoute *>(stack.currentPage());
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(stack.pageCount(), 2);
        EXPECT_EQ(page->editor()->toPlainText(), row.initial);
        // For the first row this is 15: two spaces, eleven characters and two line breaks, all
        // still untrimmed in the editor.
        EXPECT_EQ(page->editor()->textCursor().position(), row.initial.size()) << "caret at the end";
        EXPECT_TRUE(QTest::qWaitFor([&] { return page->editor()->hasFocus(); }, 1000)) << "focused once shown";

        row.act(page);
        // Must be fatal on failure, since the next check dereferences outcome.
        ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, 1000));
        EXPECT_EQ(*outcome, row.expected);
        EXPECT_EQ(stack.pageCount(), 1);
        EXPECT_EQ(stack.currentPage(), below) << "the page below is shown again";
    }
}

TEST(AIResponseEditRoute, WithoutAPageStackReturnsNothing)
{
    // A bare widget with no navigator around it, so there is nowhere to show a page.
    QWidget lonely;
    const QString text = QStringLiteral("x");
    EXPECT_EQ(QCoro::waitFor(AIResponseEditRoute::edit(&lonely, text)), std::nullopt);
}

TEST(AIResponseEditRoute, TextsAndSnapshotOverAWindow)
{
    TempDocuments docs;
    StartedMainWindow w;
    ASSERT_TRUE(w.context);
    WindowNavigator *navigator = WindowNavigator::of(&w.host);
    ASSERT_NE(navigator, nullptr);
    QWidget *below = navigator->currentPage();
    // Taken before the edit starts, so the last checks compare with the window's own count and not
    // an assumed one.
    const int pages = navigator->pageCount();

    std::optional<std::optional<QString>> outcome;
    auto run = [&]() -> QCoro::Task<> {
        const QString initial = QStringLiteral(
            "**Meaning**: the phrase means the proposal was *narrowly* rejected.\n\n"
            "- Several members asked for a second vote.\n- The chair will circulate a revised draft.");
        outcome = co_await AIResponseEditRoute::edit(below, initial);
    };
    auto task = run();
    auto *page = qobject_cast<AIResponseEditRoute *>(navigator->currentPage());
    ASSERT_NE(page, nullptr);
    const AppLocalizations *texts = AppLocalizations::of(page);
    // The page may have no texts attached; the English ones are then the expected values.
    const AppLocalizations &l10n = texts ? *texts : lookupAppLocalizations(AppLocale::parse(QStringLiteral("en")));
    EXPECT_EQ(page->cancelButton()->toolTip(), l10n.cancel());
    EXPECT_EQ(page->saveButton()->toolTip(), l10n.aiSave());
    EXPECT_TRUE(page->findChild<QLabel *>()->text() == l10n.aiEditResponseTitle());
    EXPECT_EQ(page->editor()->document()->defaultFont().pixelSize(), 13);
    // Gives the page time to lay itself out and paint before the picture is taken.
    QTest::qWait(50);
    EXPECT_FALSE(saveWidgetSnapshot(&w.host, QStringLiteral("ai_response_edit_route")).isEmpty());
    page->cancelButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, 1000));
    EXPECT_EQ(*outcome, std::nullopt);
    EXPECT_EQ(navigator->pageCount(), pages);
    EXPECT_EQ(navigator->currentPage(), below);
}

} // namespace

// Opens the screens, panels and dialogs a person reaches in each of the
// three themes, both opened in the theme and after a live switch to it, and
// checks what they show (text contrast, no light panel in a dark window).
#include "theme_sweep/sweep_stages.h"

#include "app/app_shell.h"
#include "app/my_app_home.h"
#include "core/database/app_database.h"
#include "core/theme/app_theme.h"
#include "features/pdf_reader/pdf_password_dialog.h"
#include "features/pdf_reader/pdf_reader_screen.h"
#include "features/reader_chrome/book_progress_slider.h"
#include "features/reader_chrome/hover_opacity_button.h"
#include "features/reader_chrome/reader_progress_overlay.h"
#include "features/reader_chrome/reader_desktop_navigation_panel.h"
#include "features/reader_chrome/reader_navigation_tabs.h"
#include "features/reader_chrome/reader_search_panel.h"
#include "features/reader_chrome/reader_settings_sheet.h"
#include "features/settings/settings_screen.h"
#include "reader_screen/reader_screen_support.h"
#include "services/reader_ai_prompt_templates.h"
#include "services/theme_manager.h"
#include "shared/widgets/manage_prompts_dialog.h"
#include "support/fixture_books.h"
#include "support/started_main_window.h"
#include "support/temp_documents.h"
#include "support/wait_until.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// The drop-down list of the UI page's theme choice, open.
void sweepThemeList(ContrastSweep &sweep, SettingsScreen *settings, const QString &themeId, const QString &stage)
{
    // The UI page is selected and settled before the combo is looked up by its object name. A
    // failed ASSERT here leaves this helper, not the test that called it.
    settings->setSelectedIndex(SettingsScreen::ui);
    sweep::settle();
    auto *combo = settings->findChild<QComboBox *>(QStringLiteral("uiTheme"));
    ASSERT_NE(combo, nullptr);
    // The list stays open while the stage is checked, and is closed and settled before returning
    // because both callers go on to close the settings window.
    combo->showPopup();
    sweep::settle();
    sweep::stage(sweep, themeId, stage);
    combo->hidePopup();
    sweep::settle();
}

// The library window and its settings dialog, page by page.
void sweepLibrary(ContrastSweep &sweep, StartedMainWindow &w, const QString &themeId, const QString &how)
{
    const QString stage = QStringLiteral("library/%1/%2").arg(themeId, how);
    ASSERT_NE(w.home(), nullptr);
    sweep::stage(sweep, themeId, stage);
    AppShell *shell = AppShell::of(w.home());
    ASSERT_NE(shell, nullptr);
    shell->openSettingsScreen(0);
    sweep::settle();
    auto *settings = w.host.findChild<SettingsScreen *>();
    ASSERT_NE(settings, nullptr);
    // Takes the pages by index, 0 to tabCount - 1, and puts each page's label in the stage name,
    // so a finding points to its page.
    for (int tab = 0; tab < SettingsScreen::tabCount; ++tab) {
        settings->setSelectedIndex(tab);
        sweep::stage(sweep, themeId, QStringLiteral("%1/settings-%2").arg(stage, settings->tabLabel(tab)));
    }
    sweepThemeList(sweep, settings, themeId, stage + QStringLiteral("/settings-theme-list"));
    // window() gives the top-level widget that holds the settings screen, so the whole dialog
    // closes and not just the page area inside it.
    settings->window()->close();
    sweep::settle();
}

// Each pass has a block of its own, so its window and then its temporary folder are gone before
// the next pass makes new ones. The one `sweep` runs through all passes and is reported once at
// the end.
TEST(ThemeSweepLibrary, LibraryAndSettingsInEachThemeOpenedAndSwitched)
{
    ContrastSweep sweep;
    for (const QString &themeId : sweep::kThemes) {
        {
            TempDocuments home;
            // The order matters: the folder first, then the stored theme, then the window that
            // starts up in it.
            sweep::storeTheme(themeId);
            StartedMainWindow w;
            sweepLibrary(sweep, w, themeId, QStringLiteral("opened"));
        }
        {
            TempDocuments home;
            // Starts in a different stored theme, then changes live before anything is checked, so
            // the window's widgets were built in one theme and are judged in the other.
            sweep::storeTheme(sweep::switchedFrom(themeId));
            StartedMainWindow w;
            sweep::switchTheme(w.context, themeId);
            sweepLibrary(sweep, w, themeId, QStringLiteral("switched"));
        }
    }
    sweep::report(sweep);
}

// The reader's chrome and panels: contents, search with results, the
// layout settings sheet.
void sweepReader(ContrastSweep &sweep, ReaderWindow &w, EPUBReader *r, const QString &themeId, const QString &query,
                 const QString &stage)
{
    r->setShowAppBar(true);
    // The progress card lies over the page's last lines: they must not run
    // through it.
    ASSERT_NE(r->progressOverlay(), nullptr);
    // Waits for the exact end value of the card's appearance. A card checked while still partly
    // shown would let the page through and fail the opacity check below.
    ASSERT_TRUE(waitFor([&] { return r->progressOverlay()->shownFraction() == 1.0; })) << stage.toStdString();
    BookProgressSlider *progressCard = r->progressOverlay()->card();
    // The 16 pixel inset keeps the rounded corners out of the check: a 400 by 100 card is checked
    // over 368 by 68, starting at (16, 16).
    sweep.checkOpaque(progressCard, progressCard->rect().adjusted(16, 16, -16, -16), stage + QStringLiteral("/progress"));
    // The contents panel's close tab keeps a strip of its own beside the
    // entries (their expand chevrons sit at the right end).
    ASSERT_NE(r->leftPanel(), nullptr);
    // geometry() is in the parent's coordinates, so this comparison relies on the close tab and
    // the tabs having the same parent widget.
    EXPECT_FALSE(r->leftPanel()->closeToggle()->geometry().intersects(r->leftPanel()->tabs()->geometry()));
    sweep::stage(sweep, themeId, stage + QStringLiteral("/contents"));
    // Rows the contents rebuild after an expansion are new widgets.
    if (auto *expand = w.window->findChild<QAbstractButton *>(QStringLiteral("tocExpandButton"))) {
        // Opens the first expand button found in the window. A book whose contents have no such
        // button just goes without this stage.
        expand->click();
        sweep::stage(sweep, themeId, stage + QStringLiteral("/contents-expanded"));
    }
    r->_toggleSearchPanel();
    sweep::settle();
    ReaderSearchPanel *search = r->searchPanel();
    ASSERT_NE(search, nullptr);
    // Typed, as a person does: the search follows edits of the field. A
    // Japanese query comes from an input method, committed at once.
    if (std::all_of(query.begin(), query.end(), [](QChar c) { return c.unicode() < 0x80; })) {
        // Queries wholly below 0x80 come this way: "whale" is sent as five key clicks. One
        // character above that, as in "山路", whose first character is U+5C71, sends the whole query
        // through the input method event instead.
        QTest::keyClicks(search->field(), query);
    } else {
        QInputMethodEvent typed;
        typed.setCommitString(query);
        // sendEvent() delivers at once and does not take ownership, which is why the event can
        // live on the stack.
        QApplication::sendEvent(search->field(), &typed);
    }
    // Allows up to 20 seconds for the first result. As an EXPECT it records a failure and still
    // lets the remaining stages run.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !search->resultRows().isEmpty(); }, 20000)) << stage.toStdString();
    // The card's fade in is over.
    EXPECT_TRUE(waitFor([&] { return search->cardOpacity() >= 1.0; })) << "the search card is still fading in";
    sweep::stage(sweep, themeId, stage + QStringLiteral("/search"));
    // The card's body, inside its rounded corners, hides the page.
    sweep.checkOpaque(search, search->card()->geometry().adjusted(16, 16, -16, -16), stage + QStringLiteral("/search"));
    // The search panel is closed and settled before the settings sheet opens, so the sheet's
    // stages are not checked with the search card still up.
    r->_closeSearchPanel();
    sweep::settle();
    r->_showSettings();
    ASSERT_NE(r->settingsSheet(), nullptr);
    sweep::stage(sweep, themeId, stage + QStringLiteral("/layout-settings"));
    {
        ReaderSettingsSheet *sheet = r->settingsSheet();
        // Here the inset follows the sheet's own corner radius, so a change of the radius moves
        // the checked area with it.
        const int corner = ReaderSettingsSheet::kRadius;
        sweep.checkOpaque(sheet, sheet->rect().adjusted(corner, corner, -corner, -corner),
                          stage + QStringLiteral("/layout-settings"));
        sweep.checkSwitches(sheet, stage + QStringLiteral("/layout-settings"));
    }
    // Takes the first combo box in the sheet and checks it with its list open; a sheet without one
    // skips the stage.
    if (auto *combo = r->settingsSheet()->findChild<QComboBox *>()) {
        combo->showPopup();
        sweep::stage(sweep, themeId, stage + QStringLiteral("/layout-settings-list"));
        combo->hidePopup();
    }
    r->_hideSettings();
    sweep::settle();
}

// One of the reader's three views, on a book it suits, opened in each theme
// and switched to it while the book shows.
struct ReaderView
{
    // Part of the stage name only; it does not choose the view.
    const char *name;
    // Used twice: the saved settings are derived from it, and the opened reader must then report
    // the same kind.
    EPUBReader::ViewKind kind;
    const char *fixture;
    const char *language;
    // Must occur in the book, since the sweep waits for search results. Its characters also decide
    // whether it is typed or committed by an input method.
    QString query;
};

// Each pass adds the book, saves the settings and the theme, and only then opens the reader, which
// has to find all of them in place. The live switch waits until the reader has settled, so it hits
// a page that is already showing.
void sweepReaderView(const ReaderView &view)
{
    ContrastSweep sweep;
    for (const QString &themeId : sweep::kThemes) {
        for (const bool switched : {false, true}) {
            const QString stage = QStringLiteral("reader/%1/%2/%3")
                                      .arg(QLatin1String(view.name), themeId,
                                           switched ? QStringLiteral("switched") : QStringLiteral("opened"));
            ReaderWindow w;
            const QString uuid = w.addBook(QString::fromLatin1(view.fixture),
                                           BooksCompanion{.language = QString::fromLatin1(view.language), .progress = 0.1});
            const bool vertical = view.kind == EPUBReader::ViewKind::Vertical;
            // Pagination is one setting for all books, while the writing mode's key holds the
            // book's uuid, so the book must be added first. Continuous gives "false" and
            // "horizontal-tb", Paginated "true" and "horizontal-tb", Vertical "false" and
            // "vertical-rl".
            ReaderWindow::saveSettings(
                {{QStringLiteral("reader_horizontal_pagination"),
                  view.kind == EPUBReader::ViewKind::Paginated ? QStringLiteral("true") : QStringLiteral("false")},
                 {QStringLiteral("reader_%1_writing_mode").arg(uuid),
                  vertical ? QStringLiteral("vertical-rl") : QStringLiteral("horizontal-tb")}});
            sweep::storeTheme(switched ? sweep::switchedFrom(themeId) : themeId);
            EPUBReader *r = w.open(uuid, QSize(1300, 800));
            ASSERT_TRUE(ReaderWindow::waitSettled(r));
            // Proves that the settings produced the wanted view; otherwise the panels of another
            // view would be checked under this stage's name.
            ASSERT_EQ(r->viewKind(), view.kind) << stage.toStdString();
            if (switched)
                sweep::switchTheme(w.context, themeId);
            sweepReader(sweep, w, r, themeId, view.query, stage);
        }
    }
    sweep::report(sweep);
}

TEST(ThemeSweepReader, ReaderPanelsInEachThemeOpenedAndSwitched)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    sweepReaderView({"continuous", EPUBReader::ViewKind::Continuous, "books/epub/idpf-moby-dick.epub", "en",
                     QStringLiteral("whale")});
}

TEST(ThemeSweepReader, PagedViewPanelsInEachThemeOpenedAndSwitched)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    // Same book and query as the continuous test, so the view kind, and with it the pagination
    // setting, is what differs.
    sweepReaderView({"paged", EPUBReader::ViewKind::Paginated, "books/epub/idpf-moby-dick.epub", "en",
                     QStringLiteral("whale")});
}

TEST(ThemeSweepReader, VerticalViewPanelsInEachThemeOpenedAndSwitched)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    // The Japanese query makes this the test that reaches the input method branch of
    // sweepReader().
    sweepReaderView({"vertical", EPUBReader::ViewKind::Vertical,
                     "books/epub/idpf-kusamakura-japanese-vertical-writing.epub", "ja", QStringLiteral("山路")});
}

// A password PDF: the password dialog over the reader, then the error page
// once it is dismissed.
TEST(ThemeSweepPdf, PasswordDialogAndErrorPageInEachThemeOpenedAndSwitched)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    ContrastSweep sweep;
    for (const QString &themeId : sweep::kThemes) {
        for (const bool switched : {false, true}) {
            const QString stage =
                QStringLiteral("pdf/%1/%2").arg(themeId, switched ? QStringLiteral("switched") : QStringLiteral("opened"));
            ReaderWindow w;
            const QString uuid = w.addBook(QStringLiteral("books/pdf/pypdf-sample-005-libreoffice-writer-password.pdf"),
                                           {}, QStringLiteral("pdf"));
            sweep::storeTheme(switched ? sweep::switchedFrom(themeId) : themeId);
            PdfReaderScreen *screen = sweep::openPdf(w, uuid);
            ASSERT_NE(screen, nullptr);
            // Set inside the wait's condition, which looks again on each try. Once the wait
            // succeeds, the pointer is non-null and the dialog visible.
            PdfPasswordDialog *dialog = nullptr;
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return (dialog = w.window->findChild<PdfPasswordDialog *>()) && dialog->isVisible(); }, 20000));
            // The switch comes while the dialog is open. The error page appears after the dialog
            // is rejected, so in this pass it is built in the new theme already.
            if (switched)
                sweep::switchTheme(w.context, themeId);
            sweep::stage(sweep, themeId, stage + QStringLiteral("/password"));
            dialog->reject();
            ASSERT_TRUE(QTest::qWaitFor([&] { return !screen->errorMessage().isEmpty(); }, 20000));
            sweep::stage(sweep, themeId, stage + QStringLiteral("/error"));
            // Covers the case the switched pass cannot: an error page that exists before the theme
            // changes. Its stage is filed under `other`, the theme showing by then.
            if (!switched) {
                // The error page built in one theme, then switched.
                const QString other = sweep::switchedFrom(themeId);
                sweep::switchTheme(w.context, other);
                sweep::stage(sweep, other, QStringLiteral("pdf/%1/switched-after/error").arg(other));
            }
        }
    }
    sweep::report(sweep);
}

// Dialogs opened over a themed window, then the window switched under them.
TEST(ThemeSweepDialogs, PasswordAndPromptDialogsFollowTheirWindow)
{
    ContrastSweep sweep;
    for (const QString &themeId : sweep::kThemes) {
        TempDocuments home;
        sweep::storeTheme(themeId);
        StartedMainWindow w;
        // Allocated with new and set to delete itself on close, so the pointer must not be used
        // after close().
        auto *password = new PdfPasswordDialog(QStringLiteral("locked.pdf"), false, &w.host);
        password->setAttribute(Qt::WA_DeleteOnClose);
        // open() returns at once, unlike exec(), so the test can check the dialog while it is up.
        password->open();
        sweep::stage(sweep, themeId, QStringLiteral("dialogs/%1/opened/password").arg(themeId));
        password->close();

        auto *prompts = new ManagePromptsDialog(ReaderAIPromptTemplates::builtInTemplates(), {}, std::nullopt, &w.host);
        prompts->setAttribute(Qt::WA_DeleteOnClose);
        prompts->open();
        sweep::stage(sweep, themeId, QStringLiteral("dialogs/%1/opened/prompts").arg(themeId));
        const QString other = sweep::switchedFrom(themeId);
        // The prompts dialog stays open across this switch, and its next stage is judged by the
        // rules of `other`.
        sweep::switchTheme(w.context, other);
        sweep::stage(sweep, other, QStringLiteral("dialogs/%1/switched/prompts").arg(other));
        prompts->close();
        sweep::settle();

        // Settings open while the window switches back under it.
        AppShell *shell = AppShell::of(w.home());
        ASSERT_NE(shell, nullptr);
        shell->openSettingsScreen(0);
        sweep::settle();
        auto *settings = w.host.findChild<SettingsScreen *>();
        ASSERT_NE(settings, nullptr);
        // Settings were opened in `other`; the window now returns to `themeId` beneath them, so
        // the pages below show whether widgets built earlier took on the change.
        sweep::switchTheme(w.context, themeId);
        sweep::settle();
        // The casts give the list plain ints, the form in which the index is passed to
        // setSelectedIndex() and tabLabel().
        for (const int tab : {int(SettingsScreen::general), int(SettingsScreen::ui)}) {
            settings->setSelectedIndex(tab);
            sweep::stage(sweep, themeId, QStringLiteral("dialogs/%1/switched/settings-%2").arg(themeId, settings->tabLabel(tab)));
        }
        sweepThemeList(sweep, settings, themeId, QStringLiteral("dialogs/%1/switched/settings-theme-list").arg(themeId));
        settings->window()->close();
        sweep::settle();
    }
    sweep::report(sweep);
}

} // namespace

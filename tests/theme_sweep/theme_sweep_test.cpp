// Opens the screens, panels and dialogs a person reaches in each of the
// three themes, both opened in the theme and after a live switch to it, and
// checks what they show (text contrast, no light panel in a dark window).
#include "theme_sweep/contrast_sweep.h"

#include "app/app_shell.h"
#include "app/my_app_home.h"
#include "core/database/app_database.h"
#include "core/theme/app_theme.h"
#include "features/pdf_reader/pdf_password_dialog.h"
#include "features/pdf_reader/pdf_reader_screen.h"
#include "features/reader_chrome/hover_opacity_button.h"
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
#include "support/widget_snapshot.h"

#include <QAbstractAnimation>
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

namespace {

const QStringList kThemes{QStringLiteral("light"), QStringLiteral("dark"), QStringLiteral("true_dark_red")};

bool isDark(const QString &themeId)
{
    return themeId != u"light";
}

// The theme a live switch comes from: another one, so the switch is real.
QString switchedFrom(const QString &themeId)
{
    return themeId == u"light" ? QStringLiteral("dark") : QStringLiteral("light");
}

void storeTheme(const QString &themeId)
{
    AppDatabase db(AppDatabase::openConnection());
    db.saveSetting(QStringLiteral("appTheme"), themeId);
    db.saveSetting(QStringLiteral("isDark"), isDark(themeId) ? QStringLiteral("true") : QStringLiteral("false"));
}

void switchTheme(WindowContext *context, const QString &themeId)
{
    QCoro::waitFor(context->themeManager().setThemeId(themeId));
    QCoreApplication::processEvents();
}

// Posted layouts and fades are over: no animation of any window runs.
void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    (void)QTest::qWaitFor(
        [] {
            for (QWidget *top : QApplication::topLevelWidgets()) {
                for (QAbstractAnimation *a : top->findChildren<QAbstractAnimation *>()) {
                    if (a->state() == QAbstractAnimation::Running && a->loopCount() != -1)
                        return false;
                }
            }
            return true;
        },
        kLoadedMachineWaitMs);
    QCoreApplication::processEvents();
}

// Faults found and not mended yet, one "path suffix" a line (see the file):
// printed, so they stay in sight, but they do not fail the sweep. Any other
// fault does.
QStringList openFaults()
{
    QFile file(QStringLiteral(QUORVEL_SOURCE_DIR "/tests/theme_sweep/open_faults.txt"));
    QStringList out;
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
            const QString entry = line.trimmed();
            if (!entry.isEmpty() && !entry.startsWith(QLatin1Char('#')))
                out << entry;
        }
    }
    return out;
}

void report(const ContrastSweep &sweep)
{
    static const QStringList open = openFaults();
    int listed = 0;
    for (const QString &line : sweep.failures) {
        const QString path = line.section(QStringLiteral(" | "), 2, 2);
        const bool known = std::any_of(open.begin(), open.end(), [&](const QString &e) { return path.endsWith(e); });
        if (known)
            ++listed;
        else
            ADD_FAILURE() << line.toStdString();
    }
    if (listed > 0)
        std::cout << "theme sweep: " << listed << " findings of open_faults.txt" << std::endl;
    EXPECT_GT(sweep.checkedTexts, 0);
}

// A snapshot of each stage when QUORVEL_SNAPSHOT_DIR is set, for a person.
void snapshot(const QString &name)
{
    if (qEnvironmentVariableIsEmpty("QUORVEL_SNAPSHOT_DIR"))
        return;
    int n = 0;
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (top->isVisible() && top->windowType() != Qt::ToolTip)
            saveWidgetSnapshot(top, QStringLiteral("%1-%2").arg(QString(name).replace(QLatin1Char('/'), QLatin1Char('_'))).arg(n++));
    }
}

void sweepStage(ContrastSweep &sweep, const QString &themeId, const QString &stage)
{
    settle();
    snapshot(stage);
    sweep.sweepVisibleWindows(isDark(themeId), stage);
}

// The drop-down list of the UI page's theme choice, open.
void sweepThemeList(ContrastSweep &sweep, SettingsScreen *settings, const QString &themeId, const QString &stage)
{
    settings->setSelectedIndex(SettingsScreen::ui);
    settle();
    auto *combo = settings->findChild<QComboBox *>(QStringLiteral("uiTheme"));
    ASSERT_NE(combo, nullptr);
    combo->showPopup();
    settle();
    sweepStage(sweep, themeId, stage);
    combo->hidePopup();
    settle();
}

// The library window and its settings dialog, page by page.
void sweepLibrary(ContrastSweep &sweep, StartedMainWindow &w, const QString &themeId, const QString &how)
{
    const QString stage = QStringLiteral("library/%1/%2").arg(themeId, how);
    ASSERT_NE(w.home(), nullptr);
    sweepStage(sweep, themeId, stage);
    AppShell *shell = AppShell::of(w.home());
    ASSERT_NE(shell, nullptr);
    shell->openSettingsScreen(0);
    settle();
    auto *settings = w.host.findChild<SettingsScreen *>();
    ASSERT_NE(settings, nullptr);
    for (int tab = 0; tab < SettingsScreen::tabCount; ++tab) {
        settings->setSelectedIndex(tab);
        sweepStage(sweep, themeId, QStringLiteral("%1/settings-%2").arg(stage, settings->tabLabel(tab)));
    }
    sweepThemeList(sweep, settings, themeId, stage + QStringLiteral("/settings-theme-list"));
    settings->window()->close();
    settle();
}

TEST(ThemeSweepLibrary, LibraryAndSettingsInEachThemeOpenedAndSwitched)
{
    ContrastSweep sweep;
    for (const QString &themeId : kThemes) {
        {
            TempDocuments home;
            storeTheme(themeId);
            StartedMainWindow w;
            sweepLibrary(sweep, w, themeId, QStringLiteral("opened"));
        }
        {
            TempDocuments home;
            storeTheme(switchedFrom(themeId));
            StartedMainWindow w;
            switchTheme(w.context, themeId);
            sweepLibrary(sweep, w, themeId, QStringLiteral("switched"));
        }
    }
    report(sweep);
}

// The reader's chrome and panels: contents, search with results, the
// layout settings sheet.
void sweepReader(ContrastSweep &sweep, ReaderWindow &w, EPUBReader *r, const QString &themeId, const QString &how)
{
    const QString stage = QStringLiteral("reader/%1/%2").arg(themeId, how);
    r->setShowAppBar(true);
    // The contents panel's close tab keeps a strip of its own beside the
    // entries (their expand chevrons sit at the right end).
    ASSERT_NE(r->leftPanel(), nullptr);
    EXPECT_FALSE(r->leftPanel()->closeToggle()->geometry().intersects(r->leftPanel()->tabs()->geometry()));
    sweepStage(sweep, themeId, stage + QStringLiteral("/contents"));
    // Rows the contents rebuild after an expansion are new widgets.
    if (auto *expand = w.window->findChild<QAbstractButton *>(QStringLiteral("tocExpandButton"))) {
        expand->click();
        sweepStage(sweep, themeId, stage + QStringLiteral("/contents-expanded"));
    }
    r->_toggleSearchPanel();
    settle();
    ReaderSearchPanel *search = r->searchPanel();
    ASSERT_NE(search, nullptr);
    // Typed, as a person does: the search follows edits of the field.
    QTest::keyClicks(search->field(), QStringLiteral("whale"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !search->resultRows().isEmpty(); }, 20000)) << stage.toStdString();
    // The card's fade in is over.
    EXPECT_TRUE(waitFor([&] { return search->cardOpacity() >= 1.0; })) << "the search card is still fading in";
    sweepStage(sweep, themeId, stage + QStringLiteral("/search"));
    // The card's body, inside its rounded corners, hides the page.
    sweep.checkOpaque(search, search->card()->geometry().adjusted(16, 16, -16, -16), stage + QStringLiteral("/search"));
    r->_closeSearchPanel();
    settle();
    r->_showSettings();
    ASSERT_NE(r->settingsSheet(), nullptr);
    sweepStage(sweep, themeId, stage + QStringLiteral("/layout-settings"));
    {
        ReaderSettingsSheet *sheet = r->settingsSheet();
        const int corner = ReaderSettingsSheet::kRadius;
        sweep.checkOpaque(sheet, sheet->rect().adjusted(corner, corner, -corner, -corner),
                          stage + QStringLiteral("/layout-settings"));
    }
    if (auto *combo = r->settingsSheet()->findChild<QComboBox *>()) {
        combo->showPopup();
        sweepStage(sweep, themeId, stage + QStringLiteral("/layout-settings-list"));
        combo->hidePopup();
    }
    r->_hideSettings();
    settle();
}

TEST(ThemeSweepReader, ReaderPanelsInEachThemeOpenedAndSwitched)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    ContrastSweep sweep;
    for (const QString &themeId : kThemes) {
        for (const bool switched : {false, true}) {
            ReaderWindow w;
            const QString uuid = w.addBook(QStringLiteral("books/epub/idpf-moby-dick.epub"),
                                           BooksCompanion{.progress = 0.1});
            storeTheme(switched ? switchedFrom(themeId) : themeId);
            EPUBReader *r = w.open(uuid, QSize(1300, 800));
            ASSERT_TRUE(ReaderWindow::waitSettled(r));
            if (switched)
                switchTheme(w.context, themeId);
            sweepReader(sweep, w, r, themeId, switched ? QStringLiteral("switched") : QStringLiteral("opened"));
        }
    }
    report(sweep);
}

// A standalone reader window on a library PDF; answers its screen.
PdfReaderScreen *openPdf(ReaderWindow &w, const QString &uuid)
{
    ReaderWindowArguments arguments;
    {
        AppDatabase db(AppDatabase::openConnection());
        const auto book = db.getBookByUuid(uuid, QStringLiteral("guest"));
        arguments.bookUuid = uuid;
        arguments.filePath = book->filePath;
        arguments.format = QStringLiteral("pdf");
        arguments.title = book->title;
    }
    w.window = std::make_unique<QWidget>();
    w.window->resize(1100, 800);
    w.context = new WindowContext({QStringLiteral("standalone_reader"), arguments.toJson()}, nullptr, w.window.get(),
                                  WindowChannels{}, w.window.get());
    w.window->show();
    w.context->main();
    PdfReaderScreen *screen = nullptr;
    (void)QTest::qWaitFor(
        [&] {
            screen = w.shell() ? qobject_cast<PdfReaderScreen *>(w.shell()->currentPage()) : nullptr;
            return screen != nullptr;
        },
        kLoadedMachineWaitMs);
    return screen;
}

// A password PDF: the password dialog over the reader, then the error page
// once it is dismissed.
TEST(ThemeSweepPdf, PasswordDialogAndErrorPageInEachThemeOpenedAndSwitched)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    ContrastSweep sweep;
    for (const QString &themeId : kThemes) {
        for (const bool switched : {false, true}) {
            const QString stage =
                QStringLiteral("pdf/%1/%2").arg(themeId, switched ? QStringLiteral("switched") : QStringLiteral("opened"));
            ReaderWindow w;
            const QString uuid = w.addBook(QStringLiteral("books/pdf/pypdf-sample-005-libreoffice-writer-password.pdf"),
                                           {}, QStringLiteral("pdf"));
            storeTheme(switched ? switchedFrom(themeId) : themeId);
            PdfReaderScreen *screen = openPdf(w, uuid);
            ASSERT_NE(screen, nullptr);
            PdfPasswordDialog *dialog = nullptr;
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return (dialog = w.window->findChild<PdfPasswordDialog *>()) && dialog->isVisible(); }, 20000));
            if (switched)
                switchTheme(w.context, themeId);
            sweepStage(sweep, themeId, stage + QStringLiteral("/password"));
            dialog->reject();
            ASSERT_TRUE(QTest::qWaitFor([&] { return !screen->errorMessage().isEmpty(); }, 20000));
            sweepStage(sweep, themeId, stage + QStringLiteral("/error"));
            if (!switched) {
                // The error page built in one theme, then switched.
                const QString other = switchedFrom(themeId);
                switchTheme(w.context, other);
                sweepStage(sweep, other, QStringLiteral("pdf/%1/switched-after/error").arg(other));
            }
        }
    }
    report(sweep);
}

// Dialogs opened over a themed window, then the window switched under them.
TEST(ThemeSweepDialogs, PasswordAndPromptDialogsFollowTheirWindow)
{
    ContrastSweep sweep;
    for (const QString &themeId : kThemes) {
        TempDocuments home;
        storeTheme(themeId);
        StartedMainWindow w;
        auto *password = new PdfPasswordDialog(QStringLiteral("locked.pdf"), false, &w.host);
        password->setAttribute(Qt::WA_DeleteOnClose);
        password->open();
        sweepStage(sweep, themeId, QStringLiteral("dialogs/%1/opened/password").arg(themeId));
        password->close();

        auto *prompts = new ManagePromptsDialog(ReaderAIPromptTemplates::builtInTemplates(), {}, std::nullopt, &w.host);
        prompts->setAttribute(Qt::WA_DeleteOnClose);
        prompts->open();
        sweepStage(sweep, themeId, QStringLiteral("dialogs/%1/opened/prompts").arg(themeId));
        const QString other = switchedFrom(themeId);
        switchTheme(w.context, other);
        sweepStage(sweep, other, QStringLiteral("dialogs/%1/switched/prompts").arg(other));
        prompts->close();
        settle();

        // Settings open while the window switches back under it.
        AppShell *shell = AppShell::of(w.home());
        ASSERT_NE(shell, nullptr);
        shell->openSettingsScreen(0);
        settle();
        auto *settings = w.host.findChild<SettingsScreen *>();
        ASSERT_NE(settings, nullptr);
        switchTheme(w.context, themeId);
        settle();
        for (const int tab : {int(SettingsScreen::general), int(SettingsScreen::ui)}) {
            settings->setSelectedIndex(tab);
            sweepStage(sweep, themeId, QStringLiteral("dialogs/%1/switched/settings-%2").arg(themeId, settings->tabLabel(tab)));
        }
        sweepThemeList(sweep, settings, themeId, QStringLiteral("dialogs/%1/switched/settings-theme-list").arg(themeId));
        settings->window()->close();
        settle();
    }
    report(sweep);
}

} // namespace

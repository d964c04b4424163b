// The page a window shows instead of the library when the library file is
// damaged or cannot be opened, in each of the three themes: it stands
// before the window has a theme of its own and puts the stored one on the
// window itself. Each of its states: the question with the details open,
// recovering, a repair that failed, what was recovered, and the page for a
// library that cannot be opened.
#include "theme_sweep/sweep_stages.h"

#include "app/library_problem_page.h"
#include "core/theme/app_theme.h"
#include "l10n/app_localizations.h"

#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

const QString kFile = QStringLiteral("/home/reader/.local/share/quorvel/quorvel.sqlite");

WriteFailure damage()
{
    return {WriteFailure::Reason::damaged, kFile,
            QStringLiteral("SQL failed: database disk image is malformed (code 11) while running: SELECT \"id\" FROM "
                           "\"books\"")};
}

struct PageWindow
{
    QWidget host;
    LibraryProblemPage *page;

    PageWindow(LibraryProblemPage::Kind kind, const WriteFailure &failure, const QString &themeId)
        : page(new LibraryProblemPage(kind, failure, themeId, &AppLocalizations::english()))
    {
        auto *layout = new QVBoxLayout(&host);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(page);
        host.resize(900, 640);
        host.show();
    }
};

TEST(ThemeSweepLibraryProblem, TheDamagedAndUnopenableLibraryPagesInEachTheme)
{
    ContrastSweep sweep;
    for (const QString &themeId : sweep::kThemes) {
        const QString stage = QStringLiteral("library-problem/%1").arg(themeId);
        {
            PageWindow w(LibraryProblemPage::Kind::damaged, damage(), themeId);
            // The page puts the theme it was given on its window.
            EXPECT_EQ(AppTheme::of(w.page).scaffoldBackgroundColor,
                      AppTheme::forThemeId(themeId).scaffoldBackgroundColor);
            w.page->detailsButton()->click();
            ASSERT_TRUE(w.page->detailsShown());
            sweep::stage(sweep, themeId, stage + QStringLiteral("/damaged"));
            w.page->showBusy();
            sweep::stage(sweep, themeId, stage + QStringLiteral("/recovering"));
            w.page->showActionFailed({WriteFailure::Reason::diskFull, kFile, QStringLiteral("disk I/O error")});
            sweep::stage(sweep, themeId, stage + QStringLiteral("/repair-failed"));
            LibraryRepair::Recovery recovery;
            recovery.schemaRead = true;
            recovery.keptPath = kFile + QStringLiteral(".damaged-20260314-091502");
            recovery.books = 228;
            recovery.notes = 240;
            recovery.incompleteTables << QStringLiteral("books");
            w.page->showRecovered(recovery, QStringLiteral("/home/reader/.local/share/quorvel/books"));
            sweep::stage(sweep, themeId, stage + QStringLiteral("/recovered"));
        }
        {
            PageWindow w(LibraryProblemPage::Kind::cannotOpen,
                         {WriteFailure::Reason::notWritable, kFile,
                          QStringLiteral("Cannot open database: unable to open database file")},
                         themeId);
            w.page->detailsButton()->click();
            sweep::stage(sweep, themeId, stage + QStringLiteral("/cannot-open"));
        }
        {
            PageWindow w(LibraryProblemPage::Kind::damagedElsewhere, damage(), themeId);
            sweep::stage(sweep, themeId, stage + QStringLiteral("/damaged-reader-window"));
        }
    }
    sweep::report(sweep);
}

} // namespace

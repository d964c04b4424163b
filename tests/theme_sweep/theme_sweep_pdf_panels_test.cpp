// The PDF reader's outline and search panels, progress card and layout
// sheet in each theme, opened in it and after a live switch: contrast, no
// light panel in a dark window, the search and progress cards opaque over
// the page, the sheet's switches with their knobs.
#include "theme_sweep/sweep_stages.h"

#include "features/pdf_reader/pdf_floating_toolbar.h"
#include "features/pdf_reader/pdf_reader_screen.h"
#include "features/pdf_reader/pdf_settings_sheet.h"
#include "features/reader_chrome/book_progress_slider.h"
#include "features/reader_chrome/chrome_icon_button.h"
#include "features/reader_chrome/hover_opacity_button.h"
#include "features/reader_chrome/reader_desktop_navigation_panel.h"
#include "features/reader_chrome/reader_progress_overlay.h"
#include "features/reader_chrome/reader_search_panel.h"
#include "reader_screen/reader_screen_support.h"
#include "support/test_pdfs.h"
#include "support/wait_until.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Two parts of two chapters each; every page reads "Page N".
QList<TestOutlineEntry> nestedOutline()
{
    return {{QStringLiteral("Part One"), 1, {{QStringLiteral("Chapter One"), 2, {}}, {QStringLiteral("Chapter Two"), 4, {}}}},
            {QStringLiteral("Part Two"), 6, {{QStringLiteral("Chapter Three"), 7, {}}, {QStringLiteral("Chapter Four"), 9, {}}}},
            {QStringLiteral("Part Three"), 10, {{QStringLiteral("Chapter Five"), 11, {}}}}};
}

// The search card's rounded corners are drawn over whatever lies behind.
QRect cardBody(ReaderSearchPanel *panel)
{
    return panel->card()->geometry().adjusted(16, 16, -16, -16);
}

void sweepPdfPanels(ContrastSweep &sweep, PdfReaderScreen *screen, const QString &themeId, const QString &stage)
{
    ReaderDesktopNavigationPanel *left = screen->leftPanel();
    ASSERT_NE(left, nullptr) << stage.toStdString();
    QList<QAbstractButton *> chevrons = left->findChildren<QAbstractButton *>(QStringLiteral("tocExpandButton"));
    ASSERT_FALSE(chevrons.isEmpty()) << stage.toStdString();
    chevrons.first()->click();
    sweep::settle();
    // The collapse handle keeps clear of every chevron, those of the rows
    // the expansion pushed down too.
    const QWidget *handle = left->closeToggle();
    const QRect handleRect(handle->mapTo(left, QPoint(0, 0)), handle->size());
    chevrons = left->findChildren<QAbstractButton *>(QStringLiteral("tocExpandButton"));
    for (const QAbstractButton *chevron : std::as_const(chevrons)) {
        if (chevron->isVisibleTo(left)) {
            EXPECT_FALSE(handleRect.intersects(QRect(chevron->mapTo(left, QPoint(0, 0)), chevron->size())))
                << stage.toStdString() << ": the collapse handle covers a chevron";
        }
    }
    sweep::stage(sweep, themeId, stage + QStringLiteral("/outline-expanded"));

    screen->_toggleSearch();
    sweep::settle();
    ReaderSearchPanel *search = screen->searchPanel();
    ASSERT_NE(search, nullptr);
    QTest::keyClicks(search->field(), QStringLiteral("Page"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return search->resultRows().size() >= 3; }, 20000)) << stage.toStdString();
    EXPECT_TRUE(waitFor([&] { return search->cardOpacity() >= 1.0; })) << "the search card is still fading in";
    sweep::stage(sweep, themeId, stage + QStringLiteral("/search"));
    sweep.checkOpaque(search, cardBody(search), stage + QStringLiteral("/search"));
    screen->_toggleSearch();
    sweep::settle();

    // The progress card over the pages: the page's text must not run through
    // its title and slider.
    ReaderProgressOverlay *progress = screen->progressOverlay();
    ASSERT_NE(progress, nullptr);
    ASSERT_TRUE(waitFor([&] { return progress->shownFraction() == 1.0; })) << stage.toStdString();
    BookProgressSlider *card = progress->card();
    sweep.checkOpaque(card, card->rect().adjusted(16, 16, -16, -16), stage + QStringLiteral("/progress"));

    // The layout sheet, opened from the toolbar's Layout Settings button.
    screen->floatingToolbar()->buttons()[1]->click();
    ASSERT_NE(screen->settingsSheet(), nullptr) << stage.toStdString();
    sweep::stage(sweep, themeId, stage + QStringLiteral("/layout-settings"));
    sweep.checkSwitches(screen->settingsSheet(), stage + QStringLiteral("/layout-settings"));
    screen->floatingToolbar()->buttons()[1]->click();
    sweep::settle();
}

TEST(ThemeSweepPdfPanels, OutlineAndSearchInEachThemeOpenedAndSwitched)
{
    ContrastSweep sweep;
    for (const QString &themeId : sweep::kThemes) {
        for (const bool switched : {false, true}) {
            const QString stage = QStringLiteral("pdf-panels/%1/%2")
                                      .arg(themeId, switched ? QStringLiteral("switched") : QStringLiteral("opened"));
            ReaderWindow w;
            const QString uuid = sweep::addPdf(w, outlinedPdf(12, nestedOutline()));
            sweep::storeTheme(switched ? sweep::switchedFrom(themeId) : themeId);
            PdfReaderScreen *screen = sweep::openPdf(w, uuid, QSize(1200, 800));
            ASSERT_NE(screen, nullptr);
            ASSERT_TRUE(QTest::qWaitFor([&] { return screen->isOutlineLoaded(); }, 20000));
            sweep::settle();
            if (switched)
                sweep::switchTheme(w.context, themeId);
            sweepPdfPanels(sweep, screen, themeId, stage);
        }
    }
    sweep::report(sweep);
}

} // namespace

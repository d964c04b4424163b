// The Book Mentions dialog (its title cards with their favour, dismiss,
// link and open icons, and the Close button) in each theme, opened in it
// and after a live switch of its window.
#include "theme_sweep/sweep_stages.h"

#include "book_mentions/resource_world.h"
#include "core/theme/app_theme.h"
#include "features/book_mentions/book_extraction_result_dialog.h"

#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

struct ThemeSweepMentions : ResourceWorld
{
};

TEST_F(ThemeSweepMentions, MentionsDialogInEachThemeOpenedAndSwitched)
{
    ContrastSweep sweep;
    const Book book = epubBook(QStringLiteral("b1"), QStringLiteral("ぼくの本"), MentionBooks::fiveChapters());
    for (const QString &themeId : sweep::kThemes) {
        for (const bool switched : {false, true}) {
            const QString stage = QStringLiteral("mentions/%1/%2")
                                      .arg(themeId, switched ? QStringLiteral("switched") : QStringLiteral("opened"));
            AppTheme::apply(host.get(), AppTheme::forThemeId(switched ? sweep::switchedFrom(themeId) : themeId));
            host->setAutoFillBackground(true);
            auto dialog = std::make_unique<BookExtractionResultDialog>(dialogServices(), book, true, host.get());
            dialog->show();
            ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->isLoaded() && !dialog->isScanning(); }, 20000))
                << stage.toStdString();
            if (switched)
                AppTheme::apply(host.get(), AppTheme::forThemeId(themeId));
            sweep::stage(sweep, themeId, stage + QStringLiteral("/titles"));
            dialog.reset();
            sweep::settle();
        }
    }
    sweep::report(sweep);
}

} // namespace

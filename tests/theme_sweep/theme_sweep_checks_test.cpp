// What the sweep itself finds in a small window: a hard-coded dark text or a
// light panel in a dark window fails; a lone digit in the true dark theme
// and a snack bar on the inverse surface do not.
#include "theme_sweep/sweep_stages.h"

#include "core/theme/app_theme.h"
#include "shared/widgets/copyable_snack_bar.h"
#include "support/wait_until.h"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

struct SweepCase
{
    const char *name;
    const char *themeId;
    // Puts what is checked into the window.
    std::function<void(QWidget *window)> fill;
    bool fails;
};

QLabel *addLabel(QWidget *window, const QString &text)
{
    auto *label = new QLabel(text, window);
    window->layout()->addWidget(label);
    return label;
}

TEST(ThemeSweepChecks, FindsDarkTextAndLightPanelsAndLeavesThinDigitsAndSnackBars)
{
    const SweepCase cases[] = {
        {"dark text hard-coded in a dark window", "dark",
         [](QWidget *window) {
             addLabel(window, QStringLiteral("Chapter one"))->setStyleSheet(QStringLiteral("color: #303030;"));
         },
         true},
        {"a light panel in a dark window", "dark",
         [](QWidget *window) {
             addLabel(window, QStringLiteral("Library"));
             auto *panel = new QFrame(window);
             panel->setMinimumSize(200, 120);
             panel->setStyleSheet(QStringLiteral("background: #f4f4f4;"));
             window->layout()->addWidget(panel);
         },
         true},
        // Its antialiased stems give each strong pixel a shade of its own.
        {"a lone digit in the true dark theme", "true_dark_red",
         [](QWidget *window) { addLabel(window, QStringLiteral("4")); }, false},
        {"a snack bar on the inverse surface of a dark window", "dark",
         [](QWidget *window) {
             addLabel(window, QStringLiteral("Library"));
             // Two lines: a message tall enough to count as a panel.
             CopyableSnackBar::show(window, QStringLiteral("Failed to install Project Gutenberg: Failed to download "
                                                           "Gutenberg index: HTTP 500"))
                 ->setDisplayMs(kLoadedMachineWaitMs);
         },
         false},
    };
    for (const SweepCase &c : cases) {
        SCOPED_TRACE(c.name);
        auto window = std::make_unique<QWidget>();
        window->resize(600, 400);
        new QVBoxLayout(window.get());
        AppTheme::apply(window.get(), AppTheme::forThemeId(QString::fromLatin1(c.themeId)));
        window->setAutoFillBackground(true);
        c.fill(window.get());
        window->show();
        sweep::settle();
        ContrastSweep sweep;
        sweep.sweepWindow(window.get(), sweep::isDark(QString::fromLatin1(c.themeId)), QString::fromLatin1(c.name));
        EXPECT_GT(sweep.checkedTexts, 0);
        EXPECT_EQ(!sweep.failures.isEmpty(), c.fails) << sweep.failures.join(u'\n').toStdString();
    }
}

} // namespace

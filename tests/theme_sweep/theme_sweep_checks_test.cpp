// What the sweep itself finds in a small window: a hard-coded dark text, a
// light panel in a dark window, a switch without its knob or a cut text
// fails; a lone digit in the true dark theme and a snack bar on the inverse
// surface do not.
#include "theme_sweep/sweep_stages.h"

#include "core/theme/app_theme.h"
#include "features/reader_chrome/reader_sheet_switch.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/copyable_snack_bar.h"
#include "shared/widgets/copyable_snack_bar_content.h"
#include "shared/widgets/write_failure_notice.h"
#include "support/wait_until.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QScrollArea>
#include <QScrollBar>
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

template <size_t N>
void runCases(const SweepCase (&cases)[N]);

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
    runCases(cases);
}

// A switch shows where it stands by its knob: a pill that only fills when
// on (a style sheet's indicator) fails; the reader sheets' switch, and a
// check box with its label, pass.
TEST(ThemeSweepChecks, FindsASwitchWithoutItsKnob)
{
    const auto pill = [](QWidget *window) {
        addLabel(window, QStringLiteral("Pagination"));
        auto *box = new QCheckBox(window);
        box->setStyleSheet(QStringLiteral("QCheckBox::indicator { width: 34px; height: 18px; border-radius: 9px;"
                                          " border: 1px solid #888888; background: transparent; }"
                                          "QCheckBox::indicator:checked { background: #3366cc; border-color: #3366cc; }"));
        window->layout()->addWidget(box);
    };
    const auto knobbed = [](QWidget *window) {
        addLabel(window, QStringLiteral("Pagination"));
        auto *toggle = new ReaderSheetSwitch(window);
        const bool dark = AppTheme::of(window).colorScheme.brightness == ThemeMode::dark;
        toggle->setColors(QColor(0x3366cc), dark ? QColor(0xb0b0b0) : QColor(0x606060),
                          dark ? QColor(0x101010) : QColor(Qt::white));
        window->layout()->addWidget(toggle);
    };
    const SweepCase cases[] = {
        {"a pill without a knob", "light", pill, true},
        {"a pill without a knob in true dark", "true_dark_red", pill, true},
        {"the sheets' switch", "light", knobbed, false},
        {"the sheets' switch in true dark", "true_dark_red", knobbed, false},
        {"a check box with its label", "light",
         [](QWidget *window) { window->layout()->addWidget(new QCheckBox(QStringLiteral("Skip footnotes"), window)); },
         false},
    };
    runCases(cases);
}

// A wrapped text held shorter than its lines (a two-line preview of a
// three-line gloss) is cut at its top and bottom; one given its height is not.
TEST(ThemeSweepChecks, FindsAWrappedTextHeldShorterThanItsLines)
{
    const QString gloss = QStringLiteral("a learned person (especially in the humanities); someone who by long study "
                                         "has gained mastery in one or more disciplines");
    const SweepCase cases[] = {
        {"a gloss held to two lines", "light",
         [gloss](QWidget *window) {
             window->setFixedWidth(300);
             QLabel *preview = addLabel(window, gloss);
             preview->setWordWrap(true);
             preview->setMaximumHeight(preview->fontMetrics().lineSpacing() * 2 + 2);
         },
         true},
        {"a gloss with its lines", "light",
         [gloss](QWidget *window) {
             window->setFixedWidth(300);
             addLabel(window, gloss)->setWordWrap(true);
         },
         false},
    };
    runCases(cases);
}

// A scroll bar's thumb is what stands out: one paler than its track (the
// style's own drawing in the light theme) reads the other way round; the
// theme's thumb on a track of the window's colour does not.
TEST(ThemeSweepChecks, FindsAScrollBarThumbPalerThanItsTrack)
{
    const auto list = [](const QString &barRules) {
        return [barRules](QWidget *window) {
            auto *scroll = new QScrollArea(window);
            auto *content = new QLabel(QStringLiteral("Books\n").repeated(80), scroll);
            scroll->setWidget(content);
            scroll->setFixedHeight(200);
            if (!barRules.isEmpty())
                scroll->verticalScrollBar()->setStyleSheet(barRules);
            window->layout()->addWidget(scroll);
        };
    };
    const SweepCase cases[] = {
        {"a thumb paler than its track", "light",
         list(QStringLiteral("QScrollBar:vertical { background: #dfe1e5; width: 14px; }"
                             "QScrollBar::handle:vertical { background: #fbfcfd; min-height: 24px; }"
                             "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }"
                             "QScrollBar::add-page, QScrollBar::sub-page { background: none; }")),
         true},
        {"the theme's scroll bar", "light", list(QString()), false},
        {"the theme's scroll bar in true dark", "true_dark_red", list(QString()), false},
    };
    runCases(cases);
}

// An unticked check box shows its box: one outlined in a shade of what it
// lies on (the platform style's outline in the dark theme, #0D1013 on
// #111418) is a blank beside its label, in a dialog's list of books as on
// its own; the theme's boxes stand out in every theme.
TEST(ThemeSweepChecks, FindsAnUntickedCheckBoxLostOnItsBackground)
{
    const auto labelled = [](const QString &rules) {
        return [rules](QWidget *window) {
            auto *box = new QCheckBox(QStringLiteral("Skip footnotes"), window);
            if (!rules.isEmpty())
                box->setStyleSheet(rules);
            window->layout()->addWidget(box);
        };
    };
    const auto books = [](const QString &rules) {
        return [rules](QWidget *window) {
            auto *list = new QListWidget(window);
            for (const char *title : {"Kusamakura", "Moby Dick", "Le Vrai Regime"}) {
                auto *item = new QListWidgetItem(QString::fromLatin1(title), list);
                item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
                item->setCheckState(Qt::Unchecked);
            }
            if (!rules.isEmpty())
                list->setStyleSheet(rules);
            window->layout()->addWidget(list);
        };
    };
    const QString faint = QStringLiteral("::indicator { width: 14px; height: 14px; border: 1px solid #0d1013;"
                                         " background: #111418; border-radius: 2px; }");
    const SweepCase cases[] = {
        {"a box outlined in a shade of the dark window", "dark", labelled(QStringLiteral("QCheckBox") + faint), true},
        {"a list's boxes outlined in a shade of the dark window", "dark", books(QStringLiteral("QListWidget") + faint),
         true},
        {"the theme's check box", "light", labelled(QString()), false},
        {"the theme's check box in dark", "dark", labelled(QString()), false},
        {"the theme's check box in true dark", "true_dark_red", labelled(QString()), false},
        {"the theme's list of boxes", "light", books(QString()), false},
        {"the theme's list of boxes in dark", "dark", books(QString()), false},
        {"the theme's list of boxes in true dark", "true_dark_red", books(QString()), false},
    };
    runCases(cases);
}

// A failure told on the snack bar: its message, the Details control and the
// technical text it opens read in every theme.
TEST(ThemeSweepChecks, AFailureSnackBarWithItsDetailsOpenReadsInEveryTheme)
{
    const auto showFailure = [](QWidget *window) {
        addLabel(window, QStringLiteral("Library"));
        CopyableSnackBar *bar = WriteFailureNotice::show(
            window, AppLocalizations::english().saveFailedNote(),
            WriteFailure{WriteFailure::Reason::diskFull, QStringLiteral("/data/quorvel.sqlite"),
                         QStringLiteral("SQL failed: database or disk is full (code 13) while running: COMMIT;")});
        bar->setDisplayMs(kLoadedMachineWaitMs);
        bar->content()->setDetailsShown(true);
    };
    const SweepCase cases[] = {
        {"light", "light", showFailure, false},
        {"dark", "dark", showFailure, false},
        {"true dark", "true_dark_red", showFailure, false},
    };
    runCases(cases);
}

template <size_t N>
void runCases(const SweepCase (&cases)[N])
{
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
        sweep.checkSwitches(window.get(), QString::fromLatin1(c.name));
        sweep.checkClippedTexts(window.get(), QString::fromLatin1(c.name));
        sweep.checkControlBorders(window.get(), QString::fromLatin1(c.name));
        EXPECT_GT(sweep.checkedTexts, 0);
        EXPECT_EQ(!sweep.failures.isEmpty(), c.fails) << sweep.failures.join(u'\n').toStdString();
        if (qEnvironmentVariableIsSet("QUORVEL_SWEEP_SHOTS"))
            window->grab().save(QStringLiteral("%1/%2.png").arg(qEnvironmentVariable("QUORVEL_SWEEP_SHOTS"),
                                                                QString::fromLatin1(c.name).replace(u' ', u'_')));
    }
}

} // namespace

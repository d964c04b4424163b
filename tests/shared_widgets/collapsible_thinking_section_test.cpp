/*
 * Checks the foldable box for a reply's thoughts: its height when collapsed and expanded, where
 * its text is scrolled to, its title and its colours. Each test puts a section in a small window,
 * feeds it numbered lines and lets pending events run before measuring, since heights and scroll
 * ranges are only final after layout. The desktop or mobile behaviour is forced through an
 * override, so results don't depend on the machine. The last tests save pictures and compare
 * palettes with the theme.
 */
#include "shared/widgets/collapsible_thinking_section.h"

#include "core/theme/app_theme.h"
#include "l10n/app_locale.h"
#include "l10n/app_localizations.h"
#include "support/widget_snapshot.h"

#include <QApplication>
#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// Builds count numbered lines joined by line breaks, with none after the last. Differing counts
// give differing texts, which the tests use to make the content change.
QString thinkingLines(int count)
{
    QStringList lines;
    for (int i = 1; i <= count; ++i)
        lines << QStringLiteral("Step %1: weigh what the sentence says against the chapter.").arg(i);
    return lines.join(QLatin1Char('\n'));
}

// Runs the event loop three times because handling one event, such as a layout request, can post
// further work that a single pass might leave behind.
void settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// The collapsed view acts as a small window on the end of the text, and a hand-made scroll
// position is kept until new content arrives.
TEST(CollapsibleThinkingSection, CollapsedWindowFollowsTheEndOfTheText)
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *section = new CollapsibleThinkingSection;
    section->setMobileOverride(false);
    layout->addWidget(section);
    window.resize(420, 300);
    window.show();
    EXPECT_FALSE(section->isExpanded());
    EXPECT_EQ(CollapsibleThinkingSection::collapsedHeight(), 30);
    EXPECT_EQ(section->textView()->height(), 30);
    // The first label found belongs to the header, so the title is part of the area that is
    // clicked to fold and unfold.
    EXPECT_EQ(section->findChild<QLabel *>()->parentWidget(), section->header());

    QScrollBar *bar = section->textView()->verticalScrollBar();
    // Even the shortest text is taller than the 30 px view, so there is a scroll range and being
    // at its end means something.
    for (const int lines : {3, 6, 12}) {
        SCOPED_TRACE(lines);
        section->setContent(thinkingLines(lines));
        settle();
        EXPECT_GT(bar->maximum(), 0);
        EXPECT_EQ(bar->value(), bar->maximum()) << "the last two lines stay in view";
    }

    // Scrolled by hand, expanded and collapsed: it stays until the text changes.
    bar->setValue(15);
    // The header is the switch: this click expands the section and the same click further down
    // collapses it.
    QTest::mouseClick(section->header(), Qt::LeftButton);
    EXPECT_TRUE(section->isExpanded());
    settle();
    EXPECT_EQ(section->textView()->height(), CollapsibleThinkingSection::kMaxHeight) << "desktop caps the height";
    QTest::mouseClick(section->header(), Qt::LeftButton);
    EXPECT_FALSE(section->isExpanded());
    settle();
    EXPECT_EQ(section->textView()->height(), 30);
    // The exact position after folding is not fixed here. It only has to be short of the end and,
    // after more events have run, unchanged.
    const int kept = bar->value();
    EXPECT_LT(kept, bar->maximum());
    settle();
    EXPECT_EQ(bar->value(), kept);
    // One line more than the twelve shown before, so the text really changes and the view jumps
    // back to the end.
    section->setContent(thinkingLines(13));
    settle();
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST(CollapsibleThinkingSection, MobileExpandsWithoutLimitAndTitleIsLocalised)
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *section = new CollapsibleThinkingSection;
    // Forces the mobile behaviour, in which the expanded text may grow past the height that caps
    // it on the desktop.
    section->setMobileOverride(true);
    layout->addWidget(section);
    window.resize(360, 800);
    window.show();
    section->setContent(thinkingLines(20));
    section->setExpanded(true);
    settle();
    EXPECT_GT(section->textView()->height(), CollapsibleThinkingSection::kMaxHeight);
    const AppLocalizations &texts = lookupAppLocalizations(AppLocale::parse(QStringLiteral("ja")));
    // The texts are attached when the section already exists, so the title is set again below,
    // with no wording of its own, before the labels are read.
    AppLocalizations::attach(&window, &texts);
    section->setTitle(QString());
    QStringList labels;
    // Searches all of the header's labels, so the test doesn't depend on their number or order.
    for (const QLabel *label : section->header()->findChildren<QLabel *>())
        labels << label->text();
    EXPECT_TRUE(labels.contains(texts.aiThinkingTitle()));
}

// Saves four pictures, two themes by two states, with names such as
// "thinking_section_light_collapsed". Only the saving is checked, not the look.
TEST(CollapsibleThinkingSection, Snapshots)
{
    for (const auto &[themeName, theme] : {std::pair{"light", AppTheme::light()}, std::pair{"dark", AppTheme::dark()}}) {
        for (const bool expanded : {false, true}) {
            QWidget window;
            AppTheme::apply(&window, theme);
            window.setAutoFillBackground(true);
            auto *layout = new QVBoxLayout(&window);
            auto *section = new CollapsibleThinkingSection;
            section->setMobileOverride(false);
            layout->addWidget(section);
            // The stretch takes the spare height, so the section isn't pulled taller than it wants
            // to be.
            layout->addStretch(1);
            window.resize(420, 240);
            window.show();
            section->setContent(thinkingLines(14));
            section->setExpanded(expanded);
            settle();
            EXPECT_FALSE(saveWidgetSnapshot(&window, QStringLiteral("thinking_section_%1_%2")
                                                         .arg(QString::fromLatin1(themeName),
                                                              expanded ? QStringLiteral("expanded")
                                                                       : QStringLiteral("collapsed")))
                             .isEmpty());
        }
    }
}

// A reply's thoughts arrive after the window took its theme: the section is
// made then, under the window's style sheet, with its frame as parent.
TEST(CollapsibleThinkingSection, MadeLateInADarkWindowIsDark)
{
    const AppThemeData dark = AppTheme::dark();
    // The palette expected of the theme, worked out apart from any widget, so that what the
    // widgets really hold can be compared with it.
    const QPalette themed = AppTheme::paletteFor(dark);
    QWidget window;
    AppTheme::apply(&window, dark);
    window.setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(&window);
    auto *frame = new QWidget(&window);
    auto *frameLayout = new QVBoxLayout(frame);
    layout->addWidget(frame);
    layout->addStretch(1);
    window.resize(420, 240);
    window.show();
    settle();

    auto *section = new CollapsibleThinkingSection(frame);
    section->setMobileOverride(false);
    frameLayout->addWidget(section);
    section->setContent(thinkingLines(14));
    section->setExpanded(true);
    // A child made after its parent was shown starts hidden, so it is shown explicitly before its
    // colours are read.
    section->show();
    settle();
    // The casts give the list one element type; without them the three pointer types could not be
    // deduced as one.
    for (QWidget *w : {static_cast<QWidget *>(section), static_cast<QWidget *>(section->textView()),
                       static_cast<QWidget *>(section->textView()->verticalScrollBar())}) {
        SCOPED_TRACE(w->metaObject()->className());
        // Window and Button below the box are its tint; these are the theme's.
        for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Light, QPalette::Mid, QPalette::Dark,
                                         QPalette::Shadow, QPalette::Highlight})
            EXPECT_EQ(w->palette().color(role), themed.color(role)) << int(role);
    }
    // Checked for the section alone, outside the loop, since the widgets inside the box carry its
    // tint in this role.
    EXPECT_EQ(section->palette().color(QPalette::Window), themed.color(QPalette::Window));
    EXPECT_EQ(section->textView()->palette().color(QPalette::Base).alpha(), 0) << "the box shows through";
    EXPECT_FALSE(saveWidgetSnapshot(&window, QStringLiteral("thinking_section_dark_made_late")).isEmpty());
}

} // namespace

#include "l10n/app_localizations.h"
#include "platform/preferences_store.h"
#include "services/guidance_service.h"
#include "shared/widgets/copyable_snack_bar.h"
#include "shared/widgets/guidance_target.h"
#include "support/widget_snapshot.h"

#include <QDialog>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QVariantAnimation>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

class GuidanceTargetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        prefs = std::make_unique<PreferencesStore>(dir.filePath(QStringLiteral("preferences.ini")));
        service = std::make_unique<GuidanceService>(*prefs);
        service->init();
        window.resize(480, 320);
    }

    // A target in the middle of the window.
    GuidanceTarget *makeTarget(GuidanceTaskId task, bool show = true, TipPosition tip = TipPosition::below)
    {
        auto *button = new QPushButton(QStringLiteral("Import"));
        button->setFixedSize(120, 40);
        auto *target = new GuidanceTarget(service.get(), task, button, show, 8, tip, &window);
        target->setGeometry(180, 140, 120, 40);
        return target;
    }

    QTemporaryDir dir;
    std::unique_ptr<PreferencesStore> prefs;
    std::unique_ptr<GuidanceService> service;
    QWidget window;
};

TEST_F(GuidanceTargetTest, GlowScaleGoesOutAndBack)
{
    EXPECT_DOUBLE_EQ(GuidanceTarget::glowScaleAtCycle(0.0), 1.0);
    EXPECT_NEAR(GuidanceTarget::glowScaleAtCycle(0.5), 1.18, 1e-6);
    EXPECT_NEAR(GuidanceTarget::glowScaleAtCycle(0.25), 1.09, 1e-3) << "the ease-in-out curve is symmetric";
    EXPECT_NEAR(GuidanceTarget::glowScaleAtCycle(0.1), GuidanceTarget::glowScaleAtCycle(0.9), 1e-9);
    EXPECT_LT(GuidanceTarget::glowScaleAtCycle(0.05), 1.0 + 0.18 * 0.1) << "slow start";
}

TEST_F(GuidanceTargetTest, OpenTaskPulsesAndShowsItsTipBelowOrAbove)
{
    GuidanceTarget *below = makeTarget(GuidanceTaskId::importBook);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(below->isGuidanceActive());
    ASSERT_NE(below->glowOverlay(), nullptr);
    ASSERT_NE(below->tipOverlay(), nullptr);
    EXPECT_TRUE(below->glowOverlay()->isVisible());
    EXPECT_TRUE(below->glowOverlay()->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(below->tipText(), QStringLiteral("Import a book to start")) << "English fallback without app texts";
    EXPECT_TRUE(QTest::qWaitFor([&] { return below->glowScale() > 1.01; }, 2000)) << "the glow animates";
    EXPECT_TRUE(below->glowOverlay()->geometry().contains(below->geometry()));

    // The tip box is centred under the target, 8 pixels below it (its shadow
    // lies outside the box).
    const QRect tipWidget = below->tipOverlay()->geometry();
    const QRect tipBox = tipWidget.adjusted(6, 6, -6, -6);
    EXPECT_EQ(tipBox.top(), 140 + 40 + 8);
    EXPECT_NEAR(tipBox.center().x(), 240, 1);
    EXPECT_LE(tipBox.width(), 280);

    below->setTipPosition(TipPosition::above);
    const QRect above = below->tipOverlay()->geometry().adjusted(6, 6, -6, -6);
    EXPECT_EQ(above.bottom() + 1, 140 - 8);
}

TEST_F(GuidanceTargetTest, ATipNearTheWindowsSideStaysInsideIt)
{
    // A narrow control at either edge: the tip is wider than the control.
    const std::pair<const char *, int> cases[] = {{"right edge", 480 - 4 - 32}, {"left edge", 4}};
    for (const auto &[name, x] : cases) {
        SCOPED_TRACE(name);
        GuidanceTarget *target = makeTarget(GuidanceTaskId::importBook);
        target->child()->setFixedSize(32, 32);
        target->setGeometry(x, 20, 32, 32);
        target->show(); // the second one joins a window already shown
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        ASSERT_NE(target->tipOverlay(), nullptr);
        const QRect box = target->tipOverlay()->geometry().adjusted(6, 6, -6, -6);
        EXPECT_GT(box.width(), 32);
        EXPECT_GE(box.left(), 8);
        EXPECT_LE(box.right() + 1, window.width() - 8);
        EXPECT_EQ(box.top(), 20 + 32 + 8);
        delete target;
    }
}

// A control scrolled partly out of its list (the library's first tile) used
// to keep its whole glow, drawn over whatever lay above the list; with the
// list as the clip, glow and tip show only inside it.
TEST_F(GuidanceTargetTest, TheGlowAndTipStayInsideTheClipWidget)
{
    window.setAutoFillBackground(true);
    QPalette background = window.palette();
    background.setColor(QPalette::Window, Qt::white);
    window.setPalette(background);
    auto *list = new QWidget(&window);
    list->setGeometry(0, 100, 480, 120);
    auto *tile = new QWidget;
    auto *target = new GuidanceTarget(service.get(), GuidanceTaskId::doubleClickOpenBook, tile, true, 10,
                                      TipPosition::below, list);
    target->setClipWidget(list);
    // 40 of the tile's 100 lie above the list, its tip below the list.
    target->setGeometry(180, -40, 120, 100);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    const auto tinted = [&](QPoint at) { return window.grab().toImage().pixelColor(at) != QColor(Qt::white); };
    const QPoint aboveTheList(176, 90);  // just left of the tile, above the list
    const QPoint besideTheTile(176, 130); // just left of the tile, inside the list
    EXPECT_FALSE(tinted(aboveTheList));
    EXPECT_TRUE(tinted(besideTheTile));
    target->setGeometry(180, -80, 120, 100); // the tip comes into the list
    EXPECT_TRUE(tinted(QPoint(240, 100 + 20 + 8 + 8)));
    target->setGeometry(180, 40, 120, 100); // now its bottom and tip lie below the list
    EXPECT_TRUE(tinted(QPoint(240, 100 + 115)));
    EXPECT_FALSE(tinted(QPoint(240, 100 + 140 + 8 + 8))) << "the tip below the list is cut off";

    target->setClipWidget(nullptr);
    target->setGeometry(180, -40, 120, 100);
    EXPECT_TRUE(tinted(aboveTheList)) << "without a clip the glow shows in full";
}

// The part of the screen holding a target moves into another window: the
// glow follows it there.
TEST_F(GuidanceTargetTest, AnAncestorMovedIntoAnotherWindowTakesTheGlowAlong)
{
    const auto whiteWindow = [](QWidget &w) {
        w.setAutoFillBackground(true);
        QPalette background = w.palette();
        background.setColor(QPalette::Window, Qt::white);
        w.setPalette(background);
        w.resize(480, 320);
    };
    whiteWindow(window);
    QWidget other;
    whiteWindow(other);
    auto *part = new QWidget(&window);
    part->setGeometry(0, 0, 480, 320);
    auto *target = new GuidanceTarget(service.get(), GuidanceTaskId::doubleClickOpenBook, new QWidget, true, 10,
                                      TipPosition::below, part);
    target->setGeometry(180, 100, 120, 60);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QPoint besideTheTarget(176, 130);
    EXPECT_NE(window.grab().toImage().pixelColor(besideTheTarget), QColor(Qt::white));

    part->setParent(&other);
    part->show();
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    EXPECT_TRUE(QTest::qWaitFor([&] { return other.grab().toImage().pixelColor(besideTheTarget) != QColor(Qt::white); }))
        << "the glow stayed behind";
    EXPECT_EQ(window.grab().toImage().pixelColor(besideTheTarget), QColor(Qt::white));
}

// Collapsed session cards in a scrolled list each wrap their header: only
// those in view show guidance, it follows the list as it scrolls, and a tip
// never reaches the controls below the list.
TEST_F(GuidanceTargetTest, InAScrolledListOnlyTargetsInViewShowGuidanceAndStayInside)
{
    window.setAutoFillBackground(true);
    QPalette background = window.palette();
    background.setColor(QPalette::Window, Qt::white);
    background.setColor(QPalette::Base, Qt::white);
    window.setPalette(background);
    auto *area = new QScrollArea(&window);
    area->setFrameShape(QFrame::NoFrame);
    area->setGeometry(0, 0, 480, 200);
    auto *list = new QWidget;
    list->resize(480, 1000);
    QList<GuidanceTarget *> cards;
    for (const int y : {10, 400, 900}) {
        auto *target = new GuidanceTarget(service.get(), GuidanceTaskId::clickAiSessionTextFocus, new QWidget, true,
                                          12, TipPosition::below, list);
        target->setGeometry(20, y, 440, 40);
        cards << target;
    }
    area->setWidget(list);
    auto *chips = new QPushButton(QStringLiteral("Chip"), &window); // what lies below the list
    chips->setGeometry(0, 200, 480, 120);
    chips->setFlat(true);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    const auto shows = [](GuidanceTarget *t) {
        return t->glowOverlay() && t->glowOverlay()->isVisible() && t->tipOverlay() && t->tipOverlay()->isVisible();
    };
    const auto hidden = [](GuidanceTarget *t) {
        return (!t->glowOverlay() || !t->glowOverlay()->isVisible())
               && (!t->tipOverlay() || !t->tipOverlay()->isVisible());
    };
    // The targets learn their place in the list once it is laid out and shown.
    EXPECT_TRUE(QTest::qWaitFor([&] { return shows(cards[0]) && hidden(cards[1]) && hidden(cards[2]); }, 5000));
    EXPECT_TRUE(shows(cards[0]));
    EXPECT_TRUE(hidden(cards[1])) << "scrolled out of view";
    EXPECT_TRUE(hidden(cards[2])) << "scrolled out of view";

    // Scrolling moves the list, not the targets: the guidance follows.
    area->verticalScrollBar()->setValue(300);
    EXPECT_TRUE(hidden(cards[0]));
    ASSERT_TRUE(shows(cards[1]));
    const QRect box = cards[1]->tipOverlay()->geometry().adjusted(6, 6, -6, -6);
    EXPECT_EQ(box.top(), 400 - 300 + 40 + 8);

    // The second card at the list's lower edge: its tip would lie over the
    // chips; it shows above the card instead, inside the list.
    area->verticalScrollBar()->setValue(400 + 40 - 200 + 2);
    ASSERT_TRUE(shows(cards[1]));
    EXPECT_EQ(cards[1]->tipOverlay()->geometry().adjusted(6, 6, -6, -6).bottom() + 1, 400 - 242 - 8);
    const QImage shot = window.grab().toImage();
    for (const QPoint at : {QPoint(240, 200 + 12), QPoint(240, 200 + 20)})
        EXPECT_EQ(shot.pixelColor(at), QColor(Qt::white)) << at.x() << "," << at.y();
}

// Collapsed cards close together in a list, all of one task: one tip at a
// time, on a card in view and wholly inside the list, where it covers no
// other card; when that card goes, another takes the tip.
TEST_F(GuidanceTargetTest, TargetsOfOneTaskShowOneTipWhereItCoversNoOtherTarget)
{
    auto *area = new QScrollArea(&window);
    area->setFrameShape(QFrame::NoFrame);
    area->setGeometry(0, 0, 480, 200);
    auto *list = new QWidget;
    list->resize(480, 1000);
    QList<QPointer<GuidanceTarget>> cards;
    for (const int y : {10, 60, 110, 400}) {
        auto *target = new GuidanceTarget(service.get(), GuidanceTaskId::clickAiSessionTextFocus, new QWidget, true,
                                          12, TipPosition::below, list);
        target->setGeometry(20, y, 440, 40);
        cards << target;
    }
    area->setWidget(list);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const auto tips = [&] {
        QList<int> shown;
        for (int i = 0; i < cards.size(); ++i)
            if (cards[i] && cards[i]->tipOverlay() && cards[i]->tipOverlay()->isVisible())
                shown << i;
        return shown;
    };
    const auto box = [&](int i) { return cards[i]->tipOverlay()->geometry().adjusted(6, 6, -6, -6); };

    // Below the first card the tip would cover the second, below the second
    // the third, above the second the first: below the third it covers none.
    ASSERT_TRUE(QTest::qWaitFor([&] { return tips() == QList<int>{2}; }, 5000)) << tips().size();
    EXPECT_EQ(box(2).top(), 110 + 40 + 8);
    EXPECT_LE(box(2).bottom(), 199);
    for (const int i : {0, 1, 3})
        EXPECT_TRUE(cards[i]->glowOverlay() && (i == 3) != cards[i]->glowOverlay()->isVisible())
            << "every card in view keeps its glow: " << i;

    // Opened (its guidance off) or gone: the next place that covers no card.
    cards[2]->setShowGuidance(false);
    EXPECT_EQ(tips(), QList<int>{1});
    EXPECT_EQ(box(1).top(), 60 + 40 + 8);
    delete cards[1];
    EXPECT_EQ(tips(), QList<int>{0});

    // Cards every 50 px down the whole view: no place is free of other
    // cards, so the first that fits inside.
    cards[2]->setShowGuidance(true);
    cards[3]->setGeometry(20, 160, 440, 40);
    auto *again = new GuidanceTarget(service.get(), GuidanceTaskId::clickAiSessionTextFocus, new QWidget, true, 12,
                                     TipPosition::below, list);
    again->setGeometry(20, 60, 440, 40);
    again->show();
    cards << again;
    EXPECT_EQ(tips(), QList<int>{0});
    EXPECT_EQ(box(0).top(), 10 + 40 + 8);

    service->completeTask(GuidanceTaskId::clickAiSessionTextFocus);
    EXPECT_TRUE(tips().isEmpty());
}

TEST_F(GuidanceTargetTest, TaskWithoutTipOnlyPulsesAndShowFalseNeverDoes)
{
    GuidanceTarget *quickSelect = makeTarget(GuidanceTaskId::doubleClickQuickSelect);
    GuidanceTarget *hidden = makeTarget(GuidanceTaskId::importBook, false);
    hidden->move(10, 10);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(quickSelect->isGuidanceActive());
    EXPECT_TRUE(quickSelect->tipText().isEmpty());
    EXPECT_TRUE(quickSelect->tipOverlay() == nullptr || !quickSelect->tipOverlay()->isVisible());
    EXPECT_TRUE(quickSelect->glowOverlay()->isVisible());

    EXPECT_FALSE(hidden->isGuidanceActive());
    EXPECT_EQ(hidden->glowOverlay(), nullptr);
    QTest::qWait(100);
    EXPECT_DOUBLE_EQ(hidden->glowScale(), 1.0);
    hidden->setShowGuidance(true);
    EXPECT_TRUE(hidden->glowOverlay()->isVisible());
}

TEST_F(GuidanceTargetTest, CompletingTheTaskRemovesTheGuidance)
{
    GuidanceTarget *target = makeTarget(GuidanceTaskId::doubleClickOpenBook);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(target->tipOverlay()->isVisible());
    service->completeTask(GuidanceTaskId::doubleClickOpenBook);
    EXPECT_FALSE(target->isGuidanceActive());
    EXPECT_FALSE(target->glowOverlay()->isVisible());
    EXPECT_FALSE(target->tipOverlay()->isVisible());
    QTest::qWait(100);
    EXPECT_DOUBLE_EQ(target->glowScale(), 1.0) << "the animation stopped";

    // A completed task stays without guidance in a new target too.
    GuidanceTarget *again = makeTarget(GuidanceTaskId::doubleClickOpenBook);
    again->show();
    EXPECT_FALSE(again->isGuidanceActive());
    EXPECT_EQ(again->glowOverlay(), nullptr);
}

// A page shown over the window's content (the compact settings page) or a
// modal dialog over the window hides the glow and the tip, which come back
// when it goes; a widget shown elsewhere in the window leaves them be.
TEST_F(GuidanceTargetTest, APageOrModalDialogOverTheTargetHidesItsGuidanceUntilItGoes)
{
    // The window's content, as the library's: the target lies in it.
    auto *content = new QWidget(&window);
    content->setGeometry(0, 0, 480, 320);
    GuidanceTarget *target = makeTarget(GuidanceTaskId::doubleClickOpenBook);
    target->setParent(content);
    target->setGeometry(180, 140, 120, 40);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const auto shown = [&] { return target->glowOverlay()->isVisible() && target->tipOverlay()->isVisible(); };
    const auto hidden = [&] { return !target->glowOverlay()->isVisible() && !target->tipOverlay()->isVisible(); };
    ASSERT_TRUE(shown());
    // As over a list's first tile: the mouse goes through to what is under it.
    for (const bool mouseThrough : {false, true}) {
        SCOPED_TRACE(mouseThrough ? "a target the mouse goes through" : "a target that takes the mouse");
        target->setAttribute(Qt::WA_TransparentForMouseEvents, mouseThrough);
        target->child()->setAttribute(Qt::WA_TransparentForMouseEvents, mouseThrough);
        target->setShowGuidance(true);
        EXPECT_TRUE(shown());

        const struct
        {
            const char *what;
            std::function<QWidget *()> cover;
            bool covers;
        } cases[] = {
            {"a page over the whole window",
             [&] {
                 auto *page = new QWidget(&window);
                 page->setAutoFillBackground(true);
                 page->setGeometry(window.rect());
                 page->show();
                 return page;
             },
             true},
            {"a widget of the content laid over it (a tile's cover over a list)",
             [&] {
                 auto *cover = new QWidget(content);
                 cover->setGeometry(170, 130, 140, 60);
                 cover->show();
                 return cover;
             },
             false},
            {"a bar along the window's top",
             [&] {
                 auto *bar = new QWidget(&window);
                 bar->setGeometry(0, 0, window.width(), 40);
                 bar->show();
                 return bar;
             },
             false},
            {"a modal dialog of the window",
             [&] {
                 auto *dialog = new QDialog(&window);
                 dialog->open();
                 return dialog;
             },
             true},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            QWidget *cover = c.cover();
            if (c.covers)
                EXPECT_TRUE(QTest::qWaitFor(hidden, 2000));
            else
                EXPECT_TRUE(shown());
            cover->hide();
            EXPECT_TRUE(QTest::qWaitFor(shown, 2000));
            delete cover;
            EXPECT_TRUE(shown());
        }
    }
}

// A target that comes into view (shown) while another window is in use
// does not start pulsing there; it pulses once its window is active.
TEST_F(GuidanceTargetTest, ATargetShownInAWindowBehindAnotherRestsUntilItsWindowIsActive)
{
    GuidanceTarget *target = makeTarget(GuidanceTaskId::importBook);
    target->hide();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QWidget other;
    other.resize(200, 100);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return other.isActiveWindow() && !window.isActiveWindow(); }, 10000));

    target->show();
    ASSERT_NE(target->glowOverlay(), nullptr);
    EXPECT_TRUE(target->glowOverlay()->isVisible()) << "the glow shows, at rest";
    EXPECT_TRUE(target->tipOverlay()->isVisible());
    QTest::qWait(200);
    EXPECT_DOUBLE_EQ(target->glowScale(), 1.0) << "no pulse in a window behind another";

    window.activateWindow();
    EXPECT_TRUE(QTest::qWaitFor([&] { return target->glowScale() > 1.01; }, 10000)) << "pulses in the active window";
}

// A window left open with a task to teach costs nothing at rest: the glow
// pulses a few cycles, then rests at its brightest until the user comes back
// to the window.
TEST_F(GuidanceTargetTest, ThePulseRestsAfterAFewCyclesAndResumesWhenTheWindowIsUsedAgain)
{
    GuidanceTarget *target = makeTarget(GuidanceTaskId::importBook);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isActiveWindow(); }, 10000));
    ASSERT_TRUE(target->isPulsing());
    auto *pulse = target->findChild<QVariantAnimation *>();
    ASSERT_NE(pulse, nullptr);

    // The animation's own clock, not the wall clock: three whole cycles.
    pulse->setCurrentTime(pulse->totalDuration() - 1);
    EXPECT_TRUE(target->isPulsing()) << "still in its last cycle";
    pulse->setCurrentTime(pulse->totalDuration());
    EXPECT_FALSE(target->isPulsing()) << "rests after its cycles";
    EXPECT_DOUBLE_EQ(target->glowScale(), 1.0);
    EXPECT_TRUE(target->glowOverlay()->isVisible()) << "the glow stays, at rest";
    EXPECT_TRUE(target->tipOverlay()->isVisible());

    // Moving or repainting does not start it again; coming back to the window does.
    target->move(target->pos() + QPoint(4, 0));
    window.update();
    QCoreApplication::processEvents();
    EXPECT_FALSE(target->isPulsing());
    QWidget other;
    other.resize(200, 100);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return other.isActiveWindow() && !window.isActiveWindow(); }, 10000));
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isActiveWindow(); }, 10000));
    EXPECT_TRUE(target->isPulsing()) << "pulses again when the window is used again";
}

TEST_F(GuidanceTargetTest, TipComesFromTheWindowTexts)
{
    AppLocalizations::attach(&window, &lookupAppLocalizations(AppLocale::parse(QStringLiteral("ja"))));
    GuidanceTarget *target = makeTarget(GuidanceTaskId::clickAiSessionTextFocus);
    EXPECT_EQ(target->tipText(), lookupAppLocalizations(AppLocale::parse(QStringLiteral("ja"))).guidanceTipClickAiSessionTextFocus());
    EXPECT_EQ(GuidanceTarget::tipTextFor(GuidanceTaskId::doubleClickOpenBook, nullptr), QStringLiteral("Double-click to open"));
    EXPECT_EQ(GuidanceTarget::tipTextFor(GuidanceTaskId::clickAiSessionTextFocus, nullptr),
              QStringLiteral("Click card to jump to source text"));
    EXPECT_TRUE(GuidanceTarget::tipTextFor(GuidanceTaskId::longPressDragSelect, nullptr).isEmpty());
}

// Pictures of a guidance tip and an error snack bar in English and Japanese,
// for a person to look at (QUORVEL_SNAPSHOT_DIR).
TEST_F(GuidanceTargetTest, SnapshotsInEnglishAndJapanese)
{
    for (const char *language : {"en", "ja"}) {
        QWidget frame;
        frame.resize(520, 300);
        const AppLocalizations &texts = lookupAppLocalizations(AppLocale::parse(QString::fromLatin1(language)));
        AppLocalizations::attach(&frame, &texts);
        auto *button = new QPushButton(texts.importBook());
        auto *target = new GuidanceTarget(service.get(), GuidanceTaskId::importBook, button, true, 8,
                                          TipPosition::below, &frame);
        target->setGeometry(190, 40, 140, 36);
        frame.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
        CopyableSnackBar::show(&frame, texts.importFailed(QStringLiteral("EPUB container.xml is missing")));
        QTest::qWait(50);
        const QString path = saveWidgetSnapshot(&frame, QStringLiteral("guidance_and_snack_bar_") + QString::fromLatin1(language));
        EXPECT_FALSE(path.isEmpty());
    }
}

} // namespace

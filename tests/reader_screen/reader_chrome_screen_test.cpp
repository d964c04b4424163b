// The chrome and panel frames as the reader screen places them.
#include "chapters_book.h"
#include "reader_screen_support.h"

#include "reader_stores/reader_settings_manager.h"
#include "epub/epub_node.h"
#include "epub/epub_v2_resolver.h"
#include "features/reader_chrome/book_progress_slider.h"
#include "features/reader_chrome/chrome_icon_button.h"
#include "features/reader_chrome/footnote_overlay.h"
#include "features/reader_chrome/epub_reader_app_bar.h"
#include "features/reader_chrome/epub_reader_floating_toolbar.h"
#include "features/reader_chrome/reader_magnet_switch.h"
#include "features/reader_chrome/reader_progress_overlay.h"
#include "features/reader_chrome/reader_settings_sheet.h"
#include "features/reader_chrome/return_progress_bubble.h"
#include "features/reader_ai/mobile_bottom_drawer.h"
#include "features/reader_chrome/reader_desktop_navigation_panel.h"
#include "features/reader_chrome/hover_opacity_button.h"
#include "features/reader_ai/reader_desktop_side_panel.h"
#include "features/reader_ai/reader_agent_sheet_overlay.h"
#include "features/reader_chrome/reader_navigation_drawer.h"
#include "features/reader_chrome/reader_navigation_tabs.h"
#include "features/reader_chrome/reading_view.h"
#include "platform/preferences_store.h"
#include "services/theme_manager.h"
#include "support/fake_clock.h"
#include "support/fake_timer_source.h"
#include "support/fixture_books.h"
#include "support/wait_until.h"

#include <QLabel>
#include <QListWidget>
#include <QRegularExpression>
#include <QSlider>
#include <QTest>
#include <set>

#include <gtest/gtest.h>

namespace {

// The path is handed to addBook by the tests that use this fixture; the case table of the toolbar
// test spells it out again because its fields are plain C strings.
const QString kChromeMobyDick = QStringLiteral("books/epub/idpf-moby-dick.epub");

// Grabs the top-level window rather than the widget passed in, so the picture holds the whole
// chrome. Without QUORVEL_TEST_SHOTS nothing is written, and the result of save is not checked, so
// a screenshot cannot make a test fail.
void saveChromeShot(QWidget *widget, const QString &name)
{
    const QString dir = qEnvironmentVariable("QUORVEL_TEST_SHOTS");
    if (!dir.isEmpty())
        widget->window()->grab().save(QDir(dir).filePath(name));
}

// Stands in for a real contents or highlights list: twelve rows, "Chapter 1" to "Chapter 12" for
// the text "Chapter". The list has no parent when it is returned, so the receiver of the factory's
// result has to take it over.
QWidget *labelPanel(const QString &text)
{
    auto *list = new QListWidget;
    for (int i = 1; i <= 12; ++i)
        list->addItem(text + QStringLiteral(" %1").arg(i));
    return list;
}

TEST(ReaderChromeScreen, DesktopPanelsOpenCloseAndResizeWithinTheirBounds)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    ReaderWindow w;
    const QString uuid = w.addBook(kChromeMobyDick, BooksCompanion{.progress = 0.2});
    ReaderWindow::saveSettings({{"reader_horizontal_pagination", "true"}});
    EPUBReader *r = w.open(uuid, QSize(1300, 800));
    ASSERT_TRUE(ReaderWindow::waitSettled(r));
    // The screen's own contents and AI panels are framed from the start.
    EXPECT_NE(r->leftPanel(), nullptr);
    EXPECT_NE(r->rightPanel(), nullptr);
    r->setNavigationPanelFactories([] { return labelPanel(QStringLiteral("Chapter")); },
                                   [] { return labelPanel(QStringLiteral("Highlight")); });
    r->setSidePanelFactory([] { return new QLabel(QStringLiteral("AI panel")); });
    // The panels are asked for again after the factories were set, so the checks below do not
    // depend on the earlier widgets having been kept.
    ASSERT_NE(r->leftPanel(), nullptr);
    ASSERT_NE(r->rightPanel(), nullptr);
    EXPECT_EQ(r->leftPanel()->width(), 250);
    EXPECT_FALSE(r->leftPanel()->tabs()->isInDrawer());
    r->setShowAppBar(true);
    ASSERT_NE(r->floatingToolbar(), nullptr);
    EXPECT_EQ(r->appBar(), nullptr);
    QTest::qWait(400);
    saveChromeShot(r, QStringLiteral("desktop-panels-light.png"));
    // The right panel's close tab lies beside its content, not over it.
    QWidget *closeTab = r->rightPanel()->closeToggle();
    ASSERT_NE(r->rightPanel()->content(), nullptr);
    EXPECT_FALSE(closeTab->geometry().intersects(r->rightPanel()->content()->geometry()));
    EXPECT_EQ(closeTab->x(), 0);

    // The drag distance is added to the left width and the sum is held between 180 and 500: 250 +
    // 400 = 650 becomes 500, then 500 - 1000 becomes 180.
    r->_resizeLeftPanel(400);
    EXPECT_EQ(r->leftPanelWidth(), 500);
    r->_resizeLeftPanel(-1000);
    EXPECT_EQ(r->leftPanelWidth(), 180);
    // The right panel's handle is on its left side, so the sign is reversed: a drag of -1000
    // widens the panel up to its limit of 600, and +1000 then gives 600 - 1000 = -400, which is
    // held at 200.
    r->_resizeRightPanel(-1000);
    EXPECT_EQ(r->rightPanelWidth(), 600);
    r->_resizeRightPanel(1000);
    EXPECT_EQ(r->rightPanelWidth(), 200);

    // The flag changes within the call, while the panel itself may go later, hence the wait for
    // the null pointer. The closed state must also have been written to the preferences under the
    // guest key.
    r->_closeLeftPanel();
    EXPECT_FALSE(r->showLeftPanel());
    EXPECT_TRUE(waitFor([&] { return r->leftPanel() == nullptr; }));
    EXPECT_EQ(w.context->preferences().getBool(EPUBReader::panelPreferenceKey("show_left_panel", "guest")), false);
    r->_openLeftPanel();
    EXPECT_NE(r->leftPanel(), nullptr);
}

// In a narrow window the side panels yield to the reading area: narrower,
// then the one not opened last gives way to its strip, then the other. The
// stored widths stay and come back when the window is wide again.
TEST(ReaderChromeScreen, TheReadingAreaKeepsAReadableWidthAsTheWindowNarrows)
{
    ReaderWindow w;
    ReaderWindow::saveSettings({{"reader_horizontal_pagination", "true"}});
    const QString uuid = w.addBookBytes(QStringLiteral("chapters.epub"), ChaptersBook::build(ChaptersBook::standard()),
                                        BooksCompanion{.progress = 0.4});
    EPUBReader *r = w.open(uuid, QSize(1400, 640));
    ASSERT_TRUE(ReaderWindow::waitSettled(r));
    // The default page: a column of 16 em of 22 px between paddings of 120.
    const int minimum = 2 * 120 + 16 * 22;
    PreferencesStore &prefs = w.context->preferences();
    // A width that was never saved reads as -1, so it fails the comparison with 250 or 300 instead
    // of passing unnoticed.
    const auto storedWidth = [&](const char *name) {
        return prefs.getDouble(EPUBReader::panelPreferenceKey(name, "guest")).value_or(-1);
    };
    // Measures the parent of the view, which is the whole reading area including the paddings that
    // the minimum counts.
    const auto readingWidth = [&] { return r->readingView()->parentWidget()->width(); };
    // Waits until the new width has reached the reader, then handles events twice, so that layout
    // work posted during the first round is also done before anything is measured. The height
    // stays at 640.
    const auto resizeTo = [&](int width) {
        r->window()->resize(width, 640);
        EXPECT_TRUE(waitFor([&] { return r->width() == width; }));
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    };
    struct Panels
    {
        const char *name;
        bool left;
        bool right;
    };
    // Within one state the window only narrows. From the second state on, the panels are toggled
    // while the window is still 760 wide from the round before, and the step back to 1400 then
    // tests widening as well.
    for (const Panels panels : {Panels{"both", true, true}, Panels{"contents", true, false},
                                Panels{"AI", false, true}, Panels{"none", false, false}}) {
        panels.left ? r->_openLeftPanel() : r->_closeLeftPanel();
        panels.right ? r->_openRightPanel() : r->_closeRightPanel();
        for (const int width : {1400, 1000, 860, 760}) {
            SCOPED_TRACE(std::string(panels.name) + " " + std::to_string(width));
            resizeTo(width);
            EXPECT_GE(readingWidth(), minimum);
            // These are the remembered widths, not the widths on screen. They must hold even where
            // the panel is squeezed, hidden or closed.
            EXPECT_EQ(r->leftPanelWidth(), 250);
            EXPECT_EQ(r->rightPanelWidth(), 300);
        }
    }
    // The toggles saved the widths; the narrow window changed none of them.
    EXPECT_EQ(storedWidth("left_panel_width"), 250);
    EXPECT_EQ(storedWidth("right_panel_width"), 300);

    // At the narrowest the reading area keeps, no word breaks inside.
    r->_openLeftPanel();
    // The order matters: the right panel is opened last, so the left one has to give way. At 860
    // even the smallest drag widths, 180 and 200, would leave only 480 for the text, below the 592
    // it needs.
    r->_openRightPanel();
    resizeTo(860);
    ASSERT_TRUE(ReaderWindow::waitJumpSettled(r));
    ReadingView *view = r->readingView();
    const QList<VisibleParagraph> shown = view->visibleParagraphs();
    ASSERT_FALSE(shown.isEmpty());
    static const QRegularExpression word(QStringLiteral("\\S+"));
    int words = 0;
    for (const VisibleParagraph &paragraph : shown) {
        // The match offsets in this text are passed on to rangeRects, so both must count the
        // characters of the paragraph in the same way.
        const QString text = r->_getParagraphText(paragraph.nodeId);
        for (auto it = word.globalMatch(text); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            const QList<QRectF> rects = view->rangeRects(paragraph.nodeId, int(m.capturedStart()), int(m.capturedEnd()));
            // A paragraph can run beyond the shown page; a word with no rectangles is not on
            // screen and is not counted.
            if (rects.isEmpty())
                continue;
            // Rectangles on one line share a rounded vertical centre and collapse into one entry,
            // even if the word is made of several pieces. A word broken over two lines leaves two
            // entries and fails.
            std::set<int> lines;
            for (const QRectF &rect : rects)
                lines.insert(qRound(rect.center().y()));
            EXPECT_EQ(lines.size(), 1u) << m.captured().toStdString();
            ++words;
        }
    }
    // Guards the loop above: if every word had been skipped, its checks would never have run and
    // the test would pass without having tested anything.
    EXPECT_GT(words, 20);

    // The AI panel, opened last, stayed; the contents panel's strip brings
    // the contents back in its place.
    ASSERT_TRUE(r->leftPanel() && r->rightPanel());
    // A panel that gives way still exists and is only hidden, unlike a closed one, whose pointer
    // becomes null. That is why the pointers are tested before the visibility.
    EXPECT_FALSE(r->leftPanel()->isVisible());
    EXPECT_TRUE(r->rightPanel()->isVisible());
    // Removes widgets that are still waiting for their deferred deletion, so the search by name
    // below cannot return an older strip that has already been replaced.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto *strip = r->findChild<QWidget *>(QStringLiteral("leftPanelToggleStrip"));
    ASSERT_NE(strip, nullptr);
    ASSERT_TRUE(strip->isVisible());
    // The click makes the contents the panel opened last, so the roles swap: now the AI panel has
    // to hide for the reading area to keep its 592 pixels.
    QTest::mouseClick(strip->findChild<HoverOpacityButton *>(), Qt::LeftButton);
    QCoreApplication::processEvents();
    ASSERT_TRUE(r->leftPanel() && r->rightPanel());
    EXPECT_TRUE(r->leftPanel()->isVisible());
    EXPECT_FALSE(r->rightPanel()->isVisible());
    EXPECT_GE(readingWidth(), minimum);
    saveChromeShot(r, QStringLiteral("narrow-panels-light.png"));

    // Wide again: both panels at their stored widths.
    resizeTo(1400);
    ASSERT_TRUE(r->leftPanel() && r->rightPanel());
    EXPECT_TRUE(r->leftPanel()->isVisible());
    EXPECT_TRUE(r->rightPanel()->isVisible());
    // Here the width on screen is compared, not the remembered one: 1400 - 250 - 300 leaves 850,
    // more than the minimum, so neither panel has to shrink.
    EXPECT_EQ(r->leftPanel()->width(), 250);
    EXPECT_EQ(r->rightPanel()->width(), 300);
}

// Large text asks a wider reading area of a 1200 px window with both side
// panels open: the AI panel keeps its content whole (its hint, its send
// button inside it) or gives way to its strip. It used to narrow to 200 px,
// cutting its hint, its model name and its send button at its edge.
TEST(ReaderChromeScreen, LargeTextLeavesTheAIPanelWholeOrClosed)
{
    ReaderWindow w;
    ReaderWindow::saveSettings({{"reader_horizontal_pagination", "true"}});
    const QString uuid = w.addBookBytes(QStringLiteral("chapters.epub"), ChaptersBook::build(ChaptersBook::standard()),
                                        BooksCompanion{.progress = 0.4});
    EPUBReader *r = w.open(uuid, QSize(1200, 720));
    ASSERT_TRUE(ReaderWindow::waitSettled(r));
    r->_openLeftPanel();
    r->_openRightPanel();
    ReaderSettingsManager &settings = w.context->readerSettingsManager();
    // The Large preset of the layout sheet.
    ASSERT_FALSE(settings.setFontSize(26));
    ASSERT_FALSE(settings.setHorizontalPadding(160));
    // This is 320 + 416 = 736, which leaves 464 of the 1200 pixels for the panels, less than the
    // 550 they take at 250 and 300.
    const int minimum = 2 * 160 + 16 * 26;
    // With both panels at full width the area would have at most 650 pixels, so the condition
    // cannot be met by the layout from before the two settings changed.
    EXPECT_TRUE(waitFor([&] { return r->readingView()->parentWidget()->width() >= minimum; }));
    QCoreApplication::processEvents();
    ASSERT_TRUE(r->rightPanel());
    QWidget *panel = r->rightPanel();
    // Both outcomes are allowed, since the exact widths depend on the layout. What is ruled out is
    // a visible panel with its content cut.
    if (panel->isVisible()) {
        auto *hint = panel->findChild<QLabel *>(QStringLiteral("sidePanelEmpty"));
        ASSERT_NE(hint, nullptr);
        int hintWidth = 0;
        // The hint is measured line by line, because its width on screen is that of its longest
        // line and not of the whole string.
        for (const QString &line : hint->text().split(QLatin1Char('\n')))
            hintWidth = std::max(hintWidth, hint->fontMetrics().horizontalAdvance(line));
        const QRect hintShown(hint->mapTo(panel, QPoint(0, 0)), hint->size());
        // The label can lie inside the panel while its centred text is wider than the label. For a
        // label at x 10, 180 wide, with a text of 220, the centre is 99 and the text starts at 99
        // - 110 = -11, outside the panel, so the check fails.
        const QRect hintText(hintShown.center().x() - hintWidth / 2, hintShown.y(), hintWidth, hintShown.height());
        EXPECT_TRUE(panel->rect().contains(hintText)) << "the hint is cut at " << panel->width();
        auto *send = panel->findChild<QWidget *>(QStringLiteral("sidePanelSend"));
        ASSERT_NE(send, nullptr);
        // The button's rectangle is mapped into the panel's coordinates first, because the button
        // may sit deeper in the widget tree and its own position would then be relative to another
        // parent.
        EXPECT_TRUE(panel->rect().contains(QRect(send->mapTo(panel, QPoint(0, 0)), send->size())))
            << "the send button is cut at " << panel->width();
    } else {
        auto *strip = r->findChild<QWidget *>(QStringLiteral("rightPanelToggleStrip"));
        ASSERT_NE(strip, nullptr);
        EXPECT_TRUE(strip->isVisible());
    }
    saveChromeShot(r, QStringLiteral("large-text-panels.png"));
}

TEST(ReaderChromeScreen, CompactLayoutHasTheAppBarAndTheContentsDrawer)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    ReaderWindow w;
    const QString uuid = w.addBook(kChromeMobyDick, BooksCompanion{.progress = 0.2});
    ReaderWindow::saveSettings({{"reader_horizontal_pagination", "true"}, {"appTheme", "true_dark_red"}});
    EPUBReader *r = w.open(uuid, QSize(500, 820));
    ASSERT_TRUE(ReaderWindow::waitSettled(r));
    r->setNavigationPanelFactories([] { return labelPanel(QStringLiteral("Chapter")); },
                                   [] { return labelPanel(QStringLiteral("Highlight")); });
    // At 500 pixels the app bar takes the place of the floating toolbar, and there is no side
    // panel for the contents. The bar exists from the start but stays hidden until the controls
    // are asked for.
    ASSERT_NE(r->appBar(), nullptr);
    EXPECT_EQ(r->floatingToolbar(), nullptr);
    EXPECT_EQ(r->leftPanel(), nullptr);
    EXPECT_FALSE(r->appBar()->isVisible());
    r->setShowAppBar(true);
    // The bar slides in, so the test waits for its top edge to arrive at 0 before looking at it.
    EXPECT_TRUE(waitFor([&] { return r->appBar()->geometry().top() == 0; }));
    EXPECT_EQ(r->appBar()->titleLabel()->text(), r->bookTitle());
    saveChromeShot(r, QStringLiteral("compact-appbar-dark.png"));
    // Relies on the first control of the bar being the button for the contents drawer; a new
    // control placed before it would break this test.
    static_cast<QAbstractButton *>(r->appBar()->controls().first())->click();
    ASSERT_NE(r->navigationDrawer(), nullptr);
    EXPECT_TRUE(r->navigationDrawer()->isOpen());
    EXPECT_TRUE(r->navigationDrawer()->tabs()->isInDrawer());
    QTest::qWait(400);
    saveChromeShot(r, QStringLiteral("compact-drawer-dark.png"));
}

// The layout sheet lies over the reader's chrome. A window resized across
// the compact width rebuilds the chrome, which raises it: the open sheet must
// stay on top, or the progress card covers its lower rows.
TEST(ReaderChromeScreen, TheLayoutSheetStaysAboveTheChromeWhenTheWindowChangesLayout)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    ReaderWindow w;
    const QString uuid = w.addBook(kChromeMobyDick, BooksCompanion{.progress = 0.2});
    EPUBReader *r = w.open(uuid, QSize(500, 820));
    ASSERT_TRUE(ReaderWindow::waitSettled(r));
    r->setShowAppBar(true);
    r->_showSettings();
    // A QPointer turns null when its object is deleted, so the later checks of it prove that this
    // same sheet outlived each rebuild of the chrome and was not replaced.
    QPointer<ReaderSettingsSheet> sheet = r->settingsSheet();
    ASSERT_TRUE(sheet);
    // Qt paints siblings in the order of the parent's child list, the last one on top, so a higher
    // index means lying above. This says something only for widgets with the same parent, which is
    // checked first. A missing widget counts as covered, since each layout lacks either the app
    // bar or the toolbar.
    const auto isAbove = [](QWidget *top, QWidget *below) {
        if (!below)
            return true;
        EXPECT_EQ(top->parentWidget(), below->parentWidget());
        const QObjectList siblings = top->parentWidget()->children();
        return siblings.indexOf(top) > siblings.indexOf(below);
    };
    // The window starts at 500, so each step crosses the compact limit of 600 and forces a
    // rebuild, in both directions.
    for (const QSize size : {QSize(1300, 820), QSize(500, 820), QSize(1300, 820)}) {
        SCOPED_TRACE(size.width());
        r->window()->resize(size);
        // The app bar exists just in the compact layout, so its presence tells when the rebuild
        // for the new size has happened.
        ASSERT_TRUE(waitFor([&] { return (size.width() < 600) == (r->appBar() != nullptr); }));
        QCoreApplication::processEvents();
        ASSERT_TRUE(sheet);
        ASSERT_NE(r->progressOverlay(), nullptr);
        EXPECT_TRUE(isAbove(sheet, r->progressOverlay()));
        EXPECT_TRUE(isAbove(sheet, r->appBar()));
        EXPECT_TRUE(isAbove(sheet, r->floatingToolbar()));
    }
}

// The toolbar's Layout Settings button closes the sheet it opened.
TEST(ReaderChromeScreen, TheLayoutButtonOpensAndClosesTheSheet)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    // The floating toolbar of a wide window and the app bar of a narrow one.
    for (const QSize size : {QSize(1300, 820), QSize(500, 820)}) {
        SCOPED_TRACE(size.width());
        ReaderWindow w;
        const QString uuid = w.addBook(kChromeMobyDick, BooksCompanion{.progress = 0.2});
        EPUBReader *r = w.open(uuid, size);
        ASSERT_TRUE(ReaderWindow::waitSettled(r));
        r->setShowAppBar(true);
        ChromeIconButton *layout = r->floatingToolbar() ? r->floatingToolbar()->layoutSettingsButton()
                                   : r->appBar()       ? r->appBar()->layoutSettingsButton()
                                                       : nullptr;
        ASSERT_NE(layout, nullptr);
        // Pressed and released as a mouse does: the press reaches the sheet's
        // check for presses outside it before the button takes the click.
        QTest::mouseClick(layout, Qt::LeftButton);
        ASSERT_NE(r->settingsSheet(), nullptr);
        // If the press closed the sheet as one made outside it, the click that follows would find
        // none open and open a new one. The null check after this line catches that.
        QTest::mouseClick(layout, Qt::LeftButton);
        EXPECT_EQ(r->settingsSheet(), nullptr);
        QTest::mouseClick(layout, Qt::LeftButton);
        EXPECT_NE(r->settingsSheet(), nullptr);
        // A press elsewhere on the page still closes it.
        QTest::mouseClick(r->readingView(), Qt::LeftButton, {}, QPoint(r->readingView()->width() / 2, 20));
        EXPECT_EQ(r->settingsSheet(), nullptr);
    }
}

// Escape, sent to the window as a keyboard does, closes the layout sheet
// opened by its button (which takes no keyboard), also after a control of
// the sheet was used.
TEST(ReaderChromeScreen, EscapeClosesTheLayoutSheet)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    ReaderWindow w;
    const QString uuid = w.addBook(kChromeMobyDick, BooksCompanion{.progress = 0.2});
    EPUBReader *r = w.open(uuid, QSize(1300, 820));
    ASSERT_TRUE(ReaderWindow::waitSettled(r));
    // Key events sent to a window are passed to its focus widget, which needs the window to be
    // active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(r->window()));
    r->setShowAppBar(true);
    ChromeIconButton *layout = r->floatingToolbar()->layoutSettingsButton();
    // The two ways to use the sheet before Escape: not at all, and with a click on its first
    // slider, which can move the keyboard focus into the sheet. The failed assertion inside the
    // lambda leaves only the lambda, not the test.
    const std::function<void(ReaderSettingsSheet *)> uses[] = {
        [](ReaderSettingsSheet *) {},
        [](ReaderSettingsSheet *sheet) {
            QSlider *slider = sheet->findChildren<QSlider *>().value(0);
            ASSERT_NE(slider, nullptr);
            QTest::mouseClick(slider, Qt::LeftButton, {}, slider->rect().center());
        },
    };
    for (const auto &use : uses) {
        // Puts the focus back on the page so that both rounds start alike, whatever the previous
        // round left focused.
        r->readingView()->setFocus();
        QTest::mouseClick(layout, Qt::LeftButton);
        QPointer<ReaderSettingsSheet> sheet = r->settingsSheet();
        ASSERT_TRUE(sheet);
        use(sheet);
        // The key goes to the native window and not to the sheet, so Escape has to find its way
        // from whichever widget holds the focus.
        QTest::keyClick(r->window()->windowHandle(), Qt::Key_Escape);
        EXPECT_EQ(r->settingsSheet(), nullptr);
        // The reader lets go of the sheet at once, but the widget is deleted later. Waiting for
        // that keeps the old sheet out of the next round.
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.isNull(); }, 10000));
    }
}

TEST(ReaderChromeScreen, TheOverlaysFollowTheReadersState)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    ReaderWindow w;
    FakeClock clock;
    FakeTimerSource timers(clock);
    // English: smart selection is offered, so the magnet is shown.
    const QString uuid = w.addBook(kChromeMobyDick, BooksCompanion{.language = QStringLiteral("en"), .progress = 0.2});
    ReaderWindow::saveSettings({{"reader_horizontal_pagination", "true"}});
    EPUBReader *r = w.open(uuid, QSize(1000, 800));
    ASSERT_TRUE(ReaderWindow::waitSettled(r));
    // From here the reader's timers run on the fake clock, so a delayed jump happens when the test
    // advances the clock and not by real time.
    EPUBReaderTestAccess::useTimers(r, &timers);
    ReaderProgressOverlay *overlay = r->progressOverlay();
    ASSERT_NE(overlay, nullptr);
    EXPECT_FALSE(overlay->isVisible());
    r->setShowAppBar(true);
    EXPECT_TRUE(waitFor([&] { return overlay->shownFraction() == 1.0; }));
    // Right 24 and bottom 54 for the card (the widget keeps room for a shadow).
    const QRect card = overlay->card()->geometry().translated(overlay->pos());
    // QRect::right() is the last pixel inside, one less than left plus width, hence the extra 1:
    // in an area 1000 wide a card ending at pixel 975 leaves 1000 - 1 - 975 = 24. The bottom is
    // worked out the same way.
    EXPECT_EQ(r->readingView()->parentWidget()->width() - 1 - card.right(), 24);
    EXPECT_EQ(r->readingView()->parentWidget()->height() - 1 - card.bottom(), 54);
    EXPECT_TRUE(overlay->isExtraWidgetShown());
    EXPECT_EQ(overlay->card()->percentageText(), BookProgressSlider::percent(r->progress()));

    // A slider drag shows the preview, then the jump, then the return bubble.
    const double before = r->progress();
    r->_handleProgressSliderChanged(0.5);
    EXPECT_EQ(overlay->card()->percentageText(), QStringLiteral("50.0%"));
    QTest::qWait(300);
    saveChromeShot(r, QStringLiteral("desktop-slider-drag.png"));
    // The jump is held back for a moment so that a drag does not cause one for each value;
    // advancing the clock by 300 ms lets it run.
    r->_debouncedProgressJump(0.5);
    clock.advanceMs(300);
    ASSERT_TRUE(ReaderWindow::waitJumpSettled(r));
    ASSERT_NE(r->returnBubble(), nullptr);
    EXPECT_TRUE(waitFor([&] { return r->returnBubble()->shownFraction() == 1.0; }));
    // The bubble offers the place before the slide, not the slider's value.
    EXPECT_EQ(r->jumpOriginProgress(), before);
    EXPECT_EQ(r->returnBubble()->progress(), before);
    saveChromeShot(r, QStringLiteral("desktop-return-bubble.png"));

    // The magnet follows the stored value.
    ReaderMagnetSwitch *magnet = r->magnetSwitch();
    ASSERT_NE(magnet, nullptr);
    // The starting state is read instead of assumed, so the test holds for either default, and the
    // screenshot names are chosen to match. The second click puts the setting back.
    const bool on = magnet->isOn();
    magnet->click();
    EXPECT_EQ(magnet->isOn(), !on);
    EXPECT_EQ(w.context->readerSettingsManager().smartSelectionEnabled(), !on);
    saveChromeShot(r, on ? QStringLiteral("magnet-off.png") : QStringLiteral("magnet-on.png"));
    magnet->click();
    saveChromeShot(r, on ? QStringLiteral("magnet-on.png") : QStringLiteral("magnet-off.png"));
}

// The floating toolbar lies over the top right of the reading area whenever
// the controls show: no text the view shows may lie under it, in any of the
// three views (the vertical view's heading and first characters, the paged
// view's first line, the continuous view's line ends at the top).
TEST(ReaderChromeScreen, TheFloatingToolbarCoversNoTextInAnyView)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    struct Case
    {
        const char *name;
        EPUBReader::ViewKind kind;
        const char *fixture;
        const char *language;
    };
    const Case cases[] = {
        {"continuous", EPUBReader::ViewKind::Continuous, "books/epub/idpf-moby-dick.epub", "en"},
        {"paged", EPUBReader::ViewKind::Paginated, "books/epub/idpf-moby-dick.epub", "en"},
        {"vertical", EPUBReader::ViewKind::Vertical, "books/epub/idpf-kusamakura-japanese-vertical-writing.epub", "ja"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ReaderWindow w;
        const QString uuid =
            w.addBook(QString::fromLatin1(c.fixture), BooksCompanion{.language = QString::fromLatin1(c.language),
                                                                     .progress = 0.1});
        const bool vertical = c.kind == EPUBReader::ViewKind::Vertical;
        // The writing mode is stored under a key that holds the book's id, so the book is added
        // first, and the settings are saved before the window opens and picks its view.
        ReaderWindow::saveSettings(
            {{QStringLiteral("reader_horizontal_pagination"),
              c.kind == EPUBReader::ViewKind::Paginated ? QStringLiteral("true") : QStringLiteral("false")},
             {QStringLiteral("reader_%1_writing_mode").arg(uuid),
              vertical ? QStringLiteral("vertical-rl") : QStringLiteral("horizontal-tb")}});
        EPUBReader *r = w.open(uuid, QSize(1300, 800));
        ASSERT_TRUE(ReaderWindow::waitSettled(r));
        ASSERT_EQ(r->viewKind(), c.kind);
        r->setShowAppBar(true);
        EpubReaderFloatingToolbar *toolbar = r->floatingToolbar();
        ASSERT_NE(toolbar, nullptr);
        ASSERT_TRUE(waitFor([&] { return toolbar->shownFraction() == 1.0; }));
        // Showing the toolbar may make the view lay out its text anew to keep clear of it, so the
        // paragraphs are read only after the reader has settled again.
        ASSERT_TRUE(ReaderWindow::waitSettled(r));
        ReadingView *view = r->readingView();
        QWidget *area = toolbar->parentWidget();
        // The pill is given in the toolbar's coordinates and the paragraphs in the view's. Both
        // are moved into the reading area's coordinates, or the overlap test would compare
        // unrelated positions.
        const QRect pill = toolbar->pillRect().translated(toolbar->pos());
        const QList<VisibleParagraph> shown = view->visibleParagraphs();
        ASSERT_FALSE(shown.isEmpty());
        for (const VisibleParagraph &paragraph : shown) {
            const QRectF inArea = paragraph.rect.translated(view->mapTo(area, QPoint(0, 0)));
            EXPECT_FALSE(inArea.intersects(QRectF(pill)))
                << paragraph.nodeId.toStdString() << " at " << inArea.top() << ".." << inArea.bottom() << " under the "
                << "toolbar reaching " << pill.bottom();
        }
        saveChromeShot(r, QStringLiteral("toolbar-clear-%1.png").arg(QLatin1String(c.name)));
    }
}

// Searches depth first, so it returns the first match in document order: a p with a logical index
// and at least one child. Null means there is none. The result points into the tree passed in and
// is valid only while that tree lives.
const EpubNode *firstParagraph(const EpubNode &node)
{
    if (node.tag == u"p" && node.logicalIndex && node.children.size() > 0)
        return &node;
    for (const EpubNode &child : node.children)
        if (const EpubNode *found = firstParagraph(child))
            return found;
    return nullptr;
}

TEST(ReaderChromeScreen, AFootnoteOfAJapaneseChapterOpensNearTheTapAndClosesOnAnOutsideClick)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    ReaderWindow w;
    const QString uuid = w.addBook(QStringLiteral("books/epub/idpf-kusamakura-japanese-vertical-writing.epub"));
    EPUBReader *r = w.open(uuid, QSize(900, 700));
    ASSERT_TRUE(ReaderWindow::waitSettled(r));
    QString chapter;
    // Declared outside the loop because the note points into this tree; the shared pointer keeps
    // the chapter alive until the popup has been tested.
    std::shared_ptr<const EpubNode> root;
    const EpubNode *note = nullptr;
    for (const QString &path : r->resolver()->spine()) {
        // Passes over short chapters such as title pages. A chapter without a count reads as 0 and
        // is passed over too.
        if (r->resolver()->chapterWordCounts().value(path, 0) < 100)
            continue;
        root = r->resolver()->getChapter(path);
        note = root ? firstParagraph(*root) : nullptr;
        if (note) {
            chapter = path;
            break;
        }
    }
    ASSERT_NE(note, nullptr);
    FootnoteOverlay *popup = r->_showFootnote(chapter, *note, r->mapToGlobal(QPointF(10, 200)));
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(popup->blockIsJapanese());
    // The tap was at (10, 200). The popup keeps 16 pixels from the left edge instead of starting
    // at 10, and opens 10 pixels below the tap, at 210.
    EXPECT_EQ(popup->popup()->x(), 16);
    EXPECT_EQ(popup->popup()->y(), 210);
    QTest::qWait(500);
    saveChromeShot(r, QStringLiteral("footnote-in-reader.png"));
    // The point is in the overlay's coordinates, near the lower right corner of the 900 by 700
    // reader and away from the popup at the left.
    QTest::mouseClick(popup, Qt::LeftButton, {}, QPoint(880, 680));
    EXPECT_TRUE(waitFor([&] { return r->footnoteOverlay() == nullptr; }));
}

} // namespace

TEST(ReaderChromeScreen, TheCompactAskButtonOpensTheAgentSheetOnceABookIsLoaded)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    ReaderWindow w;
    const QString uuid = w.addBook(kChromeMobyDick, BooksCompanion{.progress = 0.2});
    EPUBReader *r = w.open(uuid, QSize(500, 820));
    // Looks the button up afresh at each call, so no pointer is kept over a rebuild of the app
    // bar. The button is found by its tooltip, so a change of that text makes the lookup return
    // null.
    auto askButton = [r]() -> QAbstractButton * {
        if (!r->appBar())
            return nullptr;
        for (QWidget *control : r->appBar()->controls())
            if (control->toolTip() == QStringLiteral("Ask the Book (Beta)"))
                return static_cast<QAbstractButton *>(control);
        return nullptr;
    };
    // The book may have finished loading by the time open returns, so the hidden state is checked
    // only if loading is still going on.
    if (r->isLoading() && askButton()) {
        EXPECT_TRUE(askButton()->isHidden());
    }
    ASSERT_TRUE(ReaderWindow::waitSettled(r));
    ASSERT_NE(askButton(), nullptr);
    // isHidden tells whether the button itself was hidden. isVisible would be false here in any
    // case, because the app bar around it is not shown yet.
    EXPECT_FALSE(askButton()->isHidden());
    r->setShowAppBar(true);
    askButton()->click();
    ASSERT_TRUE(waitFor([&] { return r->agentChatSheet() != nullptr; }));
    EXPECT_EQ(r->agentChatSheet()->findChild<QLabel *>(QStringLiteral("readerAgentSheetTitle"))->text(),
              QStringLiteral("Ask the Book"));
    // 85 % of the reader's height.
    auto *sheet = static_cast<ReaderAgentSheetOverlay *>(r->agentChatSheet());
    // For an overlay 820 pixels high this is 697; the tolerance of one pixel allows for rounding.
    EXPECT_NEAR(sheet->panel()->height(), sheet->height() * 0.85, 1.0);
}

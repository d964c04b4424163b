// The wheel over a settings page: sliders, spin boxes and combo boxes take
// it only once focused; until then the page around them scrolls.
#include "shared/widgets/scroll_wheel_guard.h"
#include "support/wheel_event.h"

#include <QApplication>
#include <QComboBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A tall page in a scroll area, with one control of each kind in the middle.
struct Page
{
    std::unique_ptr<QScrollArea> area = std::make_unique<QScrollArea>();
    QWidget *content = new QWidget;
    QVBoxLayout *column = new QVBoxLayout(content);
    QSlider *slider = nullptr;
    QSpinBox *spin = nullptr;
    QComboBox *combo = nullptr;

    explicit Page(bool guardFirst)
    {
        area->setWidgetResizable(true);
        area->resize(300, 300);
        if (guardFirst)
            ScrollWheelGuard::install(area.get());
        column->addSpacing(600);
        slider = new QSlider(Qt::Horizontal, content);
        slider->setRange(0, 100);
        slider->setValue(50);
        spin = new QSpinBox(content);
        spin->setValue(50);
        combo = new QComboBox(content);
        combo->addItems({QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")});
        combo->setCurrentIndex(1);
        for (QWidget *control : {static_cast<QWidget *>(slider), static_cast<QWidget *>(spin),
                                 static_cast<QWidget *>(combo)})
            column->addWidget(control);
        column->addSpacing(600);
        area->setWidget(content);
        if (!guardFirst)
            ScrollWheelGuard::install(area.get());
        area->show();
        area->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(area.get()));
        // The keyboard is elsewhere, as on a page just opened.
        area->setFocus(Qt::OtherFocusReason);
        area->ensureWidgetVisible(spin);
    }
    int scrolled() const { return area->verticalScrollBar()->value(); }
};

} // namespace

TEST(ScrollWheelGuardTest, UnfocusedControlsLetThePageScroll)
{
    // Guarded before the page was built (the controls came later) and after.
    for (const bool guardFirst : {true, false}) {
        SCOPED_TRACE(guardFirst ? "guard first" : "guard last");
        Page page(guardFirst);
        for (QWidget *control : {static_cast<QWidget *>(page.slider), static_cast<QWidget *>(page.spin),
                                 static_cast<QWidget *>(page.combo)}) {
            SCOPED_TRACE(control->metaObject()->className());
            EXPECT_FALSE(control->hasFocus());
            const int before = page.scrolled();
            wheelOver(control, -1);
            EXPECT_GT(page.scrolled(), before);
            // The wheel gave it no focus either.
            EXPECT_FALSE(control->hasFocus());
            wheelOver(control, 1);
            EXPECT_EQ(page.scrolled(), before);
        }
        EXPECT_EQ(page.slider->value(), 50);
        EXPECT_EQ(page.spin->value(), 50);
        EXPECT_EQ(page.combo->currentIndex(), 1);
    }
}

TEST(ScrollWheelGuardTest, AFocusedControlTakesTheWheel)
{
    Page page(true);
    const int before = page.scrolled();
    page.slider->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(page.slider->hasFocus());
    EXPECT_TRUE(wheelOver(page.slider, 1));
    EXPECT_NE(page.slider->value(), 50);
    page.combo->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(wheelOver(page.combo, 1));
    EXPECT_EQ(page.combo->currentIndex(), 0);
    page.spin->setFocus(Qt::MouseFocusReason);
    EXPECT_TRUE(wheelOver(page.spin, 1));
    EXPECT_EQ(page.spin->value(), 51);
    EXPECT_EQ(page.scrolled(), before);
    // A click still focuses them.
    page.spin->clearFocus();
    QTest::mouseClick(page.combo, Qt::LeftButton);
    EXPECT_TRUE(page.combo->hasFocus() || QApplication::activePopupWidget());
    if (QWidget *popup = QApplication::activePopupWidget())
        popup->close();
}

TEST(ScrollWheelGuardTest, TheScrollBarsStillScroll)
{
    Page page(true);
    const int before = page.scrolled();
    EXPECT_TRUE(wheelOver(page.area->verticalScrollBar(), -1));
    EXPECT_GT(page.scrolled(), before);
    EXPECT_FALSE(ScrollWheelGuard::isGuarded(page.area->verticalScrollBar()));
    EXPECT_TRUE(ScrollWheelGuard::isGuarded(page.slider));
    // A second install adds no second guard.
    ScrollWheelGuard::install(page.area.get());
    EXPECT_EQ(page.area->findChildren<ScrollWheelGuard *>(QString(), Qt::FindDirectChildrenOnly).size(), 1);
}

/*
 * Checks the message bar shown along the bottom of a window: its width and place, its replacement
 * by a newer message, its copy button and how well its text reads. A bar is made through the
 * static show(), which puts it on the window of the widget passed in, and current() tells which
 * one that window has. Bars delete themselves, so tests that outlast one hold it in a QPointer.
 * The contrast test draws the bar into an image and measures pixels instead of trusting the
 * palette.
 */
#include "shared/widgets/copyable_snack_bar.h"
#include "shared/widgets/copyable_snack_bar_content.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

namespace {

TEST(CopyableSnackBar, WidthFollowsTheScreen)
{
    EXPECT_EQ(CopyableSnackBar::widthFor(500), 450);
    EXPECT_EQ(CopyableSnackBar::widthFor(600), 540);
    // The step lies just above 600: up to there the bar takes nine tenths of the width, as 540 of
    // 600, and from 601 it is a fixed 400.
    EXPECT_EQ(CopyableSnackBar::widthFor(601), 400);
    EXPECT_EQ(CopyableSnackBar::widthFor(1000), 400);
    EXPECT_EQ(CopyableSnackBar::widthFor(0), 400) << "unknown size counts as 800";

    for (const auto &[windowWidth, barWidth] : {std::pair{500, 450}, std::pair{1000, 400}}) {
        QWidget window;
        window.resize(windowWidth, 400);
        auto *child = new QWidget(&window);
        CopyableSnackBar *bar = CopyableSnackBar::show(child, QStringLiteral("Failed to open book"));
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->parentWidget(), &window) << "shown by the window, not the calling widget";
        EXPECT_EQ(bar->barGeometry().width(), barWidth);
        // Centred: in the 500 px window the bar starts at 25, and 25 + 225 = 250; in the 1000 px
        // one it starts at 300, and 300 + 200 = 500.
        EXPECT_EQ(bar->barGeometry().left() + barWidth / 2, windowWidth / 2);
        // QRect::bottom() is the last row inside the rectangle, so one is added to get the edge.
        EXPECT_EQ(bar->barGeometry().bottom() + 1, 400 - CopyableSnackBar::bottomMargin);
    }
}

// A window has one current bar; showing another takes the first off the screen at once, though its
// object may live a little longer.
TEST(CopyableSnackBar, NewerMessageReplacesTheShownOne)
{
    QWidget window;
    window.resize(800, 500);
    window.show();
    QPointer<CopyableSnackBar> first = CopyableSnackBar::show(&window, QStringLiteral("one"));
    CopyableSnackBar *second = CopyableSnackBar::show(&window, QStringLiteral("two"), QColor(Qt::darkRed), false);
    EXPECT_TRUE(first.isNull() || first->isHidden());
    EXPECT_EQ(CopyableSnackBar::current(&window), second);
    EXPECT_EQ(second->message(), QStringLiteral("two"));
    EXPECT_EQ(second->backgroundColor(), QColor(Qt::darkRed));
    EXPECT_EQ(second->content()->copyButton(), nullptr) << "plain notices have no copy button";
    // Carries out deletions that are still waiting for the event loop, so the old bar must be gone
    // after this line.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(CopyableSnackBar::show(nullptr, QStringLiteral("x")), nullptr);
}

TEST(CopyableSnackBar, CopiesTheMessageAndGoesAwayAfterFourSeconds)
{
    QWidget window;
    window.resize(800, 500);
    window.show();
    const QString error = QStringLiteral("Exception: Failed to fetch cloud book list: 502");
    // Guarded, because the bar deletes itself while the test is still waiting.
    QPointer<CopyableSnackBar> bar = CopyableSnackBar::show(&window, error);
    QAbstractButton *copy = bar->content()->copyButton();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->toolTip(), QStringLiteral("复制内容"));
    QTest::mouseClick(copy, Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), error);
    EXPECT_TRUE(bar->content()->isCopied());
    EXPECT_EQ(copy->toolTip(), QStringLiteral("已复制"));
    EXPECT_TRUE(bar->isVisible()) << "copying keeps the bar open";

    // Both waits are upper limits and end as soon as their condition holds: first the copied mark
    // goes, then the whole bar.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !bar->content()->isCopied(); }, 2500));
    EXPECT_EQ(copy->toolTip(), QStringLiteral("复制内容"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar.isNull(); }, 4000));
    EXPECT_EQ(CopyableSnackBar::current(&window), nullptr);
}

} // namespace

#include "core/theme/app_theme.h"

#include <QLabel>
#include <QImage>

namespace {

// Relative luminance as WCAG defines it: 0 for black, 1 for white. Each channel is made linear
// before weighting, and green counts most.
double snackLuminance(QRgb c)
{
    const auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

// The lighter colour goes on top, so the order of arguments doesn't matter. Equal colours give 1,
// black on white gives 1.05 / 0.05 = 21.
double snackContrast(QRgb a, QRgb b)
{
    const double la = snackLuminance(a), lb = snackLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The most contrasting pixel of the message against the bar's own colour.
double messageContrast(CopyableSnackBar *bar)
{
    const QImage image = bar->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QLabel *label = bar->content()->messageLabel();
    const QRect area(label->mapTo(bar, QPoint(0, 0)), label->size());
    // barGeometry() is in the window's coordinates, while the image starts at the bar widget's own
    // corner, so the widget's position is taken off.
    const QRect inBar = bar->barGeometry().translated(-bar->pos());
    // Sampled 4 px in from the left edge at mid-height, where the bar's plain colour is expected
    // and no text.
    const QRgb background = image.pixel(inBar.left() + 4, inBar.center().y());
    // 1.0 is the lowest ratio there can be. Taking the highest finds the core of a letter stroke,
    // as smoothed edge pixels blend into the background.
    double best = 1.0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            best = std::max(best, snackContrast(image.pixel(x, y), background));
    return best;
}

// Tries all nine pairs of three themes, including a switch to the same theme. 4.5 is the WCAG
// minimum for normal text.
TEST(CopyableSnackBar, MessageReadsInEveryThemeAfterALiveSwitch)
{
    const QStringList themes{QStringLiteral("light"), QStringLiteral("dark"), QStringLiteral("true_dark_red")};
    for (const QString &from : themes)
        for (const QString &to : themes) {
            QWidget window;
            window.resize(800, 500);
            AppTheme::apply(&window, AppTheme::forThemeId(from));
            window.show();
            // A bar shown before the switch, then the switch, then the error.
            CopyableSnackBar::show(&window, QStringLiteral("Failed to open book"));
            AppTheme::apply(&window, AppTheme::forThemeId(to));
            CopyableSnackBar *bar = CopyableSnackBar::show(&window, QStringLiteral("Failed to open book: error"));
            // Lets the new bar be laid out and styled before it is measured.
            QCoreApplication::processEvents();
            EXPECT_GE(messageContrast(bar), 4.5) << from.toStdString() << " -> " << to.toStdString();
            // An error shown in the theme's error colour reads as well.
            bar = CopyableSnackBar::show(&window, QStringLiteral("Failed"), AppTheme::of(&window).colorScheme.error);
            QCoreApplication::processEvents();
            EXPECT_GE(messageContrast(bar), 4.5) << "error colour, " << to.toStdString();
        }
}

} // namespace

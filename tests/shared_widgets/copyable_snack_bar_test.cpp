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
        EXPECT_EQ(bar->barGeometry().left() + barWidth / 2, windowWidth / 2);
        EXPECT_EQ(bar->barGeometry().bottom() + 1, 400 - CopyableSnackBar::bottomMargin);
    }
}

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
    QPointer<CopyableSnackBar> bar = CopyableSnackBar::show(&window, error);
    QAbstractButton *copy = bar->content()->copyButton();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->toolTip(), QStringLiteral("复制内容"));
    QTest::mouseClick(copy, Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), error);
    EXPECT_TRUE(bar->content()->isCopied());
    EXPECT_EQ(copy->toolTip(), QStringLiteral("已复制"));
    EXPECT_TRUE(bar->isVisible()) << "copying keeps the bar open";

    EXPECT_TRUE(QTest::qWaitFor([&] { return !bar->content()->isCopied(); }, 2500));
    EXPECT_EQ(copy->toolTip(), QStringLiteral("复制内容"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar.isNull(); }, 4000));
    EXPECT_EQ(CopyableSnackBar::current(&window), nullptr);
}

} // namespace

/*
 * Checks a layout that places widgets in lines from left to right and wraps when the next one
 * would pass the edge. The tests set a geometry by hand on a host that is never shown, then
 * compare exact rectangles and the height reported for a width. Also covered are hidden items,
 * items too wide for a line, margins and clearing.
 */
#include "shared/widgets/flow_layout.h"

#include <QPointer>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Asks for more room than the test's line has.
class FlowLayoutWideItem : public QWidget
{
public:
    using QWidget::QWidget;
    QSize sizeHint() const override { return QSize(150, 20); }
};

// A host with gaps of 6 px between items and 4 px between lines. The host is declared before the
// layout, which is built on it and, like the items, is deleted with it.
struct FlowHost
{
    std::unique_ptr<QWidget> host = std::make_unique<QWidget>();
    FlowLayout *layout = new FlowLayout(host.get(), 6, 4);
    std::vector<QWidget *> items;

    QWidget *add(int width, int height)
    {
        auto *item = new QWidget(host.get());
        item->setFixedSize(width, height);
        layout->addWidget(item);
        items.push_back(item);
        return item;
    }

    void lay(int width)
    {
        // Uses the height the layout itself asks for at this width, so both calculations are
        // exercised together.
        layout->setGeometry(QRect(0, 0, width, layout->heightForWidth(width)));
    }
};

TEST(FlowLayoutTest, WrapsToANewLineWhenTheNextItemWouldPassTheEdge)
{
    FlowHost flow;
    flow.add(40, 20);
    flow.add(40, 16);
    flow.add(40, 20);
    flow.lay(100);
    EXPECT_EQ(flow.items[0]->geometry(), QRect(0, 0, 40, 20));
    EXPECT_EQ(flow.items[1]->geometry(), QRect(46, 0, 40, 16));
    // The first line is as tall as its tallest item.
    EXPECT_EQ(flow.items[2]->geometry(), QRect(0, 24, 40, 20));
    EXPECT_EQ(flow.layout->heightForWidth(100), 44);
    // An item that ends exactly on the edge stays on the line.
    EXPECT_EQ(flow.layout->heightForWidth(132), 20);
    // One pixel less wraps the third item: 20 + 4 + 20 = 44.
    EXPECT_EQ(flow.layout->heightForWidth(131), 44);
}

TEST(FlowLayoutTest, HiddenItemsTakeNoPlace)
{
    FlowHost flow;
    flow.add(40, 20);
    flow.add(40, 20)->hide();
    flow.add(40, 20);
    flow.lay(100);
    // At 46, not 92: the hidden item takes neither its width nor a second gap.
    EXPECT_EQ(flow.items[2]->geometry(), QRect(46, 0, 40, 20));
    EXPECT_EQ(flow.layout->heightForWidth(100), 20);
}

TEST(FlowLayoutTest, AnItemWiderThanTheLineIsNarrowedToIt)
{
    FlowHost flow;
    // It only hints at 150 px and has no fixed size, so the layout is free to narrow it.
    auto *wide = new FlowLayoutWideItem(flow.host.get());
    flow.layout->addWidget(wide);
    flow.lay(100);
    EXPECT_EQ(wide->geometry(), QRect(0, 0, 100, 20));
}

TEST(FlowLayoutTest, ContentsMarginsFrameTheLines)
{
    FlowHost flow;
    flow.layout->setContentsMargins(20, 8, 20, 8);
    flow.add(40, 20);
    flow.add(40, 20);
    flow.lay(120);
    EXPECT_EQ(flow.items[0]->geometry(), QRect(20, 8, 40, 20));
    // 80 px inside the margins: the second item goes to a new line.
    EXPECT_EQ(flow.items[1]->geometry(), QRect(20, 32, 40, 20));
    // 8 + 20 + 4 + 20 + 8, so the height includes the margins.
    EXPECT_EQ(flow.layout->heightForWidth(120), 60);
}

TEST(FlowLayoutTest, ClearRemovesAndDeletesTheWidgets)
{
    FlowHost flow;
    QPointer<QWidget> first = flow.add(40, 20);
    flow.add(40, 20);
    flow.layout->clear();
    EXPECT_EQ(flow.layout->count(), 0);
    // The widget is hidden at once but still exists; it is deleted only when the events below are
    // handled.
    EXPECT_TRUE(first->isHidden());
    QTest::qWait(0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
}

} // namespace

// The page viewer's own text selection: points in document order, ranges
// over pages, announcements in a later turn, drawing and handle drags.
#include "pdf/pdf_document_ref.h"
#include "features/pdf_reader/pdf_viewer.h"
#include "features/pdf_reader/pdf_viewer_controller.h"
#include "support/fake_clock.h"
#include "support/fake_timer_source.h"

#include "pdf_selection_fixture.h"

#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Sets selections on the viewer's controller from made-up page texts and reads them back as
// points, ranges and text. A new selection can be read at once, but textSelectionChanged comes
// only once events are pumped, so signal counts are taken after pumpEvents(). Tests that need text
// beyond what their points carry first fill source.texts and give the controller a page text
// source backed by the fixture's cache. The drawing and handle tests also go through the widget,
// with grabbed pixels and mouse events.
class ViewerSelectionTest : public SelectionFixture
{
};

TEST_F(ViewerSelectionTest, PointsAreKeptInDocumentOrderAndAnnouncedInALaterTurn)
{
    QSignalSpy announced(&controller(), &PdfViewerController::textSelectionChanged);
    const PdfPageText text = lineText(2, QStringLiteral("alpha beta gamma"));
    // The points come in reverse, and both ends are inclusive: in "alpha beta gamma", indexes 6 to
    // 9 are the four letters of "beta".
    auto task = controller().setTextSelectionPointRange({text, 9}, {text, 6});
    EXPECT_EQ(announced.count(), 0);
    ASSERT_TRUE(controller().hasTextSelection());
    EXPECT_EQ(controller().textSelectionStart()->index, 6);
    EXPECT_EQ(controller().textSelectionEnd()->index, 9);
    EXPECT_EQ(controller().selectedText(), QStringLiteral("beta"));
    pumpEvents();
    EXPECT_EQ(announced.count(), 1);
}

TEST_F(ViewerSelectionTest, PagesBetweenTheEndsAreTakenWholeFromThePageTextSource)
{
    source.texts.insert(4, lineText(4, QStringLiteral("four")));
    source.texts.insert(5, lineText(5, QStringLiteral("five")));
    source.texts.insert(6, lineText(6, QStringLiteral("six")));
    controller().setPageTextSource([this](int page) { return cache.pageText(page); });
    QSignalSpy announced(&controller(), &PdfViewerController::textSelectionChanged);
    // The two points carry the texts of pages 4 and 6 only, so the text of page 5 has to come
    // through the page text source.
    auto task = controller().setTextSelectionPointRange({*source.texts[4], 2}, {*source.texts[6], 0});
    pumpEvents();
    ASSERT_EQ(announced.count(), 1);
    const QList<PdfPageTextRange> ranges = controller().selectedTextRanges();
    ASSERT_EQ(ranges.size(), 3);
    EXPECT_EQ(ranges[0].pageNumber(), 4);
    EXPECT_EQ(ranges[1].pageNumber(), 5);
    EXPECT_EQ(ranges[2].pageNumber(), 6);
    // Index 2 of "four" starts at "ur", page 5 is whole, and index 0 of "six" is its first letter;
    // a line break joins the pages.
    EXPECT_EQ(controller().selectedText(), QStringLiteral("ur\nfive\ns"));
}

TEST_F(ViewerSelectionTest, ClearingAndPagesOutsideTheDocument)
{
    const PdfPageText text = lineText(1, QStringLiteral("alpha"));
    PdfPageText outside = text;
    outside.pageNumber = 40;
    QSignalSpy announced(&controller(), &PdfViewerController::textSelectionChanged);
    // One end on page 40 of a six-page document voids the whole request, even though the other end
    // is valid.
    auto ignored = controller().setTextSelectionPointRange({outside, 0}, {text, 2});
    pumpEvents();
    EXPECT_FALSE(controller().hasTextSelection());
    EXPECT_EQ(announced.count(), 0);
    // Events are pumped between setting and clearing, so that each change has its own turn and its
    // own announcement.
    auto set = controller().setTextSelectionPointRange({text, 0}, {text, 2});
    pumpEvents();
    auto cleared = controller().clearTextSelection();
    pumpEvents();
    EXPECT_FALSE(controller().hasTextSelection());
    EXPECT_TRUE(controller().selectedTextRanges().isEmpty());
    // One for the selection and one for clearing it; the ignored request adds none.
    EXPECT_EQ(announced.count(), 2);
}

TEST_F(ViewerSelectionTest, TheSelectedCharactersAreDrawnInTheSelectionColour)
{
    const PdfPageText text = lineText(1, QStringLiteral("alpha beta"));
    const QImage before = viewer->grab().toImage();
    auto task = controller().setTextSelectionPointRange({text, 0}, {text, 4});
    pumpEvents();
    const QImage after = viewer->grab().toImage();
    // Inside "alpha" (document = page points here, y down from the top).
    const QPoint inside = viewer->viewport()->mapTo(viewer.get(), charCentreInView(text, 2).toPoint());
    // Index 8 is the "t" of "beta", past the selected 0 to 4. The grabbed image covers the whole
    // viewer, so viewport points are mapped into it before they pick a pixel.
    const QPoint outside = viewer->viewport()->mapTo(viewer.get(), charCentreInView(text, 8).toPoint());
    EXPECT_NE(after.pixelColor(inside), before.pixelColor(inside));
    // White has equal blue and red, so this fails unless the page is really tinted.
    EXPECT_GT(after.pixelColor(inside).blue(), after.pixelColor(inside).red());
    EXPECT_EQ(after.pixelColor(outside), before.pixelColor(outside));
}

TEST_F(ViewerSelectionTest, HandlesComeFromTheBuilderAndDraggingOneMovesItsEnd)
{
    source.texts.insert(1, lineText(1, QStringLiteral("alpha beta gamma")));
    controller().setPageTextSource([this](int page) { return cache.pageText(page); });
    QList<PdfSelectionHandleAnchor> anchors;
    viewer->selectionHandleBuilder = [&anchors](const PdfSelectionHandleAnchor &anchor) {
        anchors.append(anchor);
        QPainterPath shape;
        // A 12 by 12 square below the text box, to the left of the start or to the right of the
        // end, so the two shapes can't overlap the characters.
        shape.addRect(anchor.isStart ? QRectF(anchor.rect.left() - 12, anchor.rect.bottom(), 12, 12)
                                     : QRectF(anchor.rect.right(), anchor.rect.bottom(), 12, 12));
        return PdfSelectionHandle{shape, [shape](QPainter &painter) { painter.fillPath(shape, Qt::blue); }};
    };
    const PdfPageText text = *source.texts[1];
    auto task = controller().setTextSelectionPointRange({text, 6}, {text, 9});
    pumpEvents();
    // Forces a paint, by which time the builder must have been called for both ends. Further
    // paints may append more anchors, hence the lower bound on the size; the first two are start,
    // then end.
    viewer->grab();
    ASSERT_GE(anchors.size(), 2);
    EXPECT_TRUE(anchors[0].isStart);
    EXPECT_EQ(anchors[0].direction, QStringLiteral("ltr"));

    // Grab the end handle and drag it onto "gamma"'s last character.
    const PdfSelectionHandleAnchor end = anchors[1];
    // Half of 12 in each direction from the box's corner is the middle of the end handle's square.
    const QPoint grab = QPointF(end.rect.right() + 6, end.rect.bottom() + 6).toPoint();
    QSignalSpy announced(&controller(), &PdfViewerController::textSelectionChanged);
    QTest::mousePress(viewer->viewport(), Qt::LeftButton, {}, grab);
    EXPECT_TRUE(controller().isDraggingSelectionHandle());
    // A move changes no button, so the event's own button is none, while the left one is listed as
    // held; that makes it part of the drag.
    QMouseEvent move(QEvent::MouseMove, charCentreInView(text, 15), viewer->viewport()->mapToGlobal(charCentreInView(text, 15)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewer->viewport(), &move);
    pumpEvents();
    EXPECT_EQ(controller().selectedText(), QStringLiteral("beta gamma"));
    // Past the start, the handle becomes the start.
    QMouseEvent back(QEvent::MouseMove, charCentreInView(text, 1), viewer->viewport()->mapToGlobal(charCentreInView(text, 1)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewer->viewport(), &back);
    pumpEvents();
    // The end that isn't dragged stays at index 6, so dragging to index 1 selects 1 to 6: "lpha
    // b".
    EXPECT_EQ(controller().selectedText(), QStringLiteral("lpha b"));
    // The moves have already been announced, so the release is measured against the count so far.
    const int before = int(announced.count());
    QTest::mouseRelease(viewer->viewport(), Qt::LeftButton, {}, charCentreInView(text, 1).toPoint());
    EXPECT_FALSE(controller().isDraggingSelectionHandle());
    pumpEvents();
    // Released: announced once more for the final snapping, and no tap.
    EXPECT_EQ(announced.count(), before + 1);
    EXPECT_TRUE(taps.isEmpty());
}

} // namespace

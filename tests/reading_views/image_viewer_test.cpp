/*
 * Checks the full screen image viewer through real widget events: how a picture is fitted, zoomed,
 * panned, recoloured for a theme, and how the viewer asks to be closed. The pictures are drawn and
 * encoded to PNG in memory, so no image files are needed. Most gesture tests share a fixture whose
 * viewer is 800 x 1000, and the expected offsets are worked out from that size. Taps are time
 * dependent: a single click closes only after the double-click interval has run out, so tests that
 * expect no close must wait that long before they count signals.
 */
#include "features/reader/presentation/widgets/views/full_screen_image_viewer.h"

#include "core/theme/app_theme.h"
#include "support/widget_snapshot.h"

#include <QBuffer>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Starts from a white image, so a caller paints only the ink it needs. An empty draw function is
// checked for because calling one would throw.
QByteArray pngBytes(int width, int height, const std::function<void(QPainter &)> &draw = {})
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::white);
    if (draw) {
        // The painter lives in this inner block so that it has finished with the image before the
        // image is saved.
        QPainter painter(&image);
        draw(painter);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

ReaderThemePalette paletteFor(const QString &themeId)
{
    return ReaderThemePalette::resolve(AppTheme::forThemeId(themeId).colorScheme, themeId);
}

struct FitCase
{
    const char *name;
    QSizeF image;
    QRectF expected; // inside an 800 x 1000 box
};

class ContainFitTest : public ::testing::TestWithParam<FitCase>
{
};

TEST_P(ContainFitTest, FitsInsideAndCentres)
{
    EXPECT_EQ(FullScreenImageViewer::containRect(GetParam().image, QRectF(0, 0, 800, 1000)), GetParam().expected);
}

// The scale is the smaller of the two ratios. Wide: min(800/400, 1000/200) = 2 gives 800 x 400,
// with (1000 - 400) / 2 = 300 above it. Tall: min(8, 2) = 2 gives 200 x 1000, with 300 on the
// left. A small picture is enlarged too, here by 20, and an empty one becomes a zero-sized
// rectangle at the centre of the box instead of a division by zero.
INSTANTIATE_TEST_SUITE_P(Sizes, ContainFitTest,
                         ::testing::Values(FitCase{"Wide", QSizeF(400, 200), QRectF(0, 300, 800, 400)},
                                           FitCase{"Tall", QSizeF(100, 500), QRectF(300, 0, 200, 1000)},
                                           FitCase{"SmallScalesUp", QSizeF(40, 50), QRectF(0, 0, 800, 1000)},
                                           FitCase{"Empty", QSizeF(0, 0), QRectF(400, 500, 0, 0)}),
                         [](const ::testing::TestParamInfo<FitCase> &info) { return std::string(info.param.name); });

class ImageViewerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        viewer = std::make_unique<FullScreenImageViewer>(
            pngBytes(600, 400, [](QPainter &p) { p.fillRect(100, 100, 200, 100, Qt::black); }),
            paletteFor(QStringLiteral("light")));
        // The offsets expected in the tests below depend on this size. The 600 x 400 picture is
        // scaled by 800/600, so it fills the width and leaves bands above and below.
        viewer->resize(800, 1000);
        viewer->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(viewer.get()));
    }

    std::unique_ptr<FullScreenImageViewer> viewer;
};

TEST_F(ImageViewerTest, DoubleClickZoomsAtThePointAndBack)
{
    ASSERT_TRUE(viewer->hasImage());
    QSignalSpy closes(viewer.get(), &FullScreenImageViewer::closeRequested);
    // Zooming by 2.5 about (100, 200) needs an offset of p - 2.5p: 100 - 250 = -150 and 200 - 500
    // = -300. The second double click lands elsewhere, which shows that the reset does not depend
    // on the point.
    QTest::mouseDClick(viewer.get(), Qt::LeftButton, {}, QPoint(100, 200));
    const QTransform zoomed = viewer->transformation();
    EXPECT_DOUBLE_EQ(zoomed.m11(), 2.5);
    EXPECT_DOUBLE_EQ(zoomed.m22(), 2.5);
    EXPECT_DOUBLE_EQ(zoomed.dx(), -150);
    EXPECT_DOUBLE_EQ(zoomed.dy(), -300);
    EXPECT_EQ(zoomed.map(QPointF(100, 200)), QPointF(100, 200)); // the tapped point stays

    QTest::mouseDClick(viewer.get(), Qt::LeftButton, {}, QPoint(400, 400));
    EXPECT_TRUE(viewer->transformation().isIdentity());

    // Neither double click is also a single tap.
    QTest::qWait(QApplication::doubleClickInterval() + 100);
    // The wait outlasts the double-click interval by 100 ms, so a close still pending from either
    // gesture would have been counted by now.
    EXPECT_EQ(closes.count(), 0);
}

TEST_F(ImageViewerTest, DoubleClickAfterAWheelZoomResets)
{
    // An angle delta of 120 is one notch of an ordinary wheel, turned away from the user.
    QWheelEvent wheel(QPointF(400, 500), viewer->mapToGlobal(QPointF(400, 500)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewer.get(), &wheel);
    // Without this guard a wheel event that did nothing would leave the view at identity, and the
    // double click would then zoom in rather than reset.
    ASSERT_GT(viewer->scale(), 1.0);
    QTest::mouseDClick(viewer.get(), Qt::LeftButton, {}, QPoint(300, 300));
    EXPECT_TRUE(viewer->transformation().isIdentity());
}

TEST_F(ImageViewerTest, ZoomStaysBetweenOneAndFive)
{
    // Thirty notches are meant to run well past the limit, so the check does not depend on how
    // much one notch zooms.
    for (int i = 0; i < 30; ++i) {
        QWheelEvent in(QPointF(200, 200), viewer->mapToGlobal(QPointF(200, 200)), QPoint(), QPoint(0, 120),
                       Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewer.get(), &in);
    }
    EXPECT_DOUBLE_EQ(viewer->scale(), 5.0);
    // The point under the cursor stayed put while zooming in.
    EXPECT_NEAR(viewer->transformation().inverted().map(QPointF(200, 200)).x(), 200, 1e-6);
    for (int i = 0; i < 30; ++i) {
        QWheelEvent out(QPointF(200, 200), viewer->mapToGlobal(QPointF(200, 200)), QPoint(), QPoint(0, -120),
                        Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewer.get(), &out);
    }
    EXPECT_TRUE(viewer->transformation().isIdentity());

    // A matrix set from outside is bounded too: scale and a pan that would
    // uncover the widget.
    viewer->setTransformation(QTransform(9, 0, 0, 9, 500, 500));
    // The scale drops from 9 to 5. An offset of 500 would move the left and top edges 500 pixels
    // inwards and leave a gap there, so both offsets come back as 0.
    EXPECT_EQ(viewer->transformation(), QTransform(5, 0, 0, 5, 0, 0));
}

TEST_F(ImageViewerTest, DragPansAZoomedPictureAndIsNoTap)
{
    QSignalSpy closes(viewer.get(), &FullScreenImageViewer::closeRequested);
    // Zooming at the centre gives dx = 400 - 2.5 * 400 = -600, which leaves room to pan either
    // way. The drag of 100 to the left then ends at -700, short of the edge.
    QTest::mouseDClick(viewer.get(), Qt::LeftButton, {}, QPoint(400, 500));
    const qreal dx = viewer->transformation().dx();
    QTest::mousePress(viewer.get(), Qt::LeftButton, {}, QPoint(400, 500));
    // The move is built by hand so that it reports the left button as held: no button caused the
    // event, but the button state contains it.
    QMouseEvent move(QEvent::MouseMove, QPointF(300, 450), viewer->mapToGlobal(QPointF(300, 450)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewer.get(), &move);
    QTest::mouseRelease(viewer.get(), Qt::LeftButton, {}, QPoint(300, 450));
    EXPECT_DOUBLE_EQ(viewer->transformation().dx(), dx - 100);
    QTest::qWait(QApplication::doubleClickInterval() + 100);
    EXPECT_EQ(closes.count(), 0);
}

TEST_F(ImageViewerTest, SingleClickCloses)
{
    QSignalSpy closes(viewer.get(), &FullScreenImageViewer::closeRequested);
    QTest::mouseClick(viewer.get(), Qt::LeftButton, {}, QPoint(400, 500));
    EXPECT_EQ(closes.count(), 0); // waits for a possible second click
    // The spy runs the event loop until the signal comes. The extra second is slack for a slow
    // machine and is not a delay the viewer is expected to have.
    EXPECT_TRUE(closes.wait(QApplication::doubleClickInterval() + 1000));
    EXPECT_EQ(closes.count(), 1);
}

TEST_F(ImageViewerTest, CloseButtonClosesAtOnce)
{
    QSignalSpy closes(viewer.get(), &FullScreenImageViewer::closeRequested);
    EXPECT_EQ(viewer->closeButtonRect(), QRectF(16, 16, 48, 48));
    // (40, 40) is the centre of the 48 pixel button at (16, 16). The signal is counted without
    // running the event loop, so the button must not go through the single-click delay.
    QTest::mouseClick(viewer.get(), Qt::LeftButton, {}, QPoint(40, 40));
    EXPECT_EQ(closes.count(), 1);
    saveWidgetSnapshot(viewer.get(), QStringLiteral("image_viewer_light"));
}

// Escape closes at once, as the close button does; with a modifier it is
// some other shortcut's.
TEST_F(ImageViewerTest, EscapeClosesAtOnce)
{
    QSignalSpy closes(viewer.get(), &FullScreenImageViewer::closeRequested);
    // The modified key goes first, so the final count of one can only come from the plain Escape.
    QTest::keyClick(viewer.get(), Qt::Key_Escape, Qt::ControlModifier);
    EXPECT_EQ(closes.count(), 0);
    QTest::keyClick(viewer.get(), Qt::Key_Escape);
    EXPECT_EQ(closes.count(), 1);
}

TEST(ImageViewer, TrueDarkDrawsRedByOpacityMinusLuminance)
{
    // One pixel per case, with the fourth left white. Alpha is opacity minus luminance: black 255
    // - 0 = 255, white 255 - 255 = 0, grey 255 - 128 = 127, where a rounding step of one is
    // allowed.
    const QByteArray bytes = pngBytes(4, 1, [](QPainter &p) {
        p.fillRect(0, 0, 1, 1, Qt::black);
        p.fillRect(1, 0, 1, 1, Qt::white);
        p.fillRect(2, 0, 1, 1, QColor(128, 128, 128));
    });
    FullScreenImageViewer dark(bytes, paletteFor(QStringLiteral("true_dark_red")));
    ASSERT_TRUE(dark.hasImage());
    const QImage &shown = dark.displayedImage();
    EXPECT_EQ(shown.pixelColor(0, 0), QColor(255, 0, 0, 255)); // black ink: opaque red
    EXPECT_EQ(shown.pixelColor(1, 0).alpha(), 0);               // white paper: clear
    EXPECT_NEAR(shown.pixelColor(2, 0).alpha(), 127, 1);
    EXPECT_EQ(shown.pixelColor(2, 0).red(), 255);
    EXPECT_EQ(shown.pixelColor(2, 0).green(), 0);

    FullScreenImageViewer light(bytes, paletteFor(QStringLiteral("light")));
    // The light palette leaves white paper opaque, so the recolouring belongs to the theme and not
    // to decoding.
    EXPECT_EQ(light.displayedImage().pixelColor(1, 0), QColor(Qt::white));

    dark.resize(400, 300);
    saveWidgetSnapshot(&dark, QStringLiteral("image_viewer_true_dark"));
}

TEST(ImageViewer, UnreadableBytesShowNothingAndStillClose)
{
    FullScreenImageViewer viewer(QByteArray("not an image"), paletteFor(QStringLiteral("light")));
    viewer.resize(300, 300);
    // Gives any deferred work time to run before the viewer is asked whether it has an image.
    QTest::qWait(200);
    EXPECT_FALSE(viewer.hasImage());
    QSignalSpy closes(&viewer, &FullScreenImageViewer::closeRequested);
    // The click falls on the close button, which has to work with no picture loaded.
    QTest::mouseClick(&viewer, Qt::LeftButton, {}, QPoint(40, 40));
    EXPECT_EQ(closes.count(), 1);
}

} // namespace

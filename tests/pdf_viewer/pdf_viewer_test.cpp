// The page view over written PDFs: layout, matrices, input and rendering.
#include "pdf/pdf_document.h"
#include "pdf/pdf_document_ref.h"
#include "pdf/pdf_page_image_cache.h"
#include "features/pdf_reader/pdf_viewer.h"
#include "features/pdf_reader/pdf_viewer_controller.h"
#include "support/fake_clock.h"
#include "support/fake_timer_source.h"
#include "support/test_pdfs.h"

#include <QFile>
#include <QGuiApplication>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Pages of 600 x 800 pt except the third, 300 x 400; each has a black square
// in its middle.
const QList<QSizeF> kPages{{600, 800}, {600, 800}, {300, 400}, {600, 800}};

// Each test gets a real PDF of kPages opened in a viewer whose viewport is exactly 300 x 400. The
// widest page is 600 pt, so lock mode starts at scale 300 / 600 = 0.5, and most expected numbers
// below follow from that. Members are destroyed in reverse order of declaration, so the viewer
// goes before the document, the timers and the clock it depends on.
class PdfViewerTest : public ::testing::Test
{
protected:
    QTemporaryDir folder;
    FakeClock clock;
    // Built from the clock, so the clock has to be declared first. Advancing the clock by hand is
    // what ends a hold, a double-click wait or a wheel zoom, which keeps those tests free of real
    // waiting.
    FakeTimerSource timers{clock};
    std::unique_ptr<PdfDocumentRef> ref;
    std::unique_ptr<PdfViewer> viewer;
    QList<PdfTap> taps;

    // A failed ASSERT here leaves SetUp early, and gtest then skips the test body, so tests can
    // use the document and viewer without checking them again.
    void SetUp() override
    {
        const QString path = folder.filePath(QStringLiteral("book.pdf"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(writePdf(kPages, [](QPainter &painter, int index) {
            // The square is 100 x 100 pt around the page centre. On page 1 that is (300, 400),
            // seen at (150, 200) in the view at scale 0.5.
            const QSizeF size = kPages[index];
            painter.fillRect(QRectF(size.width() / 2 - 50, size.height() / 2 - 50, 100, 100), Qt::black);
        }));
        file.close();
        ref = std::make_unique<PdfDocumentRef>(path, PdfDocumentRef::PasswordProvider());
        QSignalSpy changed(ref.get(), &PdfDocumentRef::documentChanged);
        ref->open();
        // The signal may already have come during open(). wait() returns true only for a new
        // emission, so the count is checked first; otherwise a quick open would time out.
        ASSERT_TRUE(changed.count() > 0 || changed.wait(20000));
        ASSERT_NE(ref->document(), nullptr);
        viewer = std::make_unique<PdfViewer>(timers);
        // A visible scroll bar would take space from the viewport and change the fitted scale, so
        // both are off and the exact viewport size is asserted below.
        viewer->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        viewer->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        viewer->resize(300, 400);
        viewer->show();
        ASSERT_EQ(viewer->viewport()->size(), QSize(300, 400));
        viewer->setDocument(ref->document());
        // Returning true marks the tap as taken, so no link is followed for it. The link test
        // replaces this with a handler that returns false.
        viewer->onTap = [this](const PdfTap &tap) {
            taps.append(tap);
            return true;
        };
    }

    // The viewer holds the timers and shows a document owned by ref, so it is destroyed while both
    // still exist. Resetting an already empty pointer does nothing, which lets a test destroy the
    // viewer itself.
    void TearDown() override { viewer.reset(); }

    PdfViewerController &controller() { return viewer->controller(); }
    // Mouse, wheel and gesture events are sent to the viewport, which receives them in a Qt scroll
    // area. Key events are sent to the viewer itself.
    QWidget *surface() { return viewer->viewport(); }

    // Painting is what requests renders, so the wait grabs again on each poll until every visible
    // page is ready, then takes one last picture. A timeout is an EXPECT because ASSERT cannot be
    // used in a function that returns a value; the picture is returned even then. The fixed format
    // makes pixel values comparable with qRgb.
    QImage renderedGrab()
    {
        viewer->show();
        viewer->grab();
        EXPECT_TRUE(QTest::qWaitFor([&] {
            viewer->grab();
            return viewer->visiblePagesReady();
        }, 20000));
        return viewer->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    }
};

TEST_F(PdfViewerTest, LaysOutPagesAndFitsThem)
{
    // Lock mode: every page at the width of the widest, 8 between pages.
    const QList<QRectF> rects = controller().pageRects();
    // Page 3 is 300 x 400 but is scaled by 2 to the common width of 600, so it is 800 tall like
    // the others. Tops are at 0, 800 + 8 = 808 and 2 * 808 = 1616.
    ASSERT_EQ(rects.size(), 4);
    EXPECT_EQ(rects[1], QRectF(0, 808, 600, 800));
    EXPECT_EQ(rects[2], QRectF(0, 1616, 600, 800));
    EXPECT_DOUBLE_EQ(controller().matrix().m11(), 0.5);

    const std::optional<QTransform> fit = controller().calcMatrixForFitWidth(2);
    ASSERT_TRUE(fit);
    // The translation is in view pixels: page 2 starts at 808 in the document, and 808 * 0.5 = 404
    // moves its top to the top of the view.
    EXPECT_EQ(*fit, QTransform(0.5, 0, 0, 0.5, 0, -404));

    viewer->setLockMode(false);
    // In free mode page 3 keeps its own size and is centred in the 600 wide column: (600 - 300) /
    // 2 = 150. Its top stays at 1616 because the pages above did not change.
    EXPECT_EQ(controller().pageRects()[2], QRectF(150, 1616, 300, 400));
    const std::optional<QTransform> page = controller().calcMatrixForFitPage(3);
    ASSERT_TRUE(page);
    // The 300 x 400 page fills the 300 x 400 view exactly, so the scale is 1 and its top left
    // corner lands on the view's origin.
    EXPECT_DOUBLE_EQ(page->m11(), 1.0);
    controller().goToMatrix(*page);
    EXPECT_EQ(controller().documentToLocal(QPointF(150, 1616)), QPointF(0, 0));
    // Page numbers start at 1 and the document has four pages, so 0 and 5 give no matrix.
    EXPECT_FALSE(controller().calcMatrixForFitWidth(0));
    EXPECT_FALSE(controller().calcMatrixForFitPage(5));
}

TEST_F(PdfViewerTest, DocumentAndPagePointsRoundTrip)
{
    // Page 3 is drawn at twice its size in lock mode and at its own size in free mode. The point
    // (30, 100) is 300 pt below the page top, so it lands at (60, 1616 + 600) locked and at (150 +
    // 30, 1616 + 300) free.
    for (bool lock : {true, false}) {
        viewer->setLockMode(lock);
        const QPointF pagePoint(30, 100); // 100 pt above the bottom
        const std::optional<QPointF> document = controller().pagePointToDocument(3, pagePoint);
        ASSERT_TRUE(document);
        EXPECT_EQ(controller().documentToPagePoint(3, *document), pagePoint) << lock;
        const QPointF local = controller().documentToLocal(*document);
        EXPECT_EQ(controller().localToDocument(local), *document) << lock;
    }
    // The loop ended in free mode. Page points count up from the bottom, so y 400 is the top edge
    // and (0, 400) is the page's top left corner in the document.
    EXPECT_EQ(controller().pagePointToDocument(3, QPointF(0, 400)), QPointF(150, 1616));
}

TEST_F(PdfViewerTest, GoesToPagesAtOnceAndAnimated)
{
    QList<int> changes;
    viewer->onPageChanged = [&](int page) { changes.append(page); };
    // Without animation the matrix changes within the call: page 3 starts at 1616, and 1616 * 0.5
    // = 808.
    controller().goToPage(3, false);
    EXPECT_DOUBLE_EQ(controller().matrix().dy(), -808);
    EXPECT_EQ(controller().currentPageNumber(), 3);

    // The animated move needs the event loop, so the matrix is still the old one right after the
    // call. The wait compares exactly, so the animation has to end on -404 itself and not merely
    // close to it.
    controller().goToPage(2, true);
    EXPECT_DOUBLE_EQ(controller().matrix().dy(), -808); // not there yet
    EXPECT_TRUE(QTest::qWaitFor([&] { return controller().matrix().dy() == -404; }, 5000));
    EXPECT_EQ(controller().currentPageNumber(), 2);
    EXPECT_EQ(changes, (QList<int>{3, 2}));

    // Pages that do not exist are ignored.
    for (int page : {0, -1, 5, 2000000000}) {
        // Both ways of moving are tried with numbers below, just past and far past the four pages.
        // The view must stay where the animation left it, at -404.
        controller().goToPage(page, false);
        controller().goToDest(PdfDestination{page, QStringLiteral("XYZ"), {0, 100, 0}});
        EXPECT_DOUBLE_EQ(controller().matrix().dy(), -404) << page;
    }
}

TEST_F(PdfViewerTest, ScrollsByWheelAndKeys)
{
    auto wheel = [&](QPoint angle, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWheelEvent event(QPointF(100, 100), viewer->mapToGlobal(QPoint(100, 100)), QPoint(), angle, Qt::NoButton,
                          modifiers, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(surface(), &event);
    };
    // One wheel notch is an angle of 120 and moves the page by 24 px, a fifth of it. A negative
    // angle scrolls down, so dy falls.
    wheel(QPoint(0, -120));
    EXPECT_DOUBLE_EQ(controller().matrix().dy(), -24);
    wheel(QPoint(-120, 0)); // no horizontal wheel
    EXPECT_EQ(controller().matrix(), QTransform(0.5, 0, 0, 0.5, 0, -24));

    // An arrow key moves 25 px and Page Down a whole view height of 400 px: -24 - 25 = -49, -49 -
    // 400 = -449, and Up gives -449 + 25 = -424.
    QTest::keyClick(viewer.get(), Qt::Key_Down);
    EXPECT_DOUBLE_EQ(controller().matrix().dy(), -49);
    QTest::keyClick(viewer.get(), Qt::Key_PageDown);
    EXPECT_DOUBLE_EQ(controller().matrix().dy(), -449);
    QTest::keyClick(viewer.get(), Qt::Key_Up);
    EXPECT_DOUBLE_EQ(controller().matrix().dy(), -424);

    // With panning off the wheel, the keys and a drag must all leave dy at -424. The same drag is
    // repeated below with panning on, which shows that the flag is what stopped it.
    viewer->panEnabled = false;
    wheel(QPoint(0, -120));
    QTest::keyClick(viewer.get(), Qt::Key_Down);
    QTest::mousePress(surface(), Qt::LeftButton, {}, QPoint(100, 200));
    QTest::mouseMove(surface(), QPoint(100, 100));
    QTest::mouseRelease(surface(), Qt::LeftButton, {}, QPoint(100, 100));
    EXPECT_DOUBLE_EQ(controller().matrix().dy(), -424);

    viewer->panEnabled = true;
    QTest::mousePress(surface(), Qt::LeftButton, {}, QPoint(100, 200));
    QTest::mouseMove(surface(), QPoint(100, 100));
    QTest::mouseRelease(surface(), Qt::LeftButton, {}, QPoint(100, 100));
    // The pointer went from y 200 to y 100 and the page follows it one to one: -424 - 100 = -524.
    EXPECT_DOUBLE_EQ(controller().matrix().dy(), -524);
}

TEST_F(PdfViewerTest, LockModeOnlyPansVerticallyFreeModeZooms)
{
    // Lock mode takes only the vertical part of a requested matrix. Scale 3 becomes the fitted
    // 0.5, the shift of -100 becomes 0, and -50 is kept.
    controller().goToMatrix(QTransform(3, 0, 0, 3, -100, -50));
    EXPECT_EQ(controller().matrix(), QTransform(0.5, 0, 0, 0.5, 0, -50));

    QList<double> scales;
    int ends = 0;
    viewer->onScaleUpdate = [&](double scale) { scales.append(scale); };
    viewer->onScaleEnd = [&] { ++ends; };
    QWheelEvent zoom(QPointF(0, 0), viewer->mapToGlobal(QPoint(0, 0)), QPoint(), QPoint(0, 120), Qt::NoButton,
                     Qt::ControlModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(surface(), &zoom);
    EXPECT_DOUBLE_EQ(controller().matrix().m11(), 0.5); // locked: reported, not applied
    ASSERT_EQ(scales.size(), 1);
    EXPECT_DOUBLE_EQ(scales[0], 1.1);
    // A wheel has no event for the end of a zoom, so the end is told by a timer. Once 300 ms have
    // passed on the fake clock it has been told exactly once.
    clock.advanceMs(300);
    EXPECT_EQ(ends, 1);

    viewer->setLockMode(false);
    QCoreApplication::sendEvent(surface(), &zoom);
    // The same event now takes effect: 0.5 * 1.1 = 0.55.
    EXPECT_NEAR(controller().matrix().m11(), 0.55, 1e-9);
    controller().goToMatrix(QTransform(20, 0, 0, 20, 0, 0));
    // Free mode limits the scale to between 0.25 and 8. The matrix at scale 2 further down lies
    // inside that range and is kept as given, shifts included.
    EXPECT_DOUBLE_EQ(controller().matrix().m11(), 8);
    controller().goToMatrix(QTransform(0.01, 0, 0, 0.01, 0, 0));
    EXPECT_DOUBLE_EQ(controller().matrix().m11(), 0.25);
    controller().goToMatrix(QTransform(2, 0, 0, 2, -100, -50));
    EXPECT_EQ(controller().matrix(), QTransform(2, 0, 0, 2, -100, -50));
}

// One press, or two, and what must be told. An empty kind means no tap at all, and holdMs is time
// on the fake clock between press and release. The cases sit on the limits: 8 px of movement is
// still a tap and 9 is not; a hold of 499 ms is a single tap and 500 ms a long press.
struct TapCase
{
    const char *name;
    Qt::MouseButton button;
    QPoint press;
    QPoint release;
    int holdMs;
    bool twice;
    std::optional<PdfTapKind> kind;
    bool background;
};

class ViewerTaps : public PdfViewerTest, public ::testing::WithParamInterface<TapCase>
{
};

TEST_P(ViewerTaps, AreTold)
{
    const TapCase c = GetParam();
    viewer->setLockMode(false); // page 1 centred: 0..300 wide at 0.5, view 300
    // Page 1 is now 600 * 0.25 = 150 px wide and is centred in the 300 px view, from x 75 to 225.
    // A press at x 100 is therefore on the page and one at x 20 on the background.
    controller().goToMatrix(QTransform(0.25, 0, 0, 0.25, 0, 0));
    const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    for (int i = 0; i < (c.twice ? 2 : 1); ++i) {
        if (i == 0)
            QTest::mousePress(surface(), c.button, {}, c.press);
        else
            QTest::mouseDClick(surface(), c.button, {}, c.press);
        if (c.release != c.press)
            QTest::mouseMove(surface(), c.release);
        clock.advanceMs(c.holdMs);
        QTest::mouseRelease(surface(), c.button, {}, c.release);
    }
    // A single tap cannot be told on release, because a second one might still make it a double
    // tap. It comes only once the double-click interval has run out.
    if (!c.twice && c.kind == PdfTapKind::single) {
        EXPECT_TRUE(taps.isEmpty()); // waits for a second tap
    }
    clock.advanceMs(interval);
    if (!c.kind) {
        EXPECT_TRUE(taps.isEmpty());
        return;
    }
    // Checked after the interval, so a double tap or long press that also produced a late single
    // tap would fail here.
    ASSERT_EQ(taps.size(), 1);
    EXPECT_EQ(taps[0].kind, *c.kind);
    EXPECT_EQ(taps[0].background, c.background);
    EXPECT_EQ(taps[0].pageNumber, c.background ? 0 : 1);
    // The position told is that of the press, not the release: the case that moves from x 100 to
    // 108 still expects 100.
    EXPECT_EQ(taps[0].localPosition, QPointF(c.press));
}

// At 0.25 page 1 spans x 0..150 (the view is 300 wide, pages centred in a
// 600 pt column at 75..225) and y 0..200.
INSTANTIATE_TEST_SUITE_P(
    Cases, ViewerTaps,
    ::testing::Values(
        TapCase{"single", Qt::LeftButton, {100, 50}, {100, 50}, 0, false, PdfTapKind::single, false},
        TapCase{"double", Qt::LeftButton, {100, 50}, {100, 50}, 0, true, PdfTapKind::doubleTap, false},
        TapCase{"longPress", Qt::LeftButton, {100, 50}, {100, 50}, 500, false, PdfTapKind::longPress, false},
        TapCase{"shortOfLongPress", Qt::LeftButton, {100, 50}, {100, 50}, 499, false, PdfTapKind::single, false},
        TapCase{"movedEightIsATap", Qt::LeftButton, {100, 50}, {108, 50}, 0, false, PdfTapKind::single, false},
        TapCase{"movedNineIsNoTap", Qt::LeftButton, {100, 50}, {109, 50}, 0, false, std::nullopt, false},
        TapCase{"secondary", Qt::RightButton, {100, 50}, {100, 50}, 0, false, PdfTapKind::secondary, false},
        TapCase{"background", Qt::LeftButton, {20, 50}, {20, 50}, 0, false, PdfTapKind::single, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(PdfViewerTest, ToldPointersAndScaleGestures)
{
    QList<std::pair<PdfPointerPhase, Qt::MouseButtons>> pointers;
    viewer->onPointer = [&](const PdfPointerEvent &event) { pointers.append({event.phase, event.buttons}); };
    QTest::mousePress(surface(), Qt::LeftButton, {}, QPoint(100, 100));
    QTest::mouseMove(surface(), QPoint(100, 120));
    QTest::mouseRelease(surface(), Qt::LeftButton, {}, QPoint(100, 120));
    ASSERT_EQ(pointers.size(), 3);
    EXPECT_EQ(pointers[0], std::make_pair(PdfPointerPhase::down, Qt::MouseButtons(Qt::LeftButton)));
    EXPECT_EQ(pointers[1].first, PdfPointerPhase::move);
    // The buttons in an event are those still held after it, so the release of the only button
    // reports none.
    EXPECT_EQ(pointers[2], std::make_pair(PdfPointerPhase::up, Qt::MouseButtons(Qt::NoButton)));

    // A touchpad pinch in free mode zooms about its point; with scaling off
    // it is only reported.
    viewer->setLockMode(false);
    QList<QString> calls;
    viewer->onScaleStart = [&] { calls.append(QStringLiteral("start")); };
    viewer->onScaleUpdate = [&](double scale) { calls.append(QString::number(scale)); };
    viewer->onScaleEnd = [&] { calls.append(QStringLiteral("end")); };
    // The value of a zoom gesture is a change relative to 1, so 1.0 means a factor of 1 + 1.0 = 2,
    // which is both the number told and the growth of the matrix.
    auto pinch = [&](Qt::NativeGestureType type, double value) {
        QNativeGestureEvent event(type, QPointingDevice::primaryPointingDevice(), 2, QPointF(0, 0), QPointF(0, 0),
                                  viewer->mapToGlobal(QPointF(0, 0)), value, QPointF(), 0);
        QCoreApplication::sendEvent(surface(), &event);
    };
    const double before = controller().matrix().m11();
    pinch(Qt::BeginNativeGesture, 0);
    pinch(Qt::ZoomNativeGesture, 1.0);
    pinch(Qt::EndNativeGesture, 0);
    EXPECT_EQ(calls, (QList<QString>{QStringLiteral("start"), QStringLiteral("2"), QStringLiteral("end")}));
    EXPECT_DOUBLE_EQ(controller().matrix().m11(), before * 2);

    viewer->scaleEnabled = false;
    pinch(Qt::BeginNativeGesture, 0);
    pinch(Qt::ZoomNativeGesture, 1.0);
    pinch(Qt::EndNativeGesture, 0);
    EXPECT_DOUBLE_EQ(controller().matrix().m11(), before * 2);
}

// Two 300 x 400 pt pages; page 1 has three links side by side along its
// bottom (each 100 x 100 pt): to page 2, to a web page, to a file.
QByteArray linkedPdf()
{
    // The position in this list gives the object number: element i is object i + 1, and references
    // such as "4 0 R" rely on it. Inserting an object anywhere but at the end shifts the later
    // numbers and breaks the references.
    const QList<QByteArray> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Annots [5 0 R 6 0 R 7 0 R] >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] >>",
        "<< /Type /Annot /Subtype /Link /Rect [0 0 100 100] /Border [0 0 0] /Dest [4 0 R /XYZ 0 400 0] >>",
        "<< /Type /Annot /Subtype /Link /Rect [100 0 200 100] /Border [0 0 0] "
        "/A << /S /URI /URI (https://example.org/a) >> >>",
        "<< /Type /Annot /Subtype /Link /Rect [200 0 300 100] /Border [0 0 0] "
        "/A << /S /URI /URI (file:///etc/passwd) >> >>",
    };
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        // The cross-reference table needs each object's byte offset from the start of the file, so
        // it is noted just before the object is appended.
        offsets.append(pdf.size());
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    // Each entry must be exactly 20 bytes: ten digits, then ten more characters including the
    // space before the line break. The table has one entry more than there are objects, for the
    // free object 0.
    for (qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
           + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

TEST_F(PdfViewerTest, UntakenTapsFollowLinks)
{
    const QString path = folder.filePath(QStringLiteral("links.pdf"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(linkedPdf());
    file.close();
    PdfDocumentRef links(path, PdfDocumentRef::PasswordProvider());
    QSignalSpy opened(&links, &PdfDocumentRef::documentChanged);
    links.open();
    ASSERT_TRUE(opened.count() > 0 || opened.wait(20000));
    ASSERT_NE(links.document(), nullptr);
    viewer->setDocument(links.document());
    QList<QUrl> urls;
    // Collects the addresses instead of opening a browser.
    viewer->setUrlOpener([&](const QUrl &url) { urls.append(url); });
    viewer->onTap = [](const PdfTap &) { return false; };
    renderedGrab(); // loads the links of the pages on screen
    ASSERT_TRUE(QTest::qWaitFor([&] { return links.document()->linksFuture(1).isFinished(); }, 20000));
    // A finished future does not mean that handlers queued for it have run, so the event loop gets
    // a little longer before the taps.
    QTest::qWait(20);

    // At 1.0 page 1 spans y 0..400 in the view; its links are at y 300..400.
    const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    // The clock moves on by the double-click interval, since a single tap is told, and its link
    // followed, only after that.
    auto tap = [&](QPoint at) {
        QTest::mouseClick(surface(), Qt::LeftButton, {}, at);
        clock.advanceMs(interval);
    };
    tap(QPoint(150, 350));
    // This tap hits the file link, which must not be opened: only the web address is in the list
    // afterwards, and neither tap moved the page.
    tap(QPoint(250, 350));
    EXPECT_EQ(urls, (QList<QUrl>{QUrl(QStringLiteral("https://example.org/a"))}));
    EXPECT_DOUBLE_EQ(controller().matrix().dy(), 0);
    tap(QPoint(50, 350));
    EXPECT_TRUE(QTest::qWaitFor([&] { return controller().currentPageNumber() == 2; }, 5000));
    // The document belongs to a local object that is destroyed at the end of this body, before
    // TearDown destroys the viewer, so the viewer lets go of it first. The tests below that open
    // their own file do the same.
    viewer->setDocument(nullptr);
}

TEST_F(PdfViewerTest, APageOverTheRenderCapsIsGrey)
{
    // 200 x 14,400 pt fitted to 300 px is 21,600 px tall: over the caps.
    const QString path = folder.filePath(QStringLiteral("tall.pdf"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(writePdf({QSizeF(200, 14400)}, [](QPainter &, int) {}));
    file.close();
    PdfDocumentRef tall(path, PdfDocumentRef::PasswordProvider());
    QSignalSpy opened(&tall, &PdfDocumentRef::documentChanged);
    tall.open();
    ASSERT_TRUE(opened.count() > 0 || opened.wait(20000));
    ASSERT_NE(tall.document(), nullptr);
    viewer->setDocument(tall.document());
    const QImage shot = renderedGrab();
    // No image was made, yet renderedGrab() returned without timing out, so a page over the caps
    // has to count as ready. Otherwise it would be waited for without end.
    EXPECT_EQ(viewer->imageCache().size(), 0);
    const QColor centre = shot.pixelColor(150, 200);
    // Equal red and blue stand for grey. The page itself is blank, so a real render would be
    // white; the upper bound rules that out and the lower bound rules out black.
    EXPECT_EQ(centre.red(), centre.blue());
    EXPECT_LT(centre.red(), 250);
    EXPECT_GT(centre.red(), 100);
    viewer->setDocument(nullptr);
}

TEST(PdfPageImageCacheTest, EvictsTheLeastRecentlyUsedPastTheCap)
{
    // 40 MiB each (2560 x 4096 x 4 bytes); the cap is 100 MiB.
    const QImage big(2560, 4096, QImage::Format_ARGB32_Premultiplied);
    PdfPageImageCache cache;
    cache.insert(1, 2560, big);
    cache.insert(2, 2560, big);
    ASSERT_TRUE(cache.find(1, 2560)); // page 1 is now the most recent
    // Two images take 80 MiB and a third would make 120, so one has to go. Page 2 goes because the
    // find() above made page 1 the more recently used.
    cache.insert(3, 2560, big);
    EXPECT_TRUE(cache.contains(1, 2560));
    EXPECT_FALSE(cache.contains(2, 2560));
    EXPECT_TRUE(cache.contains(3, 2560));
    EXPECT_LE(cache.bytes(), PdfPageImageCache::kDefaultCapacityBytes);

    // The small image adds only 64,000 bytes, so nothing is evicted. nearest() then picks by
    // distance in width: 120 is 20 from 100, and 2000 is 560 from 2560 but 1900 from 100. Page 2
    // has no image left, so it gives none.
    cache.insert(3, 100, QImage(100, 160, QImage::Format_ARGB32_Premultiplied));
    EXPECT_EQ(cache.nearest(3, 120)->width(), 100);
    EXPECT_EQ(cache.nearest(3, 2000)->width(), 2560);
    EXPECT_FALSE(cache.nearest(2, 100));
}

struct FilterCase
{
    const char *name;
    PdfColorFilter filter;
    QRgb in;
    QRgb out; // over black
};

class ColourFilters : public ::testing::TestWithParam<FilterCase>
{
};

TEST_P(ColourFilters, MapPixels)
{
    const FilterCase c = GetParam();
    QImage image(2, 2, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor::fromRgba(c.in));
    PdfViewer::applyColorFilter(image, c.filter);
    // Red ink turns brightness into transparency, so the filtered image alone does not tell the
    // colour seen. Painting it over black does: white becomes transparent and shows black, while
    // black becomes opaque red.
    QImage shown(2, 2, QImage::Format_ARGB32_Premultiplied);
    shown.fill(Qt::black);
    QPainter painter(&shown);
    painter.drawImage(0, 0, image);
    painter.end();
    EXPECT_EQ(shown.pixel(1, 1), c.out);
}

// The names become part of the test names, where gtest allows only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ColourFilters,
                         ::testing::Values(FilterCase{"darkWhite", PdfColorFilter::invert, 0xFFFFFFFF, 0xFF000000},
                                           FilterCase{"darkBlack", PdfColorFilter::invert, 0xFF000000, 0xFFFFFFFF},
                                           FilterCase{"redWhite", PdfColorFilter::redInk, 0xFFFFFFFF, 0xFF000000},
                                           FilterCase{"redBlack", PdfColorFilter::redInk, 0xFF000000, 0xFFFF0000},
                                           FilterCase{"none", PdfColorFilter::none, 0xFF336699, 0xFF336699}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(PdfViewerTest, RendersPagesWithTheirDecorationsThroughTheFilter)
{
    int painted = 0;
    viewer->pagePaints.append([&](QPainter &painter, const QRectF &page, const PdfPage &) {
        ++painted;
        // The page rectangle is in view pixels: a 10 x 10 fill covers the pixel (5, 5) checked
        // below, while 10 pt at scale 0.5 would stop short of it.
        painter.fillRect(QRectF(page.topLeft(), QSizeF(10, 10)), Qt::blue);
    });
    QImage shot = renderedGrab();
    EXPECT_GT(painted, 0);
    // Page 1 at 0.5: 300 x 400, its black square in the middle.
    EXPECT_EQ(shot.pixel(150, 200), qRgb(0, 0, 0));
    EXPECT_EQ(shot.pixel(150, 50), qRgb(255, 255, 255));
    EXPECT_EQ(shot.pixel(5, 5), qRgb(0, 0, 255));

    viewer->setColorFilter(PdfColorFilter::invert);
    // A plain grab without waiting is enough: changing the filter must work on the render already
    // held and not ask for a new one. Blue (0, 0, 255) inverts to (255, 255, 0).
    shot = viewer->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    shot.save(folder.filePath(QStringLiteral("dark.png")));
    EXPECT_EQ(shot.pixel(150, 200), qRgb(255, 255, 255));
    EXPECT_EQ(shot.pixel(150, 50), qRgb(0, 0, 0));
    EXPECT_EQ(shot.pixel(5, 5), qRgb(255, 255, 0)); // the decoration inverted too
}

// The filters make light paper dark. A page whose render is mostly dark (a
// negative or a dark scan) stays dark under them instead of turning white,
// its decorations filtered as on any page; a light page with a dark picture
// on less than half of it is filtered as before.
TEST_F(PdfViewerTest, EveryPageStaysDarkUnderTheFilters)
{
    struct Case
    {
        const char *name;
        QColor paper;
        QRectF picture; // a picture in the other colour, in page points
        PdfColorFilter filter;
        QRgb paperShown;
        QRgb pictureShown;
    };
    const QRectF square(250, 350, 100, 100);
    // The band covers 300 of 800 pt in height, 37.5 % of the page, so the page still counts as
    // light and is filtered.
    const QRectF band(0, 0, 600, 300);
    const QList<Case> cases = {
        {"a paper page, inverted", Qt::white, square, PdfColorFilter::invert, qRgb(0, 0, 0), qRgb(255, 255, 255)},
        {"a negative scan, inverted", Qt::black, square, PdfColorFilter::invert, qRgb(0, 0, 0), qRgb(255, 255, 255)},
        {"a dark photocopy, inverted", QColor(70, 70, 70), square, PdfColorFilter::invert, qRgb(70, 70, 70),
         qRgb(255, 255, 255)},
        {"a paper page with a dark band, inverted", Qt::white, band, PdfColorFilter::invert, qRgb(0, 0, 0),
         qRgb(255, 255, 255)},
        {"a negative scan in red ink", Qt::black, square, PdfColorFilter::redInk, qRgb(0, 0, 0), qRgb(255, 0, 0)},
    };
    viewer->pagePaints.append([&](QPainter &painter, const QRectF &page, const PdfPage &) {
        painter.fillRect(QRectF(page.topLeft(), QSizeF(10, 10)), Qt::blue);
    });
    // The reader's page area is black under both filters.
    QPalette palette = viewer->palette();
    palette.setColor(QPalette::Window, Qt::black);
    viewer->setPalette(palette);
    // Makes Qt paint the palette's Window colour behind the pages. Red ink leaves light areas
    // transparent, so the result depends on what lies behind them.
    viewer->setAutoFillBackground(true);
    // The picture goes through the PDF writer's compression: near enough.
    const auto near = [](QRgb shown, QRgb expected) {
        return std::abs(qRed(shown) - qRed(expected)) <= 12 && std::abs(qGreen(shown) - qGreen(expected)) <= 12
            && std::abs(qBlue(shown) - qBlue(expected)) <= 12;
    };
    // The case is taken by reference because its address gives its index, and with it a separate
    // file name. A copy would break that subtraction.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A scan: one picture over the whole page.
        const QString path = folder.filePath(QStringLiteral("scan-%1.pdf").arg(&c - cases.data()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(writePdf({QSizeF(600, 800)}, [&](QPainter &painter, int) {
            // The scan has half the page's size in each direction, so the picture's rectangle is
            // halved too, and the whole image is then stretched over 600 x 800 pt.
            QImage scan(300, 400, QImage::Format_RGB32);
            scan.fill(c.paper);
            const bool lightPaper = c.paper.lightness() >= 128;
            QPainter onScan(&scan);
            onScan.fillRect(QRectF(c.picture.topLeft() / 2, c.picture.size() / 2),
                            lightPaper ? Qt::black : Qt::white);
            onScan.end();
            painter.drawImage(QRectF(0, 0, 600, 800), scan);
        }));
        file.close();
        PdfDocumentRef scanRef(path, PdfDocumentRef::PasswordProvider());
        QSignalSpy opened(&scanRef, &PdfDocumentRef::documentChanged);
        scanRef.open();
        ASSERT_TRUE(opened.count() > 0 || opened.wait(20000));
        ASSERT_NE(scanRef.document(), nullptr);
        viewer->setColorFilter(c.filter);
        viewer->setDocument(scanRef.document());
        const QImage shot = renderedGrab();
        // At 0.5: the picture's middle, plain paper below it, the decoration.
        const QPointF middle = c.picture.center() / 2;
        EXPECT_PRED2(near, shot.pixel(middle.toPoint()), c.pictureShown);
        // At scale 0.5 this is 760 pt down the page, below both the square, which ends at 450, and
        // the band, which ends at 300.
        EXPECT_PRED2(near, shot.pixel(150, 380), c.paperShown);
        // Blue: yellow inverted; red ink of alpha 255 - 18 (its brightness).
        const QRgb decoration = c.filter == PdfColorFilter::invert ? qRgb(255, 255, 0) : qRgb(237, 0, 0);
        EXPECT_PRED2(near, shot.pixel(2, 2), decoration);
        viewer->setDocument(nullptr);
    }
}

// Under a filter every page shown is composed once more, as large as its
// render: reading through a long book must not keep them all.
TEST_F(PdfViewerTest, ReadingThroughAFilteredBookKeepsOnlyTheNearbyPages)
{
    const QString path = folder.filePath(QStringLiteral("long.pdf"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(writePdf(QList<QSizeF>(30, QSizeF(600, 800)), [](QPainter &painter, int index) {
        painter.drawText(QPointF(100, 100), QStringLiteral("Page %1").arg(index + 1));
    }));
    file.close();
    PdfDocumentRef longRef(path, PdfDocumentRef::PasswordProvider());
    QSignalSpy opened(&longRef, &PdfDocumentRef::documentChanged);
    longRef.open();
    ASSERT_TRUE(opened.count() > 0 || opened.wait(20000));
    ASSERT_NE(longRef.document(), nullptr);
    viewer->setColorFilter(PdfColorFilter::invert);
    viewer->setDocument(longRef.document());
    int most = 0;
    for (int page = 1; page <= 30; ++page) {
        controller().goToPage(page, false);
        renderedGrab();
        // The highest count on the way is kept, since a look at the end alone would miss layers
        // that piled up and were dropped later.
        most = std::max(most, viewer->filteredLayers());
    }
    // The page on screen and those within a screen of it.
    EXPECT_GT(most, 0);
    // Each page is 400 px tall at scale 0.5, as tall as the view, so few pages are ever near.
    // Keeping every layer would bring the count to 30.
    EXPECT_LE(most, 4);
    viewer->setDocument(nullptr);
}

TEST_F(PdfViewerTest, ClosesWithRendersPending)
{
    viewer->show();
    viewer->grab(); // starts renders
    // No event loop has run since the grab, so the renders it started still count as pending when
    // the document goes away.
    EXPECT_GT(viewer->pendingRenders(), 0);
    ref.reset(); // closes the document under the viewer
    viewer->grab();
    // Lets late render results arrive, first with the document gone and then, after the next
    // reset, with the viewer gone too. Beyond the check above, the test passes by getting through
    // this without a crash.
    QTest::qWait(50);
    viewer.reset();
    QTest::qWait(50);
}

} // namespace

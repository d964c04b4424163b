// Hit tests and selection bounds against the character boxes of real PDFs:
// every character with a box, at two zooms.
#include "pdf/pdf_document.h"
#include "pdf/pdf_document_page_source.h"
#include "pdf/pdf_document_ref.h"
#include "pdf/pdf_text_cache.h"
#include "reader_stores/reader_settings_manager.h"
#include "reader_stores/selection_notifier.h"
#include "features/pdf_reader/pdf_selection_coordinator.h"
#include "features/pdf_reader/pdf_viewer.h"
#include "features/pdf_reader/pdf_viewer_controller.h"
#include "support/fake_clock.h"
#include "support/fake_timer_source.h"
#include "support/fixture_books.h"

#include "../pdf_text/scripted_pdf.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <qcoro/qcorofuture.h>

namespace {

// Walks a document's characters one at a time: each centre goes into view coordinates and back,
// the coordinator is asked which character lies there, and that character is then selected and its
// bounds read. Failures gathers misses of the two checks apart, so one walk reports many instead
// of stopping at the first. GeometryTest opens the PDF named by its parameter and repeats the walk
// with a fresh Failures for each view setting.
struct Failures
{
    int checked = 0;
    QStringList hits;
    QStringList bounds;
};

// Edges count as inside. Page y grows upwards, so top is the larger value: a box from x 100 to 108
// with top 700 and bottom 688 holds (104, 694).
bool holds(const PdfTextRect &box, QPointF point)
{
    return point.x() >= box.left && point.x() <= box.right && point.y() >= box.bottom && point.y() <= box.top;
}

QCoro::Task<> roundTrip(PdfSelectionCoordinator *coordinator, PdfViewerController *controller, PdfTextCache *cache,
                        int pageCount, Failures *failures)
{
    for (int pageNumber = 1; pageNumber <= pageCount; ++pageNumber) {
        QFuture<std::optional<PdfPageText>> loading = cache->pageText(pageNumber);
        const std::optional<PdfPageText> text = co_await loading;
        // A page without text is passed over silently; the caller's check on the checked count
        // catches a document where this happens to every page.
        if (!text)
            continue;
        for (int i = 0; i < text->charRects.size(); ++i) {
            const PdfTextRect &box = text->charRects[i];
            // A box without width or height has no inside to hit. Written as negations, the
            // comparisons also drop a box with a NaN edge.
            if (!(box.left < box.right) || !(box.top > box.bottom) || text->text[i].isSpace())
                continue;
            ++failures->checked;
            const QPointF centre((box.left + box.right) / 2, (box.top + box.bottom) / 2);
            // Through the view and back, as a pointer would come.
            const QPointF document =
                controller->localToDocument(controller->documentToLocal(*controller->pagePointToDocument(pageNumber, centre)));
            const std::optional<PdfCharHit> hit = co_await coordinator->hitTestCharacter(document);
            const QString where = QStringLiteral("page %1 char %2").arg(pageNumber).arg(i);
            // Where boxes overlap, an earlier character whose own box holds the centre is as right
            // as the one asked for. A later index counts as a failure.
            if (!hit || hit->page.pageNumber != pageNumber
                || !(hit->charIndex == i || (hit->charIndex < i && holds(text->charRects[hit->charIndex], centre)))) {
                failures->hits.append(where);
                continue;
            }
            coordinator->applySelectionNow({PdfPageTextRange{*text, i, i + 1}});
            const std::optional<QRectF> bounds = coordinator->selectionBoundsInDocument();
            // The box is widened by a millionth on each side, so rounding on the way through the
            // view can't fail a point lying on an edge.
            if (!bounds || !bounds->adjusted(-1e-6, -1e-6, 1e-6, 1e-6).contains(document))
                failures->bounds.append(where);
        }
    }
}

class GeometryTest : public ::testing::TestWithParam<const char *>
{
};

TEST_P(GeometryTest, EveryCharacterIsHitAtItsCentreAndBoundedByItsSelection)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    const QString path = fixturesRoot() + QStringLiteral("/books/pdf/") + QString::fromLatin1(GetParam());
    PdfDocumentRef ref(path, PdfDocumentRef::PasswordProvider());
    // The spy exists before open() so that a signal sent during the call is counted; wait() sees
    // only signals that come after it starts.
    QSignalSpy opened(&ref, &PdfDocumentRef::documentChanged);
    ref.open();
    ASSERT_TRUE(opened.count() > 0 || opened.wait(20000));
    ASSERT_NE(ref.document(), nullptr);
    PdfDocument &document = *ref.document();
    FakeClock clock;
    FakeTimerSource timers(clock);
    PdfDocumentPageSource source(document);
    PdfTextCache cache(source, {}, TextAnalysisHooks{}, timers);
    PdfViewer viewer(timers);
    viewer.resize(700, 900);
    viewer.show();
    viewer.setDocument(&document);
    ReaderSettingsManager settings;
    SelectionNotifier notifier;
    PdfSelectionCoordinator coordinator(viewer.controller(), cache, settings, notifier);

    // Lock mode fitted to the width, then free mode at 2.5 with an offset.
    for (const bool lock : {true, false}) {
        viewer.setLockMode(lock);
        // The matrix scales first and shifts afterwards: document point (100, 200) is asked for at
        // view point (130, 200).
        if (!lock)
            viewer.controller().goToMatrix(QTransform(2.5, 0, 0, 2.5, -120, -300));
        Failures failures;
        QCoro::waitFor(roundTrip(&coordinator, &viewer.controller(), &cache, document.pageCount(), &failures));
        // Without this, a walk that skipped every character would pass with two empty lists.
        EXPECT_GT(failures.checked, 0) << lock;
        EXPECT_TRUE(failures.hits.isEmpty()) << lock << " " << failures.hits.mid(0, 10).join(", ").toStdString();
        EXPECT_TRUE(failures.bounds.isEmpty()) << lock << " " << failures.bounds.mid(0, 10).join(", ").toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, GeometryTest,
                         ::testing::Values("pypdf-sample-026-multicolumn.pdf", "pypdf-sample-006-pdflatex-outline.pdf",
                                           "pdfjs-vertical.pdf"));

} // namespace

/*
 * Tests of PdfDocumentRef, the PdfDocument it hands out, and PdfEngineBinding, run against real
 * PDF files. Most begin with openRef(), which opens a file and waits for the one documentChanged
 * signal; after that ref->document() is either a document or null, with the reason in
 * errorString(). Work is asked for as futures, which await() blocks on, or as coroutine tasks,
 * which QCoro::waitFor() drives with a nested event loop. Page numbers here count from 1. A
 * request that is refused, cancelled or overtaken by closing still finishes, with a null image or
 * an empty optional, and much of the checking is about that.
 */
#include "pdf/pdf_document.h"
#include "pdf/pdf_document_ref.h"
#include "pdf/pdf_engine_binding.h"
#include "support/temp_documents.h"
#include "support/fixture_books.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <deque>
#include <memory>

namespace {

// Typed answers of the password dialog, in order; nothing is Cancel.
struct PasswordDialog
{
    // An exhausted queue gives nothing as well, so a question beyond the planned ones cancels
    // instead of going round for ever.
    std::deque<std::optional<QString>> answers;
    int asked = 0;
    // Filled in step with `asked`, so its length is the number of questions and its order is the
    // order they came in.
    QList<bool> toldWrong; // per question: was the previous answer wrong

    // The returned lambda keeps a pointer to this object, so the dialog has to outlive the
    // PdfDocumentRef that holds the provider. Callers declare the dialog first, which makes it the
    // last to be destroyed.
    PdfDocumentRef::PasswordProvider provider()
    {
        return [this](bool afterWrongPassword) -> QCoro::Task<std::optional<QString>> {
            ++asked;
            toldWrong << afterWrongPassword;
            std::optional<QString> answer;
            if (!answers.empty()) {
                answer = answers.front();
                answers.pop_front();
            }
            // The co_return is what makes the lambda a coroutine; with no co_await in it, the
            // answer is ready without waiting.
            co_return answer;
        };
    }
};

QString pdfFixture(const char *name)
{
    return fixturePath(QStringLiteral("books/pdf/") + QString::fromUtf8(name));
}

// Opens the file and waits until the document is open or the opening failed.
std::unique_ptr<PdfDocumentRef> openRef(const QString &path, PasswordDialog *dialog = nullptr, int renderThreads = 0)
{
    // Without a dialog the ref gets a default-constructed provider, so such tests suit files that
    // need no password.
    auto ref = std::make_unique<PdfDocumentRef>(path, dialog ? dialog->provider() : PdfDocumentRef::PasswordProvider());
    // Zero keeps the ref's own thread count. The number is set before open(), ahead of any
    // rendering.
    if (renderThreads > 0)
        ref->setRenderThreads(renderThreads);
    // The spy has to exist before open(), or a signal sent from within that call would be missed.
    QSignalSpy changed(ref.get(), &PdfDocumentRef::documentChanged);
    ref->open();
    // wait() reacts only to a further signal, so the count is looked at first: if open() had
    // already signalled, waiting would run out the 20 seconds.
    EXPECT_TRUE(changed.count() > 0 || changed.wait(20000));
    // Success and failure alike are announced exactly once.
    EXPECT_EQ(changed.count(), 1);
    return ref;
}

// Blocks this thread without running its event loop, so it suits futures finished by another
// thread or already finished. Work that needs this thread's events goes through QCoro::waitFor()
// instead.
template <typename T>
T await(QFuture<T> future)
{
    future.waitForFinished();
    // A future can finish without holding a result, for instance when cancelled; result() must not
    // be called on such a one.
    EXPECT_EQ(future.resultCount(), 1);
    return future.result();
}

// Points are 1/72 inch, so a page 595.28 pt wide at 40 dpi becomes 330.7, rounded to 331 pixels.
// The page is dereferenced unchecked: pageNumber must lie between 1 and pageCount().
QImage renderAt(PdfDocument &document, int pageNumber, double dpi, const QColor &background = Qt::white)
{
    const PdfPage page = *document.page(pageNumber);
    const QSize size(qRound(page.width * dpi / 72), qRound(page.height * dpi / 72));
    return await(document.render(pageNumber, size, background).image);
}

// Takes the top left pixel for the paper and looks at every third pixel in both directions for
// another colour. The image must not be null, so callers check that first, and a mark thinner than
// three pixels can slip through.
bool hasInk(const QImage &image)
{
    const QRgb paper = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3)
            if (image.pixel(x, y) != paper)
                return true;
    return false;
}

} // namespace

// Each case scripts the dialog's answers and states how many questions they should cause. In
// "wrong, then right" the flags are false, true, true: the first question follows no answer, the
// next two follow "nope" and "OPENPASSWORD", which fails because case counts.
TEST(PdfDocument, PasswordIsAskedUntilItFitsOrTheUserCancels)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    const QString path = pdfFixture("pypdf-sample-005-libreoffice-writer-password.pdf");
    const struct
    {
        const char *name;
        std::deque<std::optional<QString>> answers;
        QList<bool> toldWrong; // one per question: the previous answer did not fit
        bool opens;
    } cases[] = {
        {"user password", {QStringLiteral("openpassword")}, {false}, true},
        {"owner password", {QStringLiteral("permissionpassword")}, {false}, true},
        {"wrong, then right",
         {QStringLiteral("nope"), QStringLiteral("OPENPASSWORD"), QStringLiteral("openpassword")},
         {false, true, true},
         true},
        {"wrong, then cancel", {QStringLiteral("nope"), std::nullopt}, {false, true}, false},
        {"empty answer cancels", {QString()}, {false}, false},
    };
    for (const auto &c : cases) {
        // A fresh dialog per case starts with no questions counted, and it stands before the ref
        // because the ref's provider points to it.
        PasswordDialog dialog;
        dialog.answers = c.answers;
        const std::unique_ptr<PdfDocumentRef> ref = openRef(path, &dialog);
        EXPECT_EQ(dialog.asked, c.toldWrong.size()) << c.name;
        EXPECT_EQ(dialog.toldWrong, c.toldWrong) << c.name;
        EXPECT_EQ(ref->document() != nullptr, c.opens) << c.name;
        if (c.opens) {
            // The render threads open their own copies with the same password.
            const QImage image = renderAt(*ref->document(), 1, 40);
            ASSERT_FALSE(image.isNull()) << c.name;
            EXPECT_TRUE(hasInk(image)) << c.name;
            const std::optional<PdfPageText> text = await(ref->document()->textFuture(1));
            ASSERT_TRUE(text) << c.name;
            EXPECT_GT(text->text.size(), 100) << c.name;
        } else {
            // Giving up at the first question or after a wrong password ends in the same message.
            EXPECT_EQ(ref->errorString(), "This PDF is protected by a password.") << c.name;
        }
    }

    // An unprotected file must open without the dialog being asked at all, even though a provider
    // is there.
    PasswordDialog unused;
    const std::unique_ptr<PdfDocumentRef> plain = openRef(pdfFixture("pypdf-sample-026-multicolumn.pdf"), &unused);
    EXPECT_EQ(unused.asked, 0);
    EXPECT_TRUE(plain->document());
}

TEST(PdfDocument, OutlineWithPagesAndInternalLinks)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    const std::unique_ptr<PdfDocumentRef> ref = openRef(pdfFixture("pypdf-sample-006-pdflatex-outline.pdf"));
    PdfDocument *document = ref->document();
    ASSERT_TRUE(document);
    EXPECT_EQ(document->pageCount(), 4);
    const QList<PdfOutlineNode> outline = QCoro::waitFor(document->loadOutline());
    ASSERT_EQ(outline.size(), 9);
    QStringList titles;
    for (const PdfOutlineNode &node : outline) {
        titles.append(node.title);
        // An assertion, since the lines below dereference the destination.
        ASSERT_TRUE(node.destination) << node.title.toStdString();
        EXPECT_GE(node.destination->pageNumber, 2);
        EXPECT_LE(node.destination->pageNumber, 4);
        // XYZ destinations carry left, top and zoom in that order, so index 1 below is the height
        // on the page. An A4 page is just under 842 pt high.
        EXPECT_EQ(node.destination->kind, "XYZ");
        ASSERT_EQ(node.destination->parameters.size(), 3);
        // y up, on the page
        EXPECT_GT(node.destination->parameters[1], 0);
        EXPECT_LE(node.destination->parameters[1], 842);
    }
    EXPECT_EQ(titles.mid(0, 3), QStringList({"Foo", "Bar", "Baz"}));

    // Counts the links that lead to a place in this document. Links without a destination still
    // have their boxes checked, but do not add to the nine.
    int internal = 0;
    for (int page = 1; page <= document->pageCount(); ++page) {
        for (const PdfLink &link : QCoro::waitFor(document->loadLinks(page))) {
            // Page coordinates grow upwards, so the top edge has the larger value.
            EXPECT_GT(link.top, link.bottom);
            EXPECT_GT(link.right, link.left);
            if (link.destination) {
                ++internal;
                EXPECT_GE(link.destination->pageNumber, 1);
                EXPECT_LE(link.destination->pageNumber, 4);
            }
        }
    }
    EXPECT_EQ(internal, 9);
}

// Every block opens its own file and lets go of it at the closing brace, so no two of these
// documents are open together.
TEST(PdfDocument, FixtureKindsOpenAsTheyShould)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    {
        const std::unique_ptr<PdfDocumentRef> ref = openRef(pdfFixture("pypdf-sample-026-multicolumn.pdf"));
        PdfDocument *document = ref->document();
        ASSERT_TRUE(document);
        EXPECT_EQ(document->pageCount(), 3);
        const std::optional<PdfPageText> text = QCoro::waitFor(document->loadText(1));
        ASSERT_TRUE(text);
        // Text and boxes run in parallel: the box at index i belongs to the character at index i.
        EXPECT_EQ(text->text.size(), text->charRects.size());
        // Both columns: character boxes on each half of the page.
        const double middle = document->page(1)->width / 2;
        // A box that straddles the middle counts for neither side, so the two sums need not add up
        // to the number of characters.
        int left = 0, right = 0;
        for (const PdfTextRect &rect : text->charRects) {
            left += rect.right <= middle ? 1 : 0;
            right += rect.left >= middle ? 1 : 0;
        }
        EXPECT_GT(left, 1000);
        EXPECT_GT(right, 1000);
        EXPECT_TRUE(text->text.contains("Two-Column Document"));
    }
    {
        const std::unique_ptr<PdfDocumentRef> ref = openRef(pdfFixture("ocrmypdf-c02-22-scanned.pdf"));
        PdfDocument *document = ref->document();
        ASSERT_TRUE(document);
        EXPECT_EQ(document->pageCount(), 1);
        const QImage image = renderAt(*document, 1, 72);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.format(), QImage::Format_ARGB32_Premultiplied);
        EXPECT_TRUE(hasInk(image));
        const std::optional<PdfPageText> text = QCoro::waitFor(document->loadText(1));
        ASSERT_TRUE(text);
        // A page without a text layer gives a text that is present but empty, which differs from
        // the empty optional of a request that got no answer.
        EXPECT_TRUE(text->text.isEmpty());
        EXPECT_TRUE(text->fragments.isEmpty());
    }
    {
        const std::unique_ptr<PdfDocumentRef> ref = openRef(pdfFixture("pdfjs-vertical.pdf"));
        PdfDocument *document = ref->document();
        ASSERT_TRUE(document);
        const std::optional<PdfPageText> text = QCoro::waitFor(document->loadText(1));
        ASSERT_TRUE(text);
        // Exactly two, as the lines below index both fragments.
        ASSERT_EQ(text->fragments.size(), 2);
        EXPECT_EQ(text->fragments[0].direction, "vrtl");
        EXPECT_EQ(text->fragments[1].direction, "vrtl");
        EXPECT_GT(text->fragments[0].bounds.left, text->fragments[1].bounds.right); // right to left
    }
    {
        // Its page tree claims 213,804,087 pages in 340 bytes.
        QElapsedTimer timer;
        // Started before openRef(), so the time includes the whole opening. openRef() itself would
        // wait 20 seconds, which makes the 10 second limit the stricter one.
        timer.start();
        const std::unique_ptr<PdfDocumentRef> ref = openRef(pdfFixture("pdfjs-poppler-85140-0.pdf"));
        EXPECT_LT(timer.elapsed(), 10000);
        // Either outcome will do: a document whose page count is held down to 256 at most, or a
        // failure that gives a reason.
        if (ref->document()) {
            EXPECT_LE(ref->document()->pageCount(), 256);
        } else {
            EXPECT_FALSE(ref->errorString().isEmpty());
        }
    }
    {
        const std::unique_ptr<PdfDocumentRef> ref = openRef(QStringLiteral("/nonexistent/book.pdf"));
        EXPECT_FALSE(ref->document());
        EXPECT_TRUE(ref->errorString().startsWith("Could not open this PDF: ")) << ref->errorString().toStdString();
    }
}

// Gives empty bytes when the file cannot be read; in the test below the search for the table then
// finds nothing and its assertion stops the test.
QByteArray fixtureBytes(const char *name)
{
    QFile file(pdfFixture(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(PdfDocument, DamagedCopiesOpenAsFarAsTheyCanOrFail)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    const QByteArray outline = fixtureBytes("pypdf-sample-006-pdflatex-outline.pdf");
    const QByteArray scan = fixtureBytes("ocrmypdf-c02-22-scanned.pdf");
    QByteArray blanked = fixtureBytes("pdfjs-vertical.pdf");
    // Its cross-reference table, blanked: the engine has to rebuild it.
    const qsizetype table = blanked.lastIndexOf("\nxref");
    // The newline in the search above keeps it from matching the end of "startxref". Searching on
    // from the table finds the trailer that belongs to it.
    const qsizetype trailer = blanked.indexOf("trailer", table);
    ASSERT_GT(table, 0);
    ASSERT_GT(trailer, table);
    // Overwriting in place keeps the file's length and line breaks, so everything behind the table
    // stays at its byte offset.
    for (qsizetype i = table + 1; i < trailer; ++i)
        blanked[i] = blanked[i] == '\n' ? '\n' : ' ';

    QTemporaryDir dir;
    const struct
    {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"truncated-outline.pdf", outline.left(outline.size() / 2)},
        {"truncated-scan.pdf", scan.left(scan.size() * 9 / 10)},
        {"blanked-vertical.pdf", blanked},
        {"empty.pdf", QByteArray()},
        {"garbage.pdf", QByteArray("%PDF-1.7\n%garbage\n")},
    };
    // Collects the copies that opened. Only the blanked one has to be among them; the others may
    // open or fail.
    QStringList opened;
    for (const auto &c : cases) {
        const QString path = dir.filePath(c.name);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.bytes);
        // Closing flushes the bytes to disk before the document reads the same path.
        file.close();
        const std::unique_ptr<PdfDocumentRef> ref = openRef(path);
        if (!ref->document()) {
            EXPECT_TRUE(ref->errorString().startsWith("Could not open this PDF: ")
                        || ref->errorString() == "This PDF has no readable pages.")
                << c.name << ": " << ref->errorString().toStdString();
            continue;
        }
        PdfDocument *document = ref->document();
        EXPECT_GE(document->pageCount(), 1) << c.name;
        opened.append(QString::fromUtf8(c.name));
        // Going through all pages, with text, render and outline, reaches damage that opening
        // alone would not touch. The results may be empty; what counts is that each request gets
        // an answer.
        for (int page = 1; page <= document->pageCount(); ++page) {
            const std::optional<PdfPageText> text = await(document->textFuture(page));
            if (text) {
                EXPECT_EQ(text->text.size(), text->charRects.size()) << c.name;
            }
            (void)renderAt(*document, page, 30);
        }
        (void)QCoro::waitFor(document->loadOutline());
    }
    EXPECT_TRUE(opened.contains("blanked-vertical.pdf")) << opened.join(' ').toStdString();
}

TEST(PdfDocument, RendersInParallelAtExactSizesAndWithinLimits)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    const std::unique_ptr<PdfDocumentRef> ref = openRef(pdfFixture("pypdf-sample-026-multicolumn.pdf"), nullptr, 4);
    PdfDocument *document = ref->document();
    ASSERT_TRUE(document);
    std::vector<PdfRenderTicket> tickets;
    // All eight are requested before the first is awaited, so the four threads can overlap. Pages
    // go 1, 2, 3, 1, 2, 3, 1, 2 and widths 300 to 307, so an image delivered to the wrong ticket
    // shows by its size.
    for (int i = 0; i < 8; ++i)
        tickets.push_back(document->render(i % 3 + 1, QSize(300 + i, 424), QColor(250, 240, 220), i % 2 == 0));
    for (int i = 0; i < 8; ++i) {
        const QImage image = await(tickets[i].image);
        ASSERT_FALSE(image.isNull()) << i;
        EXPECT_EQ(image.size(), QSize(300 + i, 424));
        EXPECT_EQ(image.format(), QImage::Format_ARGB32_Premultiplied);
        EXPECT_EQ(image.pixelColor(2, 2), QColor(250, 240, 220)) << i; // the background
        EXPECT_TRUE(hasInk(image));
    }
    // The limits from both sides: 16384 pixels along an edge are accepted below and 16385 refused,
    // and 8000 x 8001 is 64,008,000 pixels. An empty size and page 4 of three are refused too,
    // each with a null image.
    EXPECT_TRUE(await(document->render(1, QSize(16385, 10), Qt::white).image).isNull());
    EXPECT_TRUE(await(document->render(1, QSize(8000, 8001), Qt::white).image).isNull()); // above 64 megapixels
    EXPECT_TRUE(await(document->render(1, QSize(0, 10), Qt::white).image).isNull());
    EXPECT_TRUE(await(document->render(4, QSize(10, 10), Qt::white).image).isNull());
    EXPECT_FALSE(await(document->render(1, QSize(16384, 20), Qt::white).image).isNull());
}

TEST(PdfDocument, RendersThatAreCancelledOrScrolledAwayAreDropped)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    // With a single render thread, requests queue behind one another, which is what leaves
    // something to drop.
    const std::unique_ptr<PdfDocumentRef> ref = openRef(pdfFixture("pypdf-sample-026-multicolumn.pdf"), nullptr, 1);
    PdfDocument *document = ref->document();
    ASSERT_TRUE(document);
    // About 3.6 million pixels, so that a render takes long enough for the calls below to find the
    // others still waiting.
    const QSize big(1600, 2262);
    document->setVisiblePages({2});
    std::vector<PdfRenderTicket> first;
    for (int i = 0; i < 4; ++i)
        first.push_back(document->render(2, big));
    const PdfRenderTicket cancelled = document->render(3, big);
    cancelled.cancel();
    // Page 2 scrolls away: its renders not yet started are dropped.
    document->setVisiblePages({1});
    const PdfRenderTicket visible = document->render(1, QSize(200, 283));

    EXPECT_TRUE(await(cancelled.image).isNull());
    EXPECT_FALSE(await(visible.image).isNull());
    int dropped = 0;
    for (const PdfRenderTicket &ticket : first) {
        // Awaited before the flag is read below, because until the future finishes the flag may
        // still change.
        const bool answeredNothing = await(ticket.image).isNull();
        dropped += answeredNothing ? 1 : 0;
        // A dropped render says so: its page is not one that cannot be drawn.
        EXPECT_EQ(ticket.cancelled->load(), answeredNothing);
    }
    EXPECT_GE(dropped, 3); // at most the one under way finishes
}

TEST(PdfDocument, ClosingAnswersEveryPendingTaskWithNothing)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    const std::unique_ptr<PdfDocumentRef> ref = openRef(pdfFixture("pypdf-sample-006-pdflatex-outline.pdf"), nullptr, 1);
    PdfDocument *document = ref->document();
    ASSERT_TRUE(document);
    std::vector<PdfRenderTicket> renders;
    std::vector<QFuture<std::optional<PdfPageText>>> texts;
    // Forty tasks for one thread, so nearly all are still waiting when close() is called.
    for (int i = 0; i < 20; ++i) {
        renders.push_back(document->render(i % 4 + 1, QSize(1800, 2546)));
        texts.push_back(document->textFuture(i % 4 + 1));
    }
    QFuture<QList<PdfOutlineNode>> outline = document->outlineFuture();
    document->close();
    int nothing = 0;
    for (const PdfRenderTicket &ticket : renders) {
        // Checked without waiting: close() must have answered everything by the time it returns.
        // result() would otherwise block and hide a late answer.
        ASSERT_TRUE(ticket.image.isFinished());
        nothing += ticket.image.result().isNull() ? 1 : 0;
    }
    for (const auto &text : texts) {
        ASSERT_TRUE(text.isFinished());
        // The answer itself may be a text or nothing, depending on how far the thread had come.
        ASSERT_EQ(text.resultCount(), 1);
    }
    EXPECT_TRUE(outline.isFinished());
    // Leaves room for two renders that finished before the closing.
    EXPECT_GE(nothing, 18);
    // After closing, every request answers nothing at once.
    EXPECT_FALSE(await(document->textFuture(1)));
    EXPECT_TRUE(await(document->render(1, QSize(10, 10)).image).isNull());
    EXPECT_TRUE(QCoro::waitFor(document->loadOutline()).isEmpty());
    EXPECT_FALSE(QCoro::waitFor(document->waitUntilLoaded(1)));
}

TEST(PdfDocument, PagesComeOnePerTurnWhileTheCallbackWantsMore)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    const std::unique_ptr<PdfDocumentRef> ref = openRef(pdfFixture("pypdf-sample-006-pdflatex-outline.pdf"));
    PdfDocument *document = ref->document();
    ASSERT_TRUE(document);
    for (const PdfPage &page : document->pages())
        EXPECT_TRUE(page.isLoaded());
    QList<int> seen;
    // The callback returns whether it wants another page: page 1 gives 1 < 2, true, and page 2
    // gives false, so pages 3 and 4 must not come. It holds `seen` by reference, which therefore
    // has to outlive the loading.
    document->loadPagesProgressively([&](const PdfPage &page) {
        seen.append(page.pageNumber);
        return page.pageNumber < 2;
    });
    EXPECT_TRUE(seen.isEmpty()); // not in the caller's turn
    QCoreApplication::processEvents();
    EXPECT_EQ(seen, QList<int>({1}));
    QTRY_COMPARE_WITH_TIMEOUT(seen, QList<int>({1, 2}), 5000);
    // One more turn, in which a third page would turn up if the callback's false were ignored.
    QCoreApplication::processEvents();
    EXPECT_EQ(seen, QList<int>({1, 2}));

    const std::optional<PdfPage> page = QCoro::waitFor(document->waitUntilLoaded(3));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->pageNumber, 3);
    EXPECT_NEAR(page->width, 595.28, 0.01);
    // One past the four pages and one before the first: both answer nothing instead of waiting for
    // a page that cannot come.
    EXPECT_FALSE(QCoro::waitFor(document->waitUntilLoaded(5)));
    EXPECT_FALSE(QCoro::waitFor(document->waitUntilLoaded(0)));
}

TEST(PdfEngineBinding, ClosesTheWindowsDocumentsWhenTheWindowGoes)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    // The screen and the results are declared outside the block so that they are still there to be
    // checked once the binding is gone.
    QObject screen;
    PdfRenderTicket pending;
    QFuture<std::optional<PdfPageText>> text;
    QPointer<PdfDocumentRef> ref;
    {
        PdfEngineBinding binding;
        QCoro::waitFor(binding.init());
        // The screen is the parent and so owns the ref. Destroying the binding should close the
        // document but leave the ref alive, and the QPointer would turn null if it were deleted.
        ref = binding.createDocumentRef(pdfFixture("pypdf-sample-006-pdflatex-outline.pdf"), {}, &screen);
        EXPECT_EQ(ref->parent(), &screen);
        QSignalSpy changed(ref.data(), &PdfDocumentRef::documentChanged);
        ref->open();
        ASSERT_TRUE(changed.wait(20000));
        ASSERT_TRUE(ref->document());
        ref->document()->setVisiblePages({1});
        // Only the last ticket is kept. It stands behind 29 others for a page that is not visible,
        // so it should be unstarted when the block ends.
        for (int i = 0; i < 30; ++i)
            pending = ref->document()->render(4, QSize(2000, 2828));
        text = ref->document()->textFuture(2);
    }
    ASSERT_TRUE(ref);
    EXPECT_TRUE(ref->document()->isClosed());
    EXPECT_TRUE(pending.image.isFinished());
    EXPECT_TRUE(pending.image.result().isNull());
    EXPECT_TRUE(text.isFinished());
}

// The text services over a real open document: a two-column page and a
// blank page written by QPdfWriter.
#include "pdf/pdf_document.h"
#include "pdf/pdf_document_page_source.h"
#include "pdf/pdf_document_ref.h"
#include "pdf/pdf_ocr_service.h"
#include "pdf/pdf_reflow_cache.h"
#include "pdf/pdf_text_cache.h"
#include "scripted_pdf.h"
#include "support/fake_clock.h"
#include "support/fake_timer_source.h"
#include "support/test_pdfs.h"

#include <QFile>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(PdfDocumentTextServices, ReadATwoColumnPageAndRecogniseABlankOne)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("book.pdf"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(writePdf({QSizeF(600, 800), QSizeF(600, 800)}, [](QPainter &painter, int page) {
            if (page != 0)
                return;
            QFont font(QStringLiteral("DejaVu Sans"));
            font.setPixelSize(10);
            painter.setFont(font);
            for (int line = 0; line < 6; ++line) {
                painter.drawText(QPointF(40, 100 + line * 14), QStringLiteral("left%1 words").arg(line));
                painter.drawText(QPointF(340, 100 + line * 14), QStringLiteral("right%1 words").arg(line));
            }
        }));
    }
    PdfDocumentRef ref(path, PdfDocumentRef::PasswordProvider());
    QSignalSpy changed(&ref, &PdfDocumentRef::documentChanged);
    ref.open();
    ASSERT_TRUE(changed.count() > 0 || changed.wait(20000));
    ASSERT_TRUE(ref.document());

    FakeClock clock;
    FakeTimerSource timers(clock);
    ScriptedHost host;
    PdfDocumentPageSource source(*ref.document());
    PdfOcrService ocr(source, PdfOcrService::cacheFolderFor(path), [] { return std::optional<QString>(); }, &host.app);
    PdfTextCache texts(
        source, [&ocr](int page, std::function<bool()> wanted) { return ocr.pageTextFor(page, std::move(wanted)); },
        TextAnalysisHooks{}, timers);
    PdfReflowCache reflow(texts);

    const QList<PdfReflowBlock> blocks = settled(reflow.blocksForPage(1));
    ASSERT_EQ(blocks.size(), 2);
    EXPECT_TRUE(blocks[0].text.startsWith(QStringLiteral("left0 words left1 words")));
    EXPECT_TRUE(blocks[1].text.startsWith(QStringLiteral("right0 words")));
    EXPECT_TRUE(host.calls.isEmpty());

    // The blank page goes to recognition at 2,600 px and comes back from it.
    EXPECT_EQ(settled(texts.pageText(2))->text, QStringLiteral("Hello"));
    ASSERT_EQ(host.calls.size(), 1);
    EXPECT_EQ(host.calls[0].value(QStringLiteral("width")).toInt(), 1950);
    EXPECT_EQ(host.calls[0].value(QStringLiteral("height")).toInt(), 2600);
    EXPECT_EQ(host.calls[0].value(QStringLiteral("bgra")).toByteArray().size(), 1950 * 2600 * 4);
    EXPECT_TRUE(QFile::exists(folder.filePath(QStringLiteral("ocr/page_2.json"))));
}

} // namespace

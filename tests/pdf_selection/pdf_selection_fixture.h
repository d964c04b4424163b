#pragma once

// A six-page blank PDF (600 x 800 pt) in a viewer that shows it at one
// view pixel a point, and a text cache whose page texts the test makes up.

#include "core/utils/timer_source.h"
#include "pdf/pdf_document.h"
#include "pdf/pdf_document_ref.h"
#include "pdf/pdf_text_cache.h"
#include "reader_stores/reader_settings_manager.h"
#include "reader_stores/selection_notifier.h"
#include "features/pdf_reader/pdf_viewer.h"
#include "features/pdf_reader/pdf_viewer_controller.h"
#include "support/fake_clock.h"
#include "support/fake_timer_source.h"
#include "support/test_pdfs.h"

#include "../pdf_text/scripted_pdf.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// One line of text at the given height: characters 8 pt wide and 12 pt
// tall; a space is a zero-width box at the right edge of the character
// before it and leaves a 12 pt gap; "\n" starts a line 20 pt lower.
inline PdfPageText lineText(int pageNumber, const QString &text, double left = 100, double top = 700)
{
    PdfPageText page;
    page.pageNumber = pageNumber;
    page.text = text;
    double x = left;
    double y = top;
    PdfTextFragment fragment;
    fragment.direction = QStringLiteral("ltr");
    auto closeFragment = [&](int end) {
        fragment.length = end - fragment.start;
        if (fragment.length > 0)
            page.fragments.append(fragment);
        fragment = PdfTextFragment{};
        fragment.start = end;
        fragment.direction = QStringLiteral("ltr");
    };
    for (int i = 0; i < text.size(); ++i) {
        PdfTextRect box;
        if (text[i] == QLatin1Char(' ')) {
            box = {x, y, x, y - 12};
            x += 12;
        } else if (text[i] == QLatin1Char('\n')) {
            box = {x, y, x, y - 12};
        } else {
            box = {x, y, x + 8, y - 12};
            x += 8;
        }
        page.charRects.append(box);
        fragment.charRects.append(box);
        if (text[i] == QLatin1Char('\n')) {
            closeFragment(i + 1);
            x = left;
            y -= 20;
        }
    }
    closeFragment(int(text.size()));
    return page;
}

class SelectionFixture : public ::testing::Test
{
protected:
    QTemporaryDir folder;
    FakeClock clock;
    FakeTimerSource timers{clock};
    ScriptedSource source{6, 600, 800};
    PdfTextCache cache{source, {}, TextAnalysisHooks{}, timers};
    std::unique_ptr<PdfDocumentRef> ref;
    std::unique_ptr<PdfViewer> viewer;
    QList<PdfTap> taps;

    void SetUp() override
    {
        const QString path = folder.filePath(QStringLiteral("blank.pdf"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(writePdf(QList<QSizeF>(6, QSizeF(600, 800)), [](QPainter &, int) {}));
        file.close();
        ref = std::make_unique<PdfDocumentRef>(path, PdfDocumentRef::PasswordProvider());
        QSignalSpy changed(ref.get(), &PdfDocumentRef::documentChanged);
        ref->open();
        ASSERT_TRUE(changed.count() > 0 || changed.wait(20000));
        ASSERT_NE(ref->document(), nullptr);
        viewer = std::make_unique<PdfViewer>(timers);
        viewer->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        viewer->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        viewer->resize(600, 800);
        viewer->show();
        viewer->setDocument(ref->document());
        viewer->onTap = [this](const PdfTap &tap) {
            taps.append(tap);
            return true;
        };
    }

    void TearDown() override { viewer.reset(); }

    PdfViewerController &controller() { return viewer->controller(); }

    // A character's centre (or a point beside it) in document coordinates.
    QPointF charCentreInDocument(const PdfPageText &text, int index, QPointF shift = {})
    {
        const PdfTextRect &box = text.charRects[index];
        const QPointF page((box.left + box.right) / 2 + shift.x(), (box.top + box.bottom) / 2 + shift.y());
        return *controller().pagePointToDocument(text.pageNumber, page);
    }
    QPointF charCentreInView(const PdfPageText &text, int index)
    {
        return controller().documentToLocal(charCentreInDocument(text, index));
    }
};

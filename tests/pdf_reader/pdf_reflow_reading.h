#pragma once

// Reading a PDF in reflow mode from a test: a long generated PDF, a book of
// the window's database made of it, its reader screen opened in reflow mode,
// the first character on screen and the position the book row keeps.
// Header only, so that any test program can use it.

#include "app/window_context.h"
#include "core/database/app_database.h"
#include "features/pdf_reader/pdf_reader_screen.h"
#include "features/pdf_reader/pdf_reflow_page.h"
#include "features/pdf_reader/pdf_reflow_selection_controller.h"
#include "features/pdf_reader/pdf_reflow_view.h"
#include "pdf/pdf_document.h"
#include "pdf/pdf_reflow_block.h"
#include "pdf_reader_screen_test_access.h"
#include "platform/preferences_store.h"
#include "shared/widgets/positioned_item_list.h"
#include "support/test_pdfs.h"
#include "support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QUuid>

#include <cmath>
#include <optional>
#include <ostream>

namespace pdf_reflow_reading {

// Small pages (300 x 300 pt, quick to open and read): a heading "Page N",
// then six one-line paragraphs. In reflow each page is a few hundred pixels
// tall, so four of them fill a window.
inline QByteArray longReflowPdf(int pageCount)
{
    return writePdf(QList<QSizeF>(pageCount, QSizeF(300, 300)), [](QPainter &p, int index) {
        p.setPen(Qt::black);
        QFont heading = p.font();
        heading.setPointSize(18);
        p.setFont(heading);
        p.drawText(QPointF(24, 40), QStringLiteral("Page %1").arg(index + 1));
        QFont body = p.font();
        body.setPointSize(10);
        p.setFont(body);
        for (int line = 0; line < 6; ++line)
            p.drawText(QPointF(24, 80 + 34 * line), QStringLiteral("Line %1 of page %2 reads on.").arg(line + 1).arg(index + 1));
    });
}

struct PdfBook
{
    QString uuid;
    QString path;
};

// `bytes` as book.pdf of a new "pdf" row with the given progress, in the
// documents folder's books/<uuid>.
inline PdfBook addPdfBook(WindowContext &context, const QString &documentsFolder, const QByteArray &bytes,
                          double progress = 0.0)
{
    PdfBook book;
    book.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString folder = QDir(documentsFolder).filePath(QStringLiteral("books/") + book.uuid);
    QDir().mkpath(folder);
    book.path = QDir(folder).filePath(QStringLiteral("book.pdf"));
    QFile file(book.path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    file.close();
    BooksCompanion others;
    others.progress = progress;
    context.database()->addBook(
        BooksCompanion::insert(book.uuid, QStringLiteral("Reflow"), book.path, QStringLiteral("pdf"), others));
    return book;
}

// The book's reader screen with reflow mode on (the guest's preference),
// on the given timers and clock, shown at `size`; null unless the outline
// loaded and the reflow view came up. The caller owns the screen.
inline PdfReaderScreen *openInReflow(WindowContext &context, const PdfBook &book, TimerSource *timers,
                                     const Clock *clock, QSize size = QSize(900, 800))
{
    context.preferences().setBool(QStringLiteral("pdf_reflow_mode__owner__guest"), true);
    auto *screen = new PdfReaderScreen(context, book.path, book.uuid, true);
    PdfReaderScreenTestAccess::useTimers(screen, timers);
    PdfReaderScreenTestAccess::useClock(screen, clock);
    screen->resize(size);
    screen->show();
    if (!waitFor([&] { return screen->isOutlineLoaded() && screen->reflowView(); }))
        return screen;
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    return screen;
}

// Waits until no page item of the reflow list is still loading its blocks,
// then lays the list out.
inline bool waitForLoadedPages(PdfReaderScreen &screen)
{
    const bool loaded = waitFor([&] {
        PdfReflowView *view = screen.reflowView();
        if (!view)
            return false;
        for (const int index : view->list()->builtItems()) {
            const PdfReflowPage *page = view->pageItem(index + 1);
            if (page && page->isLoading())
                return false;
        }
        return true;
    });
    QCoreApplication::processEvents();
    if (PdfReflowView *view = screen.reflowView())
        view->list()->layoutNow();
    return loaded;
}

struct ReflowCharacter
{
    int page = 0;
    int offset = 0; // in the page's text
    QChar character;
    bool operator==(const ReflowCharacter &) const = default;
};

inline void PrintTo(const ReflowCharacter &c, std::ostream *os)
{
    *os << "page " << c.page << " offset " << c.offset << " '" << QString(c.character).toStdString() << "'";
}

// The first character of the first text line wholly inside the reflow list's
// viewport, or nothing (no reflow view, nothing laid out yet).
inline std::optional<ReflowCharacter> firstCharacterOnScreen(const PdfReaderScreen &screen)
{
    PdfReflowView *view = screen.reflowView();
    if (!view)
        return std::nullopt;
    const PositionedItemList *list = view->list();
    const double viewportHeight = list->viewport()->height();
    for (const int index : list->builtItems()) {
        const std::optional<QRectF> item = list->itemRect(index);
        const PdfReflowPage *page = view->pageItem(index + 1);
        if (!item || !page || item->bottom() <= 0 || item->top() >= viewportHeight)
            continue;
        for (const PdfReflowBlock &block : page->blocks()) {
            for (const QRectF &line : page->selectionBoxes(block, 0, int(block.text.size()))) {
                if (item->top() + line.top() < 0)
                    continue;
                if (item->top() + line.top() >= viewportHeight)
                    return std::nullopt;
                const std::optional<PdfReflowHit> hit = page->hitTest(QPointF(line.left() + 0.5, line.center().y()));
                if (!hit)
                    continue;
                const int offset = hit->block.globalOffsetForLocal(hit->localOffset);
                const QString &text = hit->block.text;
                const QChar character = hit->localOffset < text.size() ? text.at(hit->localOffset) : QChar();
                return ReflowCharacter{page->pageNumber(), offset, character};
            }
        }
    }
    return std::nullopt;
}

// The page the book row's stored progress opens at (progress × pages,
// rounded), or nothing without a row or a document.
inline std::optional<int> storedPage(WindowContext &context, const PdfReaderScreen &screen)
{
    const std::optional<Book> row = context.database()->getBookByUuid(screen.bookUuid(), QStringLiteral("guest"));
    const int count = screen.document() ? screen.document()->pageCount() : 0;
    if (!row || count <= 0)
        return std::nullopt;
    return int(std::lround(row->progress * count));
}

} // namespace pdf_reflow_reading

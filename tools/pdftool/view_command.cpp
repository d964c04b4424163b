/*
 * Shows a PDF in the reader's viewer widget with highlights, a theme and a selection set from the
 * command line, either as an interactive window or as a saved picture. run() parses the arguments
 * into Highlight values, opens the document, then connects viewer, highlight painter and selection
 * coordinator, which share one text cache. The view position is set after the window is shown and
 * the document assigned, and the selection comes after that, as it may move the view. With --shot
 * it keeps painting and handling events until nothing on screen is pending, and only then takes
 * the picture.
 */
#include "pdftool/view_command.h"

#include "core/utils/timer_source.h"
#include "pdf/pdf_document.h"
#include "pdf/pdf_document_page_source.h"
#include "pdf/pdf_document_ref.h"
#include "pdf/pdf_locators.h"
#include "pdf/pdf_text_cache.h"
#include "reader_stores/reader_settings_manager.h"
#include "reader_stores/selection_notifier.h"
#include "features/pdf_reader/pdf_selection_coordinator.h"
#include "features/pdf_reader/pdf_highlight_painter.h"
#include "features/pdf_reader/pdf_viewer.h"
#include "features/pdf_reader/pdf_viewer_controller.h"
#include "services/theme_manager.h"
#include "core/utils/task_wait.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <optional>

namespace {

// Exit code 2 marks a wrong command line; viewFail() returns 1 for work that was tried and failed.
int viewUsage()
{
    std::fputs("usage: quorvel-pdftool view FILE [--password PW] [--page N] [--size WxH]\n"
               "         [--fit width|page|ZOOM] [--theme light|dark|true_dark_red]\n"
               "         [--highlight page_A:S-page_B:E[:0xAARRGGBB[:NOTE]]]... [--lookup page_A:S-page_B:E:TERM]...\n"
               "         [--active N] [--select page_A:S-page_B:E] [--shot OUT.png]\n",
               stderr);
    return 2;
}

int viewFail(const QString &message)
{
    std::fprintf(stderr, "%s\n", qPrintable(message));
    return 1;
}

// "page_A:S-page_B:E" and what follows it, split on ':'.
std::optional<Highlight> parseRange(const QString &text, QStringList *rest)
{
    // "page_3:10-page_4:25:0xFFFFEB3B:my note" gives page_3 and 10, page_4 and 25, and a rest of
    // "0xFFFFEB3B" and "my note". Without a further colon the last group is null and rest is
    // empty; a bare colon at the end gives one empty entry, which --select and --highlight then
    // refuse.
    static const QRegularExpression range(QStringLiteral("^(page_\\d+):(\\d+)-(page_\\d+):(\\d+)(?::(.*))?$"));
    const QRegularExpressionMatch match = range.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    Highlight highlight;
    highlight.startNodeId = match.captured(1);
    highlight.startOffset = match.captured(2).toInt();
    highlight.endNodeId = match.captured(3);
    highlight.endOffset = match.captured(4).toInt();
    *rest = match.captured(5).isNull() ? QStringList() : match.captured(5).split(QLatin1Char(':'));
    return highlight;
}

// The reader screen draws its own handles; this stands in for them: right
// triangles with 30 px legs under the two ends, pointing at them.
std::optional<PdfSelectionHandle> toolHandle(const PdfSelectionHandleAnchor &anchor, QColor color)
{
    // For a start handle with its corner at (100, 200) the points are (100, 200), (70, 230) and
    // (100, 230); an end handle is the mirror image, leaning right.
    const double leg = 30;
    const QPointF corner = anchor.isStart ? anchor.rect.bottomLeft() : anchor.rect.bottomRight();
    QPainterPath shape;
    shape.moveTo(corner);
    shape.lineTo(corner + QPointF(anchor.isStart ? -leg : leg, leg));
    shape.lineTo(corner + QPointF(0, leg));
    shape.closeSubpath();
    // Shape and colour are captured by value, because the viewer calls the painter after this
    // function has returned. The faint black copy is drawn first so that the handle covers it.
    return PdfSelectionHandle{shape, [shape, color](QPainter &painter) {
                                  painter.setRenderHint(QPainter::Antialiasing, true);
                                  painter.fillPath(shape.translated(1.5, 2), QColor(0, 0, 0, 0x50));
                                  painter.fillPath(shape, color);
                              }};
}

} // namespace

int ViewCommand::run(const QStringList &args)
{
    QString file;
    std::optional<QString> password;
    std::optional<QString> shot;
    int page = 1;
    QSize size(900, 1000);
    QString fit = QStringLiteral("width");
    QString theme = QStringLiteral("light");
    // Counts from 1 in command line order, so 0 means that no highlight is active.
    int active = 0;
    QList<Highlight> highlights;
    std::optional<Highlight> selection;
    // Tells an explicit --page 1 from the default, which decides further down whether the
    // selection may move the view.
    bool pageGiven = false;
    int lookups = 0;
    for (int i = 0; i < args.size(); ++i) {
        const QString &arg = args[i];
        const bool hasValue = i + 1 < args.size();
        if (arg == QLatin1String("--password") && hasValue) {
            password = args[++i];
        } else if (arg == QLatin1String("--page") && hasValue) {
            bool ok = false;
            page = args[++i].toInt(&ok);
            // Only text that is no number is refused here; a number out of range is brought into
            // the document once its page count is known.
            if (!ok)
                return viewUsage();
            pageGiven = true;
        } else if (arg == QLatin1String("--size") && hasValue) {
            const QStringList parts = args[++i].split(QLatin1Char('x'));
            // toInt() gives 0 for text that is no number, so "800x" and "axb" fail the same test
            // as a size of zero.
            if (parts.size() != 2 || parts[0].toInt() <= 0 || parts[1].toInt() <= 0)
                return viewUsage();
            size = QSize(parts[0].toInt(), parts[1].toInt());
        } else if (arg == QLatin1String("--fit") && hasValue) {
            // Any word is accepted for now; a zoom that is not a positive number is noticed only
            // after the document is open.
            fit = args[++i];
        } else if (arg == QLatin1String("--theme") && hasValue) {
            theme = args[++i];
            if (!ThemeManager::validThemeIds.contains(theme))
                return viewUsage();
        } else if (arg == QLatin1String("--active") && hasValue) {
            active = args[++i].toInt();
        } else if (arg == QLatin1String("--shot") && hasValue) {
            shot = args[++i];
        } else if (arg == QLatin1String("--select") && hasValue) {
            QStringList rest;
            selection = parseRange(args[++i], &rest);
            if (!selection || !rest.isEmpty())
                return viewUsage();
        } else if ((arg == QLatin1String("--highlight") || arg == QLatin1String("--lookup")) && hasValue) {
            QStringList rest;
            std::optional<Highlight> highlight = parseRange(args[++i], &rest);
            if (!highlight)
                return viewUsage();
            if (arg == QLatin1String("--lookup")) {
                // A lookup needs a term after the range. Parts split at colons are joined again,
                // so a term such as "a:b" survives.
                if (rest.isEmpty())
                    return viewUsage();
                highlight->id = QStringLiteral("dict_%1").arg(++lookups);
                highlight->text = rest.join(QLatin1Char(':'));
            } else {
                // Numbered by place in the shared list, while lookups have a counter of their own:
                // highlight, lookup, highlight get h1, dict_1 and h3.
                highlight->id = QStringLiteral("h%1").arg(highlights.size() + 1);
                highlight->color = 0xFFFFEB3B;
                if (!rest.isEmpty()) {
                    bool ok = false;
                    // Base 16 accepts the 0x prefix shown in the usage text. A note can follow
                    // only a colour, so a first part that is not hexadecimal is an error and not
                    // taken as a note.
                    highlight->color = rest[0].toUInt(&ok, 16);
                    if (!ok)
                        return viewUsage();
                }
                if (rest.size() > 1)
                    highlight->note = rest.mid(1).join(QLatin1Char(':'));
            }
            // Lookups go into the same list, so --active counts them too.
            highlights.append(*highlight);
        } else if (arg.startsWith(QLatin1String("--")) || !file.isEmpty()) {
            // Covers unknown options, options without a value and a second file name.
            return viewUsage();
        } else {
            file = arg;
        }
    }
    if (file.isEmpty())
        return viewUsage();

    // One try: a wrong password ends the opening instead of being asked again.
    PdfDocumentRef ref(file, [password](bool afterWrongPassword) -> QCoro::Task<std::optional<QString>> {
        // With no --password this gives nullopt the first time as well, so a protected file ends
        // in an error.
        co_return afterWrongPassword ? std::nullopt : password;
    });
    // Has no value until the opening has ended, which is what the loop below waits for; connecting
    // before open() also catches a signal sent during the call.
    std::optional<bool> opened;
    QObject::connect(&ref, &PdfDocumentRef::documentChanged, [&] { opened = ref.document() != nullptr; });
    ref.open();
    while (!opened)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (!*opened)
        return viewFail(ref.errorString());
    PdfDocument &document = *ref.document();

    SystemTimerSource timers;
    ThemeManager themes;
    {
        // The result of the call is held while a round of events is handled, and dropped at the
        // end of the block.
        auto applied = themes.setThemeId(theme);
        QCoreApplication::processEvents();
    }
    PdfDocumentPageSource source(document);
    PdfTextCache textCache(source, {}, TextAnalysisHooks{}, timers);

    QWidget window;
    window.setWindowTitle(document.title().isEmpty() ? file : document.title());
    const bool darkPage = theme != QLatin1String("light");
    window.setStyleSheet(darkPage ? QStringLiteral("background: #000000;") : QStringLiteral("background: #EEEEEE;"));
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    // The window owns the viewer as its child. It is declared before the painter and the
    // coordinator, so the viewer still exists when these are destroyed.
    auto *viewer = new PdfViewer(timers, &window);
    layout->addWidget(viewer);
    viewer->setColorFilter(theme == QLatin1String("dark")            ? PdfColorFilter::invert
                           : theme == QLatin1String("true_dark_red") ? PdfColorFilter::redInk
                                                                     : PdfColorFilter::none);

    // The callback lets the painter ask the viewer to repaint.
    PdfHighlightPainter painter([viewer] { viewer->controller().invalidate(); }, textCache, themes,
                                document.pageCount());
    painter.setHighlights(highlights);
    // --active 2 picks highlights[1]; a number beyond the list is ignored.
    if (active > 0 && active <= highlights.size())
        painter.activeHighlightId = highlights[active - 1].id;
    // Holds a reference to the local painter, which lasts as long as run() keeps painting.
    viewer->pagePaints.append([&painter](QPainter &canvas, const QRectF &rect, const PdfPage &pdfPage) {
        painter.paint(canvas, rect, pdfPage);
    });

    // The selection as the reader shows it, published through the coordinator.
    const QColor handleColor = theme == QLatin1String("dark") ? QColor(0x64, 0xB5, 0xF6) : QColor(0x21, 0x96, 0xF3);
    viewer->selectionColor = PdfHighlightPainter::fillColor(0xFF2196F3, false, theme);
    viewer->selectionHandleBuilder = [handleColor](const PdfSelectionHandleAnchor &anchor) {
        return toolHandle(anchor, handleColor);
    };
    ReaderSettingsManager settings;
    SelectionNotifier notifier;
    PdfSelectionCoordinator coordinator(viewer->controller(), textCache, settings, notifier);
    // Handle drags snap when the handle is let go, as the reader's do.
    coordinator.isDragging = [viewer] { return viewer->controller().isDraggingSelectionHandle(); };

    window.resize(size);
    window.show();
    viewer->setDocument(&document);
    // In a document of 12 pages, 40 becomes 12 and 0 becomes 1.
    page = std::clamp(page, 1, document.pageCount());
    PdfViewerController &controller = viewer->controller();
    // Fitting the width keeps the viewer's lock mode as it is; the other two choices switch it off
    // before they set their matrix.
    if (fit == QLatin1String("width")) {
        controller.goToMatrix(*controller.calcMatrixForFitWidth(page));
    } else if (fit == QLatin1String("page")) {
        viewer->setLockMode(false);
        controller.goToMatrix(*controller.calcMatrixForFitPage(page));
    } else {
        bool ok = false;
        const double zoom = fit.toDouble(&ok);
        if (!ok || zoom <= 0)
            return viewUsage();
        viewer->setLockMode(false);
        const QRectF rect = controller.pageRects()[page - 1];
        // Scales, then moves the page's top left corner to the origin of the view. With zoom 2 and
        // a page at (10, 1200) the shift is (-20, -2400), so that corner maps to (0, 0).
        controller.goToMatrix(QTransform(zoom, 0, 0, zoom, -rect.left() * zoom, -rect.top() * zoom));
    }

    if (selection) {
        // selectHighlight() takes the same Highlight type that parseRange() fills, so the range
        // needs no conversion. The wait ensures the bounds are asked for after the selection was
        // made.
        if (!waitForTask(coordinator.selectHighlight(*selection)))
            return viewFail(QStringLiteral("The selection could not be made"));
        const std::optional<QRectF> bounds = coordinator.selectionBoundsInDocument();
        // An explicit --page wins: the view then stays on that page even if the selection is
        // elsewhere.
        if (bounds && !pageGiven) {
            // Bring the selection to the middle of the view.
            const QTransform m = controller.matrix();
            const QPointF centre = m.map(bounds->center());
            // Keeps the scale and adds the distance from the selection's centre to the middle of
            // the viewport. If the centre maps to x = 300 in a viewport 900 wide, 150 is added and
            // it lands at 450.
            controller.goToMatrix(QTransform(m.m11(), 0, 0, m.m11(), m.dx() + viewer->viewport()->width() / 2.0 - centre.x(),
                                             m.dy() + viewer->viewport()->height() / 2.0 - centre.y()));
        }
    }

    if (!shot)
        return QApplication::exec();

    // Ready when the pages on screen are rendered and every decorated page
    // on screen has its text.
    QElapsedTimer waited;
    waited.start();
    // The later tests cover text that arrives separately from the page pictures: a shot taken too
    // early could lack highlights or show a selection still being worked on. Visible pages without
    // highlights need no text and are not waited for.
    auto ready = [&] {
        if (!viewer->visiblePagesReady() || !painter.pendingPages().isEmpty()
            || controller.hasPendingTextSelectionChange() || coordinator.runningSteps() > 0)
            return false;
        for (int visible : viewer->visiblePages())
            if (painter.highlightsByPage().contains(visible) && !textCache.hasResolvedPageText(visible))
                return false;
        return true;
    };
    // grab() paints the viewer at once instead of waiting for a paint event, and painting runs the
    // highlight callback. Doing it before the first test means ready() looks at a viewer that has
    // painted at least once.
    viewer->grab();
    while (!ready() && waited.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        viewer->grab();
    }
    // Tests the state again and not the clock, so pages that became ready in the last round still
    // count.
    if (!ready())
        return viewFail(QStringLiteral("The pages were not rendered in time"));
    // Takes the whole window, not just the viewer. The picture format follows from the file name's
    // suffix, and an unwritable path or unknown suffix makes save() return false.
    if (!window.grab().save(*shot))
        return viewFail(QStringLiteral("Could not write ") + *shot);
    std::printf("%s\n", qPrintable(*shot));
    return 0;
}

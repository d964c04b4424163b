// Opens a book in the reader screen as a standalone reader window does.
//   quorvel-reader [--documents DIR] [--user ID] [--mode paged|scroll|vertical] [--size WxH]
//                  [--goto NODE_ID[/OFFSET] | --chapter PATH[#ANCHOR]] [--theme ID] [--chrome]
//                  [--drag FRACTION] [--select NODE_ID:OFFSET [--menu] [--highlight N]] [--shot OUT.png]
//                  [--state] [--quit] [--password PW] [--reflow on|off] [--reflow-size PX] [--lock on|off]
//                  [--pdf-show collapsed,settings,page-dialog,toast]
//                  [--read-aloud N [--wav-dir DIR]] FILE_OR_BOOK_UUID
// A file is imported into the library or its library copy reused (the
// standalone viewer); a book uuid opens that library book. --documents is
// the documents folder, as quorvel-bookctl and quorvel-libview take it (the
// run's preferences stay in DIR/.reader); a DIR that holds
// .local/share/quorvel is still taken as a home of its own. --mode stores the global pagination
// before the window starts and switches the book's writing mode once it is
// open, as the settings sheet does. The program waits until the
// content is revealed and every jump settled, then writes the screenshot,
// prints the reader's state as JSON with --state, and with --quit closes the
// reader and exits (otherwise the window stays open). --theme sets the
// window's theme ("light", "dark", "true_dark_red"); --chrome shows the
// reader's chrome (toolbar or app bar and the progress overlay) before the
// screenshot; --drag shows the progress slider as dragged to FRACTION. A jump
// leaves the return bubble up for the screenshot. --select selects the word
// at the position as a double click would (jumping there first unless --goto
// or --chapter is given) and prints {"start": {"nodeId", "offset"}, "end":
// {...}, "text", "furigana": [{"text", "reading"}] or null}; the screenshot
// shows the selection. --menu then shows the selection menu beside it as a
// release does; --highlight N taps the menu's colour N (0 yellow … 4
// orange) and adds "highlights" (the chapter's highlights) to the output.
// In a PDF, --select page_N:OFFSET double-clicks that character and --to
// page_M:OFFSET drags from there to a second one instead ("furigana" null).
//
// --read-aloud N presses play and reads N sentences from the book's
// position through espeak-ng into a silent output (with --wav-dir, one WAV
// file per sentence in DIR), printing {"event": "sentence", "nodeId",
// "start", "end", "text", "language", "spokenText"} per sentence as it
// begins to sound ("spokenText": what the engine was given, Japanese kanji
// read as the book's ruby or the analyser's reading) and then
// {"event": "stopped", "sentences", "ttsLocation"}; its dialogs are answered
// as a listener would: the detected book language, start reading, and
// Cancel (the stored position) when it asks where to start.
//
// A PDF book opens in the PDF reader screen: --goto page_N shows page N at
// the width fit, --password answers the password dialog (a dialog still
// asking is in the screenshot; a second ask is cancelled), --reflow and
// --lock switch the view modes. --state prints the same object with "view"
// "pdf" or "pdf_reflow", "lastReadNodeId" "page_N" of the page on screen,
// "chapterProgress" the page fraction, and "page", "pageCount", "lockMode".
// --reflow-size sets the reflow font size (logical pixels) with --reflow.
// In reflow mode --goto moves the reflow list and "page" is the page at its
// top.
// A PDF --goto is a recorded jump (the return chip shows); --chrome shows the
// toolbar and progress bar, --drag the slider as dragged; --pdf-show
// collapses the toolbar, opens the layout sheet, the page dialog or the
// read-aloud toast for the screenshot (a comma-separated list), adds a
// contents entry at the page (toc-entry) or turns immersive reading on
// (language-dialog: the dialog of a book without a language). --goto
// page_N/OFFSET centres that character; --search QUERY opens the search
// panel with its results and the first match marked.
// The window has no host: text recognition runs in process, on the same
// channel pair as quorvel-pdftool recognize.
//
// A write the library cannot take (a full disk, a documents folder that
// cannot be written) never ends the program: the book is read all the same,
// and what could not be stored is said on stderr in plain words (the library
// opened read-only, a setting, a place or a highlight not saved). The exit
// is non-zero only when the write was what was asked (--highlight).
#include "core/theme/check_is_mobile.h"
#include "app/app_shell.h"
#include "services/reader_window_arguments.h"
#include "app/window_context.h"
#include "common/documents_folder_option.h"
#include "common/library_failure.h"
#include "core/database/app_database.h"
#include "core/database/database_error.h"
#include "core/theme/linux_fallback_fonts.h"
#include "reader_stores/reader_settings_manager.h"
#include "reader_stores/selection_notifier.h"
#include "features/reader/presentation/controllers/epub_selection_controller.h"
#include "features/reader/presentation/controllers/epub_tts_controller.h"
#include "language/speech/tts_language.h"
#include "language/speech/tts_manager.h"
#include "language/speech/tts_state.h"
#include "features/reader_chrome/book_language_dialog.h"
#include "features/reader_chrome/tts_language_setup_dialog.h"
#include "features/reader_chrome/tts_position_mismatch_dialog.h"
#include "platform/speech/espeak_engine.h"
#include "platform/speech/espeak_speech_synthesizer.h"
#include "platform/speech/null_audio_output.h"
#include "platform/speech/wav_audio_output.h"
#include "features/lookup/text_selection_ctx_menu.h"
#include "features/reader_chrome/reading_view.h"
#include "features/reader/presentation/screens/epub_reader.h"
#include "features/reader_ai/reader_side_panel.h"
#include "features/pdf_reader/pdf_reader_screen.h"
#include "features/pdf_reader/pdf_password_dialog.h"
#include "features/reader_chrome/reader_search_panel.h"
#include "features/pdf_reader/pdf_text_searcher.h"
#include "features/pdf_reader/pdf_viewer.h"
#include "features/pdf_reader/pdf_viewer_controller.h"
#include "features/pdf_reader/pdf_reflow_page.h"
#include "features/pdf_reader/pdf_reflow_view.h"
#include "shared/widgets/item_scroll_controller.h"
#include "shared/widgets/positioned_item_list.h"
#include "pdf/pdf_text_cache.h"
#include "features/pdf_reader/pdf_selection_coordinator.h"
#include "platform/method_channel.h"
#include "shell/tesseract_recognizer.h"
#include "shell/vision_ocr_channel.h"
#include "features/reader/presentation/screens/standalone_book_viewer.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/copyable_snack_bar.h"
#include "shared/widgets/write_failure_notice.h"
#include "services/theme_manager.h"
#include "core/utils/task_wait.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QFuture>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QPointer>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThreadPool>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

namespace {

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

int usage()
{
    err() << "usage: quorvel-reader [--documents DIR] [--user ID] [--mode paged|scroll|vertical] [--size WxH]\n"
             "                      [--goto NODE_ID[/OFFSET] | --chapter PATH[#ANCHOR]] [--theme ID] [--chrome]\n"
             "                      [--drag FRACTION] [--select NODE_ID:OFFSET [--to NODE_ID:OFFSET] [--menu] [--highlight N]]\n"
             "                      [--ai-panel [--ai-panel-mode chat|agent|tool_test]] [--shot OUT.png]\n"
             "                      [--state] [--quit] [--password PW] [--reflow on|off] [--reflow-size PX]\n"
             "                      [--lock on|off]\n"
             "                      [--pdf-show collapsed,settings,page-dialog,toast,toc-entry,language-dialog]\n"
             "                      [--search QUERY]\n"
             "                      [--read-aloud N [--wav-dir DIR]] FILE_OR_BOOK_UUID\n";
    err().flush();
    return 2;
}

// Runs the event loop until `done` holds or `ms` passed; answers `done()`.
bool waitUntil(const std::function<bool()> &done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Lets the event loop run for `ms` (images decode, the last paint lands).
void settle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Why a write failed, in the words a user reads.
QString plainFailure(const std::exception &error)
{
    return WriteFailureNotice::reasonText(DatabaseError::writeFailureOf(error), AppLocalizations::english());
}

// Switches the theme and waits for its end; a theme that could not be
// stored is said.
void applyTheme(WindowContext *context, const QString &theme)
{
    std::optional<WriteFailure> failure;
    try {
        failure = waitForTask(context->themeManager().setThemeId(theme));
    } catch (const std::exception &e) {
        failure = DatabaseError::writeFailureOf(e);
    }
    if (failure)
        err() << "The theme could not be stored: "
              << WriteFailureNotice::reasonText(*failure, AppLocalizations::english()) << "\n";
}

// Says once that the library opened read-only: nothing the run changes is kept.
void tellIfLibraryReadOnly(WindowContext *context)
{
    AppDatabase *db = context ? context->database() : nullptr;
    try {
        if (!db || !db->isReadOnly())
            return;
    } catch (const std::exception &) {
        return;
    }
    const AppLocalizations &l10n = AppLocalizations::english();
    const WriteFailure reason =
        db->readOnlyReason().value_or(WriteFailure{WriteFailure::Reason::notWritable, db->executor().path(), {}});
    err() << WriteFailureNotice::text(l10n.libraryReadOnly(), reason, l10n) << "\n";
    err().flush();
}

// The standalone viewer's failure (an import that did not happen), if any.
QString viewerFailure(WindowContext *context)
{
    auto *shell = context ? qobject_cast<AppShell *>(context->root()) : nullptr;
    auto *viewer = shell ? qobject_cast<StandaloneBookViewer *>(shell->currentPage()) : nullptr;
    return viewer ? viewer->errorText() : QString();
}

EPUBReader *readerOf(WindowContext *context)
{
    auto *shell = context ? qobject_cast<AppShell *>(context->root()) : nullptr;
    return shell ? qobject_cast<EPUBReader *>(shell->currentPage()) : nullptr;
}

QString viewName(const EPUBReader &reader)
{
    switch (reader.viewKind()) {
    case EPUBReader::ViewKind::Vertical:
        return QStringLiteral("vertical");
    case EPUBReader::ViewKind::Paginated:
        return QStringLiteral("paged");
    case EPUBReader::ViewKind::Continuous:
        return QStringLiteral("scroll");
    case EPUBReader::ViewKind::None:
        break;
    }
    return reader.currentPageKey();
}

nlohmann::ordered_json optionalText(const std::optional<QString> &value)
{
    return value ? nlohmann::ordered_json(value->toStdString()) : nlohmann::ordered_json();
}

// Shows the selection menu beside the selection as a release does; with a
// colour index, taps that colour and lists the chapter's highlights.
bool showSelectionMenu(EPUBReader &reader, int colorIndex, nlohmann::ordered_json &out)
{
    const SelectionState state = reader.selectionController()->selection().state();
    const std::optional<QRectF> rect = reader._getSelectionBoundingBox();
    QWidget *stack = reader.readingView() ? reader.readingView()->parentWidget() : nullptr;
    if (!state.start || !stack)
        return false;
    const QPointF local = rect ? rect->center() : QPointF(stack->width() / 2.0, stack->height() / 2.0);
    reader._showMenuAtGlobalPosition(QPointF(stack->mapToGlobal(QPoint(0, 0))) + local);
    if (!waitUntil([&] { return reader.selectionMenu() != nullptr; }, 5000))
        return false;
    if (colorIndex < 0)
        return true;
    auto *dot = reader.selectionMenu()->findChild<QAbstractButton *>(QStringLiteral("color_%1").arg(colorIndex));
    if (!dot)
        return false;
    dot->click();
    // A stored highlight closes the menu; a failed one leaves it and says why.
    if (reader.selectionMenu()) {
        CopyableSnackBar *bar = CopyableSnackBar::current(&reader);
        err() << (bar ? bar->message() : QStringLiteral("The highlight could not be saved.")) << "\n";
        return false;
    }
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    const QString chapter = reader._getChapterPathFromNodeId(state.start->nodeId);
    for (const Highlight &h : reader._getHighlightsForChapterWithLookups(chapter)) {
        nlohmann::ordered_json item;
        item["id"] = h.id.toStdString();
        item["start"] = (h.startNodeId + QLatin1Char(':') + QString::number(h.startOffset)).toStdString();
        item["end"] = (h.endNodeId + QLatin1Char(':') + QString::number(h.endOffset)).toStdString();
        item["color"] = QStringLiteral("#%1").arg(h.color, 8, 16, QLatin1Char('0')).toStdString();
        item["text"] = optionalText(h.text);
        list.push_back(item);
    }
    out["highlights"] = list;
    return true;
}

// Selects the word at the position as a double click does and describes
// the selection (with its furigana readings) in `out`.
bool selectWord(EPUBReader &reader, const SelectionPosition &position, std::optional<nlohmann::ordered_json> &out)
{
    EpubSelectionController *controller = reader.selectionController();
    if (!controller)
        return false;
    std::optional<bool> selected;
    [](EpubSelectionController *controller, SelectionPosition position, std::optional<bool> &selected) -> QCoro::Task<> {
        selected = co_await controller->selectWordAt(position);
    }(controller, position, selected);
    if (!waitUntil([&] { return selected.has_value(); }, 10000))
        return false;
    std::optional<std::optional<QList<FuriganaSegment>>> furigana;
    [](EpubSelectionController *controller, std::optional<std::optional<QList<FuriganaSegment>>> &furigana)
        -> QCoro::Task<> { furigana = co_await controller->buildFuriganaHintSegments(); }(controller, furigana);
    if (!waitUntil([&] { return furigana.has_value(); }, 10000))
        return false;
    nlohmann::ordered_json json;
    const SelectionState state = controller->selection().state();
    auto end = [](const std::optional<SelectionPosition> &p) {
        nlohmann::ordered_json j;
        if (!p)
            return nlohmann::ordered_json(nullptr);
        j["nodeId"] = p->nodeId.toStdString();
        j["offset"] = p->offset;
        return j;
    };
    json["start"] = end(state.start);
    json["end"] = end(state.end);
    json["text"] = controller->getSelectedText().toStdString();
    if (furigana->has_value()) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const FuriganaSegment &segment : **furigana) {
            nlohmann::ordered_json item;
            item["text"] = segment.text.toStdString();
            item["reading"] = segment.reading ? nlohmann::ordered_json(segment.reading->toStdString())
                                              : nlohmann::ordered_json(nullptr);
            list.push_back(item);
        }
        json["furigana"] = list;
    } else {
        json["furigana"] = nullptr;
    }
    out = json;
    return true;
}

PdfReaderScreen *pdfReaderOf(WindowContext *context)
{
    auto *shell = context ? qobject_cast<AppShell *>(context->root()) : nullptr;
    return shell ? qobject_cast<PdfReaderScreen *>(shell->currentPage()) : nullptr;
}

PdfPasswordDialog *visiblePasswordDialog(PdfReaderScreen *screen)
{
    for (PdfPasswordDialog *dialog : screen->findChildren<PdfPasswordDialog *>())
        if (dialog->isVisible())
            return dialog;
    return nullptr;
}

struct PdfOptions
{
    QStringList show;
    QString gotoPage;
    QString password;
    QString reflow;
    double reflowSize = 0.0;
    QString lock;
    QString search;
};

// Opens the document (answering the password dialog once), then applies the
// modes and the page. False when the page argument is not a page.
bool preparePdf(PdfReaderScreen *screen, const PdfOptions &options)
{
    QPointer<PdfReaderScreen> guard(screen);
    int answered = 0;
    auto opened = [&] {
        return !guard || guard->isOutlineLoaded() || guard->currentPageKey() == u"reader-error";
    };
    while (!waitUntil([&] { return opened() || (guard && visiblePasswordDialog(guard)); }, 60000) || !opened()) {
        PdfPasswordDialog *dialog = guard ? visiblePasswordDialog(guard) : nullptr;
        if (!dialog)
            return true;
        if (options.password.isEmpty())
            return true; // the dialog is what the window shows
        if (answered++ > 0) {
            dialog->cancelButton()->click();
            continue;
        }
        dialog->field()->setText(options.password);
        dialog->confirmButton()->click();
        waitUntil([&] { return !dialog->isVisible(); }, 5000);
    }
    if (!guard || guard->currentPageKey() != u"reader-content")
        return true;
    if (!options.reflow.isEmpty() && (options.reflow == u"on") != guard->isReflowMode()) {
        guard->_toggleReflowMode(options.reflow == u"on");
        // The switch's own jump runs a turn later: a --goto comes after it.
        settle(50);
    }
    if (options.reflowSize > 0)
        guard->_updateReflowFontSize(options.reflowSize);
    if (!options.lock.isEmpty() && (options.lock == u"on") != guard->isLockMode())
        guard->_toggleLockMode();
    if (!options.gotoPage.isEmpty()) {
        // page_N or page_N/OFFSET: the screen's own text-position jump.
        bool ok = false;
        const QString node = options.gotoPage.section(u'/', 0, 0);
        const int page = node.mid(5).toInt(&ok);
        bool offsetOk = true;
        const int offset = options.gotoPage.contains(u'/') ? options.gotoPage.section(u'/', 1).toInt(&offsetOk) : 0;
        if (!node.startsWith(u"page_") || !ok || !offsetOk || page < 1 || page > guard->document()->pageCount())
            return false;
        PdfViewerController &controller = guard->viewer()->controller();
        bool jumped = false;
        [](QPointer<PdfReaderScreen> screen, QString nodeId, int at, bool *done) -> QCoro::Task<> {
            if (screen) {
                QCoro::Task<> jumping = screen->_jumpToNode(nodeId, at);
                co_await jumping;
            }
            *done = true;
        }(guard, node, offset, &jumped);
        waitUntil([&] { return !guard || jumped; }, 10000);
        if (guard && guard->reflowView()) {
            waitUntil([&] { return !guard || guard->currentPage() == page; }, 5000);
        } else {
            waitUntil([&] { return !guard || controller.currentPageNumber() == page; }, 5000);
            settle(PdfViewerController::kPageAnimationMs + 50);
        }
    }
    if (guard && guard->reflowView()) {
        // The pages on screen have their blocks (or none) before the shot.
        waitUntil([&] {
            if (!guard || !guard->reflowView())
                return true;
            PositionedItemList *list = guard->reflowView()->list();
            for (const ItemPosition &position : list->itemPositions())
                if (auto *item = qobject_cast<PdfReflowPage *>(list->itemWidget(position.index));
                    item && item->isLoading())
                    return false;
            return true;
        }, 60000);
        settle(100);
        return true;
    }
    waitUntil([&] { return !guard || guard->viewer()->visiblePagesReady(); }, 30000);
    return true;
}

nlohmann::ordered_json pdfState(PdfReaderScreen &screen)
{
    nlohmann::ordered_json state;
    const std::optional<Book> &book = screen.book();
    state["bookUuid"] = screen.bookUuid().toStdString();
    state["title"] = screen.windowTitleText().toStdString();
    if (screen.currentPageKey() != u"reader-content") {
        state["view"] = screen.currentPageKey().toStdString();
        if (!screen.errorMessage().isEmpty())
            state["error"] = screen.errorMessage().toStdString();
        return state;
    }
    // Reflow mode reads its page from the list, the viewer being hidden.
    const int page = screen.reflowView() ? screen.currentPage().value_or(0)
                                         : screen.viewer()->controller().currentPageNumber();
    const int count = screen.document() ? screen.document()->pageCount() : 0;
    state["view"] = screen.isReflowMode() ? "pdf_reflow" : "pdf";
    state["chapterPath"] = nullptr;
    state["tocPath"] = optionalText(screen.currentTocPath());
    state["lastReadNodeId"] = page > 0 ? nlohmann::ordered_json("page_" + std::to_string(page)) : nullptr;
    state["lastReadOffset"] = 0;
    state["progress"] = book ? book->progress : 0.0;
    state["chapterProgress"] = count > 0 ? double(page) / count : 0.0;
    state["pageLabel"] = screen.pageLabel().toStdString();
    state["page"] = page;
    state["pageCount"] = count;
    state["lockMode"] = screen.isLockMode();
    return state;
}

// The screen's dialog that is asking (password, page), if any.
QDialog *visibleScreenDialog(PdfReaderScreen *screen)
{
    if (PdfPasswordDialog *dialog = visiblePasswordDialog(screen))
        return dialog;
    for (QDialog *dialog : screen->findChildren<QDialog *>())
        if (dialog->isVisible())
            return dialog;
    return nullptr;
}

// The window with the dialog over it, when one is asking.
// The viewer point over a character of a page, after bringing the page in.
std::optional<QPoint> pdfCharPoint(PdfReaderScreen &screen, const SelectionPosition &at)
{
    const int page = at.nodeId.startsWith(u"page_") ? at.nodeId.mid(5).toInt() : 0;
    if (page < 1 || page > screen.viewer()->controller().pageCount() || !screen.textCache())
        return std::nullopt;
    if (screen.viewer()->controller().currentPageNumber() != page) {
        screen.viewer()->controller().goToPage(page, false);
        waitUntil([&] { return screen.viewer()->visiblePagesReady(); }, 30000);
    }
    QFuture<std::optional<PdfPageText>> loading = screen.textCache()->pageText(page);
    if (!waitUntil([&] { return loading.isFinished(); }, 30000))
        return std::nullopt;
    const std::optional<PdfPageText> text = loading.result();
    if (!text || at.offset >= text->charRects.size())
        return std::nullopt;
    const PdfTextRect r = text->charRects.at(at.offset);
    const auto doc = screen.viewer()->controller().pagePointToDocument(
        page, QPointF((r.left + r.right) / 2, (r.top + r.bottom) / 2));
    if (!doc)
        return std::nullopt;
    return screen.viewer()->controller().documentToLocal(*doc).toPoint();
}

void pdfMouse(PdfReaderScreen &screen, QEvent::Type type, QPoint at, Qt::MouseButtons buttons)
{
    QWidget *target = screen.viewer()->viewport();
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(at), target->mapToGlobal(QPointF(at)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
    QCoreApplication::processEvents();
}

// A double click at `from`, or a drag from `from` to `to`, as a mouse does;
// describes the selection in `out`, then shows the menu and taps a colour.
bool selectPdf(PdfReaderScreen &screen, const SelectionPosition &from, const std::optional<SelectionPosition> &to,
               bool showMenu, int colorIndex, nlohmann::ordered_json &out)
{
    const std::optional<QPoint> a = pdfCharPoint(screen, from);
    const std::optional<QPoint> b = to ? pdfCharPoint(screen, *to) : std::nullopt;
    if (!a || (to && !b) || !screen.selectionCoordinator())
        return false;
    if (b) {
        pdfMouse(screen, QEvent::MouseButtonPress, *a, Qt::LeftButton);
        settle(50);
        pdfMouse(screen, QEvent::MouseMove, *a + QPoint(PdfReaderScreen::kDragSlop + 1, 0), Qt::LeftButton);
        pdfMouse(screen, QEvent::MouseMove, *b, Qt::LeftButton);
        settle(200);
        pdfMouse(screen, QEvent::MouseButtonRelease, *b, Qt::NoButton);
    } else {
        pdfMouse(screen, QEvent::MouseButtonPress, *a, Qt::LeftButton);
        pdfMouse(screen, QEvent::MouseButtonRelease, *a, Qt::NoButton);
        pdfMouse(screen, QEvent::MouseButtonDblClick, *a, Qt::LeftButton);
        pdfMouse(screen, QEvent::MouseButtonRelease, *a, Qt::NoButton);
    }
    PdfSelectionCoordinator *coordinator = screen.selectionCoordinator();
    if (!waitUntil([&] { return coordinator->snapshot().has_value() && coordinator->runningSteps() == 0; }, 10000))
        return false;
    settle(200);
    const PdfSelectionSnapshot snapshot = *coordinator->snapshot();
    auto end = [](const SelectionPosition &p) {
        nlohmann::ordered_json j;
        j["nodeId"] = p.nodeId.toStdString();
        j["offset"] = p.offset;
        return j;
    };
    out["start"] = end(snapshot.start);
    out["end"] = end(snapshot.end);
    out["text"] = snapshot.text.toStdString();
    out["furigana"] = nullptr;
    if (!showMenu && colorIndex < 0)
        return true;
    if (!waitUntil([&] { return screen.selectionMenu() != nullptr; }, 5000))
        return false;
    if (colorIndex < 0)
        return true;
    auto *dot = screen.selectionMenu()->findChild<QAbstractButton *>(QStringLiteral("color_%1").arg(colorIndex));
    if (!dot)
        return false;
    dot->click();
    settle(300);
    return true;
}

QImage pdfShot(QWidget *window, PdfReaderScreen *screen)
{
    QImage image = window->grab().toImage();
    if (QDialog *dialog = screen ? visibleScreenDialog(screen) : nullptr) {
        QPainter painter(&image);
        painter.fillRect(image.rect(), QColor(0, 0, 0, 0x60));
        const QPixmap box = dialog->grab();
        painter.drawPixmap((image.width() - box.width()) / 2, (image.height() - box.height()) / 2, box);
    }
    return image;
}

} // namespace

// One WAV file per utterance: DIR/sentence-0001.wav, -0002, ...
class SentenceWavOutput : public AudioOutput
{
public:
    explicit SentenceWavOutput(QString dir) : _dir(std::move(dir)) {}
    QString open(int sampleRate) override
    {
        ++_count;
        _file = std::make_unique<WavAudioOutput>(
            QDir(_dir).filePath(QStringLiteral("sentence-%1.wav").arg(_count, 4, 10, QLatin1Char('0'))));
        return _file->open(sampleRate);
    }
    bool write(const int16_t *samples, size_t count) override { return _file && _file->write(samples, count); }
    void close() override
    {
        if (_file)
            _file->close();
        _file.reset();
    }

private:
    QString _dir;
    int _count = 0;
    std::unique_ptr<WavAudioOutput> _file;
};

// Answers the read-aloud dialogs as a listener would.
void answerReadAloudDialogs()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (!w->isVisible())
            continue;
        if (auto *language = qobject_cast<BookLanguageDialog *>(w))
            language->accept();
        else if (auto *setup = qobject_cast<TtsLanguageSetupDialog *>(w))
            setup->startReadingButton()->click();
        else if (auto *mismatch = qobject_cast<TtsPositionMismatchDialog *>(w))
            mismatch->cancelButton()->click();
    }
}

// The engine lives in `engineSlot`, beyond the window that speaks through it.
int readAloud(WindowContext *context, EPUBReader *reader, int count, const QString &wavDir,
              std::unique_ptr<EspeakEngine> &engineSlot)
{
    std::unique_ptr<AudioOutput> output;
    if (wavDir.isEmpty()) {
        output = std::make_unique<NullAudioOutput>();
    } else {
        QDir().mkpath(wavDir);
        output = std::make_unique<SentenceWavOutput>(wavDir);
    }
    engineSlot = std::make_unique<EspeakEngine>(std::move(output));
    EspeakEngine &engine = *engineSlot;
    if (!engine.initError().isEmpty()) {
        err() << "Speech engine failed: " << engine.initError() << "\n";
        return 1;
    }
    context->useSpeechEngine(engine);
    QPointer<EPUBReader> screen(reader);
    EpubTtsController *controller = reader->ttsController();
    TtsState &state = context->ttsState();
    int begun = 0;
    int finished = 0;
    std::optional<std::pair<QString, int>> last;
    // A sentence's line waits for its utterance to start: the spoken text
    // is known only then.
    std::optional<nlohmann::ordered_json> pending;
    EspeakSpeechSynthesizer *synth = context->speechSynthesizer();
    const auto printPending = [&] {
        if (!pending)
            return;
        (*pending)["spokenText"] = synth ? synth->lastSpokenText().toStdString() : std::string();
        QTextStream(stdout) << QString::fromStdString(pending->dump()) << "\n";
        pending.reset();
    };
    QMetaObject::Connection startedLine;
    if (synth)
        startedLine = QObject::connect(synth, &SpeechSynthesizer::started, reader, printPending);
    QObject::connect(&state, &TtsState::changed, reader, [&] {
        if (!state.isPlaying() || !state.nodeId() || !screen)
            return;
        const std::pair<QString, int> now{*state.nodeId(), state.startOffset()};
        if (last == now)
            return;
        last = now;
        ++begun;
        if (begun == 1) {
            // The N-th completion ends the reading instead of starting the next sentence.
            TtsManager &tts = context->ttsManager();
            tts.completionHandler = [&, forward = tts.completionHandler](int serial) {
                ++finished;
                if (finished >= count) {
                    if (screen && screen->ttsController())
                        screen->ttsController()->stopPlayback();
                } else if (forward) {
                    forward(serial);
                }
            };
        }
        const int index = controller->currentIndex();
        const QString text = index >= 0 && index < controller->queue().size() ? controller->queue().at(index).text
                                                                              : QString();
        const std::optional<Book> book = screen->book();
        nlohmann::ordered_json line;
        line["event"] = "sentence";
        line["nodeId"] = now.first.toStdString();
        line["start"] = state.startOffset();
        line["end"] = state.endOffset();
        line["text"] = text.toStdString();
        line["language"] = optionalText(EpubTtsController::normalizeTtsLanguageCode(book ? book->language : std::nullopt));
        pending = line;
    });
    controller->handleTtsPlayPause();
    QElapsedTimer idle;
    idle.start();
    int seen = 0;
    // Ends when N sentences were read, playback ended, or nothing moved for a minute.
    while (screen && finished < count && idle.elapsed() < 60000) {
        answerReadAloudDialogs();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (begun != seen || finished != 0) {
            if (begun != seen)
                idle.restart();
            seen = begun;
        }
        if (begun > 0 && screen && !screen->ttsController()->isActive() && !state.isPlaying())
            break;
    }
    if (screen && screen->ttsController())
        screen->ttsController()->stopPlayback();
    settle(100);
    QObject::disconnect(startedLine);
    // A sentence whose utterance never started still gets its line.
    if (pending) {
        (*pending)["spokenText"] = nullptr;
        QTextStream(stdout) << QString::fromStdString(pending->dump()) << "\n";
    }
    std::optional<QString> location;
    if (screen && screen->book()) {
        try {
            AppDatabase database(AppDatabase::openConnection());
            if (const auto stored = database.getBookByUuid(screen->book()->uuid, screen->book()->userId))
                location = stored->ttsLocation;
        } catch (const std::exception &e) {
            err() << "Failed to read the reading place: " << QString::fromUtf8(e.what()) << "\n";
        }
    }
    nlohmann::ordered_json end;
    end["event"] = "stopped";
    end["sentences"] = begun;
    end["ttsLocation"] = optionalText(location);
    QTextStream(stdout) << QString::fromStdString(end.dump()) << "\n";
    return 0;
}

int main(int argc, char **argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    QString documents, user, mode, gotoNode, chapter, shot, theme, select, selectTo;
    PdfOptions pdf;
    bool showMenu = false;
    // Opens the AI panel (docked, or the bottom drawer on narrow windows).
    bool aiPanel = false;
    QString aiPanelMode;
    int highlightColor = -1;
    QSize size(1000, 800);
    bool printState = false, quit = false, chrome = false;
    std::optional<double> drag;
    int readAloudCount = 0;
    QString wavDir;
    QStringList positional;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == u"--documents" && hasValue)
            documents = args[++i];
        else if (a == u"--user" && hasValue)
            user = args[++i];
        else if (a == u"--mode" && hasValue)
            mode = args[++i];
        else if (a == u"--goto" && hasValue)
            gotoNode = args[++i];
        else if (a == u"--chapter" && hasValue)
            chapter = args[++i];
        else if (a == u"--select" && hasValue)
            select = args[++i];
        else if (a == u"--to" && hasValue)
            selectTo = args[++i];
        else if (a == u"--shot" && hasValue)
            shot = args[++i];
        else if (a == u"--menu")
            showMenu = true;
        else if (a == u"--highlight" && hasValue)
            highlightColor = args[++i].toInt();
        else if (a == u"--state")
            printState = true;
        else if (a == u"--chrome")
            chrome = true;
        else if (a == u"--ai-panel")
            aiPanel = true;
        else if (a == u"--ai-panel-mode" && hasValue)
            aiPanelMode = args[++i];
        else if (a == u"--theme" && hasValue)
            theme = args[++i];
        else if (a == u"--drag" && hasValue)
            drag = args[++i].toDouble();
        else if (a == u"--quit")
            quit = true;
        else if (a == u"--read-aloud" && hasValue) {
            bool ok = false;
            readAloudCount = args[++i].toInt(&ok);
            if (!ok || readAloudCount <= 0)
                return usage();
        } else if (a == u"--wav-dir" && hasValue)
            wavDir = args[++i];
        else if (a == u"--password" && hasValue)
            pdf.password = args[++i];
        else if (a == u"--reflow" && hasValue)
            pdf.reflow = args[++i];
        else if (a == u"--reflow-size" && hasValue)
            pdf.reflowSize = args[++i].toDouble();
        else if (a == u"--lock" && hasValue)
            pdf.lock = args[++i];
        else if (a == u"--search" && hasValue)
            pdf.search = args[++i];
        else if (a == u"--pdf-show" && hasValue)
            pdf.show = args[++i].split(u',', Qt::SkipEmptyParts);
        else if (a == u"--size" && hasValue) {
            const QStringList wh = args[++i].split(u'x');
            if (wh.size() != 2)
                return usage();
            size = QSize(wh[0].toInt(), wh[1].toInt());
        } else if (a.startsWith(u"--"))
            return usage();
        else
            positional << a;
    }
    pdf.gotoPage = gotoNode;
    std::optional<SelectionPosition> selectAt;
    if (!select.isEmpty()) {
        bool ok = false;
        const int offset = select.section(u':', -1).toInt(&ok);
        if (!select.contains(u':') || !ok || offset < 0)
            return usage();
        selectAt = SelectionPosition{select.section(u':', 0, -2), offset, std::nullopt, std::nullopt};
    }
    std::optional<SelectionPosition> selectUntil;
    if (!selectTo.isEmpty()) {
        bool ok = false;
        const int offset = selectTo.section(u':', -1).toInt(&ok);
        if (!selectTo.contains(u':') || !ok || offset < 0 || !selectAt)
            return usage();
        selectUntil = SelectionPosition{selectTo.section(u':', 0, -2), offset, std::nullopt, std::nullopt};
    }
    if (positional.size() != 1 || size.isEmpty() || (!gotoNode.isEmpty() && !chapter.isEmpty()) ||
        (!mode.isEmpty() && mode != u"paged" && mode != u"scroll" && mode != u"vertical") ||
        (!pdf.reflow.isEmpty() && pdf.reflow != u"on" && pdf.reflow != u"off") ||
        (!pdf.lock.isEmpty() && pdf.lock != u"on" && pdf.lock != u"off"))
        return usage();
    QTemporaryDir dataHome;
    if (!documents.isEmpty() && tools::isHomeWithLibrary(documents)) {
        const QString home = QDir(documents).absolutePath();
        qputenv("HOME", home.toUtf8());
        qputenv("XDG_DATA_HOME", (home + QStringLiteral("/.local/share")).toUtf8());
        qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toUtf8());
        qputenv("XDG_CACHE_HOME", (home + QStringLiteral("/.cache")).toUtf8());
    } else if (!documents.isEmpty()) {
        tools::useDocumentsFolder(documents, QStringLiteral(".reader"), dataHome);
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quorvel"));
    LinuxFallbackFonts::ensureBundledFontRegistered();

    ReaderWindowArguments arguments;
    arguments.userId = user.isEmpty() ? QStringLiteral("guest") : user;
    QString libraryFailure, libraryDetails;
    try {
        AppDatabase database(AppDatabase::openConnection());
        // Pagination is global; the writing mode belongs to the book and is
        // switched once the book is open, as the settings sheet would.
        if (!mode.isEmpty()) {
            try {
                database.saveSetting(QStringLiteral("reader_horizontal_pagination"),
                                     mode == u"paged" ? QStringLiteral("true") : QStringLiteral("false"));
            } catch (const std::exception &e) {
                err() << "The book is shown in its stored layout: " << plainFailure(e) << "\n";
            }
        }
        const QString target = positional.first();
        if (QFileInfo(target).isFile()) {
            arguments.type = QStringLiteral("file_loader");
            arguments.filePath = QFileInfo(target).absoluteFilePath();
            arguments.title = QFileInfo(target).completeBaseName();
        } else {
            const std::optional<Book> book = database.getBookByUuid(target, arguments.userId);
            if (!book) {
                err() << "No file or library book: " << target << "\n";
                return 1;
            }
            arguments.bookUuid = book->uuid;
            arguments.filePath = book->filePath;
            arguments.format = book->format;
            arguments.title = book->title;
        }
    } catch (const std::exception &e) {
        // A damaged library is told in plain words, SQLite's text after it.
        if (const std::optional<QString> damaged = tools::damagedLibraryText(e)) {
            libraryFailure = *damaged;
            libraryDetails = static_cast<const DatabaseError &>(e).message();
        } else {
            libraryFailure = QStringLiteral("Failed to read the library: ") + QString::fromUtf8(e.what());
        }
    }
    if (!libraryFailure.isEmpty()) {
        err() << libraryFailure << "\n";
        if (!libraryDetails.isEmpty())
            err() << "details: " << libraryDetails.simplified() << "\n";
        return 1;
    }

    // No host: the recognition channel pair lives here.
    MethodChannel ocrHost(VisionOcrChannel::channelName);
    MethodChannel ocrApp(VisionOcrChannel::channelName);
    MethodChannel::link(ocrHost, ocrApp);
    VisionOcrChannel::registerHandler(ocrHost, TesseractRecognizer::shared());
    WindowChannels channels;
    channels.visionOcr = &ocrApp;

    std::unique_ptr<EspeakEngine> speechEngine;
    auto *window = new QWidget;
    window->resize(size);
    auto *context = new WindowContext({QStringLiteral("standalone_reader"), arguments.toJson()}, nullptr, window,
                                      channels, window);
    window->show();
    context->main();

    int code = 0;
    QPointer<EPUBReader> reader;
    QPointer<PdfReaderScreen> pdfScreen;
    waitUntil([&] {
        return (reader = readerOf(context)) != nullptr || (pdfScreen = pdfReaderOf(context)) != nullptr ||
               !context->startupError().isEmpty() || !viewerFailure(context).isEmpty();
    }, 60000);
    if (pdfScreen) {
        if (!preparePdf(pdfScreen, pdf)) {
            err() << "No such page: " << pdf.gotoPage << "\n";
            code = 1;
        }
        tellIfLibraryReadOnly(context);
        if (pdfScreen && !theme.isEmpty()) {
            applyTheme(context, theme);
            waitUntil([&] { return !pdfScreen || pdfScreen->viewer()->visiblePagesReady(); }, 30000);
        }
        if (pdfScreen && pdfScreen->currentPageKey() == u"reader-content") {
            if (chrome || drag)
                pdfScreen->_expandToolbar();
            if (drag)
                pdfScreen->_handleProgressSliderChanged(*drag);
            for (const QString &what : std::as_const(pdf.show)) {
                if (what == u"collapsed")
                    pdfScreen->_collapseToolbar();
                else if (what == u"settings")
                    pdfScreen->isCompactLayout() ? pdfScreen->_showLayoutSettingsSheet() : pdfScreen->_showSettings();
                else if (what == u"page-dialog")
                    pdfScreen->_promptJumpToPage();
                else if (what == u"toast")
                    pdfScreen->_showTtsComingSoonToast();
                else if (what == u"toc-entry")
                    pdfScreen->_addCustomTocItem(QStringLiteral("My note, p. %1")
                                                     .arg(pdfScreen->viewer()->controller().currentPageNumber()));
                else if (what == u"language-dialog")
                    pdfScreen->_toggleImmersiveMode();
                else
                    err() << "Unknown --pdf-show item: " << what << "\n";
            }
            if (!pdf.search.isEmpty()) {
                // The panel with its results; the first match on screen, marked.
                pdfScreen->_toggleSearch();
                // As typed: the field tells its edits, not text set on it.
                pdfScreen->searchPanel()->field()->setText(pdf.search);
                pdfScreen->_onSearchQueryChanged(pdf.search);
                waitUntil([&] {
                    return !pdfScreen || (pdfScreen->textSearcher() && !pdfScreen->textSearcher()->isSearching());
                }, 120000);
                if (pdfScreen && pdfScreen->textSearcher())
                    pdfScreen->textSearcher()->goToNextMatch();
                settle(PdfViewerController::kPageAnimationMs + 100);
                waitUntil([&] { return !pdfScreen || pdfScreen->viewer()->visiblePagesReady(); }, 30000);
            }
        }
        if (pdfScreen && selectAt && pdfScreen->currentPageKey() == u"reader-content") {
            nlohmann::ordered_json selection;
            if (selectPdf(*pdfScreen, *selectAt, selectUntil, showMenu, highlightColor, selection))
                QTextStream(stdout) << QString::fromStdString(selection.dump(2)) << "\n";
            else
                code = 1;
        }
        settle(600);
        if (!shot.isEmpty() && !pdfShot(window, pdfScreen).save(shot)) {
            err() << "Failed to write " << shot << "\n";
            code = 1;
        }
        if (printState && pdfScreen)
            QTextStream(stdout) << QString::fromStdString(pdfState(*pdfScreen).dump(2)) << "\n";
        if (pdfScreen && pdfScreen->currentPageKey() == u"reader-error")
            code = 1;
        if (!quit && window->isVisible())
            code = app.exec();
        delete window;
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::sendPostedEvents();
        return code;
    }
    if (!reader) {
        // The viewer's failure (or the start-up's) is what the window shows.
        settle(300);
        if (const std::optional<WriteFailure> failure = context->libraryFailure()) {
            err() << tools::damagedLibraryText(*failure) << "\n";
            if (!failure->detail.isEmpty())
                err() << "details: " << failure->detail.simplified() << "\n";
        } else {
            const QString why = context->startupError();
            err() << "No reader screen: " << (why.isEmpty() ? viewerFailure(context) : why) << "\n";
        }
        code = 1;
    } else {
        tellIfLibraryReadOnly(context);
        waitUntil([&] { return !reader || (!reader->isLoading() && reader->initialPositionApplied()) ||
                               reader->errorMessage().has_value(); },
                  60000);
        if (reader && !reader->errorMessage() && !mode.isEmpty()) {
            const QString wanted = mode == u"vertical" ? ReaderSettingsManager::kVertical : ReaderSettingsManager::kHorizontal;
            ReaderSettingsManager &settings = context->readerSettingsManager();
            if (settings.writingMode() != wanted) {
                // Shown for this run even when it cannot be stored: reading
                // does not wait on a write.
                if (const std::optional<WriteFailure> failure =
                        settings.setWritingMode(wanted, ReaderSettingsManager::IfNotSaved::applyForThisRun))
                    err() << "The writing mode could not be stored: "
                          << WriteFailureNotice::reasonText(*failure, AppLocalizations::english()) << "\n";
                waitUntil([&] { return !reader || (!reader->isJumping() && !reader->suppressScrollUpdates() &&
                                                   reader->contentOpacity() == 1.0); },
                          20000);
                settle(100); // a refused mode goes back in a later turn
                if (settings.writingMode() != wanted)
                    err() << "The book is not shown vertically (a right-to-left language); shown horizontally\n";
            }
        }
        if (reader && !reader->errorMessage()) {
            bool jumped = false;
            if (!gotoNode.isEmpty()) {
                // NODE_ID[/OFFSET]: node ids hold "/" themselves, so only a
                // number after the last one is an offset.
                QString node = gotoNode;
                int offset = 0;
                bool isNumber = false;
                const int tail = gotoNode.section(u'/', -1).toInt(&isNumber);
                if (gotoNode.contains(u'/') && isNumber) {
                    node = gotoNode.section(u'/', 0, -2);
                    offset = tail;
                }
                reader->jumpToNode(node, offset);
                jumped = true;
            } else if (!chapter.isEmpty()) {
                reader->_jumpToChapter(chapter);
                jumped = true;
            } else if (selectAt) {
                reader->jumpToNode(selectAt->nodeId, selectAt->offset);
                jumped = true;
            }
            if (jumped)
                waitUntil([&] { return !reader || (!reader->isJumping() && !reader->suppressScrollUpdates()); },
                          20000);
        }
    }
    if (reader && !reader->errorMessage()) {
        if (!theme.isEmpty())
            applyTheme(context, theme);
        if (chrome || drag)
            reader->setShowAppBar(true);
        if (drag)
            reader->_handleProgressSliderChanged(*drag);
    }
    if (readAloudCount > 0 && reader && !reader->errorMessage())
        code = readAloud(context, reader, readAloudCount, wavDir, speechEngine) == 0 ? code : 1;
    std::optional<nlohmann::ordered_json> selected;
    if (selectAt && reader && !reader->errorMessage()) {
        if (!selectWord(*reader, *selectAt, selected))
            code = 1;
        else if (showMenu || highlightColor >= 0)
            code = showSelectionMenu(*reader, highlightColor, *selected) ? code : 1;
    }
    if (aiPanel && reader && !reader->errorMessage()) {
        if (checkIsMobile(reader))
            reader->_showMobileAIPanelBottomSheet();
        else
            reader->_focusRightPanelChat();
        // The docked panel's agent or tool test mode.
        if (!aiPanelMode.isEmpty())
            for (ReaderSidePanel *panel : reader->findChildren<ReaderSidePanel *>())
                panel->setMode(aiPanelMode);
    }
    settle(600);
    if (!shot.isEmpty() && !window->grab().save(shot)) {
        err() << "Failed to write " << shot << "\n";
        code = 1;
    }
    // (A library said to be read-only covers it.)
    if (reader && reader->readingPlaceFailure() && !reader->errorMessage() && !context->database()->isReadOnly()) {
        const AppLocalizations &l10n = AppLocalizations::english();
        err() << WriteFailureNotice::text(l10n.saveFailedReadingPlace(), *reader->readingPlaceFailure(), l10n) << "\n";
    }
    if (printState && reader) {
        nlohmann::ordered_json state;
        state["bookUuid"] = reader->bookUuid().toStdString();
        state["title"] = reader->bookTitle().toStdString();
        state["view"] = viewName(*reader).toStdString();
        state["chapterPath"] = optionalText(reader->currentChapterPath());
        state["tocPath"] = optionalText(reader->currentTocPath());
        state["lastReadNodeId"] = optionalText(reader->lastReadNodeId());
        state["lastReadOffset"] = reader->lastReadOffset();
        state["progress"] = reader->progress();
        state["chapterProgress"] = reader->chapterProgress();
        state["pageLabel"] = optionalText(reader->pageLabel());
        // What a save now writes: the top of what is shown (node/offset).
        std::optional<QString> top;
        if (const auto position = reader->_getPreciseTopVisiblePosition())
            top = position->nodeId + QLatin1Char('/') + QString::number(position->offset);
        state["topPosition"] = optionalText(top);
        state["savedPosition"] = optionalText(reader->lastSavedPosition());
        if (reader->errorMessage())
            state["error"] = reader->errorMessage()->toStdString();
        QTextStream(stdout) << QString::fromStdString(state.dump(2)) << "\n";
    }
    if (selected)
        QTextStream(stdout) << QString::fromStdString(selected->dump(2)) << "\n";
    if (!quit && window->isVisible())
        code = app.exec();
    delete window;
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents();
    return code;
}

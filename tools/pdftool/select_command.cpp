/*
 * Makes a text selection in a real viewer widget without user input and prints what the selection
 * coordinator publishes for it. run() opens the document, builds the text cache with the tokenizer
 * hooks, then the viewer and the coordinator on top of them, and either selects the token at one
 * character or sets a range between two. Selection work goes on after those calls, so
 * settleSelection() runs the event loop until it is quiet before the snapshot is read. Objects are
 * declared in order of dependence, each before those that hold references to it.
 */
#include "pdftool/select_command.h"

#include "core/utils/timer_source.h"
#include "language/dictionary/dictionary_manager.h"
#include "language/local_text_analyser_impl.h"
#include "pdf/pdf_document.h"
#include "pdf/pdf_document_page_source.h"
#include "pdf/pdf_document_ref.h"
#include "pdf/pdf_text_cache.h"
#include "reader_stores/reader_settings_manager.h"
#include "reader_stores/selection_notifier.h"
#include "features/pdf_reader/pdf_selection_coordinator.h"
#include "features/pdf_reader/pdf_viewer.h"
#include "features/pdf_reader/pdf_viewer_controller.h"
#include "native_bridge/native_bridge.h"
#include "platform/platform_folders.h"
#include "core/utils/task_wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>

#include <nlohmann/json.hpp>
#include <qcoro/qcorofuture.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace {

using ordered_json = nlohmann::ordered_json;

// Usage goes to stderr with exit code 2, unlike selectFail(), which writes JSON to stdout and
// returns 1.
int selectUsage()
{
    std::fputs("usage: quorvel-pdftool select FILE --page N --char I [--to PAGE:CHAR] [--smart on|off]"
               " [--password PW]\n",
               stderr);
    return 2;
}

int selectFail(const QString &message)
{
    ordered_json out;
    out["ok"] = false;
    out["error"] = message.toStdString();
    const std::string line = out.dump() + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    return 1;
}

// Rounds to three decimals: 12.34567 becomes 12345.67, then 12346, then 12.346.
double selectionNumber(double value)
{
    return std::round(value * 1000) / 1000;
}

// Wraps a future in a coroutine, because waitForTask() is given tasks here. The future is taken by
// value and so lives in the coroutine's frame until it is done.
template <typename T>
QCoro::Task<T> awaitedForSelect(QFuture<T> future)
{
    co_return co_await future;
}

// Until the viewer and the coordinator have nothing left to do.
bool settleSelection(PdfViewerController &controller, PdfSelectionCoordinator &coordinator)
{
    QElapsedTimer waited;
    waited.start();
    // Three idle passes in a row are needed, since handling an event may start another step. Idle,
    // idle, busy, idle, idle, idle ends after the sixth pass: the busy one sets the count back to
    // 0.
    int quiet = 0;
    while (quiet < 3 && waited.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        quiet = controller.hasPendingTextSelectionChange() || coordinator.runningSteps() > 0 ? 0 : quiet + 1;
    }
    // Judged by the count and not by the clock, so work that settles just as the 60 seconds run
    // out still succeeds.
    return quiet >= 3;
}

// index is an offset into the page text and is used for charRects as well, so the caller must
// check it first. The centre is the mean of opposite edges, whichever way the y axis runs: left
// 100, right 110, top 700 and bottom 688 give (105, 694).
QPointF selectedCharCentre(PdfViewerController &controller, const PdfPageText &text, int index)
{
    const PdfTextRect &box = text.charRects[index];
    return *controller.pagePointToDocument(text.pageNumber,
                                           QPointF((box.left + box.right) / 2, (box.top + box.bottom) / 2));
}

} // namespace

int SelectCommand::run(const QStringList &args)
{
    QString file;
    std::optional<QString> password;
    int page = 0;
    // -1 means not given, because 0 is a valid character; pages start at 1, so 0 can play that
    // part for page.
    int character = -1;
    std::optional<std::pair<int, int>> to;
    bool smart = true;
    for (int i = 0; i < args.size(); ++i) {
        const QString &arg = args[i];
        const bool hasValue = i + 1 < args.size();
        // Branches that parse a value clear this on bad input, and the single test after the chain
        // turns it into the usage error.
        bool ok = true;
        if (arg == QLatin1String("--password") && hasValue) {
            password = args[++i];
        } else if (arg == QLatin1String("--page") && hasValue) {
            page = args[++i].toInt(&ok);
        } else if (arg == QLatin1String("--char") && hasValue) {
            character = args[++i].toInt(&ok);
        } else if (arg == QLatin1String("--to") && hasValue) {
            // "12:40" means page 12, character 40. Signs and spaces do not match, so negative
            // numbers are refused here.
            static const QRegularExpression pattern(QStringLiteral("^(\\d+):(\\d+)$"));
            const QRegularExpressionMatch match = pattern.match(args[++i]);
            ok = match.hasMatch();
            if (ok)
                to = std::pair{match.captured(1).toInt(), match.captured(2).toInt()};
        } else if (arg == QLatin1String("--smart") && hasValue) {
            const QString value = args[++i];
            ok = value == QLatin1String("on") || value == QLatin1String("off");
            smart = value == QLatin1String("on");
        } else if (arg.startsWith(QLatin1String("--")) || !file.isEmpty()) {
            // Reached by unknown options, options without their value and a second file name.
            ok = false;
        } else {
            file = arg;
        }
        if (!ok)
            return selectUsage();
    }
    if (file.isEmpty() || page < 1 || character < 0)
        return selectUsage();

    // One try: a wrong password ends the opening instead of being asked again.
    PdfDocumentRef ref(file, [password](bool afterWrongPassword) -> QCoro::Task<std::optional<QString>> {
        // Without --password the first answer is nullopt already, so a protected file fails to
        // open instead of waiting for input.
        co_return afterWrongPassword ? std::nullopt : password;
    });
    // Three states: empty while the opening runs, then true or false for its outcome. The
    // connection is made before open(), so a signal sent from inside that call is not missed.
    std::optional<bool> opened;
    QObject::connect(&ref, &PdfDocumentRef::documentChanged, [&] { opened = ref.document() != nullptr; });
    ref.open();
    while (!opened)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (!*opened)
        return selectFail(ref.errorString());
    PdfDocument &document = *ref.document();
    // Only page numbers can be checked at this point; character offsets have to wait for the page
    // texts.
    if (page > document.pageCount() || (to && (to->first < 1 || to->first > document.pageCount())))
        return selectFail(QStringLiteral("No such page: the document has %1 pages").arg(document.pageCount()));

    // Smart selection snaps with the reader's own token bounds.
    SystemTimerSource timers;
    NativeBridge bridge;
    DictionaryManager dictionaries(PlatformFolders::documentsFolder(), nullptr, &bridge);
    LocalTextAnalyserImpl analyser(bridge, dictionaries);
    TextAnalysisHooks hooks;
    // Both hooks refer to local objects. dictionaries and analyser are declared before the cache
    // that receives the hooks and therefore outlive it.
    hooks.isJapaneseTokenizerInstalled = [&dictionaries] { return dictionaries.isJapaneseTokenizerInstalled(); };
    hooks.analyzeSegments = [&analyser](QList<LanguageSegment> segments) {
        return analyser.analyzeSegments(segments);
    };
    PdfDocumentPageSource source(document);
    // The empty second argument leaves the cache without a recognition function.
    PdfTextCache cache(source, {}, hooks, timers);
    PdfViewer viewer(timers);
    viewer.resize(900, 1000);
    viewer.show();
    viewer.setDocument(&document);
    PdfViewerController &controller = viewer.controller();
    ReaderSettingsManager settings; // no database: nothing is saved
    settings.setSmartSelection(smart);
    SelectionNotifier notifier;
    // Declared last, so it is destroyed before the viewer, cache, settings and notifier it was
    // given.
    PdfSelectionCoordinator coordinator(controller, cache, settings, notifier);

    const std::optional<PdfPageText> text = waitForTask(awaitedForSelect(cache.pageText(page)));
    // Offsets run from 0 to size - 1: a page of 40 characters accepts up to 39. A page without
    // text is reported as having 0.
    if (!text || character >= text->text.size())
        return selectFail(QStringLiteral("Page %1 has %2 characters").arg(page).arg(text ? text->text.size() : 0));
    if (!to) {
        // A double click at the character's centre.
        const QPointF position = selectedCharCentre(controller, *text, character);
        waitForTask(coordinator.selectTokenAt(position));
    } else {
        // A drag from the character to another, then the release.
        const std::optional<PdfPageText> toText = waitForTask(awaitedForSelect(cache.pageText(to->first)));
        // The far end gets the same check against its own page, which may differ from the first.
        if (!toText || to->second >= toText->text.size())
            return selectFail(QStringLiteral("Page %1 has %2 characters")
                                  .arg(to->first)
                                  .arg(toText ? toText->text.size() : 0));
        // The viewer announces the selection to the coordinator, which snaps
        // it as a finished drag (nothing is dragging any more).
        auto dragged = controller.setTextSelectionPointRange({*text, character}, {*toText, to->second});
    }
    if (!settleSelection(controller, coordinator))
        return selectFail(QStringLiteral("The selection did not settle in time"));

    const std::optional<PdfSelectionSnapshot> &snapshot = coordinator.snapshot();
    // Ending with no selection is a valid answer, not a failure, hence exit code 0.
    if (!snapshot) {
        const std::string line = ordered_json{{"selected", false}}.dump() + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        return 0;
    }
    ordered_json out;
    out["text"] = snapshot->text.toStdString();
    out["sentence"] = snapshot->sentence.toStdString();
    out["sentenceOffset"] = snapshot->sentenceOffset;
    out["aiContext"] = snapshot->aiContext.toStdString();
    ordered_json ranges = ordered_json::array();
    for (const PdfPageTextRange &range : snapshot->ranges)
        ranges.push_back({{"page", range.pageNumber()}, {"start", range.start}, {"end", range.end}});
    out["ranges"] = ranges;
    // The character is reported for the start only; when there is none the key stays, with an
    // empty string.
    out["start"] = {{"nodeId", snapshot->start.nodeId.toStdString()},
                    {"offset", snapshot->start.offset},
                    {"char", snapshot->start.character.value_or(QString()).toStdString()}};
    out["end"] = {{"nodeId", snapshot->end.nodeId.toStdString()}, {"offset", snapshot->end.offset}};
    // The four numbers are left, top, right and bottom, not a width and height. Without bounds the
    // key is still written, as null.
    if (const std::optional<QRectF> bounds = coordinator.selectionBoundsInDocument())
        out["bounds"] = ordered_json::array(
            {selectionNumber(bounds->left()), selectionNumber(bounds->top()), selectionNumber(bounds->right()), selectionNumber(bounds->bottom())});
    else
        out["bounds"] = nullptr;
    const std::string line = out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    return 0;
}

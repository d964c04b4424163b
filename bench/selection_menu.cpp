// From the release of a selection over 30 paragraphs to the selection menu
// shown beside it, in each of the three views: the screen computes the
// selection's rectangle (the views' range boxes of every rendered paragraph
// of the selection, or the vertical view's own box), builds the menu and
// places it. The book is made here: 80 paragraphs of Japanese text, so the
// same book reads in the vertical view; 900 x 700 window.
// Counters: ms (manual time per showing, until the menu is visible).
#include "reader_screen/reader_screen_support.h"

#include "reader_stores/selection_notifier.h"
#include "features/reader/presentation/controllers/epub_selection_controller.h"
#include "features/lookup/text_selection_ctx_menu.h"
#include "features/reader_chrome/reading_view.h"
#include "support/zip_builder.h"

#include <QElapsedTimer>

#include <benchmark/benchmark.h>

namespace {

QByteArray book()
{
    QByteArray body;
    for (int i = 0; i < 80; ++i)
        body += "<p>" + QByteArray::number(i) + "　吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。</p>";
    const QByteArray chapter =
        R"(<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>C</title></head><body>)" +
        body + "</body></html>";
    return ZipBuilder()
        .add(QStringLiteral("mimetype"), "application/epub+zip", true)
        .add(QStringLiteral("META-INF/container.xml"),
             R"(<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>)")
        .add(QStringLiteral("OEBPS/content.opf"),
             R"(<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="id">b</dc:identifier><dc:title>Bench</dc:title><dc:language>ja</dc:language></metadata><manifest><item id="c1" href="c1.xhtml" media-type="application/xhtml+xml"/></manifest><spine><itemref idref="c1"/></spine></package>)")
        .add(QStringLiteral("OEBPS/c1.xhtml"), chapter)
        .build();
}

void BM_MenuAfterRelease(benchmark::State &state)
{
    const int mode = int(state.range(0)); // 0 paged, 1 continuous, 2 vertical
    ReaderWindow w;
    const QString uuid = w.addBookBytes(QStringLiteral("bench.epub"), book(), BooksCompanion{.language = QStringLiteral("ja")});
    ReaderWindow::saveSettings({{"reader_horizontal_pagination", mode == 0 ? "true" : "false"},
                                {"reader_smart_selection", "false"},
                                {"reader_" + uuid + "_writing_mode", mode == 2 ? "vertical-rl" : "horizontal-tb"}});
    EPUBReader *reader = w.open(uuid, QSize(900, 700));
    if (!reader || !ReaderWindow::waitSettled(reader)
        || !QTest::qWaitFor([&] { return !reader->readingView()->visibleParagraphs().isEmpty(); }, 10000)) {
        state.SkipWithError("the book did not open");
        return;
    }
    const QList<VisibleParagraph> visible = reader->readingView()->visibleParagraphs();
    const QString first = visible.first().nodeId;
    const QString chapter = first.left(first.lastIndexOf(QLatin1Char('_')));
    const int firstIndex = first.mid(first.lastIndexOf(QLatin1Char('_')) + 1).toInt();
    const QString last = chapter + QLatin1Char('_') + QString::number(firstIndex + 29);
    SelectionNotifier &selection = w.context->selectionNotifier();
    selection.updateSelection(SelectionPosition{first, 1, std::nullopt, std::nullopt},
                              SelectionPosition{last, 10, std::nullopt, std::nullopt});
    const QPointF release = QPointF(reader->readingView()->mapToGlobal(QPoint(0, 0))) + visible.first().rect.center();
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        reader->_showMenuAtGlobalPosition(release);
        while (!(reader->selectionMenu() && reader->selectionMenu()->isVisible()))
            QCoreApplication::processEvents();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        reader->_hideSelectionMenu();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

} // namespace

BENCHMARK(BM_MenuAfterRelease)->Arg(0)->Arg(1)->Arg(2)->ArgName("view")->UseManualTime()->Unit(benchmark::kMillisecond);

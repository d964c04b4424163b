// The PDF reader's whole-document search beside poppler's pdftotext piped to
// grep, in the same run: the text searcher walking every page through a
// fresh text cache (as on a newly opened document, no recognition) until it
// reports the search finished, against `pdftotext FILE - | grep -c -i WORD`.
// A frequent and a rare word in the two-column fixture and in the generated
// 300-page PDF.
#include "core/utils/timer_source.h"
#include "pdf/pdf_document.h"
#include "pdf/pdf_document_page_source.h"
#include "pdf/pdf_document_ref.h"
#include "pdf/pdf_text_cache.h"
#include "features/pdf_reader/pdf_text_searcher.h"
#include "support/generated_pdf.h"

#include <QEventLoop>
#include <QProcess>
#include <QStandardPaths>

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>

namespace {

QString searchMulticolumnPdf()
{
    return QStringLiteral(QUORVEL_FIXTURES_DIR "/books/pdf/pypdf-sample-026-multicolumn.pdf");
}

std::unique_ptr<PdfDocumentRef> openSearchDocument(const QString &path)
{
    auto ref = std::make_unique<PdfDocumentRef>(path, PdfDocumentRef::PasswordProvider());
    QEventLoop loop;
    QObject::connect(ref.get(), &PdfDocumentRef::documentChanged, &loop, &QEventLoop::quit);
    ref->open();
    if (!ref->document() && !ref->hasFailed())
        loop.exec();
    return ref;
}

void searcherWholeDocument(benchmark::State &state, const std::function<QString()> &file, const QString &word)
{
    const std::unique_ptr<PdfDocumentRef> ref = openSearchDocument(file());
    PdfDocument *document = ref->document();
    if (!document) {
        state.SkipWithError("the PDF did not open");
        return;
    }
    SystemTimerSource timers;
    qsizetype matches = 0;
    for (auto _ : state) {
        PdfDocumentPageSource source(*document);
        PdfTextCache texts(source, PdfTextCache::OcrPageText(), TextAnalysisHooks{}, timers);
        PdfTextSearcher searcher(nullptr, document->pageCount(), [&texts](int page) { return texts.pageText(page); });
        QEventLoop loop;
        QObject::connect(&searcher, &PdfTextSearcher::changed, &loop, [&] {
            if (!searcher.isSearching())
                loop.quit();
        });
        searcher.startTextSearch(word);
        if (searcher.isSearching())
            loop.exec();
        matches = searcher.matches().size();
    }
    state.counters["pages"] = document->pageCount();
    state.counters["matches"] = double(matches);
}

void pdftotextGrep(benchmark::State &state, const std::function<QString()> &file, const QString &word)
{
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty()) {
        state.SkipWithError("poppler-utils is not installed");
        return;
    }
    // Arguments passed positionally: nothing of the file name or word is
    // read as shell text.
    const QStringList args{QStringLiteral("-c"), QStringLiteral("pdftotext \"$1\" - | grep -c -i -- \"$2\""),
                           QStringLiteral("sh"), file(), word};
    qint64 lines = 0;
    for (auto _ : state) {
        QProcess process;
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(QStringLiteral("sh"), args);
        if (!process.waitForFinished(600000)) {
            state.SkipWithError("pdftotext | grep failed");
            return;
        }
        lines = process.readAllStandardOutput().trimmed().toLongLong();
    }
    state.counters["matchingLines"] = double(lines);
}

const bool registered = [] {
    struct Input
    {
        const char *name;
        std::function<QString()> file;
        const char *frequent;
        const char *rare;
    };
    const Input inputs[] = {
        {"multicolumn", searchMulticolumnPdf, "et", "habitant"},
        {"text300", longTextPdf, "fox", "237 line 3:"},
    };
    for (const Input &input : inputs) {
        for (const auto &[kind, word] : {std::pair{"frequent", input.frequent}, std::pair{"rare", input.rare}}) {
            const std::string suffix = std::string(input.name) + "/" + kind;
            const QString query = QString::fromUtf8(word);
            benchmark::RegisterBenchmark(("Search/searcher/" + suffix).c_str(), searcherWholeDocument, input.file,
                                         query)
                ->Unit(benchmark::kMillisecond)->UseRealTime();
            benchmark::RegisterBenchmark(("Search/pdftotextGrep/" + suffix).c_str(), pdftotextGrep, input.file, query)
                ->Unit(benchmark::kMillisecond)->UseRealTime();
        }
    }
    return true;
}();

} // namespace

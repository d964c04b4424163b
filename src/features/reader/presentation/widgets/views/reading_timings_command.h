#pragma once

#include <QByteArray>
#include <QSize>
#include <QStringList>

class QTextStream;

// The reading speeds of one book (milliseconds, see ReadingTimingsCommand).
struct ReadingTimings
{
    double loadMs = 0;
    double inflateMs = 0;
    double firstPageMs = 0;
    double spinePassMs = 0; // from the start of the load to the end of its pass over the spine documents
    double layoutMs = 0;
    double layoutCpuMs = 0; // CPU time of the process (all threads) during the layout
    int pages = 0;
    double pageTurnMs = 0;
    double chapterJumpMs = 0;
    double relayoutMs = 0;
    double reopenMs = 0;
    double peakRssMb = 0;
    // The word cache over the whole-book layout (paginated only): share of
    // word lookups answered from it, share of paragraphs broken from it,
    // words held and their estimated size at the end.
    double wordCacheHitRate = 0;
    double wordCacheParagraphShare = 0;
    qint64 wordCacheWords = 0;
    double wordCacheKb = 0;
};

// The "--timings" form of quorvel-render: lays a book out the way the
// paginated (--mode paged) or the vertical (--mode vertical) view does,
// writes no pictures, and prints one JSON object of reading speeds:
//   quorvel-render --mode paged|vertical --timings [--size WxH] [--font-size N] BOOK
//   {"loadMs", "inflateMs", "firstPageMs", "spinePassMs", "layoutMs", "pages",
//    "pageTurnMs", "chapterJumpMs", "relayoutMs", "reopenMs", "layoutCpuMs", "peakRssMb",
//    "wordCacheHitRate", "wordCacheParagraphShare", "wordCacheWords", "wordCacheKb"}
// loadMs: the engine's load, up to the first chapter being askable (its pass
// over the spine documents goes on in the background); inflateMs: inflating
// every archive entry alone; firstPageMs: from the start of the load to the
// first page painted into an image; spinePassMs: from the start of the load
// to the end of that pass (text lengths, anchors, contents), waited for
// after the first page; layoutMs / pages: every chapter laid out once; pageTurnMs: the
// median time to paint the next page of the longest chapter; chapterJumpMs:
// a jump into the longest chapter, not parsed before, up to its first page
// painted; relayoutMs: the longest chapter laid out again after a text-size
// step, up to its page painted; reopenMs: a fresh load of the book up to the
// middle page of its middle chapter painted; peakRssMb: the peak resident
// size of the process.
class ReadingTimingsCommand
{
public:
    // `arguments` without the program name. Answers the exit code.
    static int run(const QStringList &arguments, QTextStream &out, QTextStream &err);
    static QString usage();
    // The measurements themselves (`vertical` or the paginated view), for
    // the command and the benchmarks; an error text, empty on success. Needs
    // a QApplication.
    static QString measure(const QByteArray &book, bool vertical, const QSize &size, double fontSize,
                           ReadingTimings &timings);
};

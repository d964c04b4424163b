#pragma once

#include <QStringList>

class QTextStream;

// The "paged" mode of quorvel-render: measures chapters of a book into
// pages at a window size and writes one PNG per page.
//   quorvel-render --mode paged --size 800x1000 [--font-size N] [--theme ID]
//                  [--chapter PATH | --all] --out DIR BOOK
// Pages are written as DIR/<spine index, 3 digits>-<page from 0, 4 digits>.png;
// stdout gets {"chapters": [{"path", "pages"}], "totalPages", "layoutMs"}
// (layoutMs: building, layout and measurement, not PNG writing). A page
// start cutting a text line is reported on stderr.
class PagedRenderCommand
{
public:
    // `arguments` without the program name. Answers the exit code.
    static int run(const QStringList &arguments, QTextStream &out, QTextStream &err);
    static QString usage();
};

#pragma once

#include <QStringList>

class QTextStream;

// The "vertical" mode of quorvel-render: lays chapters out in the vertical
// reader view and writes one PNG per page, painted as the view paints them.
//   quorvel-render --mode vertical [--size 800x1000] [--font-size N] [--theme ID]
//                  [--chapter PATH | --all] [--highlight NODE:START:END]...
//                  [--lookup NODE:START:END:TERM]... --out DIR BOOK
// stdout gets {"chapters": [{"path", "pages"}], "totalPages", "layoutMs"}.
class VerticalRenderCommand
{
public:
    // `arguments` without the program name. Answers the exit code.
    static int run(const QStringList &arguments, QTextStream &out, QTextStream &err);
    static QString usage();
};

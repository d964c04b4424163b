#pragma once

#include "pdf/pdf_engine.h"

#include <QList>
#include <QString>

#include <optional>

// quorvel-pdftool text --cache, tokens and reflow: a page through the
// reader's text cache, its token bounds and its reflow blocks.
//
//   text FILE --page N --cache [--ocr-dir DIR] [--language CODE]
//       {"page", "source": "layer" | "recognised" | "none", "text", "length", "fragments": n}
//       recognition only with --ocr-dir, whose page_N.json files it reads
//       and writes; CODE is the book language that picks the languages
//   tokens FILE --page N   {"missingJapaneseTokenizer": bool, "bounds": [[s, e], …]}
//   reflow FILE --page N   one JSON line per block
//   reflow FILE --all-pages   the same for every page in order (the document read once)
namespace TextServicesCommand {

struct Options
{
    QString command; // "text", "tokens" or "reflow"
    int page = 0;
    bool allPages = false; // reflow: every page instead of page
    std::optional<QString> ocrDir;
    std::optional<QString> language;
};

// The engine is open and unlocked; page is within pages.
int run(PdfEngine &engine, const QList<PdfPageSlot> &pages, const Options &options);

} // namespace TextServicesCommand

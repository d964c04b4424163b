#pragma once

#include <QStringList>

// quorvel-pdftool search FILE QUERY... [--max N] [--password PW]: the reader's
// in-book search over the document's page texts (the text cache, without
// recognition), one JSON line per match as the search panel fills its list:
//   {"nodeId": "page_N", "offset": i, "id": "page_N#i", "excerpt", "label": "p. N"}
// then {"ok": true, "matches": n, "pagesSearched": p}. At most N matches
// with --max (the walk stops there). Several queries run one after the
// other over the pages read once, each line with "query" first.
namespace SearchCommand {

int run(const QStringList &args);

} // namespace SearchCommand

#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <optional>

struct EpubWidgetBuilderOptions;

// Reads the marks of a build from a small JSON file (the render tool's
// --marks option): highlights (any decoration id, colours as "#AARRGGBB"),
// the selection, the search query, AI sessions with their state, book
// mentions already detected, the user's mention statuses and the book's
// title. AI sessions are made as children of `sessionOwner`.
//
// {
//   "highlights": [{"id": "h1", "startNodeId": "c.xhtml_3", "startOffset": 0,
//                   "endNodeId": "c.xhtml_3", "endOffset": 12, "color": "#FFFFEB3B",
//                   "note": "a note"}],
//   "selection": {"start": {"nodeId": "c.xhtml_4", "offset": 2},
//                 "end": {"nodeId": "c.xhtml_4", "offset": 9}},
//   "search": "whale",
//   "aiSessions": [{"id": "s1", "start": {...}, "end": {...}, "generating": false,
//                   "error": null}],
//   "mentions": {"c.xhtml_5": [{"p": "c.xhtml_5", "s": 3, "e": 9, "t": "Title",
//                               "src": "titleBracket"}]},
//   "statuses": {"title": "favored"}, "userId": "guest", "bookTitle": "…"
// }
namespace ReaderMarksJson {

// Fills `options`; answers the error text when the file is not usable.
std::optional<QString> apply(const QByteArray &json, EpubWidgetBuilderOptions &options, QObject *sessionOwner);

} // namespace ReaderMarksJson

#pragma once

#include "layout/vertical/vertical_text_unit.h"

#include <QSizeF>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

class EpubV2Resolver;

// Prints the vertical layout of a loaded book as JSON lines, one object per
// unit: {"chapter", "page", "column", "text", "nodeId", "offset", "kind",
// "x", "y", "w", "h"}. Used by the command-line tool to inspect layouts
// without a window.
class VerticalLayoutDump
{
public:
    // Geometry of the dump: the reader's base font size and line spacing.
    static constexpr double kFontSize = 16.0;
    static constexpr double kLineHeight = 1.5;

    // Lays out `chapterPath`, or every spine chapter when none, on pages of
    // `pageSize`, decoding images first so their real sizes are used. Each
    // line goes to `writeLine`; a chapter that cannot be parsed is reported
    // through `warn` and skipped when the whole book is dumped. Throws
    // std::runtime_error when the one chapter asked for does not exist.
    static void write(EpubV2Resolver &resolver, const std::optional<QString> &chapterPath, const QSizeF &pageSize,
                      const std::function<void(const QString &)> &writeLine,
                      const std::function<void(const QString &)> &warn);

    // The tool's "vlayout BOOK [CHAPTER_PATH] [--size WxH]" (800x1000 by
    // default): 0 on success, 1 when the chapter asked for is missing (told
    // through `warn`), 2 for bad arguments. `loadBook` loads the book file
    // into the resolver and throws on failure (the tool reports it).
    static int run(QStringList args, const std::function<void(EpubV2Resolver &, const QString &)> &loadBook,
                   const std::function<void(const QString &)> &writeLine,
                   const std::function<void(const QString &)> &warn);

    // "glyph", "upright-pair", "rotated-run", "image", "placeholder" or "break".
    static QString kindOf(const VerticalTextUnit &unit);
    // Column of each unit within its page, 0 the rightmost; `columnWidth` is
    // the layout's column box width (images are centred on their column).
    static std::vector<int> columnsOf(const std::vector<VerticalTextUnit> &units, double columnWidth);
    // "800x1000" -> 800 x 1000; none for anything else or non-positive sizes.
    static std::optional<QSizeF> parseSize(const QString &text);
};

#pragma once

#include "epub/archive_resource_manager.h"
#include "epub/css_resolver.h"
#include "epub/epub_node.h"
#include "epub/epub_v2_resolver.h"
#include "layout/vertical/vertical_layout_engine.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <ostream>
#include <vector>

// Small geometry where columns are easy to count by hand: f = 10, line
// height 1 (gap 10), allowance 4 (column box 16), top 7. A column of height
// 80 holds five characters (y = 7, 21, 35, 49, 63), four after a paragraph
// indent (17, 31, 45, 59); a page 200 wide holds eight columns.
struct SmallPage
{
    static constexpr double fontSize = 10.0;
    static constexpr double lineHeight = 1.0;
    static constexpr double allowance = 4.0;
    static constexpr double columnWidth = allowance + fontSize + 2.0;
    static constexpr double top = 0.7 * fontSize;
    double width = 200.0;
    double height = 80.0;
};

inline const QString kChapterPath = QStringLiteral("OPS/text/ch1.xhtml");

// Parses an XHTML body the way chapters are parsed.
EpubNode parseBody(const QString &body, const QString &css = QString());

// A book store holding the chapter and the given extra files.
ArchiveResourceManager makeArchive(const ArchiveResourceManager::FileList &files = {});

// Lays out `body` as chapter kChapterPath; returns the page count.
int layoutBody(VerticalLayoutEngine &engine, const QString &body, VerticalLayoutEngine::UnitList &units,
               const SmallPage &page = SmallPage(), const ArchiveResourceManager &archive = makeArchive());

// The texts of each column of a page, rightmost first ("" for images and
// placeholders, "\n" shown as "⏎").
QStringList columnTexts(const VerticalLayoutEngine::UnitList &units, int page = 0);

// PNG bytes of a plain picture of the given pixel size.
QByteArray pngBytes(int width, int height);

// Runs EpubV2Resolver::load to completion; the error text on failure.
std::optional<QString> loadBookFile(EpubV2Resolver &resolver, const QString &path);

// Readable QString values in test failure messages.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

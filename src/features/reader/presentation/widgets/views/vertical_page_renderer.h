#pragma once

#include "core/database/tables/dictionary_lookup_sync_record.h"
#include "reader_stores/reader_marks.h"

#include <QJsonObject>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>

class EpubV2Resolver;

// Renders a book's chapters through the vertical reader view, one PNG per
// page, exactly as the view paints them (same layout, painter and marks).
// Used by the render and view tools.
class VerticalPageRenderer
{
public:
    struct Options
    {
        QSize size{800, 1000};
        double fontSize = 16.0;
        double lineSpacing = 1.5;
        double horizontalPadding = 24.0;
        double verticalPadding = 24.0;
        QString themeId = QStringLiteral("light");
        // Chapters to draw; empty means every spine entry.
        QStringList chapters;
        QString outDir;
        // Marks drawn on the pages (saved highlights, look-ups with a context).
        QList<Highlight> highlights;
        QList<DictionaryLookupSyncRecord> lookups;
        std::optional<QString> bookUuid;
        // Most pages written per chapter (0 for all).
        int maxPagesPerChapter = 0;
    };

    // Writes "<outDir>/<spine index, 3 digits>-<page, 4 digits>.png" and answers
    // {"chapters": [{"path", "pages"}], "totalPages", "layoutMs"}; an error
    // text in `error` (and an empty object) when the book cannot be drawn.
    static QJsonObject render(EpubV2Resolver &resolver, const Options &options, QString *error);

    // Parses "NODE:START:END" (a highlight) or "NODE:START:END:TERM" (a
    // look-up) as the tools take them on their command line.
    static std::optional<Highlight> parseHighlightArgument(const QString &text);
    static std::optional<DictionaryLookupSyncRecord> parseLookupArgument(const QString &text);
};

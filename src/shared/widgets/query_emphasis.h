#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QTextLayout>

// Every occurrence of a search query inside a text, found without regard to
// letter case, as runs of plain and emphasised text. Used wherever a list
// shows search matches (the annotation search, the reader's highlights).
struct QueryEmphasisRun
{
    QString text;
    bool emphasised = false;
    bool operator==(const QueryEmphasisRun &) const = default;
};

// No run is empty: a match at either end adds no empty plain run. An empty
// query gives the whole text as one plain run (none for an empty text).
QList<QueryEmphasisRun> queryEmphasisRuns(const QString &text, const QString &query);
// The same as text layout formats: bold on the given colours.
QList<QTextLayout::FormatRange> queryEmphasisFormats(const QString &text, const QString &query,
                                                     const QColor &background, const QColor &foreground);

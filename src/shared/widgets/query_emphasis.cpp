/*
 * Splits a text at the matches of a query, either into runs that joined together give the whole
 * text again, or into format ranges that cover the matches alone. Both functions rely on the same
 * search, so they always agree on what is a match.
 */
#include "shared/widgets/query_emphasis.h"

namespace {

// Start and length of each occurrence. Matching on the original text (and
// not on a lower-cased copy) keeps the offsets right where lower-casing
// changes a text's length.
QList<QPair<qsizetype, qsizetype>> occurrences(const QString &text, const QString &query)
{
    QList<QPair<qsizetype, qsizetype>> found;
    // An empty query would match everywhere with length 0, and the loop below would never move on.
    if (query.isEmpty())
        return found;
    qsizetype from = 0;
    while (from <= text.size()) {
        const qsizetype at = text.indexOf(query, from, Qt::CaseInsensitive);
        if (at < 0)
            break;
        found.append({at, query.size()});
        // Searching resumes behind the match, so matches never overlap: "aa" in "aaaa" is found at
        // 0 and 2, not at 1.
        from = at + query.size();
    }
    return found;
}

} // namespace

QList<QueryEmphasisRun> queryEmphasisRuns(const QString &text, const QString &query)
{
    QList<QueryEmphasisRun> runs;
    qsizetype start = 0;
    // With "ab" in "xABy" this gives "x" plain and "AB" emphasised, and the rest "y" is added
    // after the loop.
    for (const auto &[at, length] : occurrences(text, query)) {
        if (at > start)
            runs.append({text.mid(start, at - start), false});
        runs.append({text.mid(at, length), true});
        start = at + length;
    }
    if (start < text.size())
        runs.append({text.mid(start), false});
    return runs;
}

QList<QTextLayout::FormatRange> queryEmphasisFormats(const QString &text, const QString &query,
                                                     const QColor &background, const QColor &foreground)
{
    QList<QTextLayout::FormatRange> ranges;
    for (const auto &[at, length] : occurrences(text, query)) {
        QTextLayout::FormatRange range;
        range.start = int(at);
        range.length = int(length);
        range.format.setFontWeight(700);
        range.format.setBackground(background);
        range.format.setForeground(foreground);
        ranges << range;
    }
    return ranges;
}

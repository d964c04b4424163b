#pragma once

#include "reader_stores/reader_marks.h"

#include <QHash>
#include <QList>
#include <QString>

// What one build knows about the tappable text it made, for routing a hit of
// the laid-out tree (LayoutHit) to the right handler: link texts, the text of
// book-mention segments and the paragraph texts they are shown with.
struct InlineTapTargets
{
    struct Range
    {
        QString nodeId;
        int start = 0;
        int end = 0;
        QString id;   // the href of a link, the mark id of a mention
        QString text; // the link's text, the mention segment's text

        bool operator==(const Range &) const = default;
    };

    QList<Range> links;
    QList<Range> mentions;
    QHash<QString, QString> paragraphTexts; // node id -> paragraph text
    QList<Highlight> highlights;            // the build's saved marks

    bool operator==(const InlineTapTargets &) const = default;

    // The range of `list` covering `offset` in `nodeId` (the last one made
    // when several do).
    static const Range *find(const QList<Range> &list, const QString &nodeId, int offset, const QString &id = {});
};

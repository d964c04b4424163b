#pragma once

#include "features/book_mentions/book_mention_occurrence.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

// The occurrences of one mentioned title as the extraction dialog lists
// them: 《A》, 『A』 and ‘A’ are one title.
struct BookMentionGroup
{
    QString key;
    // The first stripped title seen, as written.
    QString displayTitle;
    // The first side title among the occurrences.
    std::optional<QString> sideTitle;
    QList<BookMentionOccurrence> occurrences;

    int count() const { return int(occurrences.size()); }

    // The title without its leading run of 《『〈「"“‘ and trailing run of
    // 》』〉」"”’, trimmed (the raw title when nothing is left). Wider than
    // BookMentionResourceService::titleKeyFor: whole runs go and single
    // quotes count.
    static QString strippedTitle(const QString &title);
    // strippedTitle trimmed again and lower-cased.
    static QString groupKeyFor(const QString &title);

    // Groups in first-seen order, then those whose status (by group key) is
    // "dismissed" dropped and the rest sorted by count, most first (ties
    // keep their order).
    static QList<BookMentionGroup> group(const QList<BookMentionOccurrence> &occurrences,
                                         const QHash<QString, QString> &statusByKey = {});
};

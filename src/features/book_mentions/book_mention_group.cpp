/*
 * Gathers mentions of the same title, written with different brackets or letter case, into one
 * group each. A title is stripped and lower-cased into a key, occurrences are collected by that
 * key in a single pass, and the groups are then filtered and sorted. The functions keep no state,
 * and the input lists are left unchanged.
 */
#include "features/book_mentions/book_mention_group.h"

#include <algorithm>

namespace {

bool mentionGroupOpensTitle(QChar c)
{
    static const QString opening = QStringLiteral("《『〈「\"“‘");
    return opening.contains(c);
}

bool mentionGroupClosesTitle(QChar c)
{
    static const QString closing = QStringLiteral("》』〉」\"”’");
    return closing.contains(c);
}

} // namespace

QString BookMentionGroup::strippedTitle(const QString &title)
{
    // The two ends are stripped independently, so brackets need not match: 『《Dune》 becomes "Dune".
    // Brackets inside the title stay.
    qsizetype begin = 0;
    qsizetype end = title.size();
    while (begin < end && mentionGroupOpensTitle(title.at(begin)))
        ++begin;
    while (end > begin && mentionGroupClosesTitle(title.at(end - 1)))
        --end;
    const QString stripped = title.mid(begin, end - begin).trimmed();
    // A title made of brackets alone, such as 『』, would strip to nothing; keeping it whole avoids
    // an empty key shared by unrelated titles.
    return stripped.isEmpty() ? title : stripped;
}

QString BookMentionGroup::groupKeyFor(const QString &title)
{
    return strippedTitle(title).trimmed().toLower();
}

QList<BookMentionGroup> BookMentionGroup::group(const QList<BookMentionOccurrence> &occurrences,
                                                const QHash<QString, QString> &statusByKey)
{
    QList<BookMentionGroup> groups;
    // Maps a key to a position in groups rather than a pointer, because appending may move the
    // groups.
    QHash<QString, qsizetype> indexByKey;
    for (const BookMentionOccurrence &occurrence : occurrences) {
        const QString key = groupKeyFor(occurrence.record.title);
        auto found = indexByKey.constFind(key);
        if (found == indexByKey.cend()) {
            indexByKey.insert(key, groups.size());
            groups.append({key, strippedTitle(occurrence.record.title).trimmed(), std::nullopt, {}});
            // Looked up again because the insert may have invalidated the iterator.
            found = indexByKey.constFind(key);
        }
        BookMentionGroup &group = groups[*found];
        group.occurrences.append(occurrence);
        if (!group.sideTitle && occurrence.record.sideTitle && !occurrence.record.sideTitle->trimmed().isEmpty())
            group.sideTitle = occurrence.record.sideTitle->trimmed();
    }
    // A key without a status gives an empty string and is kept.
    groups.erase(std::remove_if(groups.begin(), groups.end(),
                                [&](const BookMentionGroup &g) {
                                    return statusByKey.value(g.key) == QLatin1String("dismissed");
                                }),
                 groups.end());
    std::stable_sort(groups.begin(), groups.end(),
                     [](const BookMentionGroup &a, const BookMentionGroup &b) { return a.count() > b.count(); });
    return groups;
}

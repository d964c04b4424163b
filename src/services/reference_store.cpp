/*
 * Keeps the list of paragraphs a conversation may cite and rewrites citation markers in an answer
 * into links to them. add() and restore() both feed the same list and counter, and the counter
 * must stay at or above the numbers already in use so that a new id is free. The marker conversion
 * only reads the store, through find().
 */
#include "services/reference_store.h"

#include <QRegularExpression>

QString ReferenceStore::add(const QString &chapterPath, const QString &chapterTitle,
                            const std::optional<QString> &nodeId, const QString &snippet)
{
    // One key serves both kinds of reference: with node id "c.xhtml_3" that is the key, without
    // one it is "c.xhtml", so a whole chapter and its paragraph get separate ids.
    const QString key = nodeId.value_or(chapterPath);
    for (const AgentReference &ref : std::as_const(_refs))
        if (ref.nodeId.value_or(ref.chapterPath) == key)
            return ref.id;
    ++_counter;
    AgentReference ref;
    ref.id = QStringLiteral("p") + QString::number(_counter);
    ref.chapterPath = chapterPath;
    ref.nodeId = nodeId;
    ref.chapterTitle = chapterTitle;
    ref.snippet = snippet;
    _refs.append(ref);
    return ref.id;
}

void ReferenceStore::reset()
{
    _refs.clear();
    _counter = 0;
}

void ReferenceStore::restore(const QList<AgentReference> &saved)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    for (const AgentReference &ref : saved) {
        bool replaced = false;
        // A saved reference with a known id replaces the stored one in place, so its position in
        // the list does not change.
        for (AgentReference &stored : _refs)
            if (stored.id == ref.id) {
                stored = ref;
                replaced = true;
                break;
            }
        if (!replaced)
            _refs.append(ref);
        const qsizetype p = ref.id.indexOf(QLatin1Char('p'));
        const QString number = p < 0 ? QString() : ref.id.mid(p + 1);
        // toInt() alone would accept a sign or blanks, as in "p+5", so the digits are checked
        // first.
        if (!digits.match(number).hasMatch())
            continue;
        bool ok = false;
        const int value = number.toInt(&ok);
        // After restoring p2 and p7 the counter is 7 and the next add() mints p8. A number too
        // large for int leaves the counter alone.
        if (ok && value > _counter)
            _counter = value;
    }
}

std::optional<AgentReference> ReferenceStore::find(const QString &id) const
{
    for (const AgentReference &ref : _refs)
        if (ref.id == id)
            return ref;
    return std::nullopt;
}

QString citationMarkersToMarkdownLinks(const QString &text, const ReferenceStore &references)
{
    static const QRegularExpression marker(QStringLiteral("\\[p(\\d+)\\]"));
    QString out;
    qsizetype from = 0;
    auto it = marker.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        out += text.mid(from, match.capturedStart(0) - from);
        // In "See [p2]." the match spans 4 to 8: "See " is copied before it, and the final "."
        // after the loop.
        from = match.capturedEnd(0);
        const QString id = QStringLiteral("p") + match.captured(1);
        const std::optional<AgentReference> ref = references.find(id);
        if (!ref) {
            out += match.captured(0);
            continue;
        }
        // Brackets in the title would end or open the label early; a
        // trailing backslash would escape the closing bracket.
        QString title = ref->chapterTitle;
        title.replace(QLatin1Char(']'), QLatin1Char(')')).replace(QLatin1Char('['), QLatin1Char('('));
        while (title.endsWith(QLatin1Char('\\')))
            title.chop(1);
        out += QStringLiteral("[📖 Jump to: ") + title + QStringLiteral("](citation:") + id + QStringLiteral(")");
    }
    out += text.mid(from);
    return out;
}

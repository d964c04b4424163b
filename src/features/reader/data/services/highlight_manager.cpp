/*
 * Loads one user's stored highlights into a hash keyed by book and content, and hands out sorted
 * copies of a key's list. init() replaces the whole hash at once and then emits changed(), so
 * listeners read the new content through getHighlights(). Both go through _key(), which must stay
 * the only way keys are built.
 */
#include "features/reader/data/services/highlight_manager.h"

#include "core/database/app_database.h"

#include <QColor>

#include <algorithm>

namespace {

// Stored colours are "#AARRGGBB", "#RRGGBB" or a decimal ARGB integer.
quint32 parseColor(const std::optional<QString> &text)
{
    // The decimal reading comes first; a leading '#' makes it fail and leaves the text to QColor.
    // 64 bits are needed because opaque colours exceed a signed int: "4294961979" is 0xFFFFEB3B,
    // and the negative form "-5317" wraps to the same value.
    if (!text || text->isEmpty())
        return 0xFFFFEB3Bu; // the default yellow
    bool ok = false;
    const qint64 number = text->toLongLong(&ok);
    if (ok)
        return quint32(number);
    const QColor color = QColor::fromString(*text);
    return color.isValid() ? color.rgba() : 0xFFFFEB3Bu;
}

// Paragraph node ids ("<chapter path>_<index>") order by the path text, then
// by the index as a number.
bool nodeIdLess(const QString &a, const QString &b)
{
    // Only the part after the last underscore is the index, so paths may contain underscores. As
    // numbers, "ch_2" sorts before "ch_10", which plain text order would reverse. An id without a
    // numeric index makes the whole ids compare as text.
    const qsizetype ua = a.lastIndexOf(QLatin1Char('_'));
    const qsizetype ub = b.lastIndexOf(QLatin1Char('_'));
    bool okA = false;
    bool okB = false;
    const qint64 ia = ua < 0 ? 0 : a.mid(ua + 1).toLongLong(&okA);
    const qint64 ib = ub < 0 ? 0 : b.mid(ub + 1).toLongLong(&okB);
    if (!okA || !okB)
        return a < b;
    const QStringView pa = QStringView(a).left(ua);
    const QStringView pb = QStringView(b).left(ub);
    if (pa != pb)
        return pa < pb;
    return ia < ib;
}

} // namespace

HighlightManager::HighlightManager(QObject *parent)
    : QObject(parent)
{
}

QString HighlightManager::_key(const QString &contentId, const std::optional<QString> &bookUuid)
{
    // The separator keeps book "a" with content "bc" apart from book "ab" with content "c". A
    // missing book and an empty one share a key.
    return bookUuid.value_or(QString()) + QChar(0x1f) + contentId;
}

QCoro::Task<> HighlightManager::init(AppDatabase *database, const QString &userId)
{
    _database = database;
    const QString effective = userId.trimmed().isEmpty() ? QStringLiteral("guest") : userId.trimmed();
    QHash<QString, QList<Highlight>> loaded;
    // Rows gather in a local hash, so an exception from the select leaves the current user and
    // highlights in place. A null database empties the store.
    if (database) {
        const auto rows = database->select(database->highlightSyncRecords(),
                                           Where::eq(QStringLiteral("user_id"), effective)
                                               && Where::eq(QStringLiteral("is_deleted"), false));
        for (const HighlightSyncRecord &row : rows) {
            // Without both end nodes a highlight has no range, so the row is skipped.
            if (!row.startNodeId || !row.endNodeId)
                continue;
            Highlight h;
            h.id = row.uuid;
            h.startNodeId = *row.startNodeId;
            h.startOffset = int(row.startOffset.value_or(0));
            h.endNodeId = *row.endNodeId;
            h.endOffset = int(row.endOffset.value_or(0));
            h.color = parseColor(row.color);
            h.note = row.noteContent;
            h.text = row.highlightedText;
            loaded[_key(row.contentId.value_or(QString()), row.bookUuid)].append(h);
        }
    }
    _userId = effective;
    _byContent = std::move(loaded);
    emit changed();
    co_return;
}

QList<Highlight> HighlightManager::getHighlights(const QString &contentId,
                                                 const std::optional<QString> &bookUuid) const
{
    QList<Highlight> list = _byContent.value(_key(contentId, bookUuid));
    std::sort(list.begin(), list.end(), [](const Highlight &a, const Highlight &b) {
        if (a.startNodeId != b.startNodeId)
            return nodeIdLess(a.startNodeId, b.startNodeId);
        return a.startOffset < b.startOffset;
    });
    return list;
}

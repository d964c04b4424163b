/*
 * Builds Highlight values for one chapter from saved look-ups and from the read-aloud position,
 * choosing them by the path part of a node id and keeping no state between calls.
 */
#include "layout/views/lookup_marks.h"
#include "epub/reader_utils.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

#include <cmath>

namespace {

// A whole-valued number passes whether written 3 or 3.0; 3.5, strings and absent keys fail, and
// absent keys fail already at isDouble().
bool isInteger(const QJsonValue &value)
{
    return value.isDouble() && value.toDouble() == std::floor(value.toDouble());
}

} // namespace

QList<Highlight> lookupMarksForChapter(const QString &chapterPath, const QList<DictionaryLookupSyncRecord> &lookups)
{
    QList<Highlight> marks;
    for (const DictionaryLookupSyncRecord &record : lookups) {
        if (!record.contextJson)
            continue;
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(record.contextJson->toUtf8(), &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject())
            continue;
        const QJsonObject o = doc.object();
        const QJsonValue sn = o.value(u"startNodeId"), so = o.value(u"startOffsetInNode"), en = o.value(u"endNodeId"),
                         eo = o.value(u"endOffsetInNode");
        if (!sn.isString() || !en.isString() || !isInteger(so) || !isInteger(eo))
            continue;
        const QString start = sn.toString();
        // The start node alone decides the chapter, so a look-up is listed where it begins.
        if (chapterPathOfNodeId(start) != chapterPath)
            continue;
        marks.push_back(Highlight{QStringLiteral("dict_") + record.uuid, start, so.toInt(), en.toString(), eo.toInt(),
                                  0xFF9E9E9E, std::nullopt, record.term});
    }
    return marks;
}

std::optional<Highlight> readAloudMarkForChapter(const QString &chapterPath, const VerticalReaderSources::ReadAloud &tts,
                                                 const std::function<QRgb()> &color)
{
    if (!tts.isPlaying || !tts.nodeId)
        return std::nullopt;
    const QString &node = *tts.nodeId;
    // The last underscore is the separator because a path may hold others: "a_b.xhtml_12" belongs
    // to "a_b.xhtml". Unlike the look-ups above, an id without an underscore gives no mark.
    const qsizetype cut = node.lastIndexOf(u'_');
    if (cut < 0 || node.left(cut) != chapterPath)
        return std::nullopt;
    return Highlight{QStringLiteral("tts_play_highlight"), node, tts.startOffset, node, tts.endOffset, color(),
                     std::nullopt, std::nullopt};
}

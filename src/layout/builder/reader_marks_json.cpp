/*
 * Turns a JSON object into the marks, session states and book details of a build's options, one
 * section after another. Highlights and mention records are checked strictly: the first bad one
 * ends the reading with an error text, and sections already read stay in the options. Elsewhere a
 * missing or wrongly typed value falls back to a default or leaves the option as it was.
 */
#include "layout/builder/reader_marks_json.h"

#include "layout/builder/epub_widget_builder.h"
#include "services/ai_conversation_session.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// A JSON number is taken directly as the ARGB value; a string must be "#" followed by six or eight
// hex digits. Anything else gives no colour, which makes the highlight invalid.
std::optional<quint32> colourOf(const QJsonValue &value)
{
    if (value.isDouble())
        return quint32(value.toDouble());
    QString text = value.toString().trimmed();
    if (!text.startsWith(QLatin1Char('#')))
        return std::nullopt;
    text.remove(0, 1);
    bool ok = false;
    quint32 argb = text.toUInt(&ok, 16);
    // The length test is needed because a short form such as "#FFF" parses as valid hex.
    if (!ok || (text.size() != 6 && text.size() != 8))
        return std::nullopt;
    // Six digits carry no alpha, so the colour is made opaque: "#FFEB3B" becomes 0xFFFFEB3B.
    if (text.size() == 6)
        argb |= 0xFF000000u;
    return argb;
}

// A value that is no object reads as an empty one, so an absent position gives none; a missing
// offset counts as 0.
std::optional<SelectionPosition> positionOf(const QJsonValue &value)
{
    const QJsonObject object = value.toObject();
    if (!object.value(QStringLiteral("nodeId")).isString())
        return std::nullopt;
    return SelectionPosition{object.value(QStringLiteral("nodeId")).toString(),
                             object.value(QStringLiteral("offset")).toInt(), std::nullopt, std::nullopt};
}

} // namespace

std::optional<QString> ReaderMarksJson::apply(const QByteArray &json, EpubWidgetBuilderOptions &options,
                                              QObject *sessionOwner)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    // Valid JSON with another root, such as an array, has no parse error to report and gets its
    // own text.
    if (!document.isObject())
        return parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                            : QStringLiteral("the marks file is not a JSON object");
    const QJsonObject root = document.object();
    for (const QJsonValue &value : root.value(QStringLiteral("highlights")).toArray()) {
        const QJsonObject o = value.toObject();
        Highlight h;
        h.id = o.value(QStringLiteral("id")).toString();
        h.startNodeId = o.value(QStringLiteral("startNodeId")).toString();
        h.startOffset = o.value(QStringLiteral("startOffset")).toInt();
        // Without an endNodeId the highlight ends in the paragraph it starts in.
        h.endNodeId = o.value(QStringLiteral("endNodeId")).toString(h.startNodeId);
        h.endOffset = o.value(QStringLiteral("endOffset")).toInt();
        const auto colour = colourOf(o.value(QStringLiteral("color")));
        if (h.id.isEmpty() || h.startNodeId.isEmpty() || !colour)
            return QStringLiteral("a highlight needs an id, a startNodeId and a colour");
        h.color = *colour;
        if (o.value(QStringLiteral("note")).isString())
            h.note = o.value(QStringLiteral("note")).toString();
        options.highlights << h;
    }
    const QJsonObject selection = root.value(QStringLiteral("selection")).toObject();
    // Assigned even when the section is absent, which leaves both ends empty and replaces an
    // earlier selection.
    options.selectionState = SelectionState{positionOf(selection.value(QStringLiteral("start"))),
                                            positionOf(selection.value(QStringLiteral("end")))};
    if (root.value(QStringLiteral("search")).isString())
        options.searchQuery = root.value(QStringLiteral("search")).toString();
    for (const QJsonValue &value : root.value(QStringLiteral("aiSessions")).toArray()) {
        const QJsonObject o = value.toObject();
        // The options hold plain pointers; the parent object owns the sessions, also when a later
        // section fails.
        auto *session = new AIConversationSession(o.value(QStringLiteral("id")).toString(), QString(),
                                                  positionOf(o.value(QStringLiteral("start"))),
                                                  positionOf(o.value(QStringLiteral("end"))), sessionOwner);
        session->setGenerating(o.value(QStringLiteral("generating")).toBool());
        if (o.value(QStringLiteral("error")).isString())
            session->setError(o.value(QStringLiteral("error")).toString());
        options.aiSessions << session;
    }
    // Records are gathered in a local hash, so a bad one leaves the precomputed mentions
    // untouched. An empty object still sets an empty hash, unlike an absent section.
    if (root.value(QStringLiteral("mentions")).isObject()) {
        QHash<QString, QList<BookMentionRecord>> mentions;
        const QJsonObject byNode = root.value(QStringLiteral("mentions")).toObject();
        for (auto it = byNode.begin(); it != byNode.end(); ++it) {
            for (const QJsonValue &value : it.value().toArray()) {
                const auto record = BookMentionRecord::fromJson(value.toObject());
                if (!record)
                    return QStringLiteral("a mention record needs p, s, e, t and src");
                // Grouped by the key of the JSON object, not by the node id inside the record.
                mentions[it.key()] << *record;
            }
        }
        options.precomputedBookMentions = mentions;
    }
    const QJsonObject statuses = root.value(QStringLiteral("statuses")).toObject();
    for (auto it = statuses.begin(); it != statuses.end(); ++it)
        options.bookMentionStatuses.insert(it.key(), it.value().toString());
    if (root.value(QStringLiteral("userId")).isString())
        options.userId = root.value(QStringLiteral("userId")).toString();
    if (root.value(QStringLiteral("bookTitle")).isString())
        options.bookTitle = root.value(QStringLiteral("bookTitle")).toString();
    return std::nullopt;
}

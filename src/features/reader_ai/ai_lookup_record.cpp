/*
 * Turns an AI answer about a term into a look-up record: the answer becomes a single dictionary
 * entry in one JSON text, the passage and its position in the book go into another. The model name
 * is resolved beforehand with modelNameFor() and used here as given.
 */
#include "features/reader_ai/ai_lookup_record.h"

#include "language/language_detector.h"
#include "services/target_tags.h"

#include <QUuid>

#include <nlohmann/json.hpp>

DictionaryLookupSyncRecord AILookupRecord::build(const Inputs &inputs)
{
    const QString term = inputs.term.trimmed();
    std::optional<QString> sentence;
    // The marks are removed before unescaping, so passage text that turns into such a mark by
    // unescaping stays in the sentence.
    if (inputs.contextText) {
        QString plain = *inputs.contextText;
        plain.remove(QStringLiteral("<target>"));
        plain.remove(QStringLiteral("</target>"));
        sentence = TargetTags::unescape(plain);
    }

    nlohmann::ordered_json definition;
    definition["dictionaryName"] = inputs.modelName.toStdString();
    nlohmann::ordered_json entry;
    entry["kanji"] = term.toStdString();
    entry["reading"] = "";
    entry["gloss"] = inputs.answer.toStdString();
    entry["pos"] = "AI";
    definition["definitions"] = nlohmann::ordered_json::array({entry});
    nlohmann::ordered_json context;
    // Without a passage the key stays and holds JSON null, not an empty string.
    context["sentence"] = sentence ? nlohmann::ordered_json(sentence->toStdString()) : nlohmann::ordered_json(nullptr);
    context["bookUuid"] = inputs.bookUuid.toStdString();
    context["startNodeId"] = inputs.start.nodeId.toStdString();
    context["startOffsetInNode"] = inputs.start.offset;
    context["endNodeId"] = inputs.end.nodeId.toStdString();
    context["endOffsetInNode"] = inputs.end.offset;

    DictionaryLookupSyncRecord record;
    record.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    record.userId = inputs.userId;
    record.term = term;
    record.baseForm = term;
    record.definitionJson = QString::fromStdString(definition.dump());
    record.sourceLanguage = detectedLanguageName(LanguageDetector::detectLanguage(term));
    record.contextJson = QString::fromStdString(context.dump());
    record.createdAt = inputs.now;
    record.updateTime = inputs.now;
    record.isDeleted = false;
    record.source = inputs.modelName;
    return record;
}

QString AILookupRecord::modelNameFor(const std::optional<QString> &sessionModel, const QString &fallback)
{
    // A missing model and one made of spaces both end up empty here and give the fallback; " m1 "
    // gives "m1".
    const QString own = sessionModel.value_or(QString()).trimmed();
    return own.isEmpty() ? fallback : own;
}

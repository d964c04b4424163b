/*
 * Finds a prompt's text for a language code and turns prompts into JSON and back. The instruction
 * and the context texts go through the same two helpers: pick, which falls back to other
 * languages, and has, which does not, so a prompt can deliver a text for a code that has reports
 * as missing. Reading and writing share the map conversion, and reading fills absent optional
 * fields with defaults.
 */
#include "services/ai_prompt_template.h"

#include <QStringList>

namespace {

// "zh-Hant-TW" becomes "zh_hant_tw". The asked code passes through here but the map keys do not,
// so a key has to be stored in lower case to be found.
QString normalised(const QString &code)
{
    return code.toLower().replace(QLatin1Char('-'), QLatin1Char('_'));
}

// Expects a normalised code: "zh_tw" and "zh_hk" count as traditional, plain "zh" and "zh_cn" do
// not.
bool isTraditional(const QString &code)
{
    return code == QLatin1String("zh_hant")
        || (code.startsWith(QLatin1String("zh"))
            && (code.contains(QLatin1String("hant")) || code.contains(QLatin1String("tw"))
                || code.contains(QLatin1String("hk"))));
}

QString pick(const QMap<QString, QString> &texts, const QString &languageCode)
{
    const QString lower = languageCode.toLower();
    // A key that is present wins even when its text is blank. The lower-case code goes first, so a
    // "pt-br" key is preferred to "pt_br".
    if (texts.contains(lower))
        return texts.value(lower);
    const QString code = normalised(languageCode);
    if (texts.contains(code))
        return texts.value(code);
    if (code.startsWith(QLatin1String("zh"))) {
        const QStringList order = isTraditional(code) ? QStringList{"zh_hant", "zh_hans", "en"}
                                                      : QStringList{"zh_hans", "zh_hant", "en"};
        for (const QString &candidate : order)
            if (texts.contains(candidate))
                return texts.value(candidate);
        return {};
    }
    // Other codes are not shortened: "de_at" with just a "de" text gets the English one, or ""
    // when there is none.
    return texts.value(QStringLiteral("en"));
}

// Blank text counts as missing. With only a zh_hant text, "zh_cn" gives false here although pick
// would return that text.
bool has(const QMap<QString, QString> &texts, const QString &languageCode)
{
    auto filled = [&](const QString &code) { return !texts.value(code).trimmed().isEmpty(); };
    const QString code = normalised(languageCode);
    if (filled(languageCode.toLower()) || filled(code))
        return true;
    if (code.startsWith(QLatin1String("zh")))
        return filled(isTraditional(code) ? QStringLiteral("zh_hant") : QStringLiteral("zh_hans"));
    return false;
}

QMap<QString, QString> textsFromJson(const nlohmann::json &value)
{
    QMap<QString, QString> texts;
    if (value.is_null())
        return texts;
    // A text that is not a string throws at get, and a non-empty array throws at key(), so a
    // malformed map fails the whole prompt.
    for (auto it = value.begin(); it != value.end(); ++it)
        texts.insert(QString::fromStdString(it.key()), QString::fromStdString(it.value().get<std::string>()));
    return texts;
}

nlohmann::ordered_json textsToJson(const QMap<QString, QString> &texts)
{
    // Starting from an object stores an empty map as {} and not null. QMap walks its keys in
    // ascending order and ordered_json keeps that order.
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (auto it = texts.cbegin(); it != texts.cend(); ++it)
        object[it.key().toStdString()] = it.value().toStdString();
    return object;
}

QString stringOr(const nlohmann::json &json, const char *key, const QString &fallback)
{
    if (!json.contains(key) || json.at(key).is_null())
        return fallback;
    return QString::fromStdString(json.at(key).get<std::string>());
}

} // namespace

QString AIPromptTemplate::getTemplateForLanguage(const QString &languageCode) const
{
    return pick(templates, languageCode);
}

QString AIPromptTemplate::getContextTemplateForLanguage(const QString &languageCode) const
{
    return pick(contextTemplates, languageCode);
}


bool AIPromptTemplate::hasTemplateForLanguage(const QString &languageCode) const
{
    return has(templates, languageCode);
}

bool AIPromptTemplate::hasContextTemplateForLanguage(const QString &languageCode) const
{
    return has(contextTemplates, languageCode);
}

nlohmann::ordered_json AIPromptTemplate::toJson() const
{
    nlohmann::ordered_json json;
    json["id"] = id.toStdString();
    json["name"] = name.toStdString();
    json["templates"] = textsToJson(templates);
    json["contextTemplates"] = textsToJson(contextTemplates);
    json["icon"] = icon.toStdString();
    json["color"] = color.toStdString();
    json["enabled"] = enabled;
    json["category"] = category.toStdString();
    return json;
}

AIPromptTemplate AIPromptTemplate::fromJson(const nlohmann::json &json)
{
    AIPromptTemplate t;
    t.id = QString::fromStdString(json.at("id").get<std::string>());
    t.name = QString::fromStdString(json.at("name").get<std::string>());
    // The older single string is read when "templates" is missing or null; an empty "templates"
    // object still takes precedence over it.
    if (json.contains("templates") && !json.at("templates").is_null())
        t.templates = textsFromJson(json.at("templates"));
    else if (json.contains("template") && json.at("template").is_string())
        t.templates.insert(QStringLiteral("en"), QString::fromStdString(json.at("template").get<std::string>()));
    if (json.contains("contextTemplates"))
        t.contextTemplates = textsFromJson(json.at("contextTemplates"));
    t.icon = stringOr(json, "icon", QStringLiteral("chat"));
    t.color = stringOr(json, "color", QStringLiteral("blue"));
    t.enabled = json.contains("enabled") && !json.at("enabled").is_null() ? json.at("enabled").get<bool>() : true;
    t.category = stringOr(json, "category", QStringLiteral("reading"));
    return t;
}

// An absent argument keeps the current value, while a given empty map clears the texts.
AIPromptTemplate AIPromptTemplate::copyWith(std::optional<QMap<QString, QString>> newTemplates,
                                            std::optional<QMap<QString, QString>> newContextTemplates,
                                            std::optional<bool> newEnabled) const
{
    AIPromptTemplate copy = *this;
    if (newTemplates)
        copy.templates = *newTemplates;
    if (newContextTemplates)
        copy.contextTemplates = *newContextTemplates;
    if (newEnabled)
        copy.enabled = *newEnabled;
    return copy;
}

#include "services/ai_prompt_template.h"

#include <QStringList>

namespace {

QString normalised(const QString &code)
{
    return code.toLower().replace(QLatin1Char('-'), QLatin1Char('_'));
}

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
    return texts.value(QStringLiteral("en"));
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


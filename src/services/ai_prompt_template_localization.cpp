/*
 * Chooses the displayed name by comparing the template's id with the built-in ids, so a built-in
 * prompt keeps its translated name even if its stored name was changed.
 */
#include "services/ai_prompt_template_localization.h"

#include "l10n/app_localizations.h"

QString AIPromptTemplateLocalization::getLocalizedName(const QWidget *context, const AIPromptTemplate &promptTemplate)
{
    // Without a widget, or without texts for it, the template's own name is shown.
    const AppLocalizations *texts = context ? AppLocalizations::of(context) : nullptr;
    if (!texts)
        return promptTemplate.name;
    const QString &id = promptTemplate.id;
    if (id == QLatin1String("explain"))
        return texts->promptExplain();
    if (id == QLatin1String("translate"))
        return texts->menuDeepL();
    if (id == QLatin1String("literacy_explain"))
        return texts->promptLiteracyExplain();
    if (id == QLatin1String("grammar_usage"))
        return texts->promptGrammarUsage();
    if (id == QLatin1String("book_recommendation"))
        return texts->promptBookRecommendation();
    return promptTemplate.name;
}

#pragma once

#include "services/ai_prompt_template.h"

#include <QString>

class QWidget;

// The name a prompt template shows: the app's text for the built-in ids in
// the interface language, the template's own name for any other.
class AIPromptTemplateLocalization
{
public:
    AIPromptTemplateLocalization() = delete;

    static QString getLocalizedName(const QWidget *context, const AIPromptTemplate &promptTemplate);
};

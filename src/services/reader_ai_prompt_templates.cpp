#include "services/reader_ai_prompt_templates.h"

#include "services/general_settings_manager.h"

#include <QRegularExpression>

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

AIPromptTemplate make(const QString &id, const QString &name, const QString &icon, const QString &color,
                      QMap<QString, QString> templates, QMap<QString, QString> contexts)
{
    AIPromptTemplate t;
    t.id = id;
    t.name = name;
    t.icon = icon;
    t.color = color;
    t.templates = std::move(templates);
    t.contextTemplates = std::move(contexts);
    return t;
}

} // namespace

QList<AIPromptTemplate> ReaderAIPromptTemplates::builtInTemplates()
{
    // "zh" and "zh_hans" hold the same text in every template.
    auto zh = [](QMap<QString, QString> m) {
        m.insert(QStringLiteral("zh_hans"), m.value(QStringLiteral("zh")));
        return m;
    };
    return {
        make(QStringLiteral("explain"), QStringLiteral("Explanation"), QStringLiteral("lightbulb"),
             QStringLiteral("orange"),
             zh({{"en", "Please explain {target}. {brief-answer-control}"},
                 {"ja", "{target} を説明してください。{brief-answer-control}"},
                 {"zh", "请解释 {target}。{brief-answer-control}"},
                 {"zh_hant", "請解釋 {target}。{brief-answer-control}"},
                 {"fr", "Veuillez expliquer {target}. {brief-answer-control}"}}),
             zh({{"en", "the context for better understand:\n\n{context}"},
                 {"ja", "以下の文脈を参考にしてください：\n\n{context}"},
                 {"zh", "利用下方的相关上下文：\n\n{context}"},
                 {"zh_hant", "利用下方的相关上下文：\n\n{context}"},
                 {"fr", "Le contexte pour mieux comprendre :\n\n{context}"}})),
        make(QStringLiteral("translate"), QStringLiteral("Translation"), QStringLiteral("translate"),
             QStringLiteral("blue"),
             zh({{"en", "Translate only the target content {target}. Do not translate the surrounding context; use it "
                        "only as reference for a more accurate translation. {target-language-control} "
                        "{brief-answer-control}"},
                 {"ja", "対象のコンテンツ {target} のみを翻訳してください。前後の文脈は翻訳せず、より正確な翻訳のための参考としてのみ"
                        "使用してください。{target-language-control} {brief-answer-control}"},
                 {"zh", "仅翻译目标内容 {target}。请勿翻译上下文，上下文仅作为提高翻译准确度的参考。{target-language-control} "
                        "{brief-answer-control}"},
                 {"zh_hant", "僅翻譯目標內容 {target}。請勿翻譯上下文，上下文僅作為提高翻譯準確度的參考。"
                             "{target-language-control} {brief-answer-control}"},
                 {"fr", "Traduisez uniquement le contenu cible {target}. Ne traduisez pas le contexte environnant ; "
                        "utilisez-le uniquement comme référence pour une traduction plus précise. "
                        "{target-language-control} {brief-answer-control}"}}),
             zh({{"en", "Utilizing the surrounding context below for more concise translation (do not translate this "
                        "context, reference only):\n{context}"},
                 {"ja", "より簡潔な翻訳のために、以下の前後の文脈を利用してください（この文脈自体は翻訳せず、参考としてのみ使用して"
                        "ください）：\n{context}"},
                 {"zh", "结合以下上下文以获得更准确的翻译（请勿翻译该上下文，仅供参考）：\n{context}"},
                 {"zh_hant", "結合以下上下文以獲得更準確的翻譯（請勿翻譯該上下文，僅供參考）：\n{context}"},
                 {"fr", "Utilisez le contexte environnant ci-dessous pour une traduction plus concise (ne traduisez pas "
                        "ce contexte, référence uniquement) :\n{context}"}})),
        make(QStringLiteral("literacy_explain"), QStringLiteral("Literacy Explain"), QStringLiteral("book"),
             QStringLiteral("green"),
             zh({{"en", "Explain only the literal meaning of {target} in a dictionary-like way.\n\nDo not summarize the "
                        "passage, analyze themes, infer symbolism, or add reading commentary. If the target is "
                        "inflected, mention its base form. {brief-answer-control}"},
                 {"ja", "{target} の文字通りの意味だけを辞書のように説明してください。\n\n文章を要約したり、テーマを分析したり、"
                        "象徴性を推測したり、読書解説を追加したりしないでください。対象が活用・屈折している場合は、その原形（基本形）を"
                        "明記してください。{brief-answer-control}"},
                 {"zh", "像词典一样仅解释 {target} 的字面意思。\n\n请勿总结文章、分析主题、推断象征意义或添加阅读评注。如果目标词有"
                        "词形变化，请注明其原形。{brief-answer-control}"},
                 {"zh_hant", "像詞典一樣僅解釋 {target} 的字面意思。\n\n請勿總結文章、分析主題、推斷象徵意義或添加閱讀評註。"
                             "如果目標詞有詞形變化，請註明其原形。{brief-answer-control}"},
                 {"fr", "Expliquez uniquement le sens littéral de {target} à la manière d'un dictionnaire.\n\nNe résumez "
                        "pas le passage, n'analysez pas les thèmes, n'inférez pas de symbolisme et n'ajoutez pas de "
                        "commentaire de lecture. Si la cible est fléchie, mentionnez sa forme de base. "
                        "{brief-answer-control}"}}),
             zh({{"en", "Use the surrounding context only to choose the likely sense of the word or phrase:\n\n{context}"},
                 {"ja", "前後の文脈は、その単語やフレーズの最も可能性の高い意味を選択するためにのみ使用してください：\n\n{context}"},
                 {"zh", "仅使用周围的上下文来选择该词或短语最可能的含义：\n\n{context}"},
                 {"zh_hant", "僅使用周圍的上下文來選擇該詞或短語最可能的含意：\n\n{context}"},
                 {"fr", "Utilisez le contexte environnant uniquement pour choisir le sens le plus probable du mot ou de "
                        "la phrase :\n\n{context}"}})),
        make(QStringLiteral("grammar_usage"), QStringLiteral("Grammar Usage"), QStringLiteral("school"),
             QStringLiteral("purple"),
             zh({{"en", "Explain the grammatical role and usage of {target} as it appears in context.\n\nIdentify its "
                        "part of speech, grammatical form (e.g. tense, case, conjugation), and how it functions in the "
                        "sentence. If relevant, note common patterns or rules it follows. Do not summarize the passage "
                        "or explain the meaning of the sentence as a whole. {brief-answer-control}"},
                 {"ja", "{target} の文法的な役割と用法を、文脈に基づいて説明してください。\n\n品詞、文法的な形（時制・格・活用など）、"
                        "および文中での機能を示してください。関連する場合は、よく使われるパターンや規則にも触れてください。文章全体の"
                        "意味を要約したり説明したりしないでください。{brief-answer-control}"},
                 {"zh", "结合上下文解释 {target} 的语法角色和用法。\n\n识别其词性、语法形式（例如时制、格、活用/屈折）以及在句子中的"
                        "功能。如果相关，请指出它所遵循的常见模式或规则。请勿总结文章或解释整个句子的意思。{brief-answer-control}"},
                 {"zh_hant", "結合上下文解釋 {target} 的語法角色和用法。\n\n識別其詞性、語法形式（例如時態、格、活用/屈折）以及"
                             "在句子中的功能。如果相關，請指出它所遵循的常見模式或規則。請勿總結文章或解釋整個語句的意思。"
                             "{brief-answer-control}"},
                 {"fr", "Expliquez le rôle grammatical et l'usage de {target} tel qu'il apparaît dans le contexte.\n\n"
                        "Identifiez sa partie du discours, sa forme grammaticale (ex. temps, cas, conjugaison) et son "
                        "fonctionnement dans la phrase. Le cas échéant, notez les modèles ou règles communs qu'il suit. "
                        "Ne résumez pas le passage et n'expliquez pas le sens de la phrase dans son ensemble. "
                        "{brief-answer-control}"}}),
             zh({{"en", "Use the surrounding context to identify the exact grammatical function of the target:\n\n"
                        "{context}"},
                 {"ja", "前後の文脈を使用して、対象の正確な文法的な機能を特定してください：\n\n{context}"},
                 {"zh", "使用周围的上下文来确定目标的准确语法功能：\n\n{context}"},
                 {"zh_hant", "使用周圍的上下文來確定目標的準確語法功能：\n\n{context}"},
                 {"fr", "Utilisez le contexte environnant pour identifier la fonction grammaticale exacte de la cible :"
                        "\n\n{context}"}})),
    };
}

AIPromptTemplate ReaderAIPromptTemplates::defaultPromptById(const QString &id)
{
    for (const AIPromptTemplate &t : builtInTemplates())
        if (t.id == id)
            return t;
    return builtInTemplates().first();
}

QCoro::Task<QList<AIPromptTemplate>> ReaderAIPromptTemplates::loadPrompts(bool enabledOnly)
{
    QList<AIPromptTemplate> result;
    for (const AIPromptTemplate &t : builtInTemplates())
        if (!enabledOnly || t.enabled)
            result << t;
    co_return result;
}

QString ReaderAIPromptTemplates::getTargetLanguageName(const QString &languageCode, const QString &displayLanguageCode)
{
    const QString target = normalised(languageCode);
    const QString display = normalised(displayLanguageCode);
    enum Display { hant, hans, ja, other };
    const Display d = isTraditional(display) ? hant
        : display.startsWith(QLatin1String("zh")) ? hans
        : display.startsWith(QLatin1String("ja")) ? ja
                                                  : other;
    auto choose = [d](const char *a, const char *b, const char *c, const char *e) {
        return QString::fromUtf8(d == hant ? a : d == hans ? b : d == ja ? c : e);
    };
    if (target.startsWith(QLatin1String("ja")))
        return choose("日語", "日语", "日本語", "Japanese");
    if (target.startsWith(QLatin1String("en")))
        return choose("英語", "英语", "英語", "English");
    if (isTraditional(target))
        return choose("繁體中文", "繁体中文", "繁体字中国語", "Traditional Chinese");
    if (target.startsWith(QLatin1String("zh")))
        return choose("簡體中文", "简体中文", "簡体字中国語", "Simplified Chinese");
    if (target.startsWith(QLatin1String("fr")))
        return choose("法語", "法语", "フランス語", "French");
    return languageCode;
}

QString ReaderAIPromptTemplates::targetLanguageInstructionForLanguage(const QString &languageCode)
{
    const QString code = normalised(languageCode);
    if (code.startsWith(QLatin1String("zh")))
        return QStringLiteral("请使用以下语言回复：{language}。");
    if (code.startsWith(QLatin1String("ja")))
        return QStringLiteral("次の言語で回答してください：{language}。");
    return QStringLiteral("pls use the following language to response: {language}.");
}

QString ReaderAIPromptTemplates::contextFocusInstructionForLanguage(const QString &languageCode)
{
    const QString code = normalised(languageCode);
    if (isTraditional(code))
        return QStringLiteral("你的問題是關於上方 <target></target> 中的文字。以下上下文僅用於幫助理解，請勿將上下文本身當作回答的主題。");
    if (code.startsWith(QLatin1String("zh")))
        return QStringLiteral("你的问题是关于上方 <target></target> 中的文本。以下上下文仅用于帮助理解，请勿将上下文本身当作回答的主题。");
    if (code.startsWith(QLatin1String("ja")))
        return QStringLiteral("ご質問は上記の <target></target> 内のテキストに関するものです。以下の文脈は理解を助けるための参考情報にすぎません。文脈自体を回答の主題として扱わないでください。");
    if (code.startsWith(QLatin1String("fr")))
        return QStringLiteral("Votre question porte sur le texte à l'intérieur de <target></target> ci-dessus. Le contexte suivant sert uniquement à vous aider à le comprendre — ne traitez pas le contexte lui-même comme le sujet de votre réponse.");
    return QStringLiteral("Your question is about the text inside <target></target> above. The following context is provided only to help you understand it — do not treat the context itself as the subject of your answer.");
}

QString ReaderAIPromptTemplates::composePrompt(const QString &context, const QString &languageCode,
                                               const AIPromptTemplate &promptTemplate, const QString &target,
                                               const GeneralSettingsManager *settings)
{
    const bool brief = settings && settings->briefAiResponses();
    const bool contextAware = !settings || settings->contextAware();
    const QString trimmedTarget = target.trimmed();
    const QString text = promptTemplate.getTemplateForLanguage(languageCode);
    const bool hadBriefPlaceholder = text.contains(QLatin1String("{brief-answer-control}"));
    const QString briefInstruction = brief ? GeneralSettingsManager::briefAiInstructionForLanguage(languageCode)
                                           : QString();

    QString prompt = text;
    prompt.replace(QLatin1String("{target}"), QStringLiteral("<target>") + trimmedTarget + QStringLiteral("</target>"));
    prompt.replace(QLatin1String("{brief-answer-control}"), briefInstruction);
    const QString languageControl = QLatin1Char('\n') + targetLanguageInstructionForLanguage(languageCode) + QLatin1Char('\n');
    prompt.replace(QLatin1String("{target-language-control}"), languageControl);
    prompt.replace(QLatin1String("{target_language_control}"), languageControl);
    while (!prompt.isEmpty() && prompt.back().isSpace())
        prompt.chop(1);
    const QString languageName = getTargetLanguageName(languageCode, languageCode);
    for (const char *placeholder : {"{language}", "{lanague}", "{target-language}", "{target_language}"})
        prompt.replace(QLatin1String(placeholder), languageName);

    static const QRegularExpression spaceBeforeBreak(QStringLiteral("[ \\t]+\\n"));
    static const QRegularExpression spaceAfterBreak(QStringLiteral("\\n[ \\t]+"));
    static const QRegularExpression manyBreaks(QStringLiteral("\\n{3,}"));
    prompt.replace(spaceBeforeBreak, QStringLiteral("\n"));
    prompt.replace(spaceAfterBreak, QStringLiteral("\n"));
    prompt.replace(manyBreaks, QStringLiteral("\n\n"));

    const QString contextTemplate = promptTemplate.getContextTemplateForLanguage(languageCode);
    if (contextAware && !contextTemplate.isEmpty()) {
        QString filled = contextTemplate;
        filled.replace(QLatin1String("{context}"), context);
        prompt += QStringLiteral("\n\n") + contextFocusInstructionForLanguage(languageCode) + QStringLiteral("\n\n") + filled;
    }
    prompt.replace(QLatin1String("{context}"), context);
    if (!hadBriefPlaceholder && brief)
        prompt = GeneralSettingsManager::appendBriefAiInstruction(prompt, languageCode);
    return prompt;
}

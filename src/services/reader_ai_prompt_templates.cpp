/*
 * Keeps the reader's AI prompt templates and turns a template into the prompt text to send.
 * loadPrompts reads the active user's list from the preferences and lays it over the built-in
 * templates; savePrompts writes a list back and carries along stored items it cannot read.
 * ensurePromptTemplateForLanguage asks the AI for a language a template lacks, then stores the
 * answer through those same two calls. composePrompt touches no stored state: it fills a
 * template's placeholders in a fixed order and puts the reader's own text in last.
 */
#include "services/reader_ai_prompt_templates.h"

#include "services/ai_answer_utils.h"
#include "services/ai_config_manager.h"
#include "services/general_settings_manager.h"
#include "platform/preferences_store.h"
#include "services/settings_user_keys.h"
#include "services/target_tags.h"

#include <QDebug>
#include <QSet>
#include <algorithm>

#include <QRegularExpression>

namespace {

// Brings a language code to the form the comparisons here expect: "zh-Hant-TW" becomes
// "zh_hant_tw".
QString normalised(const QString &code)
{
    return code.toLower().replace(QLatin1Char('-'), QLatin1Char('_'));
}

// Expects a code that has been through normalised: "zh_hant", "zh_tw" and "zh_hk" answer true,
// plain "zh" and "zh_hans" false. An upper-case "zh_TW" would not match.
bool isTraditional(const QString &code)
{
    return code == QLatin1String("zh_hant")
        || (code.startsWith(QLatin1String("zh"))
            && (code.contains(QLatin1String("hant")) || code.contains(QLatin1String("tw"))
                || code.contains(QLatin1String("hk"))));
}

// Builds one built-in template. Fields not set here, such as enabled, keep the defaults of
// AIPromptTemplate. The category is "reading" unless the caller names another, as the book
// recommendation does with "system".
AIPromptTemplate make(const QString &id, const QString &name, const QString &icon, const QString &color,
                      QMap<QString, QString> templates, QMap<QString, QString> contexts,
                      const QString &category = QStringLiteral("reading"))
{
    AIPromptTemplate t;
    t.id = id;
    t.name = name;
    t.icon = icon;
    t.color = color;
    t.templates = std::move(templates);
    t.contextTemplates = std::move(contexts);
    t.category = category;
    return t;
}


// The book recommendation asks for a leading JSON score (read by
// parseBookRecommendation), then a short assessment.
QMap<QString, QString> bookRecommendationTexts()
{
    // Keyed by language code; "zh_hans" is absent because builtInTemplates adds it as a copy of
    // "zh". The JSON sample is identical in each language, and only the prose around it is
    // translated. None of these texts has a {brief-answer-control} placeholder, so composePrompt
    // appends the brief instruction at the end when that setting is on.
    return {
        {"en",
         "You are a discerning reading advisor, not a cheerleader — but you also respect literature as more than a "
         "self-help manual. Based on the book title {target} and the mention context(s) below, judge this book's "
         "genuine value for a modern reader.\n\n"
         "A book can be valuable in two ways, and neither counts for more than the other:\n"
         "(a) Practical, actionable insight: skills, decisions, mental models, relationships, career, health, "
         "technology or society.\n"
         "(b) Real depth about human nature, emotion, morality and the human condition. A literary work may earn a "
         "top score on (b) alone.\n\n"
         "What must NOT earn a high score:\n"
         "- Fame, popularity or the label \"classic\" by themselves.\n"
         "- Shallow, formulaic or generic work; such a book lands near 0.\n"
         "- There is no default positive score.\n\n"
         "Score guide:\n"
         "- 3 to 5: clear, specific value.\n"
         "- 1 to 2: modest or partial value.\n"
         "- 0: no particular value either way (a neutral call).\n"
         "- -1 to -5: ideas that are misleading, outdated or harmful for a modern reader.\n"
         "Determine a rating from -5 to 5 accordingly.\n\n"
         "First, you MUST start your response with a JSON block containing the score, exactly like this:\n"
         "```json\n{\"score\": 0}\n```\n"
         "Do not output any text before this JSON block.\n\n"
         "After the JSON block:\n"
         "1. Briefly introduce the book.\n"
         "2. Say specifically what a modern reader would gain from it: a practical lesson, or a real emotional, moral "
         "or human insight. If it offers little of either, say so plainly.\n"
         "3. Name any obvious audience for whom this book is not suitable, and explain why.\n\n"
         "Be concise and avoid inventing plot details you cannot infer."},
        {"ja",
         "あなたは見識ある読書アドバイザーであり、ただ褒めるだけの応援団ではありません。ただし、文学を単なる自己啓発の手引き以上のものとして"
         "尊重してもいます。書名 {target} と以下の言及文脈に基づいて、この本が現代の読者にとって持つ本当の価値を判断してください。\n\n"
         "本の価値には二つの源があり、どちらかが他方より重いわけではありません：\n"
         "(a) 実践的で行動に移せる洞察：スキル、意思決定、思考モデル、人間関係、キャリア、健康、テクノロジー、社会。\n"
         "(b) 人間の本性、感情、道徳、人間の条件についての本当の深み。文学作品は (b) だけで最高点を得ることもあります。\n\n"
         "高い点数の理由にしてはならないもの：\n"
         "- 名声、人気、「古典」という肩書きそれ自体。\n"
         "- 浅い、型どおりの、ありきたりな作品。そうした本は 0 付近になります。\n"
         "- 既定の加点はありません。\n\n"
         "点数の目安：\n"
         "- 3〜5：明確で具体的な価値がある。\n"
         "- 1〜2：ささやかな、または部分的な価値がある。\n"
         "- 0：良くも悪くも特に価値はない（中立の判断）。\n"
         "- -1〜-5：現代の読者にとって誤解を招く、時代遅れ、または有害な考え。\n"
         "これに従って -5 から 5 の評価を決めてください。\n\n"
         "まず、回答は必ず次のとおり点数を含む JSON ブロックで始めてください：\n"
         "```json\n{\"score\": 0}\n```\n"
         "この JSON ブロックより前に何も出力しないでください。\n\n"
         "JSON ブロックの後に：\n"
         "1. この本を簡潔に紹介してください。\n"
         "2. 現代の読者が具体的に何を得られるか（実践的な教訓、または本当の感情的・道徳的・人間的な洞察）を述べてください。どちらも"
         "乏しい場合ははっきりそう言ってください。\n"
         "3. この本が向いていない明らかな読者層があれば、それを挙げて理由を説明してください。\n\n"
         "簡潔に書き、推測できない筋書きを創作しないでください。"},
        {"zh",
         "你是一位有眼光的读书顾问，而不是一味叫好的啦啦队；但你也尊重文学，不把它仅仅当作自我提升手册。请根据书名 {target} "
         "和下面的言及上下文，判断这本书对现代读者的真正价值。\n\n"
         "一本书的价值有两种来源，二者同等重要：\n"
         "(a) 实用、可付诸行动的洞见：技能、决策、思维模型、人际关系、职业、健康、科技或社会。\n"
         "(b) 对人性、情感、道德和人类处境的真正深度。文学作品仅凭 (b) 也可以获得最高分。\n\n"
         "以下因素本身不能带来高分：\n"
         "- 名气、流行程度或“经典”的标签。\n"
         "- 肤浅、套路化或泛泛之作；这类书的分数接近 0。\n"
         "- 没有默认的正分。\n\n"
         "评分参考：\n"
         "- 3 到 5：有明确、具体的价值。\n"
         "- 1 到 2：有一定或部分价值。\n"
         "- 0：无论好坏都没有特别的价值（中性判断）。\n"
         "- -1 到 -5：对现代读者具有误导性、过时或有害的观点。\n"
         "据此给出 -5 到 5 的评分。\n\n"
         "首先，你必须以包含分数的 JSON 代码块开始回答，格式完全如下：\n"
         "```json\n{\"score\": 0}\n```\n"
         "不要在这个 JSON 代码块之前输出任何文字。\n\n"
         "在 JSON 代码块之后：\n"
         "1. 简要介绍这本书。\n"
         "2. 具体说明现代读者能获得什么：实用的经验，或真正的情感、道德或人性方面的洞见；如果两者都很少，请直接说明。\n"
         "3. 指出明显不适合阅读这本书的人群，并说明原因。\n\n"
         "请简明扼要，不要编造无法推断的情节细节。"},
        {"zh_hant",
         "你是一位有眼光的讀書顧問，而不是一味叫好的啦啦隊；但你也尊重文學，不把它僅僅當作自我提升手冊。請根據書名 {target} "
         "和下面的言及上下文，判斷這本書對現代讀者的真正價值。\n\n"
         "一本書的價值有兩種來源，二者同等重要：\n"
         "(a) 實用、可付諸行動的洞見：技能、決策、思維模型、人際關係、職業、健康、科技或社會。\n"
         "(b) 對人性、情感、道德和人類處境的真正深度。文學作品僅憑 (b) 也可以獲得最高分。\n\n"
         "以下因素本身不能帶來高分：\n"
         "- 名氣、流行程度或「經典」的標籤。\n"
         "- 膚淺、套路化或泛泛之作；這類書的分數接近 0。\n"
         "- 沒有預設的正分。\n\n"
         "評分參考：\n"
         "- 3 到 5：有明確、具體的價值。\n"
         "- 1 到 2：有一定或部分價值。\n"
         "- 0：無論好壞都沒有特別的價值（中性判斷）。\n"
         "- -1 到 -5：對現代讀者具有誤導性、過時或有害的觀點。\n"
         "據此給出 -5 到 5 的評分。\n\n"
         "首先，你必須以包含分數的 JSON 程式碼區塊開始回答，格式完全如下：\n"
         "```json\n{\"score\": 0}\n```\n"
         "不要在這個 JSON 程式碼區塊之前輸出任何文字。\n\n"
         "在 JSON 程式碼區塊之後：\n"
         "1. 簡要介紹這本書。\n"
         "2. 具體說明現代讀者能獲得什麼：實用的經驗，或真正的情感、道德或人性方面的洞見；如果兩者都很少，請直接說明。\n"
         "3. 指出明顯不適合閱讀這本書的人群，並說明原因。\n\n"
         "請簡明扼要，不要編造無法推斷的情節細節。"},
        {"fr",
         "Vous êtes un conseiller de lecture exigeant, pas un simple admirateur — mais vous respectez aussi la "
         "littérature comme bien plus qu'un manuel de développement personnel. À partir du titre {target} et du ou "
         "des contextes de mention ci-dessous, jugez la valeur réelle de ce livre pour un lecteur d'aujourd'hui.\n\n"
         "Un livre peut avoir de la valeur de deux façons, et aucune ne compte plus que l'autre :\n"
         "(a) Des enseignements pratiques et applicables : compétences, décisions, modèles mentaux, relations, "
         "carrière, santé, technologie ou société.\n"
         "(b) Une vraie profondeur sur la nature humaine, les émotions, la morale et la condition humaine. Une œuvre "
         "littéraire peut obtenir la note maximale sur (b) seul.\n\n"
         "Ce qui ne doit PAS valoir une note élevée :\n"
         "- La célébrité, la popularité ou l'étiquette de « classique » à elles seules.\n"
         "- Une œuvre superficielle, formatée ou générique ; un tel livre se situe près de 0.\n"
         "- Il n'y a pas de note positive par défaut.\n\n"
         "Barème :\n"
         "- 3 à 5 : une valeur claire et précise.\n"
         "- 1 à 2 : une valeur modeste ou partielle.\n"
         "- 0 : aucune valeur particulière dans un sens ou dans l'autre (un avis neutre).\n"
         "- -1 à -5 : des idées trompeuses, dépassées ou nuisibles pour un lecteur d'aujourd'hui.\n"
         "Déterminez une note de -5 à 5 en conséquence.\n\n"
         "Vous DEVEZ d'abord commencer votre réponse par un bloc JSON contenant la note, exactement ainsi :\n"
         "```json\n{\"score\": 0}\n```\n"
         "N'écrivez rien avant ce bloc JSON.\n\n"
         "Après le bloc JSON :\n"
         "1. Présentez brièvement le livre.\n"
         "2. Dites précisément ce qu'un lecteur d'aujourd'hui en retirerait : une leçon pratique, ou une vraie "
         "compréhension émotionnelle, morale ou humaine. S'il n'offre guère ni l'une ni l'autre, dites-le clairement.\n"
         "3. Nommez tout public évident à qui ce livre ne convient pas, et expliquez pourquoi.\n\n"
         "Soyez concis et n'inventez pas de détails d'intrigue que vous ne pouvez pas déduire."},
    };
}

// Texts earlier versions shipped as built-ins: a stored copy of one of them
// was never edited by the user, so it follows the current built-in text.
struct EarlierText
{
    // Id of the built-in template the texts belonged to.
    const char *id;
    // True for a context template, false for the main instruction.
    bool context;
    // Language codes under which a stored copy may be found. Simplified Chinese lists both "zh"
    // and "zh_hans", as both carry the same text.
    QStringList languages;
    // Whole texts, compared for exact equality.
    QStringList texts;
};

const QList<EarlierText> &earlierBuiltInTexts()
{
    // Built on the first call and shared from then on. The strings must stay character for
    // character as they are, odd spots included: after a change here, a stored copy of the old
    // text would no longer match and would be treated as the user's own edit. When a built-in text
    // is replaced, its former wording belongs in this table for the same reason.
    static const QList<EarlierText> table{
        {"translate", false, {"en"},
         {"Translate the target content {target} into Japanese. {brief-answer-control}",
          "Translate the target content {target}. {target-language-control} {brief-answer-control}"}},
        {"translate", false, {"ja"},
         {"対象のコンテンツ {target} を日本語に翻訳してください。{brief-answer-control}",
          "対象のコンテンツ {target} を翻訳してください。{target-language-control} {brief-answer-control}"}},
        {"translate", false, {"zh", "zh_hans"},
         {"请将目标内容 {target} 翻译为中文。{brief-answer-control}",
          "翻译目标内容 {target}。{target-language-control} {brief-answer-control}"}},
        {"translate", false, {"zh_hant"},
         {"請將目標內容 {target} 翻譯為中文。{brief-answer-control}",
          "翻譯目標內容 {target}。{target-language-control} {brief-answer-control}"}},
        {"translate", false, {"fr"},
         {"Traduisez le contenu cible {target} en français. {brief-answer-control}",
          "Traduisez le contenu cible {target}. {target-language-control} {brief-answer-control}"}},
        {"translate", true, {"en"}, {"Utilizing the surrounding context below for more concise translation:\n{context}"}},
        {"translate", true, {"ja"}, {"より簡潔な翻訳のために、以下の前後の文脈を利用してください：\n{context}"}},
        {"translate", true, {"zh", "zh_hans"}, {"结合以下上下文以获得更准确的翻译：\n{context}"}},
        {"translate", true, {"zh_hant"}, {"結合以下上下文以獲得更準確的翻譯：\n{context}"}},
        {"translate", true, {"fr"},
         {"Utilisez le contexte environnant ci-dessous pour une traduction plus concise :\n{context}"}},
        {"book_recommendation", false, {"en"},
         {"You are a knowledgeable reading advisor. Based only on the book title {target} and the excerpt below, "
          "write a short recommendation analysis: who this book is likely for, its probable genre/themes, and why a "
          "reader might enjoy it. Be concise and avoid inventing plot details you cannot infer."}},
        {"book_recommendation", false, {"ja"},
         {"あなたは読書アドバイザーです。書名 {target} と以下の抜粋のみを手がかりに、この本がどのような読者に向いているか、想定される"
          "ジャンルやテーマ、読む価値がある理由を簡潔に分析してください。推測できない筋書きを創作しないでください。"}},
        {"book_recommendation", false, {"zh", "zh_hans"},
         {"你是一位知识渊博的读书顾问。请仅根据书名 {target} 和以下摘录，简要分析这本书适合什么样的读者、可能的类型/主题，以及值得一读的"
          "原因。请勿编造无法推断的情节细节。"}},
        {"book_recommendation", false, {"zh_hant"},
         {"你是一位知識淵博的讀書顧問。請僅根據書名 {target} 和以下摘錄，簡要分析這本書適合什麼樣の讀者、可能的類型/主題，以及值得一讀的"
          "原因。請勿編造無法推斷的情節細節。"}},
        {"book_recommendation", false, {"fr"},
         {"Vous êtes un conseiller de lecture averti. En vous basant uniquement sur le titre {target} et l'extrait "
          "ci-dessous, rédigez une brève analyse de recommandation : à qui ce livre s'adresse probablement, son "
          "genre/thèmes probables, et pourquoi un lecteur pourrait l'apprécier. Restez concis et n'inventez pas de "
          "détails d'intrigue que vous ne pouvez pas déduire."}},
    };
    return table;
}

bool isEarlierBuiltInText(const QString &id, bool context, const QString &language, const QString &text)
{
    // Id, kind, language and text must agree within one entry. An earlier English text stored
    // under "ja" is therefore not recognised and stays as the user's.
    for (const EarlierText &entry : earlierBuiltInTexts())
        if (id == QLatin1String(entry.id) && entry.context == context && entry.languages.contains(language)
            && entry.texts.contains(text))
            return true;
    return false;
}

// Built-in texts overlaid by the stored ones, language by language; a stored
// text that an earlier version shipped gives way to the current one.
QMap<QString, QString> overlay(const QString &id, bool context, const QMap<QString, QString> &builtIn,
                               const QMap<QString, QString> &stored)
{
    // Starting from the built-in map keeps the languages the stored copy does not have, including
    // ones added after it was saved.
    QMap<QString, QString> result = builtIn;
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
        // With stored texts for "en" (an earlier built-in) and "de" (written by the user), "en" is
        // skipped and keeps the current wording, while "de" is added. The contains test comes
        // first because a language without a built-in text has nothing to give way to.
        if (builtIn.contains(it.key()) && isEarlierBuiltInText(id, context, it.key(), it.value()))
            continue;
        // Replaces the built-in text for this language, or adds the language when the built-in has
        // none.
        result.insert(it.key(), it.value());
    }
    return result;
}

const QMap<QString, QString> &englishLanguageNames()
{
    // These names go into the English request that translationInstruction writes. The keys use
    // lower case and underscores, and the caller falls back to the bare code for a language not
    // listed.
    static const QMap<QString, QString> names{{"ja", "Japanese"}, {"zh_hans", "Simplified Chinese"},
                                              {"zh_hant", "Traditional Chinese"}, {"zh", "Chinese"},
                                              {"en", "English"}, {"fr", "French"}};
    return names;
}
} // namespace

// Builds the whole list anew on each call and hands out copies, so a caller may change what it
// gets. The ids are what ties a stored template to its built-in: after renaming one,
// enforceDefaults would keep the stored copy as a user's template and add the renamed built-in
// beside it.
QList<AIPromptTemplate> ReaderAIPromptTemplates::builtInTemplates()
{
    // "zh" and "zh_hans" hold the same text in every template.
    auto zh = [](QMap<QString, QString> m) {
        // The map is the lambda's own copy. Writing "zh" once and copying it here keeps the two
        // codes from drifting apart.
        m.insert(QStringLiteral("zh_hans"), m.value(QStringLiteral("zh")));
        return m;
    };
    // The order counts: the first entry, "explain", is the fallback of defaultPromptById, and
    // enforceDefaults puts missing built-ins into a user's list in this order. Placeholders in the
    // texts are matched literally by composePrompt, so a misspelt one would reach the AI as
    // written.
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
        make(QStringLiteral("book_recommendation"), QStringLiteral("Book Recommendation"), QStringLiteral("sparkles"),
             QStringLiteral("teal"), zh(bookRecommendationTexts()),
             zh({{"en", "Mention context(s) for the book:\n\n{context}"},
                 {"ja", "言及文脈（参考用）：\n\n{context}"},
                 {"zh", "言及上下文（供参考）：\n\n{context}"},
                 {"zh_hant", "言及上下文（供參考）：\n\n{context}"},
                 {"fr", "Contexte(s) de mention pour le livre :\n\n{context}"}}),
             QStringLiteral("system")),
    };
}

// Looks only at the built-in texts, so edits the user has stored do not show here. An unknown or
// empty id gets the first built-in rather than an error.
AIPromptTemplate ReaderAIPromptTemplates::defaultPromptById(const QString &id)
{
    for (const AIPromptTemplate &t : builtInTemplates())
        if (t.id == id)
            return t;
    return builtInTemplates().first();
}

// Used in two ways: as the base of the per-user key in _userKey, and on its own as the list a
// signed-in user falls back to in _storedItems.
const QString ReaderAIPromptTemplates::preferenceKey = QStringLiteral("reader_ai_prompt_templates");

// Dependencies may be absent. Without preferences nothing is stored and the built-ins are loaded;
// without aiConfig the guest's key is used, no sync is triggered and nothing is translated;
// without sendMessage nothing is translated either.
ReaderAIPromptTemplates::ReaderAIPromptTemplates(Dependencies dependencies) : _deps(std::move(dependencies)) {}

// Worked out on each call instead of being remembered, so a change of the active user takes effect
// at the next load or save.
QString ReaderAIPromptTemplates::_userKey() const
{
    const QString user = _deps.aiConfig ? _deps.aiConfig->activeSettingsUserId() : SettingsUserKeys::guest;
    return SettingsUserKeys::scopedKey(preferenceKey, user);
}

// Merges a stored list with the built-ins: built-ins missing from it come first, then the stored
// templates in their own order. With translate and a user's "mine" stored, the result is explain,
// literacy_explain, grammar_usage, book_recommendation, translate, mine. A built-in can thus be
// switched off but not deleted, since a missing one comes back at the next load.
QList<AIPromptTemplate> ReaderAIPromptTemplates::enforceDefaults(const QList<AIPromptTemplate> &stored)
{
    const QList<AIPromptTemplate> builtIns = builtInTemplates();
    // Collected up front so that the next loop can tell which built-ins the stored list lacks.
    QSet<QString> storedIds;
    for (const AIPromptTemplate &t : stored)
        storedIds.insert(t.id);
    QList<AIPromptTemplate> result;
    for (const AIPromptTemplate &t : builtIns)
        if (!storedIds.contains(t.id))
            result << t;
    for (const AIPromptTemplate &t : stored) {
        auto builtIn = std::find_if(builtIns.cbegin(), builtIns.cend(),
                                    [&](const AIPromptTemplate &candidate) { return candidate.id == t.id; });
        // No built-in has this id, so the template is the user's own and passes through unchanged.
        if (builtIn == builtIns.cend()) {
            result << t;
            continue;
        }
        // Name, icon, colour and category come from the code, whatever was stored. Of the stored
        // copy only the texts and the enabled flag survive.
        AIPromptTemplate rebuilt = *builtIn;
        rebuilt.templates = overlay(t.id, false, builtIn->templates, t.templates);
        rebuilt.contextTemplates = overlay(t.id, true, builtIn->contextTemplates, t.contextTemplates);
        rebuilt.enabled = t.enabled;
        result << rebuilt;
    }
    return result;
}

// Answers the raw stored items, one JSON text per template. No value means that no list could be
// obtained, which differs from a stored list that is empty.
std::optional<QStringList> ReaderAIPromptTemplates::_storedItems() const
{
    if (!_deps.preferences)
        return std::nullopt;
    const QString key = _userKey();
    std::optional<QStringList> stored = _deps.preferences->getStringList(key);
    const QString user = _deps.aiConfig ? _deps.aiConfig->activeSettingsUserId() : SettingsUserKeys::guest;
    // A user without a list of their own sees the one under the unscoped key. The contains test
    // separates a key that is absent from one whose value is not a string list; in the second case
    // there is no fallback. Nothing is copied here: the user's own key first comes into being when
    // savePrompts writes it.
    if (!stored && user != SettingsUserKeys::guest && !_deps.preferences->contains(key))
        stored = _deps.preferences->getStringList(preferenceKey);
    return stored;
}

// Turns broken JSON, or JSON that fromJson refuses with an exception, into an empty answer and a
// warning. loadPrompts, savePrompts and storedPromptsReadable all go through here, so they agree
// on which items count as unreadable.
std::optional<AIPromptTemplate> ReaderAIPromptTemplates::_readItem(const QString &item)
{
    try {
        return AIPromptTemplate::fromJson(nlohmann::json::parse(item.toStdString()));
    } catch (const std::exception &error) {
        qWarning().noquote() << "Failed to read a stored prompt template:" << error.what();
    }
    return std::nullopt;
}

// Tells whether loadPrompts would show everything that is stored. Having no preferences, or
// nothing stored yet, counts as readable.
bool ReaderAIPromptTemplates::storedPromptsReadable() const
{
    if (!_deps.preferences)
        return true;
    const QString key = _userKey();
    // A value exists under the user's key but is not a string list. _storedItems alone would
    // report this just like an absent list.
    if (_deps.preferences->contains(key) && !_deps.preferences->getStringList(key))
        return false;
    // Covers the fallback list as well, and stops at the first item that cannot be read.
    if (const std::optional<QStringList> stored = _storedItems())
        for (const QString &item : *stored)
            if (!_readItem(item))
                return false;
    return true;
}

// Reads the list anew on each call and does not write the merged result back, so replaced earlier
// texts stay in the store until the next save.
QCoro::Task<QList<AIPromptTemplate>> ReaderAIPromptTemplates::loadPrompts(bool enabledOnly) const
{
    const std::optional<QStringList> stored = _storedItems();
    QList<AIPromptTemplate> list;
    if (stored) {
        // Each item on its own: one unreadable item must not hide the others.
        for (const QString &item : *stored)
            if (std::optional<AIPromptTemplate> t = _readItem(item))
                list << *t;
    } else {
        // A stored but empty list leads to the same result, because enforceDefaults then adds the
        // built-ins one by one.
        list = builtInTemplates();
    }
    QList<AIPromptTemplate> result = enforceDefaults(list);
    // The filter has to come after enforceDefaults. Applied before it, a disabled built-in would
    // look missing and return in its default state.
    if (enabledOnly)
        result.removeIf([](const AIPromptTemplate &t) { return !t.enabled; });
    co_return result;
}

// Replaces the stored list with the given one. An empty answer means no failure, which includes
// the case without preferences, where nothing is written. The list is taken by value because this
// coroutine may suspend for the sync.
QCoro::Task<std::optional<WriteFailure>> ReaderAIPromptTemplates::savePrompts(QList<AIPromptTemplate> prompts)
{
    if (!_deps.preferences)
        co_return std::nullopt;
    QStringList items;
    // Each template becomes a JSON text of its own, which is what allows a single damaged item to
    // be skipped on reading.
    for (const AIPromptTemplate &t : prompts)
        items << QString::fromStdString(t.toJson().dump());
    // Stored items this version cannot read were never shown, so no edit can
    // have meant to drop them: they keep their text and place (a newer
    // version on another device may read them).
    if (const std::optional<QStringList> stored = _storedItems()) {
        // An unreadable item goes back to the index it had. With A, X, B stored, X unreadable and
        // A, B passed in, i = 1 inserts X between them and gives A, X, B. If the new list is
        // shorter, as with A, B, X stored and only A passed in, min lowers the index from 2 to 1
        // and X goes to the end. Walking upwards keeps several such items in their old order.
        for (qsizetype i = 0; i < stored->size(); ++i) {
            if (!_readItem(stored->at(i)))
                items.insert(std::min(i, items.size()), stored->at(i));
        }
    }
    // A default WriteFailure stands in when the store gives no reason, so the caller still learns
    // that the write failed. The sync is not reached in that case.
    if (!_deps.preferences->setStringList(_userKey(), items))
        co_return _deps.preferences->lastWriteFailure().value_or(WriteFailure{});
    // Triggered only after the local write went through, so the sync does not start from the older
    // list.
    if (_deps.aiConfig)
        co_await _deps.aiConfig->triggerSettingsSync();
    co_return std::nullopt;
}

// Writes the request that has the AI translate a template. The placeholders are listed as
// untouchable because composePrompt finds them by their exact spelling; a translated "{target}"
// would no longer be filled in.
QString ReaderAIPromptTemplates::translationInstruction(const QString &languageName, const QString &englishText)
{
    return QStringLiteral("You are a professional assistant translating developer and AI assistant prompt templates.\n"
                          "Translate the following English prompt template into ")
        + languageName
        + QStringLiteral(".\nDo NOT translate the placeholders like {target}, {context}, and {brief-answer-control} - "
                         "keep them EXACTLY as they are.\nOnly return the translated prompt template text, without "
                         "any additional explanations or intro/outro.\n\nEnglish prompt template:\n")
        + englishText;
}

// Translates one English text and answers nothing when there is no source text, the reply is empty
// or the request throws. The caller then leaves the language missing, so a later call for that
// language tries again. sendMessage must be set; ensurePromptTemplateForLanguage checks that
// before calling. The parameters are values because they are used after the co_await.
QCoro::Task<std::optional<QString>> ReaderAIPromptTemplates::_translatePart(QString id, QString languageName,
                                                                           QString english,
                                                                           std::optional<AIConfig> config)
{
    // A blank source is not worth a request. This also catches a template without any English
    // text, for which the caller's map lookup gives an empty string.
    if (english.trimmed().isEmpty())
        co_return std::nullopt;
    const QString prompt = translationInstruction(languageName, english);
    QString failure;
    try {
        const QString answer = co_await _deps.sendMessage(prompt, config);
        // Thinking passages are removed before the emptiness test, so a reply made of nothing else
        // is not stored as a template.
        const QString visible = stripAiResponseThinkingTags(answer).trimmed();
        if (!visible.isEmpty())
            co_return visible;
        co_return std::nullopt;
    } catch (const std::exception &error) {
        // The text is copied out because the exception object ends with the handler, while the
        // warning is written after it.
        failure = QString::fromUtf8(error.what());
    }
    qWarning().noquote() << "Failed to translate the prompt template" << id << "into" << languageName + ":" << failure;
    co_return std::nullopt;
}

// Answers the template with texts for the language added where they were missing, asking the AI
// for at most two translations. When nothing is missing, the AI is not configured or both requests
// fail, the template comes back as it was and nothing is saved.
QCoro::Task<AIPromptTemplate> ReaderAIPromptTemplates::ensurePromptTemplateForLanguage(AIPromptTemplate promptTemplate,
                                                                                       QString languageCode,
                                                                                       std::optional<AIConfig> config)
{
    // English is the source of the translations and so is not itself asked for.
    const bool english = languageCode == QLatin1String("en");
    const bool needsText = !english && !promptTemplate.hasTemplateForLanguage(languageCode);
    // A template with no context texts at all does not use them, so none is made up for the new
    // language.
    const bool needsContext = !english && !promptTemplate.contextTemplates.isEmpty()
        && !promptTemplate.hasContextTemplateForLanguage(languageCode);
    const bool configured = _deps.aiConfig && _deps.aiConfig->currentConfig().isConfigured;
    if ((!needsText && !needsContext) || !configured || !_deps.sendMessage)
        co_return promptTemplate;

    // The code is looked up as given, without normalising. One that is not in the table, such as
    // "de", goes into the request as it stands.
    const QString name = englishLanguageNames().value(languageCode, languageCode);
    // Working copies: the template itself stays unchanged for the comparison further down.
    QMap<QString, QString> templates = promptTemplate.templates;
    QMap<QString, QString> contexts = promptTemplate.contextTemplates;
    if (needsText) {
        const QString english = templates.value(QStringLiteral("en"));
        // The two parts are requested one after the other and fail independently. A translated
        // instruction is kept even if the context text could not be translated, and the other way
        // round.
        const std::optional<QString> text = co_await _translatePart(promptTemplate.id, name, english, config);
        if (text)
            templates.insert(languageCode, *text);
    }
    if (needsContext) {
        const QString english = contexts.value(QStringLiteral("en"));
        const std::optional<QString> text = co_await _translatePart(promptTemplate.id, name, english, config);
        if (text)
            contexts.insert(languageCode, *text);
    }
    // Neither request gave a text, so there is nothing to store and no sync to set off.
    if (templates == promptTemplate.templates && contexts == promptTemplate.contextTemplates)
        co_return promptTemplate;

    const AIPromptTemplate updated = promptTemplate.copyWith(templates, contexts);
    // Read after the requests rather than before them, so changes saved to other templates while
    // the AI was answering are not overwritten.
    QList<AIPromptTemplate> all = co_await loadPrompts();
    // Replaces the entry with the same id. A template that is not in the list is not added, though
    // the caller still gets its translated form.
    for (AIPromptTemplate &t : all)
        if (t.id == updated.id)
            t = updated;
    // The answer of the save is not looked at: the translated template is returned for use now
    // whether or not it could be stored.
    co_await savePrompts(all);
    co_return updated;
}

// Names the target language in the display language. For target "zh-TW" and display "ja", the
// codes become "zh_tw" and "ja", which gives the Japanese name of Traditional Chinese. Regional
// codes work through their prefix, so "en-US" counts as English.
QString ReaderAIPromptTemplates::getTargetLanguageName(const QString &languageCode, const QString &displayLanguageCode)
{
    const QString target = normalised(languageCode);
    const QString display = normalised(displayLanguageCode);
    enum Display { hant, hans, ja, other };
    // Traditional has to be tested first, since its codes also start with "zh". Display languages
    // outside Chinese and Japanese get the English names.
    const Display d = isTraditional(display) ? hant
        : display.startsWith(QLatin1String("zh")) ? hans
        : display.startsWith(QLatin1String("ja")) ? ja
                                                  : other;
    // The arguments stand in the order of the enumerators: Traditional Chinese, Simplified
    // Chinese, Japanese and the English name for the rest.
    auto choose = [d](const char *a, const char *b, const char *c, const char *e) {
        return QString::fromUtf8(d == hant ? a : d == hans ? b : d == ja ? c : e);
    };
    if (target.startsWith(QLatin1String("ja")))
        return choose("日語", "日语", "日本語", "Japanese");
    if (target.startsWith(QLatin1String("en")))
        return choose("英語", "英语", "英語", "English");
    // Must precede the plain "zh" test below, which would otherwise name "zh_hant" as Simplified
    // Chinese.
    if (isTraditional(target))
        return choose("繁體中文", "繁体中文", "繁体字中国語", "Traditional Chinese");
    if (target.startsWith(QLatin1String("zh")))
        return choose("簡體中文", "简体中文", "簡体字中国語", "Simplified Chinese");
    if (target.startsWith(QLatin1String("fr")))
        return choose("法語", "法语", "フランス語", "French");
    // An unknown language is answered with the code as it was passed in, not its normalised form:
    // "de-DE" stays "de-DE".
    return languageCode;
}

// Leaves {language} in the text for composePrompt to fill. Chinese codes share one sentence, and
// languages other than Chinese and Japanese, French included, get the English one.
QString ReaderAIPromptTemplates::targetLanguageInstructionForLanguage(const QString &languageCode)
{
    const QString code = normalised(languageCode);
    if (code.startsWith(QLatin1String("zh")))
        return QStringLiteral("请使用以下语言回复：{language}。");
    if (code.startsWith(QLatin1String("ja")))
        return QStringLiteral("次の言語で回答してください：{language}。");
    return QStringLiteral("pls use the following language to response: {language}.");
}

// The sentence speaks of the text "above", so it has to stand after the instruction that holds the
// target and before the context. Traditional Chinese is tested before the general "zh" prefix, and
// unlisted languages get the English text.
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

// Builds the final prompt in this order: placeholders, white space, context, reader's text, brief
// instruction. For "Please explain {target}. {brief-answer-control}" with brief answers off, the
// last placeholder becomes empty, the space before it is trimmed, and the tagged target takes its
// place before the full stop; the context part follows if it is wanted.
QString ReaderAIPromptTemplates::composePrompt(const QString &context, const QString &languageCode,
                                               const AIPromptTemplate &promptTemplate, const QString &target,
                                               const GeneralSettingsManager *settings)
{
    // Without settings the answers are not asked to be brief, but the context is included.
    const bool brief = settings && settings->briefAiResponses();
    const bool contextAware = !settings || settings->contextAware();
    const QString trimmedTarget = target.trimmed();
    const QString text = promptTemplate.getTemplateForLanguage(languageCode);
    // Noted from the untouched template, because the placeholder is gone by the time the last step
    // asks for it.
    const bool hadBriefPlaceholder = text.contains(QLatin1String("{brief-answer-control}"));
    // Stays empty when brief answers are off, so the placeholder simply disappears from the text.
    const QString briefInstruction = brief ? GeneralSettingsManager::briefAiInstructionForLanguage(languageCode)
                                           : QString();

    // The selection and the context are the reader's text: they go in last,
    // in one pass, so a "{language}" or "{context}" written in the book is
    // sent as written and the tidying of the template's white space leaves
    // them alone. Until then they stand as marks no template contains.
    const QString targetMark(QChar(0xFDD0));
    // U+FDD0 and U+FDD1 are Unicode noncharacters, reserved for use inside a program. Each is a
    // single QChar, which lets the final pass compare character by character.
    const QString contextMark(QChar(0xFDD1));
    QString prompt = text;
    // Should a template contain such a character after all, it is dropped here; otherwise the
    // reader's text would be inserted at that spot too.
    prompt.remove(targetMark);
    prompt.remove(contextMark);
    // A template that does not place the target (a user's own instruction)
    // still asks about it: the target follows the instruction, before the
    // context, which says it is about the text "above".
    if (!text.contains(QLatin1String("{target}")) && !trimmedTarget.isEmpty()) {
        // Trailing white space goes first so that exactly one blank line separates the two:
        // "Summarise this. " becomes "Summarise this.", a blank line and the target. A blank
        // target adds nothing.
        while (!prompt.isEmpty() && prompt.back().isSpace())
            prompt.chop(1);
        prompt += QStringLiteral("\n\n{target}");
    }
    // From here on the target and context are one character each, so none of the replacements
    // below can reach into them.
    prompt.replace(QLatin1String("{target}"), targetMark);
    prompt.replace(QLatin1String("{context}"), contextMark);
    prompt.replace(QLatin1String("{brief-answer-control}"), briefInstruction);
    // Goes in before {language} is replaced, because the instruction itself contains that
    // placeholder. The line breaks set it on a line of its own.
    const QString languageControl = QLatin1Char('\n') + targetLanguageInstructionForLanguage(languageCode) + QLatin1Char('\n');
    prompt.replace(QLatin1String("{target-language-control}"), languageControl);
    prompt.replace(QLatin1String("{target_language_control}"), languageControl);
    // Removes what empty or line-ending placeholders leave behind. The translate template without
    // a brief instruction, for example, ends in a line break and a space at this point.
    while (!prompt.isEmpty() && prompt.back().isSpace())
        prompt.chop(1);
    // Passing the same code twice asks for the language's name in that language where the table
    // has it: "ja" gives the Japanese word, while "fr" gives "French".
    const QString languageName = getTargetLanguageName(languageCode, languageCode);
    // These spellings are all accepted in a template and mean the same thing.
    for (const char *placeholder : {"{language}", "{lanague}", "{target-language}", "{target_language}"})
        prompt.replace(QLatin1String(placeholder), languageName);

    // Static, so the patterns are compiled once and not for each prompt.
    static const QRegularExpression spaceBeforeBreak(QStringLiteral("[ \\t]+\\n"));
    static const QRegularExpression spaceAfterBreak(QStringLiteral("\\n[ \\t]+"));
    static const QRegularExpression manyBreaks(QStringLiteral("\\n{3,}"));
    // Spaces beside line breaks go first, because a line holding only spaces would hide a run of
    // breaks from the last pattern. "a \n \n\nb" becomes "a\n\n\nb" and then "a\n\nb". Indentation
    // at the start of a template's lines is removed as well.
    prompt.replace(spaceBeforeBreak, QStringLiteral("\n"));
    prompt.replace(spaceAfterBreak, QStringLiteral("\n"));
    prompt.replace(manyBreaks, QStringLiteral("\n\n"));

    // Added after the tidying, so the white space of the context template stays as written.
    const QString contextTemplate = promptTemplate.getContextTemplateForLanguage(languageCode);
    if (contextAware && !contextTemplate.isEmpty()) {
        QString filled = contextTemplate;
        // The same clean-up as for the main text, since this template can be the user's own as
        // well.
        filled.remove(targetMark);
        filled.remove(contextMark);
        // Only this placeholder is filled in a context template. Without it the template's words
        // are still added, but the context itself is not.
        filled.replace(QLatin1String("{context}"), contextMark);
        prompt += QStringLiteral("\n\n") + contextFocusInstructionForLanguage(languageCode) + QStringLiteral("\n\n") + filled;
    }
    const QString taggedTarget = TargetTags::wrap(trimmedTarget);
    QString filled;
    // Room for the usual case in which each mark occurs once; a template that repeats one makes
    // the string grow.
    filled.reserve(prompt.size() + taggedTarget.size() + context.size());
    // Each character of the template is looked at once and inserted text is not scanned again, so
    // a mark character inside the selected text cannot pull in the context. Two replace calls in a
    // row would not give that. as_const keeps the loop from detaching the string.
    for (const QChar c : std::as_const(prompt)) {
        if (c == targetMark.front())
            filled += taggedTarget;
        else if (c == contextMark.front())
            filled += context;
        else
            filled += c;
    }
    prompt = filled;
    // Templates with the placeholder already have the instruction in place, so appending it would
    // say it twice. The others, such as the book recommendation, get it here, after the reader's
    // text.
    if (!hadBriefPlaceholder && brief)
        prompt = GeneralSettingsManager::appendBriefAiInstruction(prompt, languageCode);
    return prompt;
}

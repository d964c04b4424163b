/*
 * Turns a part-of-speech label into the word an interface language uses for it. The label is tried
 * against one vocabulary after another; a match yields a Kind, which belongs to no language, and
 * the Kind with a Column picks the text out of kLabels. A lookup that doesn't know the label
 * answers nullopt, which passes it on to the next vocabulary, and a label that none of them knows
 * comes back unchanged.
 */
#include "language/text/part_of_speech_labels.h"

#include "language/local_text_analyser_impl.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringList>

#include <optional>

namespace {

// The value of an enumerator is its row in kLabels, so a new kind needs its row at the same place.
// One inserted in the middle without a row would shift the labels of the kinds after it.
enum class Kind {
    Noun,
    ProperNoun,
    Pronoun,
    Verb,
    GodanVerb,
    IchidanVerb,
    SuruVerb,
    Transitive,
    Intransitive,
    Adjective,
    NaAdjective,
    Adverb,
    Particle,
    Auxiliary,
    Conjunction,
    Interjection,
    Prefix,
    Suffix,
    Numeral,
    Counter,
    Adnominal,
    Preposition,
    Expression,
    Onomatopoeia,
    Punctuation,
    Symbol,
    Word,
};

// A plain enum, so that it indexes kLabels without a cast. The two Chinese columns stay last
// before ColumnCount: forInterface tests column >= Chinese to catch both.
enum Column { English, French, Japanese, Chinese, TraditionalChinese, ColumnCount };

// One row per kind, in the order of Kind; columns in the order of Column.
const char *const kLabels[][ColumnCount] = {
    {"noun", "nom", "名詞", "名词", "名詞"},
    {"proper noun", "nom propre", "固有名詞", "专有名词", "專有名詞"},
    {"pronoun", "pronom", "代名詞", "代词", "代詞"},
    {"verb", "verbe", "動詞", "动词", "動詞"},
    {"godan verb", "verbe godan", "五段動詞", "五段动词", "五段動詞"},
    {"ichidan verb", "verbe ichidan", "一段動詞", "一段动词", "一段動詞"},
    {"suru verb", "verbe en suru", "サ変動詞", "サ变动词", "サ變動詞"},
    {"transitive", "transitif", "他動詞", "及物动词", "及物動詞"},
    {"intransitive", "intransitif", "自動詞", "不及物动词", "不及物動詞"},
    {"adjective", "adjectif", "形容詞", "形容词", "形容詞"},
    {"na-adjective", "adjectif en na", "形容動詞", "形容动词", "形容動詞"},
    {"adverb", "adverbe", "副詞", "副词", "副詞"},
    {"particle", "particule", "助詞", "助词", "助詞"},
    {"auxiliary verb", "auxiliaire", "助動詞", "助动词", "助動詞"},
    {"conjunction", "conjonction", "接続詞", "连词", "連詞"},
    {"interjection", "interjection", "感動詞", "叹词", "嘆詞"},
    {"prefix", "préfixe", "接頭辞", "前缀", "前綴"},
    {"suffix", "suffixe", "接尾辞", "后缀", "後綴"},
    {"numeral", "numéral", "数詞", "数词", "數詞"},
    {"counter", "classificateur", "助数詞", "量词", "量詞"},
    {"adnominal", "adnominal", "連体詞", "连体词", "連體詞"},
    {"preposition", "préposition", "前置詞", "介词", "介詞"},
    {"expression", "expression", "表現", "惯用语", "慣用語"},
    {"onomatopoeia", "onomatopée", "擬声語", "拟声词", "擬聲詞"},
    {"punctuation", "ponctuation", "句読点", "标点符号", "標點符號"},
    {"symbol", "symbole", "記号", "符号", "符號"},
    {"Word", "Mot", "単語", "词", "詞"},
};

// Lower-casing first lets zh_Hant match hant. Chinese without that script tag takes the simplified
// column, and a locale with none of the three prefixes falls back to English, as de does.
Column columnOf(const QString &localeName)
{
    const QString name = localeName.toLower();
    if (name.startsWith(QLatin1String("zh")))
        return name.contains(QLatin1String("hant")) ? TraditionalChinese : Chinese;
    if (name.startsWith(QLatin1String("ja")))
        return Japanese;
    if (name.startsWith(QLatin1String("fr")))
        return French;
    return English;
}

QString labelOf(Kind kind, Column column)
{
    // There is no bounds check, so the kind must have its row. The literals are UTF-8 bytes, hence
    // fromUtf8: Kind::Verb (3) in the French column (1) reads verbe.
    return QString::fromUtf8(kLabels[int(kind)][column]);
}

// The Japanese tokenizer's labels, by their first level (名詞 of
// 名詞-固有名詞 or 名詞,固有名詞).
std::optional<Kind> japaneseKind(const QString &pos)
{
    static const QHash<QString, Kind> kinds{
        {QStringLiteral("名詞"), Kind::Noun},         {QStringLiteral("代名詞"), Kind::Pronoun},
        {QStringLiteral("動詞"), Kind::Verb},         {QStringLiteral("形容詞"), Kind::Adjective},
        {QStringLiteral("形状詞"), Kind::NaAdjective}, {QStringLiteral("形容動詞"), Kind::NaAdjective},
        {QStringLiteral("副詞"), Kind::Adverb},       {QStringLiteral("助詞"), Kind::Particle},
        {QStringLiteral("助動詞"), Kind::Auxiliary},  {QStringLiteral("接続詞"), Kind::Conjunction},
        {QStringLiteral("感動詞"), Kind::Interjection}, {QStringLiteral("フィラー"), Kind::Interjection},
        {QStringLiteral("接頭詞"), Kind::Prefix},     {QStringLiteral("接頭辞"), Kind::Prefix},
        {QStringLiteral("接尾辞"), Kind::Suffix},     {QStringLiteral("連体詞"), Kind::Adnominal},
        {QStringLiteral("記号"), Kind::Symbol},       {QStringLiteral("補助記号"), Kind::Symbol},
    };
    static const QRegularExpression levels(QStringLiteral("[-,]"));
    // Section 0 is the text before the first hyphen or comma, or the whole label when there is
    // none. 名詞-固有名詞 is thus looked up as 名詞 and gives Noun; its finer level survives in a Japanese
    // interface, where forInterface returns the label itself.
    const auto found = kinds.constFind(pos.section(levels, 0, 0));
    return found == kinds.constEnd() ? std::nullopt : std::optional<Kind>(*found);
}

// The Chinese segmenter's labels, by the family of their tag.
std::optional<Kind> chineseKind(const QString &pos)
{
    // The table leads from tags to labels, so it is searched backwards by label. Where several
    // tags share a label, the first one met decides the kind.
    QString tag;
    for (const auto &[t, label] : LocalTextAnalyserImpl::jiebaPosLabels())
        if (label == pos) {
            tag = t;
            break;
        }
    if (tag.isEmpty())
        return std::nullopt;
    // Both tests on whole tags must come before the switch, which looks at the first letter alone:
    // it would make nr a plain Noun and xx punctuation.
    if (tag == QLatin1String("nr") || tag == QLatin1String("ns") || tag == QLatin1String("nt")
        || tag == QLatin1String("nz"))
        return Kind::ProperNoun;
    if (tag == QLatin1String("xx") || tag == QLatin1String("xu"))
        return std::nullopt;
    switch (tag.at(0).unicode()) {
    case u'n': case u't': case u's': case u'f':
        return Kind::Noun;
    case u'v':
        return Kind::Verb;
    case u'a': case u'b': case u'z':
        return Kind::Adjective;
    case u'r':
        return Kind::Pronoun;
    case u'm':
        return Kind::Numeral;
    case u'q':
        return Kind::Counter;
    case u'd':
        return Kind::Adverb;
    case u'p':
        return Kind::Preposition;
    case u'c':
        return Kind::Conjunction;
    case u'u': case u'y':
        return Kind::Particle;
    case u'e':
        return Kind::Interjection;
    case u'o':
        return Kind::Onomatopoeia;
    case u'h':
        return Kind::Prefix;
    case u'k':
        return Kind::Suffix;
    case u'x': case u'w':
        return Kind::Punctuation;
    default:
        return std::nullopt;
    }
}

// One JMdict code (the entity names of its part-of-speech field).
std::optional<Kind> jmdictKind(const QString &code)
{
    static const QHash<QString, Kind> exact{
        {QStringLiteral("n"), Kind::Noun},          {QStringLiteral("n-adv"), Kind::Noun},
        {QStringLiteral("n-t"), Kind::Noun},        {QStringLiteral("n-suf"), Kind::Suffix},
        {QStringLiteral("n-pref"), Kind::Prefix},   {QStringLiteral("n-pr"), Kind::ProperNoun},
        {QStringLiteral("pn"), Kind::Pronoun},      {QStringLiteral("adj-na"), Kind::NaAdjective},
        {QStringLiteral("adj-no"), Kind::Adnominal}, {QStringLiteral("adj-pn"), Kind::Adnominal},
        {QStringLiteral("adv"), Kind::Adverb},      {QStringLiteral("adv-to"), Kind::Adverb},
        {QStringLiteral("aux"), Kind::Auxiliary},   {QStringLiteral("aux-v"), Kind::Auxiliary},
        {QStringLiteral("aux-adj"), Kind::Auxiliary}, {QStringLiteral("cop"), Kind::Auxiliary},
        {QStringLiteral("conj"), Kind::Conjunction}, {QStringLiteral("ctr"), Kind::Counter},
        {QStringLiteral("exp"), Kind::Expression},  {QStringLiteral("int"), Kind::Interjection},
        {QStringLiteral("num"), Kind::Numeral},     {QStringLiteral("pref"), Kind::Prefix},
        {QStringLiteral("suf"), Kind::Suffix},      {QStringLiteral("prt"), Kind::Particle},
        {QStringLiteral("vt"), Kind::Transitive},   {QStringLiteral("vi"), Kind::Intransitive},
    };
    const auto found = exact.constFind(code);
    if (found != exact.constEnd())
        return *found;
    // The families: v5k, v5r-i, v5aru…; v1, v1-s; vs, vs-i, vs-s; vk, vz,
    // v2a-s, v4r…; adj-i, adj-ix, adj-t, adj-ku…
    static const QRegularExpression godan(QStringLiteral("^v5[a-z]+(-[a-z]+)?$"));
    // The patterns are anchored at both ends, so a code has to fit whole: v5k-s is a godan verb,
    // while v5 with no letter after it fits none of them.
    static const QRegularExpression ichidan(QStringLiteral("^v1(-s)?$"));
    static const QRegularExpression suru(QStringLiteral("^vs(-[a-z]+)?$"));
    static const QRegularExpression verb(QStringLiteral("^v([2-4][a-z]+(-[a-z]+)?|k|n|r|z|-unspec)$"));
    static const QRegularExpression adjective(QStringLiteral("^adj-(i|ix|t|f|kari|ku|shiku|nari)$"));
    if (godan.match(code).hasMatch())
        return Kind::GodanVerb;
    if (ichidan.match(code).hasMatch())
        return Kind::IchidanVerb;
    if (suru.match(code).hasMatch())
        return Kind::SuruVerb;
    if (verb.match(code).hasMatch())
        return Kind::Verb;
    if (adjective.match(code).hasMatch())
        return Kind::Adjective;
    return std::nullopt;
}

// A JMdict field holds one code or several ("n,vs", "v5k; vt"); each must
// be a code for the field to count as one, so a word of a gloss is never
// taken for one.
std::optional<QStringList> jmdictLabels(const QString &pos, Column column)
{
    // Blanks around a separator go with it, so "v5k; vt" splits into v5k and vt, which English
    // shows as godan verb and transitive.
    static const QRegularExpression separators(QStringLiteral("\\s*[,;]\\s*"));
    QStringList labels;
    for (const QString &code : pos.trimmed().split(separators, Qt::SkipEmptyParts)) {
        const std::optional<Kind> kind = jmdictKind(code);
        if (!kind)
            return std::nullopt;
        const QString label = labelOf(*kind, column);
        // Different codes can share a kind: "n,n-t" would otherwise read noun, noun.
        if (!labels.contains(label))
            labels << label;
    }
    // A field of blanks or separators alone holds no code and must not pass for a match with an
    // empty label.
    if (labels.isEmpty())
        return std::nullopt;
    return labels;
}

// Matches the label exactly, case included. Word is listed too, so that it gets translated like
// the four classes above it; it is the one label that leads to Kind::Word.
std::optional<Kind> wordnetKind(const QString &pos)
{
    static const QHash<QString, Kind> kinds{
        {QStringLiteral("noun"), Kind::Noun},
        {QStringLiteral("verb"), Kind::Verb},
        {QStringLiteral("adjective"), Kind::Adjective},
        {QStringLiteral("adverb"), Kind::Adverb},
        {QStringLiteral("Word"), Kind::Word},
    };
    const auto found = kinds.constFind(pos);
    return found == kinds.constEnd() ? std::nullopt : std::optional<Kind>(*found);
}

} // namespace

// Compares the whole trimmed label, so one that merely contains その他 is still shown. forInterface
// does not apply this test; a caller that wants such labels hidden has to ask here.
bool PartOfSpeechLabels::isShown(const QString &pos)
{
    static const QStringList silent{QStringLiteral("其他"), QStringLiteral("空格"), QStringLiteral("その他"),
                                    QStringLiteral("空白")};
    const QString trimmed = pos.trimmed();
    return !trimmed.isEmpty() && !silent.contains(trimmed);
}

// The first vocabulary that knows the label wins. In the first three, a label already in the
// interface's language keeps its detail: 名詞-固有名詞 stays so in Japanese and becomes noun in English.
// The Chinese segmenter's labels count as simplified, so a zh_Hant interface gets its text from
// the table.
QString PartOfSpeechLabels::forInterface(const QString &pos, const QString &localeName)
{
    const Column column = columnOf(localeName);
    if (const std::optional<Kind> kind = japaneseKind(pos))
        return column == Japanese ? pos : labelOf(*kind, column);
    if (const std::optional<Kind> kind = chineseKind(pos))
        return column == Chinese ? pos : labelOf(*kind, column);
    if (const std::optional<Kind> kind = wordnetKind(pos))
        return column == English ? pos : labelOf(*kind, column);
    // JMdict codes are in no interface language, so they are translated even for English: "n,vs"
    // gives "noun, suru verb" there and 名詞、サ変動詞 in Japanese.
    if (const std::optional<QStringList> labels = jmdictLabels(pos, column))
        return labels->join(column == Japanese || column >= Chinese ? QStringLiteral("、") : QStringLiteral(", "));
    return pos;
}

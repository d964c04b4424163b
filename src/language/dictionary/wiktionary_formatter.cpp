/*
 * Rewrites wiki markup as plain display text in two stages. format() first runs patterns over the
 * whole entry, where markup may span lines, and resolves templates between them through
 * _stripTemplates() and _resolveTemplate(). It then goes line by line and picks a symbol or indent
 * by how the line begins. The order of the passes matters, because a later pattern relies on what
 * an earlier one has removed or unwrapped. findRefWord() stands apart and reads a single line for
 * a cross-reference.
 */
#include "language/dictionary/wiktionary_formatter.h"

#include <QRegularExpression>
#include <QStringList>

#include <array>

namespace {

// Unicode white space as the dictionary's markup counts it; PCRE2's \s alone
// is ASCII only.
#define QV_SPACE "[\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}]"
// Any character but a line end: bold and italic stay within one line.
#define QV_IN_LINE "[^\\n\\r\\x{2028}\\x{2029}]"
// Characters of a referenced word.
#define QV_WORD "[一-龠ぁ-ゔァ-ヴーa-zA-Z0-9・々〆〇\\-]"

// The expressions are compiled once, on the first call, and the returned reference stays valid.
// The index is not checked. The heading expression has no multiline option, so it must be matched
// against a single line, not the whole text.
const QRegularExpression &pattern(int which)
{
    static const std::array<QRegularExpression, 11> patterns{
        QRegularExpression(QStringLiteral("<!--[\\s\\S]*?-->")),
        // A self-closing reference is no opening tag: taking it for one would
        // swallow the text up to the next reference's end.
        QRegularExpression(QStringLiteral("<ref(?:" QV_SPACE "[^>]*)?(?<!/)>[\\s\\S]*?</ref>")),
        QRegularExpression(QStringLiteral("<ref[^>]*/>")),
        QRegularExpression(QStringLiteral("<ruby>([^<]+)<rt>([^<]+)</rt></ruby>")),
        QRegularExpression(QStringLiteral("\\[\\[([^|\\]]+)\\|([^\\]]+)\\]\\]")),
        QRegularExpression(QStringLiteral("\\[\\[([^\\]]+)\\]\\]")),
        QRegularExpression(QStringLiteral("'''(" QV_IN_LINE "*?)'''")),
        QRegularExpression(QStringLiteral("''(" QV_IN_LINE "*?)''")),
        QRegularExpression(QStringLiteral("^(=+)([^=]+)(=+)$")),
        QRegularExpression(QStringLiteral("(" QV_WORD "+?)" QV_SPACE "*を参照")),
        QRegularExpression(QStringLiteral("(" QV_WORD "+)" QV_SPACE "*参照")),
    };
    return patterns[which];
}

// The values are positions in the array of pattern(), so both must change together and keep the
// same order.
enum Pattern { Comment, Reference, SelfClosingReference, Ruby, PipedLink, PlainLink, Bold, Italic, Heading,
               SeeWord, ReferWord };

const QRegularExpression &listMarker()
{
    // Takes one run of digits, dots, bullets or asterisks and the blanks around it: the "1. " and
    // "• " that format() writes as well as a raw "*".
    static const QRegularExpression marker(QStringLiteral("^" QV_SPACE "*[0-9.•*]+" QV_SPACE "*"));
    return marker;
}

const QRegularExpression &lineEndRun()
{
    static const QRegularExpression run(QStringLiteral("\\n{3,}"));
    return run;
}

// Template resolutions per entry; the rest stays as written.
constexpr int kMaxTemplates = 50;

// Compared with the whole lower-cased name, so an entry with a capital letter would never match.
const QStringList &removedTemplates()
{
    static const QStringList names{
        QStringLiteral("wikipedia"), QStringLiteral("wiktionarypage"), QStringLiteral("also"),
        QStringLiteral("半保護s"),   QStringLiteral("半保護"),         QStringLiteral("stub"),
        QStringLiteral("デフォルトソート"), QStringLiteral("defaultsort"), QStringLiteral("検字"),
        QStringLiteral("文字コード"), QStringLiteral("コード"),       QStringLiteral("字典"),
        QStringLiteral("dj"),        QStringLiteral("hdz"),            QStringLiteral("大字源"),
        QStringLiteral("大漢語林"),  QStringLiteral("新大字典"),       QStringLiteral("新潮漢字"),
        QStringLiteral("諸橋"),      QStringLiteral("漢字"),
    };
    return names;
}

// Compared with the start of the lower-cased name, so short entries reach far: "col" also fits
// "color", which _resolveTemplate() therefore has to answer earlier.
const QStringList &removedTemplatePrefixes()
{
    static const QStringList prefixes{
        QStringLiteral("ja-"),   QStringLiteral("zh-"),    QStringLiteral("ko-"),     QStringLiteral("en-"),
        QStringLiteral("fr-"),   QStringLiteral("es-"),    QStringLiteral("pt-"),     QStringLiteral("ru-"),
        QStringLiteral("de-"),   QStringLiteral("it-"),    QStringLiteral("la-"),     QStringLiteral("rel"),
        QStringLiteral("syn"),   QStringLiteral("drv"),    QStringLiteral("prov"),    QStringLiteral("idiom"),
        QStringLiteral("col"),   QStringLiteral("accent"), QStringLiteral("pron"),    QStringLiteral("noun"),
        QStringLiteral("verb"),  QStringLiteral("adj"),    QStringLiteral("adv"),     QStringLiteral("conjugation"),
        QStringLiteral("kana"),  QStringLiteral("kanji"),  QStringLiteral("kanjitab"),
    };
    return prefixes;
}

// format() asks after unwrapping links, so "[[Category:名詞]]" arrives as "Category:名詞"; the
// bracketed prefixes catch a link that was left unclosed.
bool isCategoryLine(const QString &line)
{
    for (const QString &prefix : {QStringLiteral("category:"), QStringLiteral("カテゴリ:"),
                                  QStringLiteral("[[category:"), QStringLiteral("[[カテゴリ:")}) {
        if (line.startsWith(prefix, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

} // namespace

QString WiktionaryFormatter::format(const QString &wikitext, const QString &headword)
{
    if (wikitext.trimmed().isEmpty())
        return {};
    QString text = wikitext;
    // Comments go first: one may hold half a template, and a stray "{{" would upset the pairing in
    // _stripTemplates().
    text.remove(pattern(Comment));
    text.remove(pattern(Reference));
    text.remove(pattern(SelfClosingReference));
    text.replace(pattern(Ruby), QStringLiteral("\\1(\\2)"));
    // Templates are resolved before links so that a link in a kept argument is unwrapped too:
    // {{l|ja|[[犬]]}} gives [[犬]] here and 犬 below.
    text = _stripTemplates(text, headword);
    // Piped links come before plain ones, whose pattern also fits [[犬|いぬ]] and would leave "犬|いぬ".
    text.replace(pattern(PipedLink), QStringLiteral("\\2"));
    text.replace(pattern(PlainLink), QStringLiteral("\\1"));
    // Bold has to precede italic, which would turn '''x''' into 'x'. With five quotes on either
    // side, bold leaves ''x'' and italic then leaves x.
    text.replace(pattern(Bold), QStringLiteral("\\1"));
    text.replace(pattern(Italic), QStringLiteral("\\1"));

    QStringList out;
    int sense = 1;
    for (const QString &raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        // Blank source lines vanish here; gaps in the output come from the line ends that headings
        // and "##" lines carry.
        if (line.isEmpty() || isCategoryLine(line))
            continue;
        if (line == QLatin1String("----")) {
            out << QString(20, QChar(u'─'));
            continue;
        }
        // The opening run alone sets the level: "==名詞==" is level 2. Level 1 and levels from 4 on
        // share the plain bullet.
        if (const QRegularExpressionMatch heading = pattern(Heading).match(line); heading.hasMatch()) {
            const qsizetype level = heading.capturedLength(1);
            const QString title = heading.captured(2).trimmed();
            const QString mark = level == 2 ? QStringLiteral("🎯 ") : level == 3 ? QStringLiteral("📌 ")
                                                                                 : QStringLiteral("• ");
            out << QLatin1Char('\n') + mark + title + QLatin1Char('\n');
            sense = 1;
            continue;
        }
        // "##" and "#*" must be tested before the single "#", which would number them as senses. A
        // "##" line restarts the numbering even when it has no text.
        if (line.startsWith(QLatin1String("##"))) {
            const QString rest = line.mid(2).trimmed();
            if (!rest.isEmpty())
                out << QStringLiteral("\n🔸 ") + rest + QLatin1Char('\n');
            sense = 1;
            continue;
        }
        if (line.startsWith(QLatin1String("#*"))) {
            const QString rest = line.mid(2).trimmed();
            if (!rest.isEmpty())
                out << QStringLiteral("   💬 \"") + rest + QLatin1Char('"');
            continue;
        }
        const QChar marker = line.at(0);
        const QString rest = line.mid(1).trimmed();
        if (marker == QLatin1Char('#')) {
            // An empty "#" line uses up no number. The text is appended after arg(), so a "%1"
            // inside it stays as written.
            if (!rest.isEmpty())
                out << QStringLiteral("  %1. ").arg(sense++) + rest;
        } else if (marker == QLatin1Char('*')) {
            if (!rest.isEmpty())
                out << QStringLiteral("  • ") + rest;
        } else if (marker == QLatin1Char(':')) {
            if (!rest.isEmpty())
                out << QStringLiteral("    ") + rest;
        } else {
            out << line;
        }
    }
    // Neighbouring headings pile up line ends, so three or more shrink to one blank line. The
    // final trim also takes the indent of the first line.
    return out.join(QLatin1Char('\n')).replace(lineEndRun(), QStringLiteral("\n\n")).trimmed();
}

// The last opening has no other opening after it, so the first "}}" that follows is its own. With
// the title 犬, {{l|ja|{{PAGENAME}}}} becomes {{l|ja|犬}} and then 犬. An opening without an end
// stops the loop, and whatever precedes it stays as written.
QString WiktionaryFormatter::_stripTemplates(QString text, const QString &title)
{
    // From the last opening on, so that nested templates resolve inside out;
    // splicing by position keeps each resolution linear in the entry.
    for (int round = 0; round < kMaxTemplates; ++round) {
        const qsizetype open = text.lastIndexOf(QLatin1String("{{"));
        if (open < 0)
            break;
        const qsizetype close = text.indexOf(QLatin1String("}}"), open + 2);
        if (close < 0)
            break;
        // The replaced span includes both pairs of braces, the argument neither: in "a{{w|犬}}"
        // open is 1 and close 6, so 7 characters go and the 3 of "w|犬" are resolved.
        text.replace(open, close + 2 - open, _resolveTemplate(text.mid(open + 2, close - open - 2), title));
    }
    return text;
}

// Returns the text that takes the template's place, empty to drop it. The first fitting rule wins,
// so the rules that keep an argument stand before the removal lists. The count tests guard part(),
// which must not be called beyond the last argument.
QString WiktionaryFormatter::_resolveTemplate(const QString &inside, const QString &title)
{
    const QStringList parts = inside.split(QLatin1Char('|'));
    const qsizetype count = parts.size();
    const QString name = parts.first().trimmed().toLower();
    const auto part = [&](int i) { return parts.at(i); };

    if (name == QLatin1String("pagename"))
        return title;
    // {{おくりがな2|食|た|べる}} gives 食(た)べる; with three parts the tail is left out.
    if (name == QStringLiteral("おくりがな2") && count >= 4)
        return part(1) + QLatin1Char('(') + part(2) + QLatin1Char(')') + part(3);
    if (name == QStringLiteral("おくりがな2") && count == 3)
        return part(1) + QLatin1Char('(') + part(2) + QLatin1Char(')');
    if ((name == QStringLiteral("ふりがな") || name == QStringLiteral("おくりがな")) && count >= 3)
        return part(1) + QLatin1Char('(') + part(2) + QLatin1Char(')');
    // With two arguments the second is the visible text, as in {{l|ja|犬}}; a lone argument is the
    // text itself, as in {{w|犬}}.
    for (const QLatin1String choosing : {QLatin1String("l"), QLatin1String("link"), QLatin1String("w"),
                                         QLatin1String("color")}) {
        if (name == choosing && count >= 3)
            return part(2);
        if (name == choosing && count == 2)
            return part(1);
    }
    if (name == QLatin1String("unicode") && count >= 2)
        return part(1);
    // Must precede the prefix test: {{noun form of|犬}} gives 犬, though "noun" is a removed prefix.
    if (name.endsWith(QLatin1String(" of")) && count >= 2)
        return part(1);
    if (removedTemplates().contains(name))
        return {};
    for (const QString &prefix : removedTemplatePrefixes()) {
        if (name.startsWith(prefix))
            return {};
    }
    // A template without arguments shows its own name in the original case, so {{名詞}} gives 名詞.
    // Categories are dropped here because isCategoryLine() sees them only at the start of a line.
    if (count == 1) {
        const QString only = part(0).trimmed();
        if (only.startsWith(QLatin1String("Category:")) || only.startsWith(QStringLiteral("カテゴリ:")))
            return {};
        return only;
    }
    return {};
}

std::optional<QString> WiktionaryFormatter::findRefWord(const QString &line)
{
    if (line.contains(QLatin1String("Wiktionary:")) || line.contains(QStringLiteral("カテゴリ:")))
        return std::nullopt;
    QString text = line;
    text.remove(listMarker());
    text = text.trimmed();
    // The order matters because を is itself a word character: on "漢字を参照" the second pattern would
    // capture "漢字を", while the first stops at 漢字.
    for (const Pattern which : {SeeWord, ReferWord}) {
        const QRegularExpressionMatch match = pattern(which).match(text);
        if (match.hasMatch())
            return match.captured(1);
    }
    return std::nullopt;
}

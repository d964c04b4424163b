/*
 * Turns a quoted context with target marks into runs, and runs into styled HTML. Parsing and
 * rendering are separate steps, joined by the list of runs.
 */
#include "shared/widgets/bubble_quote_context.h"

#include "services/target_tags.h"

namespace {

const QString kQuoteOpenTag = QStringLiteral("<target>");
const QString kQuoteCloseTag = QStringLiteral("</target>");

} // namespace

QList<QuoteContextRun> BubbleQuoteContext::parseBubbleQuoteContext(const QString &context)
{
    QList<QuoteContextRun> runs;
    // The book's own target marks are escaped in a marked context; they
    // show as the book has them.
    auto add = [&runs](const QString &text, bool isTarget) {
        if (!text.isEmpty())
            runs.append({TargetTags::unescape(text), isTarget});
    };
    // Walks from one tag pair to the next: "a<target>b</target>c" gives a (plain), b (target), c
    // (plain).
    qsizetype from = 0;
    while (from < context.size()) {
        const qsizetype open = context.indexOf(kQuoteOpenTag, from);
        if (open < 0)
            break;
        add(context.mid(from, open - from), false);
        const qsizetype start = open + kQuoteOpenTag.size();
        const qsizetype close = context.indexOf(kQuoteCloseTag, start);
        if (close < 0) {
            add(context.mid(start), true);
            return runs;
        }
        add(context.mid(start, close - start), true);
        from = close + kQuoteCloseTag.size();
    }
    // The rest after the last pair, or the whole context when it has no opening tag; an empty rest
    // is dropped by add.
    add(context.mid(from), false);
    return runs;
}

QString BubbleQuoteContext::toHtml(const QList<QuoteContextRun> &runs, const QString &normalCss, const QString &targetCss)
{
    QString html;
    for (const QuoteContextRun &run : runs) {
        // Escaping comes first, or the inserted <br> tags would be escaped too.
        QString escaped = run.text.toHtmlEscaped();
        escaped.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
        // Both values go into one arg call, so a "%1" inside the quoted text is not taken for a
        // placeholder.
        html += QStringLiteral("<span style=\"%1\">%2</span>").arg(run.isTarget ? targetCss : normalCss, escaped);
    }
    return html;
}

QString BubbleQuoteContext::firstTarget(const QString &context)
{
    return TargetTags::first(context).value_or(QString()).trimmed();
}

#pragma once

#include <QList>
#include <QString>

// One piece of a quoted context: text outside or inside the
// "<target>"…"</target>" mark of the selection.
struct QuoteContextRun
{
    QString text;
    bool isTarget = false;

    bool operator==(const QuoteContextRun &) const = default;
};

// The quoted context of a chat turn about a selection: the surrounding text
// with the selection marked "<target>"…"</target>". Shared by every chat
// screen that shows such a quote.
class BubbleQuoteContext
{
public:
    // Splits the context into runs; the tags are dropped, and an opening tag
    // without a closing one marks the rest of the text. Empty runs are left
    // out.
    static QList<QuoteContextRun> parseBubbleQuoteContext(const QString &context);
    // The runs as rich text, each in its CSS style, the text escaped.
    static QString toHtml(const QList<QuoteContextRun> &runs, const QString &normalCss, const QString &targetCss);
    // The first marked selection of the context (line breaks included),
    // trimmed; "" when none is marked.
    static QString firstTarget(const QString &context);
};

/*
 * Turns block tokens into one-line text. debugString dispatches on the variant's current
 * alternative through a visitor, and the overloads put their fields into a fixed pattern, passing
 * lists on to debugList. Token text goes in as it is, without quotes or escapes.
 */
#include "streamdown/block_token.h"

namespace {

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Needs one overload per alternative of BlockToken: std::visit does not compile when one is
// missing, so a new token type has to be added here too.
struct Describe {
    QString operator()(const HeadingToken &t) const
    {
        return QStringLiteral("HeadingToken(level: ") + QString::number(t.level) + QStringLiteral(", text: ") + t.text
            + QLatin1Char(')');
    }
    QString operator()(const HorizontalRuleToken &) const { return QStringLiteral("HorizontalRuleToken()"); }
    QString operator()(const BlockquoteMarkerToken &t) const
    {
        return QStringLiteral("BlockquoteMarkerToken(depth: ") + QString::number(t.depth) + QLatin1Char(')');
    }
    QString operator()(const ListMarkerToken &t) const
    {
        // An absent number prints as null, so an unordered marker without one gives
        // "ListMarkerToken(indent: 0, ordered: false, number: null, isTask: false, isChecked:
        // false)".
        return QStringLiteral("ListMarkerToken(indent: ") + QString::number(t.indent)
            + QStringLiteral(", ordered: ") + boolText(t.ordered) + QStringLiteral(", number: ")
            + (t.number ? QString::number(*t.number) : QStringLiteral("null")) + QStringLiteral(", isTask: ")
            + boolText(t.isTask) + QStringLiteral(", isChecked: ") + boolText(t.isChecked) + QLatin1Char(')');
    }
    QString operator()(const FenceOpenToken &t) const
    {
        // An absent language prints as null, which reads the same as a language spelled "null".
        return QStringLiteral("FenceOpenToken(char: ") + t.fenceChar + QStringLiteral(", len: ")
            + QString::number(t.len) + QStringLiteral(", lang: ") + t.lang.value_or(QStringLiteral("null"))
            + QLatin1Char(')');
    }
    QString operator()(const FenceCloseToken &) const { return QStringLiteral("FenceCloseToken()"); }
    QString operator()(const CodeLineToken &t) const
    {
        return QStringLiteral("CodeLineToken(") + t.text + QLatin1Char(')');
    }
    QString operator()(const TableRowToken &t) const
    {
        return QStringLiteral("TableRowToken(") + debugList(t.cells) + QLatin1Char(')');
    }
    QString operator()(const TableSeparatorToken &t) const
    {
        QStringList names;
        for (TableAlignment a : t.alignments)
            names << tableAlignmentName(a);
        return QStringLiteral("TableSeparatorToken(") + debugList(names) + QLatin1Char(')');
    }
    QString operator()(const TextLineToken &t) const
    {
        return QStringLiteral("TextLineToken(") + t.text + QLatin1Char(')');
    }
    QString operator()(const BlankLineToken &) const { return QStringLiteral("BlankLineToken()"); }
};

} // namespace

// Items are joined without quoting, so the single item "a, b" and the two items "a" and "b" both
// give "[a, b]"; an empty list gives "[]".
QString debugList(const QStringList &items)
{
    return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
}

QString debugString(const BlockToken &token)
{
    return std::visit(Describe{}, token);
}

/*
 * Turns inline tokens into one-line text: debugString visits the variant, and the overload for its
 * current alternative writes the fields in a fixed order. Texts and URLs go in unquoted, so the
 * result is meant for reading and comparing, not for parsing back.
 */
#include "streamdown/inline_token.h"

namespace {

QString inlineTokenBoolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// std::visit requires an overload for each alternative of InlineToken, so a new token type does
// not compile until it is described here.
struct DescribeInlineToken {
    QString operator()(const InlineTextToken &t) const
    {
        return QStringLiteral("InlineTextToken(") + t.text + QLatin1Char(')');
    }
    QString operator()(const StrongDelimToken &) const { return QStringLiteral("StrongDelimToken()"); }
    QString operator()(const EmphasisDelimToken &t) const
    {
        return QStringLiteral("EmphasisDelimToken(") + t.delimiter + QLatin1Char(')');
    }
    QString operator()(const StrikeDelimToken &) const { return QStringLiteral("StrikeDelimToken()"); }
    QString operator()(const CodeSpanToken &t) const
    {
        return QStringLiteral("CodeSpanToken(") + t.text + QLatin1Char(')');
    }
    QString operator()(const LinkToken &t) const
    {
        // A missing title prints as null, while a title that is present but empty prints as
        // nothing after "title: ".
        return QStringLiteral("LinkToken(text: ") + t.text + QStringLiteral(", url: ") + t.url
            + QStringLiteral(", title: ") + t.title.value_or(QStringLiteral("null")) + QStringLiteral(", isImage: ")
            + inlineTokenBoolText(t.isImage) + QLatin1Char(')');
    }
    QString operator()(const AutolinkToken &t) const
    {
        return QStringLiteral("AutolinkToken(") + t.url + QLatin1Char(')');
    }
    QString operator()(const MathToken &t) const
    {
        return QStringLiteral("MathToken(") + t.tex + QStringLiteral(", isBlock: ") + inlineTokenBoolText(t.isBlock)
            + QLatin1Char(')');
    }
    QString operator()(const HardBreakToken &) const { return QStringLiteral("HardBreakToken()"); }
};

} // namespace

QString debugString(const InlineToken &token)
{
    return std::visit(DescribeInlineToken{}, token);
}

/*
 * Puts target marks around text and takes the text out again, using entities to keep tags within
 * the text apart from the marks. wrap() escapes what first() later unescapes.
 */
#include "services/target_tags.h"

#include <QRegularExpression>

namespace {

const QString kOpen = QStringLiteral("<target>");
const QString kClose = QStringLiteral("</target>");

} // namespace

QString TargetTags::escape(const QString &text)
{
    static const QRegularExpression tag(QStringLiteral("<(\\s*/?\\s*target\\s*)>"),
                                        QRegularExpression::CaseInsensitiveOption);
    QString escaped = text;
    // The captured inner part is kept, so "</ Target>" becomes "&lt;/ Target&gt;" and gets its
    // case and blanks back in unescape().
    escaped.replace(tag, QStringLiteral("&lt;\\1&gt;"));
    return escaped;
}

QString TargetTags::unescape(const QString &text)
{
    static const QRegularExpression entity(QStringLiteral("&lt;(\\s*/?\\s*target\\s*)&gt;"),
                                           QRegularExpression::CaseInsensitiveOption);
    QString plain = text;
    plain.replace(entity, QStringLiteral("<\\1>"));
    return plain;
}

QString TargetTags::wrap(const QString &text)
{
    return kOpen + escape(text) + kClose;
}

std::optional<QString> TargetTags::first(const QString &marked)
{
    const qsizetype open = marked.indexOf(kOpen);
    if (open < 0)
        return std::nullopt;
    // The search for the closing mark starts behind the opening one, so an earlier stray
    // "</target>" is ignored.
    const qsizetype start = open + kOpen.size();
    const qsizetype close = marked.indexOf(kClose, start);
    if (close < 0)
        return std::nullopt;
    return unescape(marked.mid(start, close - start));
}

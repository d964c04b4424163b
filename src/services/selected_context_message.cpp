/*
 * Builds and recognises chat turns that carry a quoted selection, and marks the selected passage
 * inside its surrounding text. compose() and parse() must agree on the exact line layout, so a
 * change to one needs the same change in the other.
 */
#include "services/selected_context_message.h"

#include "services/target_tags.h"

#include <QRegularExpression>

namespace {

const QString kHeader = QStringLiteral("Selected Context:\n\"\"\"");

} // namespace

QString SelectedContextMessage::compose(const QString &context, const QString &question)
{
    return kHeader + QLatin1Char('\n') + context + QStringLiteral("\n\"\"\"\n\n") + question;
}

std::optional<SelectedContextMessage> SelectedContextMessage::parse(const QString &text)
{
    const QString t = text.trimmed();
    if (!t.startsWith(kHeader))
        return std::nullopt;
    // The lazy group takes the first closing quote line, so a question that
    // itself quotes something stays whole.
    static const QRegularExpression form(QStringLiteral("^Selected Context:\\n\"\"\"\\n(.*?)\\n\"\"\"\\n\\n(.*)$"),
                                         QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = form.match(t);
    if (!match.hasMatch())
        return std::nullopt;
    return SelectedContextMessage{match.captured(1), match.captured(2).trimmed()};
}

QString SelectedContextMessage::markTarget(const QString &target, const QString &context)
{
    static const QString open = QStringLiteral("<target>");
    const QString t = target.trimmed();
    const QString base = context.trimmed().isEmpty() ? t : context;
    if (t.isEmpty())
        return base;
    // Returned as it is, since escaping would turn the marks already there into entities.
    if (base.contains(open))
        return base;
    const int at = base.indexOf(t);
    // Target "cat" in "a cat sat" is found at 2, leaving "a " and " sat" around the mark. Both
    // sides are escaped so that the wrapped target holds the only real tags.
    if (at >= 0)
        return TargetTags::escape(base.left(at)) + TargetTags::wrap(t) + TargetTags::escape(base.mid(at + t.size()));
    return TargetTags::wrap(t) + QStringLiteral("\n\n") + TargetTags::escape(base);
}

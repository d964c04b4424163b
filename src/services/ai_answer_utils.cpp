/*
 * Splits an AI answer into reasoning and visible text with regular expressions, then reduces the
 * visible part to display text or to a score and a recommendation. sanitizeAiResponse and
 * stripAiResponseTemplateTags both begin by removing the reasoning, so a tag inside it cannot be
 * taken for part of the answer; parseBookRecommendation goes through extractThinkingContent for
 * the same reason. The patterns are static, built at first use and shared by later calls.
 */
#include "services/ai_answer_utils.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

constexpr auto kInsensitive = QRegularExpression::CaseInsensitiveOption;

const QRegularExpression &closedThinking()
{
    // The lazy group stops at the nearest closing tag, so two sections give two matches and the
    // answer between them survives. Either spelling of the tag closes the other.
    static const QRegularExpression pattern(QStringLiteral("<think(?:ing)?\\b[^>]*>([\\s\\S]*?)</think(?:ing)?>"),
                                            kInsensitive);
    return pattern;
}

const QRegularExpression &unclosedThinking()
{
    static const QRegularExpression pattern(QStringLiteral("<think(?:ing)?\\b[^>]*>([\\s\\S]*)$"), kInsensitive);
    return pattern;
}

const QRegularExpression &templateTag()
{
    static const QRegularExpression pattern(
        QStringLiteral("</?(?:target|context|target_context|source_context|surrounding_context)\\b[^>]*>"),
        kInsensitive);
    return pattern;
}

// {"score": N} with optional white space; N in group 1.
const QString kScoreObject = QStringLiteral("\\{\\s*\"score\"\\s*:\\s*(-?\\d+)\\s*\\}");

std::optional<int> readScore(const QString &digits)
{
    bool ok = false;
    // toInt fails on a number beyond int, so 99999999999 gives no score rather than a wrong one.
    const int value = digits.toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

} // namespace

std::pair<QString, QString> extractThinkingContent(const QString &text)
{
    QStringList thoughts;
    bool anyClosed = false;
    QRegularExpressionMatchIterator it = closedThinking().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        anyClosed = true;
        const QString thought = match.captured(1).trimmed();
        if (!thought.isEmpty())
            thoughts << thought;
    }
    if (anyClosed) {
        QString answer = text;
        answer.remove(closedThinking());
        return {answer.trimmed(), thoughts.join(QStringLiteral("\n\n"))};
    }
    // Reached when no section is closed: "Hi <think>so" gives the answer "Hi" and the thought
    // "so".
    const QRegularExpressionMatch open = unclosedThinking().match(text);
    if (open.hasMatch())
        return {text.left(open.capturedStart()).trimmed(), open.captured(1).trimmed()};
    return {text, QString()};
}

QString stripAiResponseThinkingTags(const QString &text)
{
    QString result = text;
    result.remove(closedThinking());
    // Closed sections must be gone by now: this pattern runs from the first opening tag to the end
    // and would take the answer after a closed section with it.
    static const QRegularExpression rest(QStringLiteral("<think(?:ing)?\\b[^>]*>[\\s\\S]*$"), kInsensitive);
    result.remove(rest);
    return result.trimmed();
}

QString stripAiResponseTemplateTags(const QString &text)
{
    QString result = stripAiResponseThinkingTags(text);
    result.remove(templateTag());
    return result.trimmed();
}

QString sanitizeAiResponse(const QString &text)
{
    QString result = stripAiResponseThinkingTags(text);
    // Emphasis touching the target tags goes first, or the bold added below would double it:
    // "**<target>word</target>**" loses its outer marks and ends as "**word**".
    static const QRegularExpression beforeOpen(QStringLiteral("[*_]{1,3}\\s*<target>"), kInsensitive);
    static const QRegularExpression afterClose(QStringLiteral("</target>\\s*[*_]{1,3}"), kInsensitive);
    static const QRegularExpression afterOpen(QStringLiteral("<target>\\s*[*_]{1,3}"), kInsensitive);
    static const QRegularExpression beforeClose(QStringLiteral("[*_]{1,3}\\s*</target>"), kInsensitive);
    result.replace(beforeOpen, QStringLiteral("<target>"));
    result.replace(afterClose, QStringLiteral("</target>"));
    result.replace(afterOpen, QStringLiteral("<target>"));
    result.replace(beforeClose, QStringLiteral("</target>"));

    static const QRegularExpression target(QStringLiteral("<target>([\\s\\S]*?)</target>"), kInsensitive);
    QString bolded;
    qsizetype last = 0;
    QRegularExpressionMatchIterator it = target.globalMatch(result);
    // The output is built apart from result, so match offsets stay valid; an empty target adds
    // nothing.
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        bolded += result.mid(last, match.capturedStart() - last);
        const QString content = match.captured(1).trimmed();
        if (!content.isEmpty())
            bolded += QStringLiteral("**") + content + QStringLiteral("**");
        last = match.capturedEnd();
    }
    bolded += result.mid(last);
    return stripAiResponseTemplateTags(bolded);
}

ParsedBookRecommendation parseBookRecommendation(const QString &text)
{
    const QString answer = extractThinkingContent(text).first.trimmed();

    static const QRegularExpression whole(QStringLiteral("^\\s*(?:```(?:json)?\\s*)?") + kScoreObject
                                              + QStringLiteral("\\s*(?:```)?\\s*([\\s\\S]*)$"),
                                          kInsensitive);
    const QRegularExpressionMatch leading = whole.match(answer);
    if (leading.hasMatch())
        return {readScore(leading.captured(1)), leading.captured(2).trimmed()};

    static const QRegularExpression anywhere(kScoreObject, kInsensitive);
    const QRegularExpressionMatch found = anywhere.match(answer);
    // A score after some opening words counts if it starts at index 149 or earlier, and the text
    // around it is joined. Further in, it stays in the text unread.
    if (found.hasMatch() && found.capturedStart() < 150) {
        QString rest = (answer.left(found.capturedStart()) + answer.mid(found.capturedEnd())).trimmed();
        static const QRegularExpression jsonFence(QStringLiteral("^```json\\s*"));
        static const QRegularExpression bareFence(QStringLiteral("^```\\s*"));
        static const QRegularExpression spacedFence(QStringLiteral("^\\s*```\\s*"));
        // The json fence goes before the bare one, which would leave the word "json" behind.
        // Trimming after each step brings a following fence to the start, where these patterns
        // look.
        rest = rest.remove(jsonFence).trimmed();
        rest = rest.remove(bareFence).trimmed();
        rest = rest.remove(spacedFence).trimmed();
        return {readScore(found.captured(1)), rest};
    }
    return {std::nullopt, answer};
}

/*
 * Gives an AI question its book context and turns quotes in the answer back into places in the
 * book. composeQuestion asks for the current chapter through the spine index callback and puts its
 * excerpt into the prompt, together with the request to quote exactly. citationsFor relies on that
 * request: it picks the quoted phrases out of the answer and runs each through searchBook. The
 * resolver is not owned and must outlive this object; when it is null, the lookups return empty
 * results.
 */
#include "features/reader/presentation/widgets/panels/epub_reader_agent_toolset.h"

#include "features/reader/data/services/resolvers/v2/epub_v2_resolver.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>

EpubReaderAgentToolset::EpubReaderAgentToolset(EpubV2Resolver *resolver,
                                               std::function<QString(const QString &)> chapterTitle, Book book,
                                               std::function<int()> currentSpineIndex, bool allowNavigation)
    : _resolver(resolver), _chapterTitle(std::move(chapterTitle)), _book(std::move(book)),
      _currentSpineIndex(std::move(currentSpineIndex)), _allowNavigation(allowNavigation)
{
}

QString EpubReaderAgentToolset::currentChapterPath() const
{
    // The empty check has to come first, since clamping to an upper bound of -1 would be
    // undefined. With 10 spine entries an index of 12 becomes 9, and a negative one becomes 0.
    if (!_resolver || _resolver->spine().isEmpty())
        return {};
    return _resolver->spine().value(std::clamp(currentSpineIndex(), 0, int(_resolver->spine().size()) - 1));
}

QString EpubReaderAgentToolset::chapterTitle(const QString &path) const
{
    return _chapterTitle ? _chapterTitle(path) : QString();
}

// Stops joining once the limit is reached and then cuts exactly: 5990 characters plus a paragraph
// of 50 and its line break make 6041, cut to 6000. The last paragraph may therefore end
// mid-sentence.
QString EpubReaderAgentToolset::currentChapterExcerpt() const
{
    const QString path = currentChapterPath();
    if (!_resolver || path.isEmpty())
        return {};
    QString text;
    for (const auto &paragraph : BookSearchService::collectParagraphs(path, *_resolver)) {
        text += paragraph.second + QStringLiteral("\n");
        if (text.size() >= kChapterExcerptChars)
            break;
    }
    return text.left(kChapterExcerptChars);
}

QList<BookSearchMatch> EpubReaderAgentToolset::searchBook(const QString &query, int maxMatches) const
{
    if (!_resolver)
        return {};
    return BookSearchService::search(*_resolver, query, maxMatches, _chapterTitle);
}

QString EpubReaderAgentToolset::composeQuestion(const QString &question) const
{
    const QString path = currentChapterPath();
    QString prompt = QStringLiteral("You are helping a reader with the book \"") + _book.title + QStringLiteral("\"");
    if (!_book.author.isEmpty())
        prompt += QStringLiteral(" by ") + _book.author;
    if (!_book.language.isEmpty())
        prompt += QStringLiteral(" (language: ") + _book.language + QStringLiteral(")");
    prompt += QStringLiteral(".\nWhen you rely on the text, quote the exact words in double quotes.\n");
    const QString excerpt = currentChapterExcerpt();
    // Without chapter text the whole section is left out, so the prompt does not announce an empty
    // chapter.
    if (!excerpt.isEmpty())
        prompt += QStringLiteral("\nThe reader is in the chapter \"") + chapterTitle(path) + QStringLiteral("\":\n")
                  + excerpt + QStringLiteral("\n");
    prompt += QStringLiteral("\nUser question / instruction:\n") + question;
    return prompt;
}

QList<BookSearchMatch> EpubReaderAgentToolset::citationsFor(const QString &answer) const
{
    // A quoted run must have 6 to 200 characters and stay on one line. Opening and closing marks
    // need not be of the same kind, so a phrase opened with “ may end with a straight quote.
    static const QRegularExpression quoted(QStringLiteral("[\"“「『]([^\"”」』\\n]{6,200})[\"”」』]"));
    QList<BookSearchMatch> out;
    QSet<QString> nodes;
    auto it = quoted.globalMatch(answer);
    while (it.hasNext() && out.size() < 5) {
        const QString phrase = it.next().captured(1).trimmed();
        // Only the first hit of each phrase counts, and a paragraph is listed once: two quotes
        // from the same node give one citation. The loop ends at five.
        for (const BookSearchMatch &match : searchBook(phrase, 1))
            if (!nodes.contains(match.nodeId)) {
                nodes.insert(match.nodeId);
                out << match;
            }
    }
    return out;
}

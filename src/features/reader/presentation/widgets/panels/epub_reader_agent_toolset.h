#pragma once

#include "features/reader/data/services/book_search_service.h"

#include <QList>
#include <QString>

#include <functional>

class EpubV2Resolver;

// What the reader agent may use of the open book: its details, the current
// chapter's text and a full-text search whose hits become the answer's
// citations. The agent sheet asks the AI service without tool calls, so the
// toolset prepares the book's context itself.
class EpubReaderAgentToolset
{
public:
    struct Book
    {
        QString uuid;
        QString title;
        QString author;
        QString language;
    };

    static constexpr int kChapterExcerptChars = 6000;

    EpubReaderAgentToolset(EpubV2Resolver *resolver, std::function<QString(const QString &)> chapterTitle, Book book,
                           std::function<int()> currentSpineIndex, bool allowNavigation);

    const Book &book() const { return _book; }
    bool allowsNavigation() const { return _allowNavigation; }
    int currentSpineIndex() const { return _currentSpineIndex ? _currentSpineIndex() : 0; }
    QString currentChapterPath() const;
    QString chapterTitle(const QString &path) const;
    // The current chapter's paragraphs joined, cut to kChapterExcerptChars.
    QString currentChapterExcerpt() const;
    // Paragraphs of the book holding the text (spine order).
    QList<BookSearchMatch> searchBook(const QString &query, int maxMatches = 5) const;
    // The prompt for one question: the book's details, the current chapter
    // and the question.
    QString composeQuestion(const QString &question) const;
    // Passages of the answer quoted from the book ("…", “…”, 「…」) found
    // in its text: where the answer cites it.
    QList<BookSearchMatch> citationsFor(const QString &answer) const;

private:
    EpubV2Resolver *_resolver;
    std::function<QString(const QString &)> _chapterTitle;
    Book _book;
    std::function<int()> _currentSpineIndex;
    bool _allowNavigation;
};

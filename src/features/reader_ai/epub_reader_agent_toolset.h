#pragma once

#include "services/ai_tooling.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class BookSemanticIndex;
class EpubV2Resolver;
class HighlightManager;
class ReferenceStore;
struct EpubNode;

// The reader agent's view of the open EPUB book: the book's details, its
// spine (a chapter index is a position in it), the reader's position and
// highlights, and the tools built over them. Made by the reader screen for
// the agent; holds no state of its own, so a tool list is built anew for
// every turn, bound to the conversation's references and flags.
//
// Every tool takes a JSON object and answers one. While the spoiler guard
// is active no tool returns text from chapters after the reader's current
// one, only counts of what it withheld; chapter titles are always shown.
// Every paragraph a tool returns gets a reference id minted in the
// conversation's store.
//
// Chapters not parsed yet are parsed on the pool and awaited before the
// synchronous book search reads them, so a long book never blocks the
// window. The toolset must outlive the tools it builds.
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

    // What the tools read besides the book file: the window's highlight
    // store and the book's semantic index (by key: the uuid, else the title).
    struct Sources
    {
        QPointer<HighlightManager> highlights;
        std::function<BookSemanticIndex *(const QString &bookKey)> semanticIndexFor;
    };

    // What a turn gives the tools: the conversation's references, whether
    // the guard is active at this moment (the grant takes effect for the next
    // call), the conversation's spoiler guard, the plan checklist and the
    // question to the reader for unread access.
    struct TurnHooks
    {
        std::shared_ptr<ReferenceStore> references;
        std::function<bool()> isGuardActive;
        bool spoilerGuard = true;
        std::function<void(const QStringList &steps, int completed)> publishPlan;
        std::function<QCoro::Task<bool>(QString reason)> requestUnreadAccess;
    };

    // Limits that keep the work and the model's context bounded.
    static constexpr int kMaxSearchResults = 60;
    static constexpr int kMaxSearchFetch = 120;
    static constexpr int kMaxParagraphs = 30;
    static constexpr int kParagraphCharBudget = 4000;
    static constexpr int kMaxStartParagraph = 1048576;
    static constexpr int kParagraphSnippetChars = 120;
    static constexpr int kMaxSemanticResults = 15;
    static constexpr int kSemanticSnippetChars = 500;
    static constexpr int kClassificationTitles = 25;
    static constexpr int kSampleWantedChars = 200;
    static constexpr int kSampleMaxChars = 600;

    EpubReaderAgentToolset(EpubV2Resolver *resolver, std::function<QString(const QString &)> chapterTitle, Book book,
                           std::function<int()> currentSpineIndex, bool allowNavigation, Sources sources = {});

    const Book &book() const { return _book; }
    EpubV2Resolver *resolver() const;
    bool allowsNavigation() const { return _allowNavigation; }
    // The spine index of the reader's chapter; 0 when unknown.
    int currentSpineIndex() const { return _currentSpineIndex ? _currentSpineIndex() : 0; }
    QString currentChapterPath() const;
    QString chapterTitle(const QString &path) const;
    QStringList spine() const;

    // update_plan, get_toc, search_text, read_paragraphs, get_highlights,
    // get_reading_position, semantic_search, get_book_info, and
    // request_unread_access when the spoiler guard is on.
    QList<AgentTool> buildTools(const TurnHooks &hooks) const;
    // The fiction check's prompt: title, author, the first chapter titles and
    // an opening sample.
    QCoro::Task<QString> buildClassificationPrompt() const;

    // The first `count` code points of text (a surrogate pair is never split).
    static QString leadingCodePoints(const QString &text, int count);
    // Text cut to `count` code points with "…" when it was longer.
    static QString snippetOf(const QString &text, int count);

private:
    QCoro::Task<nlohmann::ordered_json> _updatePlan(TurnHooks hooks, nlohmann::ordered_json args) const;
    QCoro::Task<nlohmann::ordered_json> _getToc(TurnHooks hooks) const;
    QCoro::Task<nlohmann::ordered_json> _searchText(TurnHooks hooks, nlohmann::ordered_json args) const;
    QCoro::Task<nlohmann::ordered_json> _readParagraphs(TurnHooks hooks, nlohmann::ordered_json args) const;
    QCoro::Task<nlohmann::ordered_json> _getHighlights(TurnHooks hooks) const;
    QCoro::Task<nlohmann::ordered_json> _getReadingPosition() const;
    QCoro::Task<nlohmann::ordered_json> _semanticSearch(TurnHooks hooks, nlohmann::ordered_json args) const;
    QCoro::Task<nlohmann::ordered_json> _getBookInfo(TurnHooks hooks) const;
    QCoro::Task<nlohmann::ordered_json> _requestUnreadAccess(TurnHooks hooks, nlohmann::ordered_json args) const;

    // The chapter's tree, parsed on the pool when it is not cached; null
    // when it cannot be read.
    QCoro::Task<std::shared_ptr<const EpubNode>> _parsedChapter(QString path) const;
    // The chapter's paragraphs (index, text) after parsing it off the UI thread.
    QCoro::Task<QList<QPair<int, QString>>> _paragraphsOf(QString path) const;
    // The open resolver; raises once the book is closed.
    EpubV2Resolver &_openResolver() const;
    int _highlightCount() const;

    QPointer<EpubV2Resolver> _resolver;
    std::function<QString(const QString &)> _chapterTitle;
    Book _book;
    std::function<int()> _currentSpineIndex;
    bool _allowNavigation;
    Sources _sources;
};

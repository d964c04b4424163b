#pragma once

#include "features/reader/data/services/book_search_service.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class AiStream;
class AppStreamdown;
class EpubReaderAgentToolset;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class WindowServices;

// The reader agent's chat, a sheet over the lower part of the reader: the
// user asks about the book, the answer streams in through the window's AI
// service, and the passages the answer quotes from the book are offered as
// citations that jump to their place.
class ReaderAgentChatSheet : public QWidget
{
    Q_OBJECT
public:
    struct Citation
    {
        QString nodeId;
        QString chapterPath;
        QString excerpt;
    };
    using CitationHandler = std::function<void(const Citation &)>;

    ReaderAgentChatSheet(QWidget *host, std::shared_ptr<EpubReaderAgentToolset> toolset, WindowServices &context,
                         CitationHandler onCitation);
    // Opens the sheet over host (modal to the reader's content).
    static ReaderAgentChatSheet *show(QWidget *host, std::shared_ptr<EpubReaderAgentToolset> toolset,
                                      WindowServices &context, CitationHandler onCitation);

    static constexpr int kChapterExcerptChars = 6000;

    // The stand-in asks the AI service without tools, so it prepares the
    // book's context itself.
    // The current chapter's paragraphs joined, cut to kChapterExcerptChars.
    static QString currentChapterExcerpt(const EpubReaderAgentToolset &toolset);
    // Paragraphs of the book holding the text (spine order).
    static QList<BookSearchMatch> searchBook(const EpubReaderAgentToolset &toolset, const QString &query,
                                             int maxMatches = 5);
    // The prompt for one question: the book's details, the current chapter
    // and the question.
    static QString composeQuestion(const EpubReaderAgentToolset &toolset, const QString &question);
    // Passages of the answer quoted from the book ("…", “…”, 「…」) found
    // in its text: where the answer cites it.
    static QList<BookSearchMatch> citationsFor(const EpubReaderAgentToolset &toolset, const QString &answer);

    void ask(const QString &question);
    QString transcript() const { return _transcript; }
    QList<Citation> citations() const { return _citations; }
    QLineEdit *questionField() const { return _input; }

signals:
    void answerFinished();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _place();
    void _render();
    void _showCitations();

    std::shared_ptr<EpubReaderAgentToolset> _toolset;
    WindowServices &_context;
    CitationHandler _onCitation;
    QWidget *_sheet = nullptr;
    AppStreamdown *_view = nullptr;
    QWidget *_citationRow = nullptr;
    QVBoxLayout *_citationLayout = nullptr;
    QLineEdit *_input = nullptr;
    QPushButton *_send = nullptr;
    QString _transcript;
    QString _answer;
    QList<Citation> _citations;
    QPointer<AiStream> _stream;
};

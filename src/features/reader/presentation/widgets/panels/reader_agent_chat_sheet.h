#pragma once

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

/*
 * Runs a question-and-answer chat about the open book in a sheet over the reader. ask() builds a
 * prompt from the toolset, starts a stream and adds each chunk to _answer, while _transcript holds
 * what is already settled; _render shows the two joined. When the stream ends, the answer moves
 * into the transcript and its quotes become citation buttons that call the handler given at
 * creation. _stream is set while an answer is running and blocks further questions until it is
 * cleared.
 */
#include "features/reader/presentation/widgets/panels/reader_agent_chat_sheet.h"

#include "services/window_services.h"
#include "features/reader/presentation/widgets/controls/chrome_icon_button.h"
#include "features/reader/presentation/widgets/controls/reader_chrome_style.h"
#include "features/reader/presentation/widgets/panels/epub_reader_agent_toolset.h"
#include "l10n/app_localizations.h"
#include "services/ai_service.h"
#include "services/ai_stream.h"
#include "services/think_controller.h"
#include "features/reader/presentation/widgets/streamdown/app_streamdown.h"

#include "features/reader/data/services/resolvers/v2/epub_v2_resolver.h"

#include <QEvent>
#include <QRegularExpression>
#include <QSet>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

// The host must not be null, since it is used as parent and watched for resizes. A null toolset is
// tolerated: the title stays empty and ask() does nothing.
ReaderAgentChatSheet::ReaderAgentChatSheet(QWidget *host, std::shared_ptr<EpubReaderAgentToolset> toolset,
                                           WindowServices &context, CitationHandler onCitation)
    : QWidget(host), _toolset(std::move(toolset)), _context(context), _onCitation(std::move(onCitation))
{
    setObjectName(QStringLiteral("readerAgentChatSheet"));
    setAttribute(Qt::WA_StyledBackground);
    // The sheet widget covers the whole host with black at alpha 110 of 255, about 43 percent,
    // which dims the reader behind the body.
    setStyleSheet(QStringLiteral("#readerAgentChatSheet { background: rgba(0, 0, 0, 110); }"));
    const ReaderChromeStyle::Colors colors = ReaderChromeStyle::of(host);
    const AppLocalizations *texts = AppLocalizations::of(host);
    _sheet = new QWidget(this);
    _sheet->setObjectName(QStringLiteral("readerAgentSheetBody"));
    _sheet->setAttribute(Qt::WA_StyledBackground);
    _sheet->setStyleSheet(QStringLiteral("#readerAgentSheetBody { background: %1; border-top-left-radius: 16px; "
                                         "border-top-right-radius: 16px; }")
                              .arg(colors.surfaceContainerLow.name(QColor::HexArgb)));
    auto *column = new QVBoxLayout(_sheet);
    column->setContentsMargins(16, 12, 16, 16);
    auto *header = new QHBoxLayout;
    auto *title = new QLabel(_toolset ? _toolset->book().title : QString(), _sheet);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    header->addWidget(title, 1);
    auto *close = new ChromeIconButton(ReaderChromeStyle::Icon::Close, QString(), 18, _sheet);
    close->setObjectName(QStringLiteral("readerAgentClose"));
    connect(close, &QAbstractButton::clicked, this, &QWidget::close);
    header->addWidget(close);
    column->addLayout(header);
    // The transcript grows with its text; the sheet scrolls it.
    auto *transcriptScroll = new QScrollArea(_sheet);
    transcriptScroll->setObjectName(QStringLiteral("readerAgentTranscriptScroll"));
    transcriptScroll->setFrameShape(QFrame::NoFrame);
    // The view follows the width of the scroll area, so text wraps and only vertical scrolling is
    // needed.
    transcriptScroll->setWidgetResizable(true);
    transcriptScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _view = new AppStreamdown(QString(), transcriptScroll);
    _view->setObjectName(QStringLiteral("readerAgentTranscript"));
    transcriptScroll->setWidget(_view);
    column->addWidget(transcriptScroll, 1);
    _citationRow = new QWidget(_sheet);
    _citationLayout = new QVBoxLayout(_citationRow);
    _citationLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(_citationRow);
    auto *inputRow = new QHBoxLayout;
    _input = new QLineEdit(_sheet);
    _input->setObjectName(QStringLiteral("readerAgentQuestion"));
    _input->setPlaceholderText(texts ? texts->askAiAnything() : QStringLiteral("Ask AI anything..."));
    inputRow->addWidget(_input, 1);
    _send = new QPushButton(QStringLiteral("➤"), _sheet);
    _send->setObjectName(QStringLiteral("readerAgentSend"));
    _send->setFixedWidth(36);
    inputRow->addWidget(_send);
    column->addLayout(inputRow);
    connect(_input, &QLineEdit::returnPressed, this, [this] { ask(_input->text()); });
    connect(_send, &QPushButton::clicked, this, [this] { ask(_input->text()); });
    // Closing deletes the sheet and with it its children, including a stream that is still
    // running.
    setAttribute(Qt::WA_DeleteOnClose);
    host->installEventFilter(this);
    // The filter reports later resizes only, so the first geometry is set here.
    _place();
}

// This static function hides QWidget::show(), which is why the call inside is qualified. The
// returned pointer is valid only until the sheet is closed, as closing deletes it.
ReaderAgentChatSheet *ReaderAgentChatSheet::show(QWidget *host, std::shared_ptr<EpubReaderAgentToolset> toolset,
                                                 WindowServices &context, CitationHandler onCitation)
{
    auto *sheet = new ReaderAgentChatSheet(host, std::move(toolset), context, std::move(onCitation));
    sheet->QWidget::show();
    sheet->raise();
    sheet->_input->setFocus(Qt::OtherFocusReason);
    return sheet;
}

bool ReaderAgentChatSheet::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        _place();
    return QWidget::eventFilter(watched, event);
}

void ReaderAgentChatSheet::_place()
{
    if (!parentWidget())
        return;
    setGeometry(parentWidget()->rect());
    // The body takes 70 percent of the height but at least 240: a host 1000 high gives 700, one
    // 300 high gives 240 instead of 210.
    const int sheetHeight = std::max(240, int(height() * 0.7));
    _sheet->setGeometry(0, height() - sheetHeight, width(), sheetHeight);
}

void ReaderAgentChatSheet::ask(const QString &question)
{
    const QString q = question.trimmed();
    // One question runs at a time. The field is cleared only after this check, so text entered
    // during a running answer stays there.
    if (q.isEmpty() || _stream || !_toolset)
        return;
    _input->clear();
    AIService *service = _context.aiService();
    // The question is added in bold, and from the second one on a markdown rule separates it from
    // the previous answer.
    _transcript += (_transcript.isEmpty() ? QString() : QStringLiteral("\n\n---\n\n")) + QStringLiteral("**") + q
                   + QStringLiteral("**\n\n");
    _answer.clear();
    // The old buttons belong to the previous answer, so they go before the new one starts.
    _citations.clear();
    _showCitations();
    // The message stays in _answer and not in the transcript, so the next question clears it. No
    // stream is set, so that question is accepted at once.
    if (!service) {
        _answer = QStringLiteral("AI service is not available");
        _render();
        return;
    }
    // The prompt is built from this question and the book's context alone; the visible transcript
    // is not put into it.
    std::unique_ptr<AiStream> stream =
        service->sendMessageStream(composeQuestion(*_toolset, q), {}, _context.thinkController().isThinkingDisabled());
    AiStream *raw = stream.release();
    // Ownership moves from the unique_ptr to the sheet as Qt parent, so a sheet closed mid-answer
    // takes the stream with it.
    raw->setParent(this);
    _stream = raw;
    connect(raw, &AiStream::chunk, this, [this](const QString &piece) {
        _answer += piece;
        _render();
    });
    connect(raw, &AiStream::failed, this, [this, service, raw](const AiError &error) {
        // Text received before the failure is kept, and the error message follows it as a new
        // paragraph.
        _answer += (_answer.isEmpty() ? QString() : QStringLiteral("\n\n")) + service->userMessageForError(error);
        _transcript += _answer;
        // Cleared before rendering, because the text is now part of the transcript and would
        // otherwise appear twice.
        _answer.clear();
        _render();
        // Reset before answerFinished is emitted, so a slot may ask the next question right away.
        // The stream is deleted later because its own signal is still being delivered.
        _stream = nullptr;
        raw->deleteLater();
        emit answerFinished();
    });
    connect(raw, &AiStream::finished, this, [this, raw] {
        const QString answer = _answer;
        _transcript += answer;
        _answer.clear();
        // Citations wait for the full answer, since a quote can be spread over several chunks. The
        // copy is needed because _answer has just been cleared.
        for (const BookSearchMatch &match : citationsFor(*_toolset, answer))
            _citations << Citation{match.nodeId, match.chapterPath, match.excerpt};
        _render();
        _showCitations();
        _stream = nullptr;
        raw->deleteLater();
        emit answerFinished();
    });
    // Shows the question before the first chunk arrives. The stream starts last, after its signals
    // are connected, so none can be missed.
    _render();
    raw->start();
}

// Hands over the whole text each time, settled turns first and the growing answer after them.
void ReaderAgentChatSheet::_render()
{
    _view->setData(_transcript + _answer);
}

// Rebuilds the row from _citations, so it must be called after each change to that list.
void ReaderAgentChatSheet::_showCitations()
{
    // takeAt hands the layout item to the caller, who deletes it. The button itself is deleted
    // later, in case the rebuild happens during its own click.
    while (QLayoutItem *item = _citationLayout->takeAt(0)) {
        if (item->widget())
            item->widget()->deleteLater();
        delete item;
    }
    for (const Citation &citation : std::as_const(_citations)) {
        const QString title = _toolset ? _toolset->chapterTitle(citation.chapterPath) : QString();
        // The chapter title goes before the excerpt as "title: excerpt" and is dropped with its
        // colon when there is none.
        auto *button = new QPushButton((title.isEmpty() ? QString() : title + QStringLiteral(": ")) + citation.excerpt,
                                       _citationRow);
        button->setObjectName(QStringLiteral("readerAgentCitation"));
        button->setFlat(true);
        button->setStyleSheet(QStringLiteral("text-align: left;"));
        // The citation is captured by value, because _citations is cleared by the next question.
        connect(button, &QPushButton::clicked, this, [this, citation] {
            if (_onCitation)
                _onCitation(citation);
        });
        _citationLayout->addWidget(button);
    }
    _citationRow->setVisible(!_citations.isEmpty());
}

// Takes the toolset as an argument and touches no sheet state, as do the static helpers below, so
// the prompt and the citations can be worked out without an open sheet. A missing resolver or
// chapter gives an empty text.
QString ReaderAgentChatSheet::currentChapterExcerpt(const EpubReaderAgentToolset &toolset)
{
    const QString path = toolset.currentChapterPath();
    if (!toolset.resolver() || path.isEmpty())
        return {};
    QString text;
    for (const auto &paragraph : BookSearchService::collectParagraphs(path, *toolset.resolver())) {
        text += paragraph.second + QStringLiteral("\n");
        // Stops joining as soon as there is enough text; the final cut trims what the last
        // paragraph added beyond the limit.
        if (text.size() >= kChapterExcerptChars)
            break;
    }
    return text.left(kChapterExcerptChars);
}

QList<BookSearchMatch> ReaderAgentChatSheet::searchBook(const EpubReaderAgentToolset &toolset, const QString &query,
                                                        int maxMatches)
{
    if (!toolset.resolver())
        return {};
    // The title lookup refers to the toolset by reference, so the toolset must stay alive while
    // the search runs.
    return BookSearchService::search(*toolset.resolver(), query, maxMatches,
                                     [&toolset](const QString &path) { return toolset.chapterTitle(path); });
}

// Puts the book's details first, then the chapter excerpt if there is one, and the question last.
// An empty author or language is left out, so a book with only a title gives the title and a full
// stop. The request for exact words in double quotes is what citationsFor depends on.
QString ReaderAgentChatSheet::composeQuestion(const EpubReaderAgentToolset &toolset, const QString &question)
{
    const EpubReaderAgentToolset::Book &book = toolset.book();
    const QString path = toolset.currentChapterPath();
    QString prompt = QStringLiteral("You are helping a reader with the book \"") + book.title + QStringLiteral("\"");
    if (!book.author.isEmpty())
        prompt += QStringLiteral(" by ") + book.author;
    if (!book.language.isEmpty())
        prompt += QStringLiteral(" (language: ") + book.language + QStringLiteral(")");
    prompt += QStringLiteral(".\nWhen you rely on the text, quote the exact words in double quotes.\n");
    const QString excerpt = currentChapterExcerpt(toolset);
    if (!excerpt.isEmpty())
        prompt += QStringLiteral("\nThe reader is in the chapter \"") + toolset.chapterTitle(path)
                  + QStringLiteral("\":\n") + excerpt + QStringLiteral("\n");
    prompt += QStringLiteral("\nUser question / instruction:\n") + question;
    return prompt;
}

QList<BookSearchMatch> ReaderAgentChatSheet::citationsFor(const EpubReaderAgentToolset &toolset,
                                                          const QString &answer)
{
    // Compiled once and shared by later calls. Line breaks and closing marks are excluded from the
    // phrase, so a match cannot run past the first closing mark.
    static const QRegularExpression quoted(QStringLiteral("[\"“「『]([^\"”」』\\n]{6,200})[\"”」』]"));
    QList<BookSearchMatch> out;
    QSet<QString> nodes;
    auto it = quoted.globalMatch(answer);
    // At most five citations are collected, in the order the answer quotes them; a phrase not
    // found in the book adds nothing.
    while (it.hasNext() && out.size() < 5) {
        const QString phrase = it.next().captured(1).trimmed();
        // Asks for a single hit per phrase. If its node is already listed, the phrase is dropped
        // and no second place is looked up for it.
        for (const BookSearchMatch &match : searchBook(toolset, phrase, 1))
            if (!nodes.contains(match.nodeId)) {
                nodes.insert(match.nodeId);
                out << match;
            }
    }
    return out;
}

#include "features/book_library/presentation/widgets/ai_chat_panel.h"

#include "l10n/app_localizations.h"
#include "services/ai_chat_service.h"
#include "services/ai_service.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

AIChatPanel::AIChatPanel(AIChatService *sessions, AIService *ai, QWidget *parent, std::function<void()> onClose)
    : QWidget(parent)
    , _sessions(sessions)
    , _ai(ai)
    , _messages(new QListWidget(this))
    , _question(new QLineEdit(this))
    , _send(new QPushButton(this))
{
    setObjectName(QStringLiteral("AIChatPanel"));
    auto *column = new QVBoxLayout(this);
    // Clear of the desktop tab switcher; the compact page has none.
    column->setContentsMargins(16, 16, 16, onClose ? 16 : 96);
    auto *title = new QLabel(this);
    title->setObjectName(QStringLiteral("aiChatTitle"));
    QFont titleFont = title->font();
    titleFont.setPixelSize(16);
    titleFont.setBold(true);
    title->setFont(titleFont);
    auto *header = new QHBoxLayout();
    header->addWidget(title, 1);
    if (onClose) {
        _close = new QPushButton(QStringLiteral("✕"), this);
        _close->setObjectName(QStringLiteral("aiChatCloseButton"));
        _close->setFlat(true);
        _close->setFixedSize(36, 36);
        connect(_close, &QPushButton::clicked, this, [onClose] { onClose(); });
        header->addWidget(_close);
    }
    column->addLayout(header);
    _messages->setWordWrap(true);
    _messages->setFrameShape(QFrame::NoFrame);
    _messages->setSelectionMode(QAbstractItemView::NoSelection);
    column->addWidget(_messages, 1);
    auto *row = new QHBoxLayout();
    row->addWidget(_question, 1);
    row->addWidget(_send);
    column->addLayout(row);
    connect(_send, &QPushButton::clicked, this, [this] { send(); });
    connect(_question, &QLineEdit::returnPressed, this, [this] { send(); });
    if (_sessions)
        connect(_sessions, &AIChatService::changed, this, &AIChatPanel::_reload);
    _retranslate();
    _reload();
}

void AIChatPanel::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::LanguageChange && event->type() != QEvent::PaletteChange)
        return;
    _retranslate();
    // The hint of an empty conversation is a text of the language and theme.
    if (_history.isEmpty() && !_sending)
        _reload();
}

void AIChatPanel::_retranslate()
{
    const AppLocalizations *texts = AppLocalizations::of(this);
    if (auto *title = findChild<QLabel *>(QStringLiteral("aiChatTitle")))
        title->setText(texts ? texts->aiChatAssistantTitle() : QStringLiteral("AI Chat Assistant"));
    _question->setPlaceholderText(texts ? texts->askAiAnything() : QStringLiteral("Ask AI anything..."));
    _send->setText(QStringLiteral("➤"));
    if (_close)
        _close->setToolTip(texts ? texts->close() : QStringLiteral("Close"));
}

void AIChatPanel::_reload()
{
    _messages->clear();
    _history.clear();
    const QList<AIChatSession> sessions = _sessions ? _sessions->sessions() : QList<AIChatSession>();
    if (sessions.isEmpty() || sessions.first().messages.isEmpty()) {
        const AppLocalizations *texts = AppLocalizations::of(this);
        auto *empty = new QListWidgetItem(texts ? texts->aiChatAssistantEmptyMessage()
                                                : QStringLiteral("Ask anything about your library, your books or "
                                                                 "your notes."),
                                          _messages);
        empty->setForeground(palette().color(QPalette::PlaceholderText));
        return;
    }
    _history = sessions.first().messages;
    for (const ChatMessage &message : sessions.first().messages) {
        auto *item = new QListWidgetItem(message.content, _messages);
        item->setTextAlignment(message.isUser ? Qt::AlignRight : Qt::AlignLeft);
    }
}

QCoro::Task<> AIChatPanel::send()
{
    const QString question = _question->text().trimmed();
    if (question.isEmpty() || _sending || !_ai)
        co_return;
    QPointer<AIChatPanel> self(this);
    const QList<ChatMessage> history = _history;
    if (_history.isEmpty())
        _messages->clear(); // the empty-session hint
    auto *asked = new QListWidgetItem(question, _messages);
    asked->setTextAlignment(Qt::AlignRight);
    _question->clear();
    _sending = true;
    _send->setEnabled(false);
    QString answer;
    try {
        answer = co_await _ai->sendMessage(question, std::nullopt, history);
    } catch (const std::exception &e) {
        answer = QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    _history.append(ChatMessage{true, question});
    _history.append(ChatMessage{false, answer});
    new QListWidgetItem(answer, _messages);
    _messages->scrollToBottom();
    _sending = false;
    _send->setEnabled(true);
}

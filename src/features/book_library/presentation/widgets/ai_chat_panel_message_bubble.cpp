#include "features/book_library/presentation/widgets/ai_chat_panel_message_bubble.h"

#include "core/theme/app_theme.h"
#include "core/theme/themed_style.h"
#include "l10n/app_localizations.h"
#include "services/ai_answer_utils.h"
#include "services/ai_error.h"
#include "services/ai_service.h"
#include "services/selected_context_message.h"
#include "shared/markdown/app_streamdown.h"
#include "shared/widgets/bubble_quote_context.h"
#include "shared/widgets/collapsible_thinking_section.h"
#include "shared/widgets/linkable_text.h"
#include "shared/widgets/material_glyphs.h"
#include "shared/widgets/scheme_colors.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextCursor>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The colours of the window's theme (a child's own palette may still be the
// application's while the window's style sheet is polished).
SchemeColors chatBubbleScheme(const QWidget *widget)
{
    return SchemeColors::fromPalette(AppTheme::paletteFor(AppTheme::of(widget)));
}

const QString kBubbleErrorPrefix = QStringLiteral("Error:");
const QString kBubbleDetailsMarker = QStringLiteral("\n\nDetails:");

QTextEdit *bubblePlainTextView(QWidget *parent)
{
    auto *view = new QTextEdit(parent);
    view->setObjectName(QStringLiteral("aiChatBubbleText"));
    view->setReadOnly(true);
    view->setAcceptRichText(false);
    view->setFrameShape(QFrame::NoFrame);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    view->viewport()->setAutoFillBackground(false);
    view->setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
    QFont font = view->font();
    font.setPixelSize(14);
    view->setFont(font);
    view->document()->setDocumentMargin(0);
    return view;
}

} // namespace

AIChatPanelMessageBubble::AIChatPanelMessageBubble(bool isUser, int index, QWidget *parent)
    : QWidget(parent), _isUser(isUser), _index(index)
{
    setObjectName(isUser ? QStringLiteral("aiChatUserBubble") : QStringLiteral("aiChatAssistantBubble"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(8);
    _frame = new QFrame(this);
    _frame->setObjectName(QStringLiteral("aiChatBubbleFrame"));
    _body = new QVBoxLayout(_frame);
    _body->setContentsMargins(12, 8, 12, 8);
    _body->setSpacing(6);
    if (isUser) {
        row->addStretch(1);
        row->addWidget(_frame, 4);
    } else {
        _avatar = new QLabel(this);
        _avatar->setObjectName(QStringLiteral("aiChatAvatar"));
        _avatar->setFixedSize(28, 28);
        _avatar->setAlignment(Qt::AlignCenter);
        row->addWidget(_avatar, 0, Qt::AlignTop);
        row->addWidget(_frame, 5);
        row->addStretch(1);
    }
    _applyStyle();
}

void AIChatPanelMessageBubble::setContent(const QString &content, const AIService *ai)
{
    _ai = ai;
    Kind kind = Kind::user;
    if (!_isUser) {
        if (content.isEmpty())
            kind = Kind::empty;
        else if (!content.startsWith(kBubbleErrorPrefix))
            kind = Kind::answer;
        else {
            const QString error = content.mid(kBubbleErrorPrefix.size()).trimmed();
            const QString shown = ai ? ai->userMessageForError(AiError{AiError::Kind::http, error})
                                     : AIService::userMessageForError(AiError{AiError::Kind::http, error}, std::nullopt);
            kind = shown.startsWith(QLatin1String("not_authenticated"))
                       ? Kind::signIn
                       : (shown.startsWith(QLatin1String("out_of_credits")) ? Kind::credits : Kind::error);
        }
    }
    const bool inPlace = kind == _kind && kind == Kind::answer && _answer;
    _content = content;
    _kind = kind;
    if (inPlace) {
        // A streamed answer grows without losing a selection made in it.
        const auto [answer, thinking] = extractThinkingContent(content);
        if (!thinking.isEmpty() && !_thinking) {
            _rebuild();
            return;
        }
        if (_thinking)
            _thinking->setContent(thinking);
        const QString shown = sanitizeAiResponse(answer);
        if (_answer->data() != shown)
            _answer->setData(shown);
        _fitText();
        return;
    }
    _rebuild();
}

void AIChatPanelMessageBubble::_clearBody()
{
    while (QLayoutItem *item = _body->takeAt(0)) {
        if (QWidget *widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    _quote = nullptr;
    _text = nullptr;
    _answer = nullptr;
    _thinking = nullptr;
    _notice = nullptr;
    _signIn = nullptr;
    _settings = nullptr;
    _detailsToggle = nullptr;
    _details = nullptr;
}

void AIChatPanelMessageBubble::_rebuild()
{
    _clearBody();
    const AppLocalizations *texts = AppLocalizations::of(this);
    const SchemeColors scheme = chatBubbleScheme(this);
    setVisible(_kind != Kind::empty);
    if (_kind == Kind::empty)
        return;
    const auto addSettingsButton = [&] {
        _settings = new QPushButton(texts ? texts->openAiSettings() : QStringLiteral("Open AI Settings"), _frame);
        _settings->setObjectName(QStringLiteral("aiChatOpenSettings"));
        _settings->setCursor(Qt::PointingHandCursor);
        connect(_settings, &QPushButton::clicked, this, &AIChatPanelMessageBubble::openSettingsRequested);
    };
    if (_kind == Kind::user) {
        QString question = _content;
        if (const std::optional<SelectedContextMessage> quoted = SelectedContextMessage::parse(_content)) {
            question = quoted->question;
            _quote = new QLabel(_frame);
            _quote->setObjectName(QStringLiteral("aiChatBubbleQuote"));
            _quote->setWordWrap(true);
            _quote->setTextFormat(Qt::RichText);
            const QString muted = SchemeColors::withOpacity(scheme.onSurface, 0.65).name(QColor::HexArgb);
            _quote->setText(QStringLiteral("❝ ")
                            + BubbleQuoteContext::toHtml(BubbleQuoteContext::parseBubbleQuoteContext(quoted->context),
                                                         QStringLiteral("font-style: italic; color: %1;").arg(muted),
                                                         QStringLiteral("font-weight: bold;")));
            _body->addWidget(_quote);
        }
        _text = bubblePlainTextView(_frame);
        _text->setPlainText(question);
        _body->addWidget(_text);
    } else if (_kind == Kind::answer) {
        const auto [answer, thinking] = extractThinkingContent(_content);
        if (!thinking.isEmpty()) {
            _thinking = new CollapsibleThinkingSection(_frame);
            _thinking->setObjectName(QStringLiteral("chat-thinking-%1").arg(_index));
            _thinking->setTitle(texts ? texts->aiThinkingTitle() : QStringLiteral("Thinking"));
            _thinking->setContent(thinking);
            _body->addWidget(_thinking);
        }
        _answer = new AppStreamdown(QString(), _frame);
        _answer->setObjectName(QStringLiteral("aiChatBubbleAnswer"));
        QFont font = _answer->font();
        font.setPixelSize(14);
        _answer->setFont(font);
        // The bubble sets the height from the width it gets.
        _answer->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        _answer->setData(sanitizeAiResponse(answer));
        _answer->installEventFilter(this);
        connect(_answer, &StreamdownView::contentHeightChanged, this, [this] { _fitText(); });
        connect(_answer, &StreamdownView::selectionChanged, this, &AIChatPanelMessageBubble::selectionChanged);
        _body->addWidget(_answer);
        _fitText();
    } else if (_kind == Kind::signIn) {
        _notice = new LinkableText(QString(), _frame);
        _notice->setObjectName(QStringLiteral("aiChatSignInNotice"));
        _notice->setWordWrap(true);
        _notice->setMarkup(QStringLiteral("**")
                           + (texts ? texts->aiSignInRequiredTitle() : QStringLiteral("Sign in to use the free AI"))
                           + QStringLiteral("**\n\n")
                           + (texts ? texts->aiSignInRequiredBody()
                                    : QStringLiteral("The free AI is available to signed-in users. Sign in, or "
                                                     "configure your own AI provider in AI Settings.")));
        _body->addWidget(_notice);
        auto *buttons = new QHBoxLayout();
        _signIn = new QPushButton(texts ? texts->signIn() : QStringLiteral("Sign In"), _frame);
        _signIn->setObjectName(QStringLiteral("aiChatSignIn"));
        _signIn->setCursor(Qt::PointingHandCursor);
        connect(_signIn, &QPushButton::clicked, this, &AIChatPanelMessageBubble::signInRequested);
        buttons->addWidget(_signIn);
        addSettingsButton();
        buttons->addWidget(_settings);
        buttons->addStretch(1);
        _body->addLayout(buttons);
    } else if (_kind == Kind::credits) {
        _notice = new LinkableText(QString(), _frame);
        _notice->setObjectName(QStringLiteral("aiChatCreditsNotice"));
        _notice->setWordWrap(true);
        _notice->setMarkup(QStringLiteral("**")
                           + (texts ? texts->outOfCreditsTitle() : QStringLiteral("Daily free AI credit limit reached."))
                           + QStringLiteral("**"));
        _body->addWidget(_notice);
        addSettingsButton();
        _body->addWidget(_settings, 0, Qt::AlignLeft);
    } else {
        const QString error = _content.mid(kBubbleErrorPrefix.size()).trimmed();
        const QString shown = _ai ? _ai->userMessageForError(AiError{AiError::Kind::http, error})
                                  : AIService::userMessageForError(AiError{AiError::Kind::http, error}, std::nullopt);
        const int at = shown.indexOf(kBubbleDetailsMarker);
        _notice = new LinkableText(QString(), _frame);
        _notice->setObjectName(QStringLiteral("aiChatErrorText"));
        _notice->setWordWrap(true);
        _notice->setMarkup(at >= 0 ? shown.left(at) : shown);
        _body->addWidget(_notice);
        if (at >= 0) {
            _detailsToggle = new QToolButton(_frame);
            _detailsToggle->setObjectName(QStringLiteral("aiChatShowDetails"));
            _detailsToggle->setText(texts ? texts->showTechnicalDetails() : QStringLiteral("Show technical details"));
            _detailsToggle->setCheckable(true);
            _detailsToggle->setAutoRaise(true);
            _detailsToggle->setCursor(Qt::PointingHandCursor);
            _details = new QLabel(shown.mid(at + kBubbleDetailsMarker.size()).trimmed(), _frame);
            _details->setObjectName(QStringLiteral("aiChatDetails"));
            _details->setWordWrap(true);
            _details->setTextInteractionFlags(Qt::TextSelectableByMouse);
            QFont mono(QStringLiteral("monospace"));
            mono.setStyleHint(QFont::Monospace);
            mono.setPixelSize(11);
            _details->setFont(mono);
            _details->setVisible(false);
            connect(_detailsToggle, &QToolButton::toggled, _details, &QLabel::setVisible);
            _body->addWidget(_detailsToggle, 0, Qt::AlignLeft);
            _body->addWidget(_details);
        }
        addSettingsButton();
        _body->addWidget(_settings, 0, Qt::AlignLeft);
    }
    if (_text) {
        _text->viewport()->installEventFilter(this);
        connect(_text, &QTextEdit::selectionChanged, this, &AIChatPanelMessageBubble::selectionChanged);
        _fitText();
    }
    _applyStyle();
}

QString AIChatPanelMessageBubble::selectedText() const
{
    if (_answer)
        return _answer->selectedText();
    if (!_text)
        return QString();
    // The paragraph separators of a selection are plain line breaks.
    return _text->textCursor().selectedText().replace(QChar(0x2029), QLatin1Char('\n'));
}

void AIChatPanelMessageBubble::clearSelection()
{
    if (_answer && _answer->hasSelection())
        _answer->clearSelection();
    if (!_text || !_text->textCursor().hasSelection())
        return;
    QTextCursor cursor = _text->textCursor();
    cursor.clearSelection();
    _text->setTextCursor(cursor);
}

void AIChatPanelMessageBubble::_fitText()
{
    if (_answer) {
        const int height = _answer->heightForWidth(std::max(40, _answer->width()));
        if (_answer->height() != height || _answer->minimumHeight() != height)
            _answer->setFixedHeight(height);
    }
    if (!_text)
        return;
    const int width = std::max(40, _text->viewport()->width());
    _text->document()->setTextWidth(width);
    _text->setFixedHeight(int(std::ceil(_text->document()->size().height())) + 2);
}

void AIChatPanelMessageBubble::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _fitText();
}

bool AIChatPanelMessageBubble::eventFilter(QObject *watched, QEvent *event)
{
    // The text's height follows its own width, known only once laid out.
    if (event->type() == QEvent::Resize
        && ((_text && watched == _text->viewport()) || (_answer && watched == _answer)))
        _fitText();
    return QWidget::eventFilter(watched, event);
}

void AIChatPanelMessageBubble::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    _applyStyle();
}

void AIChatPanelMessageBubble::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange && _kind != Kind::answer && _kind != Kind::user)
        _rebuild();
    else if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        _applyStyle();
}

void AIChatPanelMessageBubble::_applyStyle()
{
    const SchemeColors scheme = chatBubbleScheme(this);
    QColor fill = _isUser ? scheme.primaryContainer : SchemeColors::mix(scheme.surface, scheme.onSurface, 0.06);
    QColor text = _isUser ? scheme.onPrimaryContainer : scheme.onSurface;
    QColor border = Qt::transparent;
    if (_kind == Kind::error || _kind == Kind::signIn || _kind == Kind::credits) {
        const QColor errorColor(0xD3, 0x2F, 0x2F);
        fill = SchemeColors::mix(scheme.surface, errorColor, 0.08);
        border = SchemeColors::withOpacity(errorColor, 0.35);
    }
    _frame->setStyleSheet(QStringLiteral("QFrame#aiChatBubbleFrame { background: %1; border: 1px solid %2; "
                                         "border-radius: 12px; } QFrame#aiChatBubbleFrame QLabel, "
                                         "QFrame#aiChatBubbleFrame QTextEdit { color: %3; background: transparent; }")
                              .arg(fill.name(QColor::HexArgb), border.name(QColor::HexArgb), text.name()));
    if (_avatar) {
        _avatar->setPixmap(MaterialGlyphs::icon(MaterialGlyphs::Psychology, 18, scheme.onPrimary).pixmap(18, 18));
        ThemedStyle::set(_avatar, QStringLiteral("background: {primary}; border-radius: 14px;"));
    }
}

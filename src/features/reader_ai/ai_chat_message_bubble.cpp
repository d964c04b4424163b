/*
 * Shows one chat message as a header row with a role label and buttons above a painted bubble. The
 * role given at construction decides which children exist: a user message has a quote and a
 * read-only question, an answer has thinking, placeholder, markdown, sign-in, credits and error
 * widgets. Content setters choose what is visible and then fit the heights to the text, while
 * resizes fit them again. Theme and language changes go through separate restyling and relabelling
 * passes, which the constructor also runs once all children are in place.
 */
#include "features/reader_ai/ai_chat_message_bubble.h"

#include "core/theme/themed_style.h"
#include "features/reader_chrome/reader_chrome_style.h"
#include "shared/markdown/app_streamdown.h"
#include "l10n/app_localizations.h"
#include "services/ai_answer_utils.h"
#include "shared/widgets/bubble_quote_context.h"
#include "shared/widgets/collapsible_thinking_section.h"
#include "shared/widgets/expandable_details_widget.h"
#include "shared/widgets/linkable_text.h"
#include "shared/widgets/material_glyphs.h"

#include <QEvent>
#include <QTextCursor>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kBubbleTextPx = 13;
constexpr int kBubbleRadius = 12;
// Separates the message of a failed answer from its technical details; only its first occurrence
// in the error text counts.
const QString kBubbleDetailsMarker = QStringLiteral("\n\nDetails:");

QFont bubbleFont(QFont font, int px, bool bold = false, bool italic = false)
{
    font.setPixelSize(px);
    font.setBold(bold);
    font.setItalic(italic);
    return font;
}

} // namespace

// Creates only the widgets of the given role. Other methods test pointers such as `_question` and
// `_markdown` to tell which kind of bubble they work on, so a widget moved between the branches
// changes what those tests mean.
AIChatMessageBubble::AIChatMessageBubble(Role role, QWidget *parent) : QWidget(parent), _role(role)
{
    setObjectName(role == Role::user ? QStringLiteral("aiChatUserBubble") : QStringLiteral("aiChatAnswerBubble"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto *column = new QVBoxLayout(this);
    // A question is indented by 40 on the left and an answer by 12 on the right, which sets the
    // two sides of the conversation apart.
    column->setContentsMargins(role == Role::user ? 40 : 0, 0, role == Role::user ? 0 : 12, 0);
    column->setSpacing(2);

    auto *head = new QHBoxLayout;
    head->setContentsMargins(2, 0, 2, 0);
    head->setSpacing(2);
    _label = new QLabel(this);
    _label->setObjectName(QStringLiteral("aiChatRoleLabel"));
    _label->setFont(bubbleFont(_label->font(), 11, true));
    // The stretch comes before the label in a question, pushing label and buttons to the right; in
    // an answer it is added after them and keeps them on the left.
    if (role == Role::user)
        head->addStretch(1);
    head->addWidget(_label);
    auto makeButton = [this](const QString &name, const QString &tooltip) {
        auto *button = new QToolButton(this);
        button->setObjectName(name);
        button->setToolTip(tooltip);
        button->setAutoRaise(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setIconSize(QSize(14, 14));
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setFont(bubbleFont(button->font(), 11));
        return button;
    };
    _copy = makeButton(QStringLiteral("aiChatCopyButton"), QString());
    connect(_copy, &QToolButton::clicked, this, &AIChatMessageBubble::copyRequested);
    head->addWidget(_copy);
    _edit = makeButton(QStringLiteral("aiChatEditButton"), QString());
    connect(_edit, &QToolButton::clicked, this, &AIChatMessageBubble::editRequested);
    _edit->setVisible(role == Role::assistant);
    head->addWidget(_edit);
    if (role == Role::assistant)
        head->addStretch(1);
    column->addLayout(head);

    _body = new QWidget(this);
    _body->setObjectName(QStringLiteral("aiChatBubbleBody"));
    auto *body = new QVBoxLayout(_body);
    body->setContentsMargins(12, 8, 12, 8);
    body->setSpacing(6);
    column->addWidget(_body);

    if (role == Role::user) {
        _quote = new QLabel(_body);
        _quote->setObjectName(QStringLiteral("aiChatQuote"));
        _quote->setWordWrap(true);
        _quote->setTextFormat(Qt::RichText);
        _quote->hide();
        body->addWidget(_quote);
        _question = new QTextEdit(_body);
        _question->setObjectName(QStringLiteral("aiChatQuestion"));
        _question->setReadOnly(true);
        _question->setFrameShape(QFrame::NoFrame);
        // Scroll bars can stay off because _fitHeights() makes the field as tall as its whole
        // text. They would also narrow the viewport and so change the wrapping that the height is
        // computed from.
        _question->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        _question->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        _question->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        // Ignored lets the layout set the width regardless of the text's own size hint; Fixed
        // leaves the height to _fitHeights().
        _question->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        _question->setFont(bubbleFont(_question->font(), kBubbleTextPx + 1));
        _question->document()->setDocumentMargin(0);
        // The field, its viewport and its style sheet all have to be transparent, or they would
        // cover the rounded fill that paintEvent() draws beneath the children.
        _question->viewport()->setAutoFillBackground(false);
        _question->setAttribute(Qt::WA_TranslucentBackground);
        ThemedStyle::set(_question, QStringLiteral("QTextEdit { background: transparent; color: {onSurface}; }"));
        connect(_question, &QTextEdit::selectionChanged, this, &AIChatMessageBubble::selectionChanged);
        _question->viewport()->installEventFilter(this);
        body->addWidget(_question);
    } else {
        _thinking = new CollapsibleThinkingSection(_body);
        _thinking->hide();
        body->addWidget(_thinking);
        _placeholder = new QLabel(_body);
        _placeholder->setObjectName(QStringLiteral("aiChatThinkingPlaceholder"));
        _placeholder->setFont(bubbleFont(_placeholder->font(), kBubbleTextPx, false, true));
        _placeholder->hide();
        body->addWidget(_placeholder);
        _markdown = new AppStreamdown(QString(), _body);
        _markdown->setObjectName(QStringLiteral("aiChatAnswer"));
        _markdown->setFont(bubbleFont(_markdown->font(), kBubbleTextPx));
        _markdown->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        _markdown->hide();
        // The markdown view can change its content height without this widget being resized, so
        // its signal has to trigger the fitting too.
        connect(_markdown, &StreamdownView::contentHeightChanged, this, [this] { _fitHeights(); });
        connect(_markdown, &StreamdownView::selectionChanged, this, &AIChatMessageBubble::selectionChanged);
        body->addWidget(_markdown);
        _signIn = new QWidget(_body);
        _signIn->setObjectName(QStringLiteral("aiChatSignInNotice"));
        auto *notice = new QVBoxLayout(_signIn);
        notice->setContentsMargins(0, 0, 0, 0);
        notice->setSpacing(4);
        auto *title = new QLabel(_signIn);
        _signInTitle = title;
        title->setObjectName(QStringLiteral("aiChatSignInTitle"));
        title->setWordWrap(true);
        title->setFont(bubbleFont(title->font(), kBubbleTextPx, true));
        notice->addWidget(title);
        auto *detail = new QLabel(_signIn);
        _signInBody = detail;
        detail->setObjectName(QStringLiteral("aiChatSignInBody"));
        detail->setWordWrap(true);
        detail->setFont(bubbleFont(detail->font(), kBubbleTextPx - 1));
        notice->addWidget(detail);
        _signIn->hide();
        body->addWidget(_signIn);
        _credits = new LinkableText(QString(), _body);
        _credits->setObjectName(QStringLiteral("aiChatCreditsText"));
        LinkableText::Style style;
        style.font = bubbleFont(_credits->font(), kBubbleTextPx);
        // This colour is only a start value: _applyStyle() at the end of the constructor replaces
        // it with the theme's.
        style.color = palette().color(QPalette::WindowText);
        _credits->setStyle(style);
        _credits->hide();
        body->addWidget(_credits);
        // What ended a failed answer follows the text that arrived.
        _errorText = new LinkableText(QString(), _body);
        _errorText->setObjectName(QStringLiteral("aiChatErrorText"));
        _errorText->setWordWrap(true);
        _errorText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        _errorText->hide();
        body->addWidget(_errorText);
    }
    // Both calls touch children of the branches above, so they have to stay after them. For a
    // question, _retranslate() returns before the button icons are set, and _applyStyle() sets
    // them.
    _retranslate();
    _applyStyle();
}

// Writes every fixed text again, using the English wording where no localizations are found. The
// early return for a question is required: the widgets after it are created only for answers.
void AIChatMessageBubble::_retranslate()
{
    const AppLocalizations *texts = AppLocalizations::of(this);
    const bool user = _role == Role::user;
    _label->setText(user ? (texts ? texts->aiChatYouLabel() : QStringLiteral("You"))
                         : (texts ? texts->aiChatAiLabel() : QStringLiteral("AI")));
    _copy->setToolTip(user ? (texts ? texts->aiCopyMessageTooltip() : QStringLiteral("Copy message"))
                           : (texts ? texts->aiCopyResponseTooltip() : QStringLiteral("Copy response")));
    _edit->setToolTip(texts ? texts->aiEditResponseTooltip() : QStringLiteral("Edit response"));
    if (user)
        return;
    _thinking->setTitle(texts ? texts->aiThinkingTitle() : QStringLiteral("Thinking"));
    _placeholder->setText(texts ? texts->aiThinkingPlaceholder() : QStringLiteral("AI is thinking…"));
    _signInTitle->setText(texts ? texts->aiPleaseSignInToUseAi() : QStringLiteral("Please sign in to use AI features."));
    _signInBody->setText(texts ? texts->aiSignInForFreeCreditsBody()
                               : QStringLiteral("Sign in to your account to access free daily AI credits for chat "
                                                "and embedding."));
    _credits->setMarkup(QStringLiteral("**")
                        + (texts ? texts->outOfCreditsTitle() : QStringLiteral("Daily free AI credit limit reached."))
                        + QStringLiteral("**"));
    _refreshCopyButton();
}

void AIChatMessageBubble::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Labels that fell back to English in the constructor are replaced here once the lookup from
    // this widget finds localizations.
    _retranslate();
}

// Does nothing on an answer bubble. Unchanged text is not set again, because setPlainText() resets
// the cursor and would drop the reader's selection.
void AIChatMessageBubble::setUserContent(const std::optional<QString> &quoteContext, const QString &question)
{
    if (!_question)
        return;
    if (_quoteContext != quoteContext) {
        _quoteContext = quoteContext;
        // The quote's HTML contains theme colours, so it is built in _applyStyle() and a new quote
        // goes through there.
        _applyStyle();
    }
    if (_question->toPlainText() != question) {
        _question->setPlainText(question);
        _fitHeights();
    }
}

// Can be called again and again as an answer grows; each call works out the whole visible state
// from its arguments. An error decides first, with the sign-in and credits codes recognised by
// prefix, then the placeholder while no visible text has arrived, then the markdown. An error that
// is present but empty still counts as an error. Does nothing on a question bubble.
void AIChatMessageBubble::setAnswer(const QString &answer, bool placeholder, const std::optional<QString> &error)
{
    if (!_markdown)
        return;
    const auto [visible, thinking] = extractThinkingContent(answer);
    _thinking->setContent(thinking);
    _thinking->setVisible(!thinking.trimmed().isEmpty());
    // Only the answer's own error tells a failure: an answer's text may
    // name a code without being one.
    const QString failure = error.value_or(QString());
    QString kind;
    if (failure.startsWith(QLatin1String("not_authenticated")))
        kind = QStringLiteral("signIn");
    else if (failure.startsWith(QLatin1String("out_of_credits")))
        kind = QStringLiteral("credits");
    else if (error)
        kind = QStringLiteral("error");
    else if (placeholder && visible.trimmed().isEmpty())
        kind = QStringLiteral("placeholder");
    else
        kind = QStringLiteral("markdown");
    // True only on the change into the sign-in state, so repeated calls with the same failure
    // announce the notice once. It has to be computed before `_kind` is overwritten.
    const bool signInNew = kind == QLatin1String("signIn") && _kind != kind;
    _kind = kind;
    _answer = answer;
    _placeholder->setVisible(kind == QLatin1String("placeholder"));
    _signIn->setVisible(kind == QLatin1String("signIn"));
    _credits->setVisible(kind == QLatin1String("credits"));
    // The text that arrived before a failure shows above what ended it.
    const bool markdown = kind == QLatin1String("markdown") || (error && !visible.trimmed().isEmpty());
    const QString shown = markdown ? sanitizeAiResponse(answer) : QString();
    if (_markdown->data() != shown)
        _markdown->setData(shown);
    _markdown->setVisible(markdown && !shown.isEmpty());
    const bool errorShown = kind == QLatin1String("error");
    // For "Quota hit\n\nDetails: code 7" the marker is found at 9, so the message is "Quota hit"
    // and the trimmed details are "code 7". Without a marker the whole failure is the message and
    // the details are empty.
    const qsizetype at = errorShown ? failure.indexOf(kBubbleDetailsMarker) : -1;
    const QString message = at < 0 ? failure : failure.left(at);
    if (_errorText->markup() != message)
        _errorText->setMarkup(message);
    // For the sign-in and credits kinds the label has received the raw failure text, so it must
    // stay hidden.
    _errorText->setVisible(errorShown);
    const QString details = at < 0 ? QString() : failure.mid(at + kBubbleDetailsMarker.size()).trimmed();
    // The details widget is rebuilt only when its text changes, so whatever state it holds
    // survives repeated calls with the same error. Deleting the old one also takes it out of the
    // layout.
    if (details != _detailsShown) {
        delete _details;
        _details = nullptr;
        _detailsShown = details;
        if (!details.isEmpty()) {
            _details = new _ExpandableDetailsWidget(details, _body);
            _details->setObjectName(QStringLiteral("aiChatTechnicalDetails"));
            auto *column = static_cast<QVBoxLayout *>(_body->layout());
            // The position is looked up rather than fixed, which keeps the details directly below
            // the error text if other rows are added to the body.
            column->insertWidget(column->indexOf(_errorText) + 1, _details);
        }
    }
    // Has to follow the visibility changes, because _fitHeights() skips a markdown view that is
    // not visible.
    _fitHeights();
    if (signInNew)
        emit signInNoticeShown();
}

// The edit button stays hidden on a question even when the caller asks for it.
void AIChatMessageBubble::setActionsShown(bool copy, bool edit)
{
    _copy->setVisible(copy);
    _edit->setVisible(edit && _role == Role::assistant);
}

void AIChatMessageBubble::setCopied(bool copied)
{
    if (_copied == copied)
        return;
    _copied = copied;
    _refreshCopyButton();
}

// Icons are drawn in a colour taken from the current theme, so they have to be made again on each
// restyling and not just when the copied state changes. The copied state uses its own fixed green
// and adds a text beside the icon.
void AIChatMessageBubble::_refreshCopyButton()
{
    const QColor color = ReaderChromeStyle::of(this).scheme.onSurfaceVariant;
    if (_copied) {
        const AppLocalizations *texts = AppLocalizations::of(this);
        _copy->setIcon(MaterialGlyphs::icon(MaterialGlyphs::Check, 14, QColor(0x2E7D32)));
        _copy->setText(texts ? texts->aiCopied() : QStringLiteral("Copied"));
    } else {
        _copy->setIcon(MaterialGlyphs::icon(MaterialGlyphs::ContentCopy, 14, color));
        _copy->setText(QString());
    }
    _edit->setIcon(MaterialGlyphs::icon(MaterialGlyphs::Edit, 14, color));
}

QString AIChatMessageBubble::selectedText() const
{
    // QTextCursor separates the paragraphs of a selection with U+2029, so a selection over two
    // lines would otherwise lack an ordinary line break.
    if (_question)
        return _question->textCursor().selectedText().replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    // An answer whose markdown is hidden yields an empty string, even if the view still holds a
    // selection.
    return _markdown && _markdown->isVisible() ? _markdown->selectedText() : QString();
}

void AIChatMessageBubble::clearSelection()
{
    if (_question) {
        QTextCursor cursor = _question->textCursor();
        if (cursor.hasSelection()) {
            cursor.clearSelection();
            // textCursor() returns a copy, so the cleared cursor has to be set back to take
            // effect.
            _question->setTextCursor(cursor);
        }
    }
    if (_markdown && _markdown->hasSelection())
        _markdown->clearSelection();
}

// _applyStyle() changes the palette of the label and not of this widget, so handling a palette
// change does not cause another one here.
void AIChatMessageBubble::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        _applyStyle();
    else if (event->type() == QEvent::LanguageChange)
        _retranslate();
}

bool AIChatMessageBubble::eventFilter(QObject *watched, QEvent *event)
{
    // The question's height follows its own width, known only once laid out.
    if (_question && watched == _question->viewport() && event->type() == QEvent::Resize)
        _fitHeights();
    return QWidget::eventFilter(watched, event);
}

void AIChatMessageBubble::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _fitHeights();
}

void AIChatMessageBubble::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    const ReaderChromeStyle::Colors colors = ReaderChromeStyle::of(this);
    QColor fill = colors.surfaceContainerLow;
    if (_role == Role::user) {
        // The question's tint of the primary colour stops where its text
        // would fall below 4.5:1 (red text on a red tint in true dark).
        qreal tint = colors.dark ? 0.18 : 0.10;
        // The tint falls in steps of 0.02, from 0.18 in a dark theme (0.16, 0.14 and so on) or
        // 0.10 in a light one. The loop ends at tint 0 at the latest, even if the contrast is
        // still below 4.5.
        fill = SchemeColors::mix(colors.surfaceContainerHigh, colors.scheme.primary, tint);
        while (tint > 0.0 && SchemeColors::contrastRatio(colors.scheme.onSurface, fill) < 4.5) {
            tint = std::max(0.0, tint - 0.02);
            fill = SchemeColors::mix(colors.surfaceContainerHigh, colors.scheme.primary, tint);
        }
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(_role == Role::user ? Qt::NoPen : QPen(colors.divider, 1));
    painter.setBrush(fill);
    // Only the body is filled, so the header row stays outside the bubble. The half pixel inset
    // centres the 1 px outline of an answer on whole pixels and keeps it from being cut at the
    // body's edge.
    painter.drawRoundedRect(QRectF(_body->geometry()).adjusted(0.5, 0.5, -0.5, -0.5), kBubbleRadius, kBubbleRadius);
}

// Takes the theme colours afresh and hands them to everything that stores a copy: the label
// palette, the quote's HTML, the link texts and the icons. The bubble fill is read during
// painting, so update() is enough for it.
void AIChatMessageBubble::_applyStyle()
{
    const ReaderChromeStyle::Colors colors = ReaderChromeStyle::of(this);
    QPalette grey = _label->palette();
    grey.setColor(QPalette::WindowText, colors.scheme.onSurfaceVariant);
    _label->setPalette(grey);
    if (_quote) {
        if (_quoteContext && !_quoteContext->trimmed().isEmpty()) {
            const QString muted = colors.scheme.onSurfaceVariant.name();
            const QString html = BubbleQuoteContext::toHtml(
                BubbleQuoteContext::parseBubbleQuoteContext(_quoteContext->trimmed()),
                QStringLiteral("font-style: italic; color: %1;").arg(muted),
                QStringLiteral("font-weight: 700; color: %1;").arg(colors.scheme.onSurface.name()));
            // arg() is applied to the opening span alone, before the quote is appended, so a "%1"
            // in the quoted text is not taken for a placeholder.
            _quote->setText(QStringLiteral("<span style=\"color: %1; font-size: 15px;\">&#8220;</span> ").arg(
                                colors.scheme.primary.name())
                            + html);
            _quote->setFont(bubbleFont(_quote->font(), 12));
            _quote->show();
        } else {
            _quote->clear();
            _quote->hide();
        }
    }
    for (LinkableText *text : {_credits, _errorText}) {
        // Both pointers are unset in a question bubble.
        if (!text)
            continue;
        LinkableText::Style style;
        style.font = bubbleFont(text->font(), kBubbleTextPx);
        style.color = colors.scheme.onSurface;
        text->setStyle(style);
    }
    _refreshCopyButton();
    update();
}

void AIChatMessageBubble::_fitHeights()
{
    // As tall as their text: the message list scrolls, not each message.
    if (_question) {
        // The lower bound of 40 keeps a viewport that has not been laid out yet from wrapping the
        // text into an extremely tall column.
        const int width = std::max(40, _question->viewport()->width());
        _question->document()->setTextWidth(width);
        // A document height of 37.2 gives 38 + 2 = 40. Setting it can resize the viewport and lead
        // back here through the event filter; this settles because the height depends on the width
        // alone.
        _question->setFixedHeight(int(std::ceil(_question->document()->size().height())) + 2);
    }
    if (_markdown && _markdown->isVisible())
        _markdown->setFixedHeight(_markdown->heightForWidth(std::max(40, _markdown->width())));
}

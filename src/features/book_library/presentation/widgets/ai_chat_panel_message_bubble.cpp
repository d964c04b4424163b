/*
 * Shows one chat turn as a bubble: the user's text under any passage it quotes, or an answer with
 * its thinking section and, in a second frame, a failure with buttons that lead out of it.
 * setContent picks a kind from the text and the error, then either updates a growing answer in
 * place or lets _rebuild replace the body's widgets. Child pointers are null unless the current
 * body has that widget, so the other methods test the pointers and not the kind. Heights are set
 * by _fitText from the widths the layout gives, after content changes and on resizes. Selection
 * changes and the sign-in and settings clicks leave as signals.
 */
#include "features/book_library/presentation/widgets/ai_chat_panel_message_bubble.h"

#include "core/theme/app_theme.h"
#include "core/theme/themed_style.h"
#include "l10n/app_localizations.h"
#include "services/ai_answer_utils.h"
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

// Splits a failure into the notice and its technical details; the match is case-sensitive and
// takes the first occurrence.
const QString kBubbleDetailsMarker = QStringLiteral("\n\nDetails:");

// A read-only text edit that passes for a label but allows selection by mouse and keyboard. It has
// no scroll bars and no document margin, so it shows its whole text only while _fitText keeps its
// height equal to the document's.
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
    // Lets the fill of the bubble's frame show through; the viewport would otherwise paint its own
    // background.
    view->viewport()->setAutoFillBackground(false);
    view->setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
    QFont font = view->font();
    font.setPixelSize(14);
    view->setFont(font);
    view->document()->setDocumentMargin(0);
    return view;
}

} // namespace

// Builds just the shell, with empty bodies; setContent fills them. The avatar, _errorFrame and
// _errorBody are made for answers alone, which is why shared methods check them for null before
// use.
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
        // Stretch 1 against 4 pushes a user's bubble to the right and gives it about four fifths
        // of the row; an answer's column has 5 against 1 on the other side.
        row->addStretch(1);
        row->addWidget(_frame, 4);
    } else {
        _avatar = new QLabel(this);
        _avatar->setObjectName(QStringLiteral("aiChatAvatar"));
        _avatar->setFixedSize(28, 28);
        _avatar->setAlignment(Qt::AlignCenter);
        row->addWidget(_avatar, 0, Qt::AlignTop);
        // A failure shows in a frame of its own under the text that arrived.
        auto *column = new QVBoxLayout;
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);
        column->addWidget(_frame);
        _errorFrame = new QFrame(this);
        _errorFrame->setObjectName(QStringLiteral("aiChatErrorFrame"));
        _errorBody = new QVBoxLayout(_errorFrame);
        _errorBody->setContentsMargins(12, 8, 12, 8);
        _errorBody->setSpacing(6);
        _errorFrame->hide();
        column->addWidget(_errorFrame);
        row->addLayout(column, 5);
        row->addStretch(1);
    }
    _applyStyle();
}

// The failure to show, if there is one. A user's turn has none even when setContent was handed an
// error, so the error branches, which need _errorFrame, are not reached for it.
std::optional<QString> AIChatPanelMessageBubble::_failure() const
{
    // An answer's text never counts as a failure, whatever it begins with.
    if (_isUser)
        return std::nullopt;
    return _error;
}

// Takes the whole text so far, not just the new piece, so it can be called again for every chunk
// of a stream. The kind follows from the error's prefix: "not_authenticated" asks for sign-in,
// "out_of_credits" shows the credit notice, anything else is a plain error. Without an error,
// empty text hides the bubble and other text is an answer.
void AIChatPanelMessageBubble::setContent(const QString &content, const std::optional<QString> &error)
{
    // Read before _kind is overwritten: an in-place update needs an answer on screen already as
    // well as an answer now. A stream that ends in an error therefore goes through _rebuild, which
    // brings up the error frame.
    const bool inPlaceBefore = _kind == Kind::answer && _answer;
    _content = content;
    _error = error;
    Kind kind = Kind::user;
    if (!_isUser) {
        if (const std::optional<QString> failure = _failure())
            kind = failure->startsWith(QLatin1String("not_authenticated"))
                       ? Kind::signIn
                       : (failure->startsWith(QLatin1String("out_of_credits")) ? Kind::credits : Kind::error);
        else
            kind = content.isEmpty() ? Kind::empty : Kind::answer;
    }
    const bool inPlace = inPlaceBefore && kind == Kind::answer;
    _kind = kind;
    if (inPlace) {
        // A streamed answer grows without losing a selection made in it.
        const auto [answer, thinking] = extractThinkingContent(content);
        // The thinking section sits above the answer and is created by _rebuild alone, so the
        // first thinking text costs one full rebuild, and with it any selection. Later pieces just
        // update the section.
        if (!thinking.isEmpty() && !_thinking) {
            _rebuild();
            return;
        }
        if (_thinking)
            _thinking->setContent(thinking);
        // While only the thinking part grows, the visible answer stays the same; skipping setData
        // then spares a needless render.
        const QString shown = sanitizeAiResponse(answer);
        if (_answer->data() != shown)
            _answer->setData(shown);
        _fitText();
        return;
    }
    _rebuild();
}

// Empties both bodies and forgets their widgets. The frames themselves stay, and for a user's
// bubble _errorBody is null and gets skipped.
void AIChatPanelMessageBubble::_clearBody()
{
    for (QVBoxLayout *layout : {_body, _errorBody}) {
        while (layout && layout->count() > 0) {
            QLayoutItem *item = layout->takeAt(0);
            // Deferred deletion lets a rebuild run while one of these widgets is still delivering
            // a signal. takeAt hands over the layout item but not the widget, so both have to be
            // disposed of.
            if (QWidget *widget = item->widget())
                widget->deleteLater();
            // Button rows are layouts of their own.
            if (QLayout *inner = item->layout())
                while (QLayoutItem *child = inner->takeAt(0)) {
                    // Deleting a layout does not delete the widgets it arranged; without this step
                    // the old sign-in and settings buttons would stay behind as children of the
                    // error frame.
                    if (QWidget *widget = child->widget())
                        widget->deleteLater();
                    delete child;
                }
            delete item;
        }
    }
    // The old widgets live on until the event loop deletes them. With the pointers cleared,
    // eventFilter ignores their late resizes and _fitText does not touch them.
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

// Makes the body anew from _content, _error and _kind, so setContent must have stored all three
// first. Selections and an opened details section do not survive it. The English strings stand in
// when no localizations are found.
void AIChatPanelMessageBubble::_rebuild()
{
    _clearBody();
    const AppLocalizations *texts = AppLocalizations::of(this);
    const SchemeColors scheme = chatBubbleScheme(this);
    setVisible(_kind != Kind::empty);
    if (_kind == Kind::empty)
        return;
    const std::optional<QString> failure = _failure();
    const QString answerText = _content;
    // A failure that came before any text hides the answer's frame and leaves just the error
    // frame; one that came midway shows both, with the partial text on top. A user's frame stays
    // visible even when empty.
    _frame->setVisible(_isUser || !answerText.isEmpty());
    if (_errorFrame)
        _errorFrame->setVisible(failure.has_value());
    // Creates the button but puts it in no layout: the sign-in branch places it in a row beside
    // "Sign In", the other two on a line of its own.
    const auto addSettingsButton = [&] {
        _settings = new QPushButton(texts ? texts->openAiSettings() : QStringLiteral("Open AI Settings"), _errorFrame);
        _settings->setObjectName(QStringLiteral("aiChatOpenSettings"));
        _settings->setCursor(Qt::PointingHandCursor);
        connect(_settings, &QPushButton::clicked, this, &AIChatPanelMessageBubble::openSettingsRequested);
    };
    if (_kind == Kind::user) {
        QString question = _content;
        // A turn that does not parse as a quoted one is shown unchanged, as a plain question.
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
    } else if (!answerText.isEmpty()) {
        const auto [answer, thinking] = extractThinkingContent(answerText);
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
        // Set before the signals are connected, so the first fill does not reach the bubble's
        // slots; the explicit _fitText below does the first sizing.
        _answer->setData(sanitizeAiResponse(answer));
        // Watched for resizes, because the height depends on a width the layout assigns later.
        _answer->installEventFilter(this);
        connect(_answer, &StreamdownView::contentHeightChanged, this, [this] { _fitText(); });
        connect(_answer, &StreamdownView::selectionChanged, this, &AIChatPanelMessageBubble::selectionChanged);
        _body->addWidget(_answer);
        _fitText();
    }
    if (_kind == Kind::signIn) {
        _notice = new LinkableText(QString(), _errorFrame);
        _notice->setObjectName(QStringLiteral("aiChatSignInNotice"));
        _notice->setWordWrap(true);
        // The error string serves only as a code here; the reader gets the localized text, with
        // the title in bold.
        _notice->setMarkup(QStringLiteral("**")
                           + (texts ? texts->aiSignInRequiredTitle() : QStringLiteral("Sign in to use the free AI"))
                           + QStringLiteral("**\n\n")
                           + (texts ? texts->aiSignInRequiredBody()
                                    : QStringLiteral("The free AI is available to signed-in users. Sign in, or "
                                                     "configure your own AI provider in AI Settings.")));
        _errorBody->addWidget(_notice);
        auto *buttons = new QHBoxLayout();
        _signIn = new QPushButton(texts ? texts->signIn() : QStringLiteral("Sign In"), _errorFrame);
        _signIn->setObjectName(QStringLiteral("aiChatSignIn"));
        _signIn->setCursor(Qt::PointingHandCursor);
        connect(_signIn, &QPushButton::clicked, this, &AIChatPanelMessageBubble::signInRequested);
        buttons->addWidget(_signIn);
        addSettingsButton();
        buttons->addWidget(_settings);
        buttons->addStretch(1);
        _errorBody->addLayout(buttons);
    } else if (_kind == Kind::credits) {
        _notice = new LinkableText(QString(), _errorFrame);
        _notice->setObjectName(QStringLiteral("aiChatCreditsNotice"));
        _notice->setWordWrap(true);
        _notice->setMarkup(QStringLiteral("**")
                           + (texts ? texts->outOfCreditsTitle() : QStringLiteral("Daily free AI credit limit reached."))
                           + QStringLiteral("**"));
        _errorBody->addWidget(_notice);
        addSettingsButton();
        _errorBody->addWidget(_settings, 0, Qt::AlignLeft);
    } else if (_kind == Kind::error) {
        // Safe to dereference: setContent chooses Kind::error only when _failure() has a value.
        const QString shown = *failure;
        // For "Request failed\n\nDetails: code 500" the marker is found at 14 and is 10 characters
        // long, so the notice is "Request failed" and the details are mid(24), trimmed to "code
        // 500". Without a marker the result is -1, the whole text becomes the notice and no toggle
        // is made.
        const int at = shown.indexOf(kBubbleDetailsMarker);
        _notice = new LinkableText(QString(), _errorFrame);
        _notice->setObjectName(QStringLiteral("aiChatErrorText"));
        _notice->setWordWrap(true);
        _notice->setMarkup(at >= 0 ? shown.left(at) : shown);
        _errorBody->addWidget(_notice);
        if (at >= 0) {
            _detailsToggle = new QToolButton(_errorFrame);
            _detailsToggle->setObjectName(QStringLiteral("aiChatShowDetails"));
            _detailsToggle->setText(texts ? texts->showTechnicalDetails() : QStringLiteral("Show technical details"));
            _detailsToggle->setCheckable(true);
            _detailsToggle->setAutoRaise(true);
            _detailsToggle->setCursor(Qt::PointingHandCursor);
            _details = new QLabel(shown.mid(at + kBubbleDetailsMarker.size()).trimmed(), _errorFrame);
            _details->setObjectName(QStringLiteral("aiChatDetails"));
            _details->setWordWrap(true);
            _details->setTextInteractionFlags(Qt::TextSelectableByMouse);
            QFont mono(QStringLiteral("monospace"));
            mono.setStyleHint(QFont::Monospace);
            mono.setPixelSize(11);
            _details->setFont(mono);
            // Starts hidden to match the unchecked toggle, whose state then drives the visibility
            // directly.
            _details->setVisible(false);
            connect(_detailsToggle, &QToolButton::toggled, _details, &QLabel::setVisible);
            _errorBody->addWidget(_detailsToggle, 0, Qt::AlignLeft);
            _errorBody->addWidget(_details);
        }
        addSettingsButton();
        _errorBody->addWidget(_settings, 0, Qt::AlignLeft);
    }
    if (_text) {
        // Resizes are watched on the viewport and not on the edit itself, since the viewport's
        // width is what _fitText wraps to.
        _text->viewport()->installEventFilter(this);
        connect(_text, &QTextEdit::selectionChanged, this, &AIChatPanelMessageBubble::selectionChanged);
        _fitText();
    }
    _applyStyle();
}

// The selection in the answer or in the user's question; a body holds at most one of the two. The
// quote above a question, the thinking section and error texts are not included, and a bubble with
// only a failure gives an empty string.
QString AIChatPanelMessageBubble::selectedText() const
{
    if (_answer)
        return _answer->selectedText();
    if (!_text)
        return QString();
    // The paragraph separators of a selection are plain line breaks.
    return _text->textCursor().selectedText().replace(QChar(0x2029), QLatin1Char('\n'));
}

// Leaves a bubble without a selection untouched, so that clearing it sets off no needless
// selection change.
void AIChatPanelMessageBubble::clearSelection()
{
    if (_answer && _answer->hasSelection())
        _answer->clearSelection();
    if (!_text || !_text->textCursor().hasSelection())
        return;
    // textCursor() returns a copy, so the cleared cursor must be set back to take effect.
    QTextCursor cursor = _text->textCursor();
    cursor.clearSelection();
    _text->setTextCursor(cursor);
}

// Fixes the height of the answer or question to what its text needs at the current width. Widths
// under 40 count as 40, which keeps a view that is not laid out yet from wrapping into an
// extremely tall column.
void AIChatPanelMessageBubble::_fitText()
{
    if (_answer) {
        const int height = _answer->heightForWidth(std::max(40, _answer->width()));
        // Setting the height resizes the view, and eventFilter then calls back here; the
        // comparison ends that loop. The minimum height is checked too, because a height that
        // merely happens to match is not yet fixed.
        if (_answer->height() != height || _answer->minimumHeight() != height)
            _answer->setFixedHeight(height);
    }
    if (!_text)
        return;
    const int width = std::max(40, _text->viewport()->width());
    _text->document()->setTextWidth(width);
    // Rounded up, plus two spare pixels, so the last line is not cut off: a document 33.6 high
    // gives 34 + 2 = 36.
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

// The colours depend on the window's theme, and the bubble may have been styled before it was
// placed in that window, so they are worked out again here.
void AIChatPanelMessageBubble::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    _applyStyle();
}

void AIChatPanelMessageBubble::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Notices and buttons hold translated strings and are rebuilt in the new language. Plain
    // answers and user turns are left alone, which keeps a selection made in them.
    if (event->type() == QEvent::LanguageChange && _kind != Kind::answer && _kind != Kind::user)
        _rebuild();
    else if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        _applyStyle();
}

// Runs from the constructor as well as from _rebuild and the event handlers, so it relies on
// nothing in the body. It sets styles on child widgets only, never on the bubble itself.
void AIChatPanelMessageBubble::_applyStyle()
{
    const SchemeColors scheme = chatBubbleScheme(this);
    QColor fill = _isUser ? scheme.primaryContainer : SchemeColors::mix(scheme.surface, scheme.onSurface, 0.06);
    QColor text = _isUser ? scheme.onPrimaryContainer : scheme.onSurface;
    // QLabel is itself a QFrame, so the rule selects the frame by object name; a bare QFrame
    // selector would draw the border and fill around each label inside too.
    const QString rule = QStringLiteral("QFrame#%1 { background: %2; border: 1px solid %3; border-radius: 12px; } "
                                        "QFrame#%1 QLabel, QFrame#%1 QTextEdit { color: %4; background: transparent; }");
    // The transparent border takes up the same pixel as the error frame's visible one, so both
    // frames have equal insets. HexArgb is needed to carry the alpha, which a plain name() drops.
    _frame->setStyleSheet(rule.arg(_frame->objectName(), fill.name(QColor::HexArgb),
                                   QColor(Qt::transparent).name(QColor::HexArgb), text.name()));
    if (_errorFrame) {
        const QColor errorColor(0xD3, 0x2F, 0x2F);
        _errorFrame->setStyleSheet(rule.arg(_errorFrame->objectName(),
                                            SchemeColors::mix(scheme.surface, errorColor, 0.08).name(QColor::HexArgb),
                                            SchemeColors::withOpacity(errorColor, 0.35).name(QColor::HexArgb),
                                            scheme.onSurface.name()));
    }
    if (_avatar) {
        _avatar->setPixmap(MaterialGlyphs::icon(MaterialGlyphs::Psychology, 18, scheme.onPrimary).pixmap(18, 18));
        ThemedStyle::set(_avatar, QStringLiteral("background: {primary}; border-radius: 14px;"));
    }
}

/*
 * Shows one AI session as a card: a header with title and passage, then the answer, its failure or
 * an editor, then a row of actions. _build() makes the widgets for the wide or the narrow form,
 * and the _sync methods bring their texts, icons and visibility in line with the session and the
 * card state when either reports a change. The card only reads the session; clicks go out through
 * the callbacks in Actions or into the card state. Heights are fitted last, because they depend on
 * what is visible.
 */
#include "features/reader_ai/ai_session_card.h"

#include "core/theme/themed_style.h"
#include "features/reader_chrome/reader_chrome_style.h"
#include "features/reader_ai/ai_chat_room.h"
#include "features/reader_ai/side_panel_card_state.h"
#include "shared/markdown/app_streamdown.h"
#include "l10n/app_localizations.h"
#include "services/ai_answer_utils.h"
#include "services/ai_conversation_session.h"
#include "services/guidance_service.h"
#include "shared/widgets/collapsible_thinking_section.h"
#include "shared/widgets/expandable_details_widget.h"
#include "shared/widgets/flow_layout.h"
#include "shared/widgets/guidance_target.h"
#include "shared/widgets/linkable_text.h"
#include "shared/widgets/material_glyphs.h"
#include "shared/widgets/progress_spinner.h"
#include "shared/widgets/prompt_template_style.h"

#include <QEvent>
#include <QScopedValueRollback>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringList>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

// The sparkle in the header has this colour while an answer is being generated, and the theme's
// primary colour otherwise.
const QColor AISessionCard::kGeneratingColor = QColor(0x9C, 0x27, 0xB0);

namespace {

// Splits a failure's text: the part before the marker is shown as the error, the part after it as
// technical details. withoutDetails() and _syncBody() have to cut at the same marker, or the
// details would show twice or get lost.
const QString kSessionCardDetailsMarker = QStringLiteral("\n\nDetails:");

// Starts from the font handed in, so the family stays and just size, weight and slant are
// replaced. Leaving out bold or italic turns them off.
QFont sessionCardFont(QFont font, int px, bool bold = false, bool italic = false)
{
    font.setPixelSize(px);
    font.setBold(bold);
    font.setItalic(italic);
    return font;
}

// The style hint lets Qt choose another fixed-width font where no family named "monospace" is
// installed.
QFont sessionCardMono(int px)
{
    QFont mono(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(px);
    return mono;
}

// Paints the icon once for each pixel ratio so that it stays sharp on dense screens: a size of 20
// gives pixmaps of 20 and 40 pixels, both drawn in the same 20 by 20 coordinates.
QIcon sessionCardSettingsIcon(int size, const QColor &color)
{
    QIcon icon;
    for (const qreal dpr : {1.0, 2.0}) {
        QPixmap pixmap(QSize(size, size) * dpr);
        // Has to come before the painter opens, which takes its scale from the pixmap; otherwise
        // the icon would cover just a quarter of the larger one.
        pixmap.setDevicePixelRatio(dpr);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        ReaderChromeStyle::paintIcon(painter, QRectF(0, 0, size, size), ReaderChromeStyle::Icon::AppSettings, color);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

QToolButton *sessionCardIconButton(const QString &name, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    // A click leaves the keyboard focus where it is, for instance in the editor, while Tab still
    // reaches the button.
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

// The first non-empty line of a prompt, trimmed.
QString sessionCardFirstLine(const QString &text)
{
    for (const QString &line : text.split(QLatin1Char('\n')))
        if (!line.trimmed().isEmpty())
            return line.trimmed();
    // A text of blank lines alone ends here. The empty result makes _syncHeader() hide the
    // subtitle when it has nothing else to show.
    return QString();
}

// Writes the alpha before the colour, which is the order Qt style sheets read: the orange f57c00
// with an alpha of 38 becomes "#26f57c00".
QString sessionCardCss(const QColor &color)
{
    return color.name(QColor::HexArgb);
}

} // namespace

AISessionCard::AISessionCard(AIConversationSession *session, Actions actions, QWidget *parent)
    : QWidget(parent), _session(session), _actions(std::move(actions))
{
    setObjectName(QStringLiteral("aiSessionCard"));
    // When the host shares no state the card makes one as its own child, and edits, open prompts
    // and scroll positions then last no longer than the card.
    _state = _actions.state ? _actions.state : new SidePanelCardState(this);
    // The widgets have to exist before the first _sync(), which writes to most of them without
    // testing for null.
    _build();
    if (_session)
        connect(_session, &AIConversationSession::changed, this, &AISessionCard::_sync);
    // One state can serve several cards and reports the id of the session that changed, so changes
    // to other sessions are passed over.
    connect(_state, &SidePanelCardState::changed, this, [this](const QString &id) {
        if (_session && id == _session->id())
            _sync();
    });
    _sync();
}

// Replaces the child widgets by those of the other form. The connections to the session and the
// card state were made on the card itself in the constructor, so they stay and must not be made
// again here.
void AISessionCard::setNarrow(bool narrow)
{
    if (_actions.narrow == narrow)
        return;
    _actions.narrow = narrow;
    // A different form: built again from scratch.
    delete layout();
    // Direct children are enough, as each deletes its own. A list of all descendants would hold
    // pointers to widgets that went with their parents. The layout goes first because a widget
    // that still has one does not take the new one from _build().
    for (QWidget *child : findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        delete child;
    // _details pointed at a deleted child. An empty _detailsShown makes _syncBody() build the
    // details again, since it does so when the text differs from the last one, and a null
    // _guidanceService lets _bindGuidance() bind again at the next show.
    _details = nullptr;
    _guidanceService = nullptr;
    _detailsShown.clear();
    _noticeKind.reset();
    _build();
    _sync();
}

// --- building --------------------------------------------------------------------------------

void AISessionCard::_build()
{
    // Makes the widgets and connects them, mostly without texts; a _sync() has to follow, which
    // supplies those and decides what is visible. Members that exist in one form alone are set to
    // null in the other.
    const bool narrow = _actions.narrow;
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(narrow ? 4 : 12, narrow ? 4 : 10, narrow ? 4 : 12, narrow ? 4 : 10);
    column->setSpacing(8);

    // Header: sparkle, title over the quote, then stop or chat room and edit.
    _header = new QWidget(this);
    _header->setObjectName(QStringLiteral("aiSessionHeader"));
    _header->setCursor(Qt::PointingHandCursor);
    // The header has no click signal, so eventFilter() turns a release on it into onHeaderTap.
    // Releases over the labels arrive too, because labels pass mouse events on to their parent,
    // while the buttons keep theirs.
    _header->installEventFilter(this);
    auto *head = new QHBoxLayout(_header);
    head->setContentsMargins(0, 0, 0, 0);
    head->setSpacing(8);
    _sparkle = new QLabel(_header);
    _sparkle->setObjectName(QStringLiteral("aiSessionSparkle"));
    _sparkle->setAlignment(Qt::AlignTop);
    head->addWidget(_sparkle, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    _title = new QLabel(_header);
    _title->setObjectName(QStringLiteral("aiSessionTitle"));
    _title->setFont(sessionCardFont(_title->font(), 13, true));
    // The ignored width lets the panel make the label narrower than its text; _syncHeader() then
    // shortens the text to fit. With the preferred width a long title would push the card wider
    // than its list.
    _title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(_title);
    _subtitle = new QLabel(_header);
    _subtitle->setObjectName(QStringLiteral("aiSessionPassage"));
    _subtitle->setFont(sessionCardFont(_subtitle->font(), 12, false, true));
    _subtitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(_subtitle);
    head->addLayout(texts, 1);
    _stop = sessionCardIconButton(QStringLiteral("aiSessionStop"), _header);
    // The callback is looked up at the moment of the click, and a host may leave it unset, in
    // which case the button does nothing.
    connect(_stop, &QToolButton::clicked, this, [this] {
        if (_actions.onStop)
            _actions.onStop();
    });
    head->addWidget(_stop, 0, Qt::AlignTop);
    _chatRoom = sessionCardIconButton(QStringLiteral("aiSessionChatRoom"), _header);
    connect(_chatRoom, &QToolButton::clicked, this, [this] {
        if (_actions.onOpenChatRoom)
            _actions.onOpenChatRoom();
    });
    head->addWidget(_chatRoom, 0, Qt::AlignTop);
    _edit = sessionCardIconButton(QStringLiteral("aiSessionEdit"), _header);
    connect(_edit, &QToolButton::clicked, this, [this] {
        if (_actions.onToggleEdit)
            _actions.onToggleEdit();
    });
    head->addWidget(_edit, 0, Qt::AlignTop);
    // Stays null on a wide card, which _syncHeader() tests. After a change from narrow to wide the
    // member would otherwise still point at the deleted button.
    _settings = nullptr;
    if (narrow) {
        _settings = sessionCardIconButton(QStringLiteral("aiSessionSettings"), _header);
        connect(_settings, &QToolButton::clicked, this, [this] {
            if (_actions.onOpenAISettings)
                _actions.onOpenAISettings();
        });
        head->addWidget(_settings, 0, Qt::AlignTop);
    }
    // The service is usually not known yet at this point. _bindGuidance() asks for it when the
    // card is shown and then puts a new target around the same header.
    _guidance = new GuidanceTarget(_guidanceService, GuidanceTaskId::clickAiSessionTextFocus, _header, false, 12,
                                   TipPosition::below, this);
    column->addWidget(_guidance);

    // The narrow card's header while the answer is corrected in place.
    _editHeader = new QWidget(this);
    _editHeader->setObjectName(QStringLiteral("aiSessionEditHeader"));
    auto *editRow = new QHBoxLayout(_editHeader);
    editRow->setContentsMargins(0, 0, 0, 0);
    _editCancel = new QPushButton(_editHeader);
    _editCancel->setObjectName(QStringLiteral("aiSessionEditCancel"));
    _editCancel->setFlat(true);
    connect(_editCancel, &QPushButton::clicked, this, [this] {
        if (_actions.onCancelEdit)
            _actions.onCancelEdit();
    });
    editRow->addWidget(_editCancel);
    _editTitle = new QLabel(_editHeader);
    _editTitle->setAlignment(Qt::AlignCenter);
    _editTitle->setFont(sessionCardFont(_editTitle->font(), 15, true));
    editRow->addWidget(_editTitle, 1);
    _editSave = new QPushButton(_editHeader);
    _editSave->setObjectName(QStringLiteral("aiSessionEditSave"));
    _editSave->setFlat(true);
    connect(_editSave, &QPushButton::clicked, this, [this] {
        if (_actions.onFinishEdit)
            _actions.onFinishEdit();
    });
    editRow->addWidget(_editSave);
    _editHeader->hide();
    column->addWidget(_editHeader);

    _expanded = new QWidget(this);
    _expanded->setObjectName(QStringLiteral("aiSessionContent"));
    auto *content = new QVBoxLayout(_expanded);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(8);
    column->addWidget(_expanded);

    // Prompt details (wide only).
    _promptDetails = nullptr;
    // On a narrow card the prompt widgets and _thinking stay null, and that is what the sync, fit,
    // style and event methods test before they touch them.
    _promptToggle = nullptr;
    _promptScroll = nullptr;
    _promptText = nullptr;
    _thinking = nullptr;
    if (!narrow) {
        _promptDetails = new QWidget(_expanded);
        _promptDetails->setObjectName(QStringLiteral("aiSessionPromptDetails"));
        auto *details = new QVBoxLayout(_promptDetails);
        details->setContentsMargins(0, 0, 0, 0);
        details->setSpacing(4);
        _promptToggle = new QToolButton(_promptDetails);
        _promptToggle->setObjectName(QStringLiteral("aiSessionPromptToggle"));
        _promptToggle->setAutoRaise(true);
        _promptToggle->setCursor(Qt::PointingHandCursor);
        _promptToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        _promptToggle->setIconSize(QSize(14, 14));
        _promptToggle->setFont(sessionCardFont(_promptToggle->font(), 11, true));
        // The click flips a flag kept in the card state under the session's id and leaves the box
        // alone; _syncBody() reads the flag and opens or closes it. An open prompt is therefore
        // still open after a rebuild.
        connect(_promptToggle, &QToolButton::clicked, this, [this] {
            if (_session && _state)
                _state->setPromptDetailsExpanded(_session->id(), !_state->isPromptDetailsExpanded(_session->id()));
        });
        details->addWidget(_promptToggle, 0, Qt::AlignLeft);
        _promptScroll = new QScrollArea(_promptDetails);
        _promptScroll->setObjectName(QStringLiteral("aiSessionPromptBox"));
        _promptScroll->setFrameShape(QFrame::NoFrame);
        _promptScroll->setWidgetResizable(true);
        _promptScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        _promptScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        _promptText = new QLabel(_promptScroll);
        _promptText->setObjectName(QStringLiteral("aiSessionPromptText"));
        // A prompt can contain tags, such as the marks around a passage. As plain text they show
        // as written instead of being taken for rich text.
        _promptText->setTextFormat(Qt::PlainText);
        _promptText->setWordWrap(true);
        _promptText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        _promptText->setTextInteractionFlags(Qt::TextSelectableByMouse);
        _promptText->setFont(sessionCardMono(10));
        _promptText->setMargin(8);
        _promptScroll->setWidget(_promptText);
        // The viewport is watched, not the scroll area, because its width is what the text wraps
        // to. eventFilter() answers a resize with _fitPrompt().
        _promptScroll->viewport()->installEventFilter(this);
        // The bar of a hidden box can still move when its range changes. Storing such a value
        // would overwrite the place the person had scrolled to.
        connect(_promptScroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
            if (_session && _state && _promptScroll->isVisible())
                _state->setPromptScrollPosition(_session->id(), value);
        });
        details->addWidget(_promptScroll);
        content->addWidget(_promptDetails);

        _thinking = new CollapsibleThinkingSection(_expanded);
        _thinking->setObjectName(QStringLiteral("thinking-") + (_session ? _session->id() : QString()));
        _thinking->setMobileOverride(false);
        content->addWidget(_thinking);
    }

    _thinkingPlaceholder = new QLabel(_expanded);
    _thinkingPlaceholder->setObjectName(QStringLiteral("aiSessionThinkingPlaceholder"));
    _thinkingPlaceholder->setAlignment(Qt::AlignCenter);
    _thinkingPlaceholder->setFont(sessionCardFont(_thinkingPlaceholder->font(), 13, false, true));
    _thinkingPlaceholder->setMinimumHeight(40);
    content->addWidget(_thinkingPlaceholder);

    // The response body: the editor, or the answer followed by its failure
    // (a notice or the error's text).
    _body = new QWidget;
    _body->setObjectName(QStringLiteral("aiSessionBody"));
    auto *body = new QVBoxLayout(_body);
    // The right margin of 4 on a wide card is taken off again in _fitBody() when it works out the
    // width of the answer, so the two numbers have to change together.
    body->setContentsMargins(0, 0, narrow ? 0 : 4, 0);
    body->setSpacing(8);
    _editor = new QTextEdit(_body);
    _editor->setObjectName(QStringLiteral("aiSessionEditor"));
    // Text is pasted without its formatting, since the editor holds the source of the response and
    // is read back as plain text.
    _editor->setAcceptRichText(false);
    _editor->setFrameShape(QFrame::NoFrame);
    _editor->setFont(sessionCardMono(12));
    // The height is fixed because _fitBody() computes it from the text, and the width is ignored
    // so that the contents cannot widen the card. The answer below follows the same policy.
    _editor->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    _editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _editor->hide();
    // An edit can add or remove a line, and the editor grows and shrinks with its text.
    connect(_editor, &QTextEdit::textChanged, this, [this] { _fitBody(); });
    body->addWidget(_editor);

    _answer = new AppStreamdown(QString(), _body);
    _answer->setObjectName(QStringLiteral("aiSessionAnswer"));
    _answer->setFont(sessionCardFont(_answer->font(), 13));
    _answer->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    connect(_answer, &StreamdownView::contentHeightChanged, this, [this] { _fitBody(); });
    body->addWidget(_answer);

    // Builds a hidden box with an icon beside a text, hands box and text back through the
    // references and returns the box's column, to which the caller adds its buttons. Both boxes
    // give the icon the same object name, by which _applyStyle() finds it.
    auto makeNotice = [this](const QString &name, LinkableText *&text, QWidget *&box) {
        box = new QWidget(_body);
        box->setObjectName(name);
        box->setAttribute(Qt::WA_StyledBackground);
        auto *noticeColumn = new QVBoxLayout(box);
        noticeColumn->setContentsMargins(12, 12, 12, 12);
        noticeColumn->setSpacing(10);
        auto *row = new QHBoxLayout;
        row->setSpacing(10);
        auto *icon = new QLabel(box);
        icon->setObjectName(QStringLiteral("aiSessionNoticeIcon"));
        row->addWidget(icon, 0, Qt::AlignTop);
        text = new LinkableText(QString(), box);
        text->setWordWrap(true);
        text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        row->addWidget(text, 1);
        noticeColumn->addLayout(row);
        box->hide();
        _body->layout()->addWidget(box);
        return noticeColumn;
    };
    QVBoxLayout *signIn = makeNotice(QStringLiteral("aiSessionSignInNotice"), _signInText, _signInNotice);
    // The two buttons wrap onto two lines in a narrow panel instead of
    // pushing the notice past the card's edge.
    auto *signInButtons = new FlowLayout(nullptr, 8, 8);
    _signIn = new QPushButton(_signInNotice);
    _signIn->setObjectName(QStringLiteral("aiSessionSignIn"));
    _signIn->setCursor(Qt::PointingHandCursor);
    connect(_signIn, &QPushButton::clicked, this, [this] {
        if (_actions.onSignIn)
            _actions.onSignIn();
    });
    signInButtons->addWidget(_signIn);
    _signInSettings = new QPushButton(_signInNotice);
    _signInSettings->setObjectName(QStringLiteral("aiSessionSignInSettings"));
    _signInSettings->setCursor(Qt::PointingHandCursor);
    connect(_signInSettings, &QPushButton::clicked, this, [this] {
        if (_actions.onOpenAISettings)
            _actions.onOpenAISettings();
    });
    signInButtons->addWidget(_signInSettings);
    signIn->addLayout(signInButtons);
    QVBoxLayout *credits = makeNotice(QStringLiteral("aiSessionCreditsNotice"), _creditsText, _creditsNotice);
    _creditsSettings = new QPushButton(_creditsNotice);
    _creditsSettings->setObjectName(QStringLiteral("aiSessionCreditsSettings"));
    _creditsSettings->setCursor(Qt::PointingHandCursor);
    connect(_creditsSettings, &QPushButton::clicked, this, [this] {
        if (_actions.onOpenAISettings)
            _actions.onOpenAISettings();
    });
    credits->addWidget(_creditsSettings, 0, Qt::AlignLeft);

    _errorText = new LinkableText(QString(), _body);
    _errorText->setObjectName(QStringLiteral("aiSessionErrorText"));
    _errorText->setWordWrap(true);
    _errorText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    _errorText->hide();
    // The number that comes with the signal is not used: a settings link in the text does the same
    // as the settings button.
    connect(_errorText, &LinkableText::settingsRequested, this, [this](int) {
        if (_actions.onOpenAISettings)
            _actions.onOpenAISettings();
    });
    body->addWidget(_errorText);

    // The body was made without a parent and gets its owner here. On a narrow card that is the
    // content area, where it grows with the answer; on a wide one the scroll area takes it over in
    // setWidget(). Later a null _bodyScroll is what tells the two forms apart.
    if (narrow) {
        _bodyScroll = nullptr;
        _body->setParent(_expanded);
        content->addWidget(_body);
    } else {
        // At most 280 high on wide layouts; the rest scrolls.
        _bodyScroll = new QScrollArea(_expanded);
        _bodyScroll->setObjectName(QStringLiteral("aiSessionBodyScroll"));
        _bodyScroll->setFrameShape(QFrame::NoFrame);
        _bodyScroll->setWidgetResizable(true);
        _bodyScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        _bodyScroll->setWidget(_body);
        // Lets the card's own background from paintEvent() show through. It has to come after
        // setWidget(), which switches the background fill of its widget on.
        _bodyScroll->viewport()->setAutoFillBackground(false);
        _body->setAutoFillBackground(false);
        _bodyScroll->viewport()->installEventFilter(this);
        content->addWidget(_bodyScroll);
    }

    // Error actions: the technical details, then the AI settings.
    _errorActions = new QWidget(_expanded);
    _errorActions->setObjectName(QStringLiteral("aiSessionErrorActions"));
    auto *errors = new QVBoxLayout(_errorActions);
    errors->setContentsMargins(0, 0, 0, 0);
    errors->setSpacing(8);
    _errorSettings = new QPushButton(_errorActions);
    _errorSettings->setObjectName(QStringLiteral("aiSessionErrorSettings"));
    _errorSettings->setCursor(Qt::PointingHandCursor);
    connect(_errorSettings, &QPushButton::clicked, this, [this] {
        if (_actions.onOpenAISettings)
            _actions.onOpenAISettings();
    });
    errors->addWidget(_errorSettings, 0, Qt::AlignLeft);
    _errorActions->hide();
    content->addWidget(_errorActions);

    // The action row: delete, regenerate and copy from the start, save as
    // note at the end. The start group wraps in a narrow panel rather than
    // push the card wider than its list.
    _actionRow = new QWidget(_expanded);
    _actionRow->setObjectName(QStringLiteral("aiSessionActions"));
    auto *row = new QHBoxLayout(_actionRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(narrow ? 8 : 12);
    auto *group = new FlowLayout(nullptr, narrow ? 8 : 12, 4);
    row->addLayout(group, 1);
    const int iconSize = narrow ? 22 : 26;
    const int minimum = narrow ? 36 : 42;
    // The slot is a pointer to a member of Actions, applied to the card's own copy when the button
    // is clicked. One handler thus serves the four buttons, and an unset callback is skipped.
    auto actionButton = [&](const QString &name, std::function<void()> Actions::*slot, QLayout *into) {
        QToolButton *button = sessionCardIconButton(name, _actionRow);
        button->setIconSize(QSize(iconSize, iconSize));
        button->setMinimumSize(minimum, minimum);
        connect(button, &QToolButton::clicked, this, [this, slot] {
            if (_actions.*slot)
                (_actions.*slot)();
        });
        into->addWidget(button);
        return button;
    };
    _delete = actionButton(QStringLiteral("aiSessionDelete"), &Actions::onDelete, group);
    _regenerate = actionButton(QStringLiteral("aiSessionRegenerate"), &Actions::onRegenerate, group);
    _copy = actionButton(QStringLiteral("aiSessionCopy"), &Actions::onCopy, group);
    _save = actionButton(QStringLiteral("aiSessionSave"), &Actions::onSaveAsNote, row);
    row->setAlignment(_save, Qt::AlignTop);
    _saving = new ProgressSpinner(16, std::nullopt, _save);
    _saving->setObjectName(QStringLiteral("aiSessionSaving"));
    // The spinner lies on the button outside any layout, so it is centred by hand within the
    // minimum size: (42 - 16) / 2 = 13 pixels from the left and the top on a wide card, (36 - 16)
    // / 2 = 10 on a narrow one.
    _saving->move((minimum - 16) / 2, (minimum - 16) / 2);
    _saving->hide();
    content->addWidget(_actionRow);

    _divider = new QWidget(_expanded);
    _divider->setObjectName(QStringLiteral("aiSessionDivider"));
    _divider->setFixedHeight(1);
    _divider->setAttribute(Qt::WA_StyledBackground);
    content->addWidget(_divider);
    _divider->setVisible(!narrow);

    // The rules are set once for each build, as most of them follow the theme by themselves. What
    // _applyStyle() sets does not, so that method also runs again later.
    _setStyleRules();
    _applyStyle();
}

// --- texts -----------------------------------------------------------------------------------

QString AISessionCard::_localizeSessionTitle(const QString &name, const QWidget *context)
{
    // The cards and the chat room name a session alike.
    return AIChatRoom::_localizeSessionTitle(name, context);
}

// A coded failure is recognised by how its text begins, so one with details behind the code still
// matches: "out_of_credits\n\nDetails: limit" gives outOfCredits. The comparison minds upper and
// lower case. No value means an ordinary error or none.
std::optional<AISessionCard::AuthErrorKind> AISessionCard::_specialAuthErrorKind(const QString &userMessage)
{
    if (userMessage.startsWith(QLatin1String("not_authenticated")))
        return AuthErrorKind::notAuthenticated;
    if (userMessage.startsWith(QLatin1String("out_of_credits")))
        return AuthErrorKind::outOfCredits;
    return std::nullopt;
}

// Cuts at the first marker: "No reply\n\nDetails: timeout" gives "No reply". A text without the
// marker comes back whole.
QString AISessionCard::withoutDetails(const QString &userMessage)
{
    const qsizetype at = userMessage.indexOf(kSessionCardDetailsMarker);
    return at < 0 ? userMessage : userMessage.left(at);
}

// Gives the failure to show, or an empty text when there is none, which is how the callers tell
// whether the answer failed. A failure recorded with the answer goes first and is used as it
// stands; the session's own error goes through the host's userMessageForError when that is set.
QString AISessionCard::_userMessage() const
{
    if (!_session)
        return QString();
    // The answer's own record of its failure, also after a restart.
    if (const std::optional<QString> failure = _session->latestAssistantError())
        return *failure;
    if (!_session->error())
        return QString();
    return _actions.userMessageForError ? _actions.userMessageForError(*_session->error()) : *_session->error();
}

// An edited text in the card state takes precedence over the session's response, even when it is
// empty, because its presence is what counts. The result feeds the answer view and also the editor
// when editing starts.
QString AISessionCard::_sourceText() const
{
    if (!_session)
        return QString();
    if (_state)
        if (const std::optional<QString> edited = _state->editedText(_session->id()))
            return *edited;
    return stripAiResponseTemplateTags(_session->response());
}

// Gives the card's content as text: the editor's while editing, else the answer and its failure
// with a blank line between them. Asking isVisibleTo(_body) tells whether a part is switched on
// within the body, so the result does not depend on the card being on screen.
QString AISessionCard::answerText() const
{
    if (_editor->isVisible() || (_session && _state && _state->isEditing(_session->id())))
        return _editor->toPlainText();
    QStringList parts;
    if (_answer->isVisibleTo(_body))
        parts << _answer->data();
    if (_noticeKind == QLatin1String("signIn"))
        parts << _signInText->markup();
    else if (_noticeKind == QLatin1String("credits"))
        parts << _creditsText->markup();
    else if (_errorText->isVisibleTo(_body))
        parts << _errorText->markup();
    return parts.join(QStringLiteral("\n\n"));
}

// The label holds the text as shortened for its width; the tooltip keeps the whole of it. The same
// goes for the subtitle below.
QString AISessionCard::titleText() const
{
    return _title->toolTip();
}

QString AISessionCard::subtitleText() const
{
    return _subtitle->toolTip();
}

// --- syncing ---------------------------------------------------------------------------------

void AISessionCard::_sync()
{
    // The three methods called below use _session without testing it, so a caller that goes to one
    // of them directly has to make this test itself.
    if (!_session)
        return;
    _syncHeader();
    _syncBody();
    _syncActionRow();
    // Frame and shadow are painted by the card and depend on whether the session is expanded,
    // which a change in the child widgets does not repaint for certain.
    update();
}

void AISessionCard::_syncHeader()
{
    // Runs on a resize as well as on a change, because title and subtitle are cut to the width
    // their labels have at that moment. English texts stand in when no localisation is found.
    const AppLocalizations *texts = AppLocalizations::of(this);
    const ReaderChromeStyle::Colors colors = ReaderChromeStyle::of(this);
    const bool narrow = _actions.narrow;
    const bool generating = _session->isGenerating();
    const bool expanded = _session->isExpanded();
    const bool editing = _state && _state->isEditing(_session->id());
    const int sparkle = narrow ? 18 : 16;
    _sparkle->setPixmap(PromptTemplateStyle::icon(PromptTemplateStyle::Icon::sparkles, sparkle,
                                                  generating ? kGeneratingColor : colors.scheme.primary)
                            .pixmap(sparkle, sparkle));
    const QString title = _localizeSessionTitle(_session->promptTemplateName(), this);
    _title->setToolTip(title);
    // A label that is not laid out yet can be almost without width. The lower limit of 40 keeps
    // some text until the resize that follows cuts it again.
    _title->setText(_title->fontMetrics().elidedText(title, Qt::ElideRight, std::max(40, _title->width())));
    // Line breaks and runs of spaces become single spaces, so that the passage fits on one line:
    // "a\n  b" gives "a b".
    const QString selected = _session->selectedText().simplified();
    QString subtitle;
    if (!selected.isEmpty()) {
        subtitle = QStringLiteral("\"") + selected + QStringLiteral("\"");
    } else {
        // What the person asked, as their bubble in the chat room shows it,
        // never the prompt built around it (the passage's tags, a chapter's
        // text). A template's action alone would only repeat the title: its
        // own first line says more.
        const QString asked =
            sessionCardFirstLine(AIChatRoom::_userDisplay(*_session, 0, _session->promptText(), this).question);
        subtitle = asked == title ? sessionCardFirstLine(_session->promptText()) : asked;
    }
    _subtitle->setToolTip(subtitle);
    _subtitle->setText(_subtitle->fontMetrics().elidedText(subtitle, Qt::ElideRight, std::max(40, _subtitle->width())));
    _subtitle->setVisible(!subtitle.isEmpty());

    _stop->setVisible(generating);
    _stop->setToolTip(texts ? texts->aiSessionStopGeneration() : QStringLiteral("Stop generation"));
    const int roomIcon = narrow ? 20 : 18;
    _stop->setIconSize(QSize(roomIcon, roomIcon));
    _stop->setIcon(MaterialGlyphs::icon(MaterialGlyphs::StopCircle, roomIcon, colors.scheme.onSurfaceVariant));
    _chatRoom->setVisible(!generating);
    const bool hasContent = _session->hasConversationContent();
    // A failed answer without text still opens its conversation.
    const bool opens = hasContent || !_userMessage().isEmpty();
    _chatRoom->setEnabled(opens);
    _chatRoom->setToolTip(texts ? texts->aiSessionOpenChatRoom() : QStringLiteral("Open chat room"));
    _chatRoom->setIconSize(QSize(roomIcon, roomIcon));
    _chatRoom->setIcon(PromptTemplateStyle::icon(
        PromptTemplateStyle::Icon::chat, roomIcon,
        SchemeColors::withOpacity(colors.scheme.onSurfaceVariant, opens ? 1.0 : 0.35)));
    _edit->setVisible(!generating);
    // Editing needs some content, while the chat room also opens on a failure without text. For
    // such a session the chat room button is enabled and this one is not.
    const bool canEdit = !generating && hasContent;
    _edit->setEnabled(canEdit);
    _edit->setIconSize(QSize(roomIcon, roomIcon));
    // The same button starts and ends the editing, so its icon and tooltip follow the flag in the
    // card state.
    if (editing) {
        _edit->setIcon(MaterialGlyphs::icon(MaterialGlyphs::Check, roomIcon, colors.scheme.primary));
        _edit->setToolTip(texts ? texts->aiSessionSaveEdit() : QStringLiteral("Save edit"));
    } else {
        _edit->setIcon(MaterialGlyphs::icon(MaterialGlyphs::Edit, roomIcon,
                                            SchemeColors::withOpacity(colors.scheme.onSurfaceVariant,
                                                                      canEdit ? 1.0 : 0.35)));
        _edit->setToolTip(texts ? texts->aiSessionEditResponseSource() : QStringLiteral("Edit response source"));
    }
    if (_settings) {
        _settings->setIconSize(QSize(roomIcon, roomIcon));
        _settings->setIcon(sessionCardSettingsIcon(roomIcon, colors.scheme.onSurfaceVariant));
        _settings->setToolTip(texts ? texts->aiSettingsMenuEntry() : QStringLiteral("AI Settings..."));
    }
    // The first-use tip shows on collapsed cards of the docked panel only.
    _guidance->setShowGuidance(_guidanceService && !narrow && !expanded);
    // The narrow card's in-place editing replaces its header.
    _guidance->setVisible(!(narrow && editing));
    _editHeader->setVisible(narrow && editing);
    _editCancel->setText(texts ? texts->cancel() : QStringLiteral("Cancel"));
    _editTitle->setText(texts ? texts->aiSessionEditAiResponse() : QStringLiteral("Edit AI Response"));
    _editSave->setText(texts ? texts->aiSave() : QStringLiteral("Save"));
}

void AISessionCard::_syncBody()
{
    // Settles first whether the card is open, then the parts above the body, then one kind for the
    // body, from which the visibility of its parts follows. A closed card returns early and leaves
    // its hidden contents as they were; the sync after opening brings them up to date.
    const AppLocalizations *texts = AppLocalizations::of(this);
    const bool narrow = _actions.narrow;
    const QString id = _session->id();
    const bool generating = _session->isGenerating();
    const bool editing = _state && _state->isEditing(id);
    // Narrow cards are the panel's only card: always open.
    const bool open = narrow || _session->isExpanded();
    _expanded->setVisible(open);
    if (!open) {
        _fitBody();
        return;
    }
    // Read from the session's latest assistant text, not from _sourceText(), which can be the
    // person's own edit.
    const QString thinking = extractThinkingContent(_session->latestAssistantText()).second;
    const bool hasThinking = !thinking.trimmed().isEmpty();

    if (_promptDetails) {
        const bool detailsOpen = _state && _state->isPromptDetailsExpanded(id);
        const QColor muted = ReaderChromeStyle::of(this).scheme.onSurfaceVariant;
        _promptToggle->setText(texts ? texts->aiSessionPromptDetails() : QStringLiteral("Prompt Details"));
        _promptToggle->setIcon(MaterialGlyphs::icon(detailsOpen ? MaterialGlyphs::ExpandLess : MaterialGlyphs::ExpandMore,
                                                    14, muted));
        if (_promptText->text() != _session->promptText())
            _promptText->setText(_session->promptText());
        // Has to be read before the visibility changes. The stored position is restored just when
        // the box opens, since doing it at each sync would pull the text away from someone
        // scrolling. _fitPrompt() goes first because the bar cannot be set past its range, which
        // depends on the height.
        const bool wasOpen = _promptScroll->isVisibleTo(this);
        _promptScroll->setVisible(detailsOpen);
        if (detailsOpen && !wasOpen) {
            _fitPrompt();
            _promptScroll->verticalScrollBar()->setValue(_state->promptScrollPosition(id));
        }
    }
    if (_thinking) {
        _thinking->setObjectName(QStringLiteral("thinking-") + id);
        _thinking->setTitle(texts ? texts->aiThinkingTitle() : QStringLiteral("Thinking"));
        if (_thinking->content() != thinking)
            _thinking->setContent(thinking);
        _thinking->setVisible(hasThinking);
    }
    // The placeholder takes the place of the body until something arrives: a response, some
    // thinking, an opened editor or the end of the generation.
    const bool placeholder = _session->response().isEmpty() && generating && !hasThinking && !editing;
    _thinkingPlaceholder->setText(texts ? texts->aiSessionAiIsThinking() : QStringLiteral("AI is thinking"));
    _thinkingPlaceholder->setVisible(placeholder);
    if (_bodyScroll)
        _bodyScroll->setVisible(!placeholder);
    else
        _body->setVisible(!placeholder);

    // What the body shows: the answer, then what ended it when it failed.
    const QString userMessage = _userMessage();
    const bool failed = !userMessage.isEmpty();
    // -1: no coded error.
    int special = -1;
    if (failed)
        if (const std::optional<AuthErrorKind> coded = _specialAuthErrorKind(userMessage))
            special = int(*coded);
    // The order of the tests matters. Editing goes first, so a failure does not take an open
    // editor away, and the coded failures go before the plain one, which would match them too.
    QString kind;
    if (editing)
        kind = QStringLiteral("editor");
    else if (special == int(AuthErrorKind::notAuthenticated))
        kind = QStringLiteral("signIn");
    else if (special == int(AuthErrorKind::outOfCredits))
        kind = QStringLiteral("credits");
    else if (failed)
        kind = QStringLiteral("error");
    else
        kind = QStringLiteral("markdown");
    // The text that arrived before a failure shows above it.
    const QString current = editing && _state->editController(id) ? _state->editController(id)->toPlainText()
                                                                   : _sourceText();
    // An answer that broke off after "The word" has the kind "error" and shows both that text and
    // the error below it. If nothing or just white space had arrived, the failure stands alone.
    // Without a failure the answer shows even when empty.
    const bool answerShown = kind == QLatin1String("markdown") || (kind != QLatin1String("editor") && failed
                                                                   && !current.trimmed().isEmpty());
    // Remembered for answerText(), which needs to know whose text to add.
    _noticeKind = kind == QLatin1String("signIn") || kind == QLatin1String("credits") ? std::optional<QString>(kind)
                                                                                     : std::nullopt;
    if (kind == QLatin1String("editor")) {
        QTextDocument *document = _state->ensureEditController(id, _sourceText());
        // The document comes from the card state, by session id, and is not tied to this editor
        // widget. Font and line height are applied when the editor takes on a different document,
        // as formatting is itself a change to the document and should not happen at each sync.
        if (_editor->document() != document) {
            document->setDefaultFont(sessionCardMono(12));
            _editor->setDocument(document);
            // Line height 1.4 for every paragraph, also those typed later.
            QTextCursor all(document);
            all.select(QTextCursor::Document);
            QTextBlockFormat format;
            format.setLineHeight(140, QTextBlockFormat::ProportionalHeight);
            all.mergeBlockFormat(format);
        }
    }
    // Editor, notices and error text exclude one another because they follow from one kind. The
    // answer is the part that can show together with a notice or the error.
    _editor->setVisible(kind == QLatin1String("editor"));
    _signInNotice->setVisible(kind == QLatin1String("signIn"));
    _creditsNotice->setVisible(kind == QLatin1String("credits"));
    _errorText->setVisible(kind == QLatin1String("error"));
    _answer->setVisible(answerShown);
    if (kind == QLatin1String("signIn")) {
        const QString body = texts ? texts->aiSignInRequiredBody() : QString();
        _signInText->setMarkup(QStringLiteral("**")
                               + (texts ? texts->aiSignInRequiredTitle() : QStringLiteral("Sign in to use the free AI"))
                               + QStringLiteral("**\n\n") + body);
        _signIn->setText(texts ? texts->signIn() : QStringLiteral("Sign In"));
        _signInSettings->setText(texts ? texts->openAiSettings() : QStringLiteral("Open AI Settings"));
    } else if (kind == QLatin1String("credits")) {
        const QString body = texts ? texts->outOfCreditsBody() : QString();
        _creditsText->setMarkup(QStringLiteral("**")
                                + (texts ? texts->outOfCreditsTitle()
                                         : QStringLiteral("Daily free AI credit limit reached."))
                                + QStringLiteral("**\n\n") + body);
        _creditsSettings->setText(texts ? texts->openAiSettings() : QStringLiteral("Open AI Settings"));
    } else if (kind == QLatin1String("error")) {
        // The technical part is cut off here because it gets a section of its own further down.
        const QString rendered = withoutDetails(userMessage);
        if (_errorText->markup() != rendered)
            _errorText->setMarkup(rendered);
    }
    if (answerShown) {
        const QString shown = sanitizeAiResponse(current);
        if (_answer->data() != shown)
            _answer->setData(shown);
    }

    // Error actions for any other error: details and the AI settings.
    const bool errorActions = failed && special < 0 && !generating;
    _errorActions->setVisible(errorActions);
    // The details start right behind the marker: "No reply\n\nDetails: timeout" gives " timeout".
    // They stay empty for the coded failures, whose notices bring their own buttons.
    const qsizetype at = userMessage.indexOf(kSessionCardDetailsMarker);
    const QString details = errorActions && at >= 0 ? userMessage.mid(at + kSessionCardDetailsMarker.size()) : QString();
    // The widget is replaced when the details differ from those it was made with, so one the
    // person has opened is left alone by the other syncs. Blank details are remembered too but get
    // no widget.
    if (details != _detailsShown) {
        delete _details;
        _details = nullptr;
        _detailsShown = details;
        if (!details.trimmed().isEmpty()) {
            _details = new _ExpandableDetailsWidget(details, _errorActions);
            _details->setObjectName(QStringLiteral("aiSessionTechnicalDetails"));
            // Position 0 puts the details above the settings button, which has been in the layout
            // since _build(). The cast relies on _build() giving this widget a QVBoxLayout.
            static_cast<QVBoxLayout *>(_errorActions->layout())->insertWidget(0, _details);
        }
    }
    _errorSettings->setText(texts ? texts->openAiSettings() : QStringLiteral("Open AI Settings"));
    // Comes last because the heights depend on which parts are visible and on the texts they now
    // hold.
    _fitBody();
}

void AISessionCard::_syncActionRow()
{
    const AppLocalizations *texts = AppLocalizations::of(this);
    const ReaderChromeStyle::Colors colors = ReaderChromeStyle::of(this);
    const QString id = _session->id();
    const bool hasContent = _session->hasConversationContent();
    // The row waits until the generation has ended. A failure without any text gets it as well, so
    // that the conversation can still be deleted or tried again. While a narrow card is edited,
    // cancel and save stand in its header and the row is hidden.
    const bool shown = !_session->isGenerating() && (hasContent || !_userMessage().isEmpty());
    const bool editingNarrow = _actions.narrow && _state && _state->isEditing(id);
    _actionRow->setVisible(shown && !editingNarrow);
    const int iconSize = _actions.narrow ? 22 : 26;
    const QColor muted = colors.scheme.onSurfaceVariant;
    _delete->setIcon(MaterialGlyphs::icon(MaterialGlyphs::Delete, iconSize, QColor(0xE5, 0x39, 0x35)));
    _delete->setToolTip(texts ? texts->aiSessionDeleteConversation() : QStringLiteral("Delete conversation"));
    _regenerate->setIcon(MaterialGlyphs::icon(MaterialGlyphs::Refresh, iconSize, muted));
    _regenerate->setToolTip(texts ? texts->aiRegenerate() : QStringLiteral("Regenerate"));
    const bool copied = _state && _state->isCopied(id);
    _copy->setIcon(copied ? MaterialGlyphs::icon(MaterialGlyphs::Check, iconSize, QColor(0x2E, 0x7D, 0x32))
                          : MaterialGlyphs::icon(MaterialGlyphs::ContentCopy, iconSize, muted));
    _copy->setToolTip(copied ? (texts ? texts->aiCopied() : QStringLiteral("Copied"))
                             : (texts ? texts->menuCopy() : QStringLiteral("Copy")));
    // A note is attached to a place in the text, so a session without both positions offers no
    // save button, whatever savesNotes says.
    const bool anchored = _session->start() && _session->end();
    _save->setVisible(_actions.savesNotes && anchored);
    const bool saving = _state && _state->isSaving(id);
    // A failure without text leaves nothing to keep as a note.
    _save->setEnabled(!saving && hasContent);
    _saving->setVisible(saving);
    // The empty icon clears the button for the spinner that lies on top of it.
    _save->setIcon(saving ? QIcon() : MaterialGlyphs::icon(MaterialGlyphs::StickyNote2, iconSize, muted));
    _save->setToolTip(saving ? (texts ? texts->aiSessionSavingAsNote() : QStringLiteral("Saving as Note"))
                             : (texts ? texts->aiSaveAsNote() : QStringLiteral("Save as Note")));
}

// --- sizes -----------------------------------------------------------------------------------

void AISessionCard::_fitBody()
{
    // Fitting resizes the answer, which reports its height again.
    if (!_body || _fitting)
        return;
    // Sets the flag for this call and restores it on the way out, also at the early return for
    // narrow cards further down.
    const QScopedValueRollback<bool> guard(_fitting, true);
    // On a wide card this is the viewport less the body's right margin: 300 gives 296. The lower
    // limit of 40 covers widgets that have not been laid out yet.
    const int width = std::max(40, _bodyScroll ? _bodyScroll->viewport()->width() - 4 : _body->width());
    if (_answer->isVisibleTo(_body))
        _answer->setFixedHeight(_answer->heightForWidth(width));
    if (_editor->isVisibleTo(_body)) {
        // The width has to be set before the size is read, since the height comes from where the
        // lines wrap. With 8 pixels to spare and a minimum of 96, a text 50 high gives an editor
        // of 96 and one 200 high gives 208.
        _editor->document()->setTextWidth(std::max(40, _editor->viewport()->width()));
        const int text = int(std::ceil(_editor->document()->size().height())) + 8;
        _editor->setFixedHeight(std::max(96, text));
    }
    // A narrow card has no scroll area of its own, so its body simply takes the height of its
    // contents.
    if (!_bodyScroll)
        return;
    // Measured after the answer and the editor got their fixed heights above, as those are part of
    // the sum. The 4 pixels are added back because the layout counts its own margin.
    const int content = _body->layout()->hasHeightForWidth() ? _body->layout()->totalHeightForWidth(width + 4)
                                                             : _body->sizeHint().height();
    // With the limit at 280, contents 150 high get a box of 150 without a bar, and contents 400
    // high get 280 with one. Switching the bar off when everything fits matters, because a bar
    // that appears narrows the viewport, wraps the text anew and changes the height again.
    _bodyScroll->setFixedHeight(std::min(kWideBodyMaxHeight, std::max(20, content)));
    _bodyScroll->setVerticalScrollBarPolicy(content > kWideBodyMaxHeight ? Qt::ScrollBarAsNeeded
                                                                         : Qt::ScrollBarAlwaysOff);
}

void AISessionCard::_fitPrompt()
{
    if (!_promptScroll)
        return;
    // Fits the box to the prompt as wrapped at the present width, between 24 and
    // kWidePromptMaxHeight; a longer prompt scrolls. Needed when the box opens and again when its
    // viewport is resized.
    const int width = std::max(40, _promptScroll->viewport()->width());
    const int content = _promptText->heightForWidth(width);
    _promptScroll->setFixedHeight(std::min(kWidePromptMaxHeight, std::max(24, content)));
}

// Expects a finished build: the widgets a narrow card lacks are tested for null, the others are
// used directly.
void AISessionCard::_setStyleRules()
{
    // Rules naming the theme's roles follow a theme switch on their own.
    if (_promptText)
        ThemedStyle::set(_promptText,
                         QStringLiteral("QLabel { background: {primary/0.1}; border-radius: 6px; color: {onSurface}; }"));
    if (_promptScroll)
        ThemedStyle::set(_promptScroll, ThemedStyle::transparentScrollArea());
    if (_bodyScroll)
        ThemedStyle::set(_bodyScroll, ThemedStyle::transparentScrollArea());
    ThemedStyle::set(_editor, QStringLiteral("QTextEdit { background: transparent; color: {onSurface}; border: none; }"));
    const QString filled = QStringLiteral("QPushButton { background: {primary}; color: {onPrimary}; border: none;"
                                          " border-radius: 16px; padding: 6px 14px; font-weight: bold; }");
    ThemedStyle::set(_signIn, filled);
    ThemedStyle::set(_signInSettings,
                     QStringLiteral("QPushButton { background: transparent; color: {primary}; border: 1px solid {primary};"
                                    " border-radius: 16px; padding: 6px 14px; font-weight: bold; }"));
    ThemedStyle::set(_creditsSettings, filled);
    ThemedStyle::set(_errorSettings, filled);
    // The selector limits the rule to the box. Without it the border and background would also
    // apply to the icon, the text and the buttons inside. The name has to match the object name
    // given in _build().
    ThemedStyle::set(_signInNotice, QStringLiteral("#aiSessionSignInNotice { background: {primary/0.15};"
                                                   " border: 1px solid {primary/0.3}; border-radius: 10px; }"));
    // The warning orange is the same in every theme.
    const QColor warning(0xF5, 0x7C, 0x00);
    _creditsNotice->setStyleSheet(QStringLiteral("#aiSessionCreditsNotice { background: %1; border: 1px solid %2;"
                                                 " border-radius: 10px; }")
                                      .arg(sessionCardCss(SchemeColors::withOpacity(warning, 0.15)),
                                           sessionCardCss(SchemeColors::withOpacity(warning, 0.30))));
    ThemedStyle::set(_divider, QStringLiteral("background: {onSurface/0.12};"));
}

void AISessionCard::_applyStyle()
{
    // Palettes, icons and text styles hold finished colours and do not follow a theme switch. The
    // method is therefore written to be repeated: it runs at the end of a build, when the card is
    // shown and when the palette or the language changes.
    const SchemeColors scheme = ReaderChromeStyle::of(this).scheme;
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, scheme.onSurface);
    _title->setPalette(palette);
    // The scheme's secondary text: the surface text faded below 0.7 loses
    // 4.5:1 at this small italic size (and in true dark at any fading).
    QPalette faded = palette;
    faded.setColor(QPalette::WindowText, scheme.onSurfaceVariant);
    _subtitle->setPalette(faded);
    QPalette muted = palette;
    muted.setColor(QPalette::WindowText, scheme.onSurfaceVariant);
    _thinkingPlaceholder->setPalette(muted);
    _editTitle->setPalette(palette);
    const QColor onPrimary = scheme.onPrimary;
    _errorSettings->setIcon(sessionCardSettingsIcon(16, onPrimary));
    _signIn->setIcon(MaterialGlyphs::icon(MaterialGlyphs::Login, 16, onPrimary));
    _creditsSettings->setIcon(sessionCardSettingsIcon(16, onPrimary));
    _signInSettings->setIcon(sessionCardSettingsIcon(16, scheme.primary));
    auto styleNotice = [&](QWidget *box, LinkableText *text, const QColor &tint, MaterialGlyphs::Glyph glyph, int px) {
        if (auto *icon = box->findChild<QLabel *>(QStringLiteral("aiSessionNoticeIcon")))
            icon->setPixmap(MaterialGlyphs::pixmap(glyph, 18, tint));
        LinkableText::Style style;
        style.font = sessionCardFont(text->font(), px);
        style.color = scheme.onSurface;
        text->setStyle(style);
    };
    styleNotice(_signInNotice, _signInText, scheme.primary, MaterialGlyphs::Lock, 12);
    // The same orange as the box's background and border in _setStyleRules(). It is written out in
    // both places, so they have to be changed together.
    styleNotice(_creditsNotice, _creditsText, QColor(0xF5, 0x7C, 0x00), MaterialGlyphs::ErrorOutline, 13);
    LinkableText::Style errorStyle;
    errorStyle.font = sessionCardFont(_errorText->font(), 13);
    errorStyle.color = scheme.onSurface;
    _errorText->setStyle(errorStyle);
    QPalette editPalette = _editCancel->palette();
    editPalette.setColor(QPalette::ButtonText, scheme.primary);
    _editCancel->setPalette(editPalette);
    _editSave->setPalette(editPalette);
}

// --- events ----------------------------------------------------------------------------------

bool AISessionCard::eventFilter(QObject *watched, QEvent *event)
{
    // The release counts when it happens inside the header, so a press can be called off by
    // dragging away, as on a button. Returning true keeps it from travelling on to the card and
    // the widgets around it; without a callback it is handled as usual.
    if (watched == _header && event->type() == QEvent::MouseButtonRelease) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton && _header->rect().contains(mouse->position().toPoint())
            && _actions.onHeaderTap) {
            _actions.onHeaderTap();
            return true;
        }
    }
    // A viewport can change its width while the card keeps its own, for instance when a scroll bar
    // comes or goes. The event is only observed here and is passed on below.
    if (event->type() == QEvent::Resize) {
        if (_bodyScroll && watched == _bodyScroll->viewport())
            _fitBody();
        else if (_promptScroll && watched == _promptScroll->viewport())
            _fitPrompt();
    }
    return QWidget::eventFilter(watched, event);
}

void AISessionCard::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A new width moves the point where title and passage are cut, and the answer can wrap
    // differently, so both header and heights are done again.
    if (_session)
        _syncHeader();
    _fitBody();
}

void AISessionCard::_bindGuidance()
{
    // Asks for the service when the card is shown. As long as the host gives none, the next show
    // asks again; once one is bound, later calls return here.
    if (_guidanceService || !_actions.guidance)
        return;
    GuidanceService *service = _actions.guidance();
    if (!service)
        return;
    _guidanceService = service;
    // The target takes its service when made: a new one around the header.
    auto *column = static_cast<QVBoxLayout *>(layout());
    const int index = column->indexOf(_guidance);
    GuidanceTarget *old = _guidance;
    _guidance = new GuidanceTarget(service, GuidanceTaskId::clickAiSessionTextFocus, _header, false, 12,
                                   TipPosition::below, this);
    column->insertWidget(index, _guidance);
    // Deleted after the new target has been made around the header. In the other order, a header
    // that was still the old target's child would be destroyed along with it.
    delete old;
}

// The save button is the one part that depends on this setting, so the action row is synced and
// the header and body are left alone.
void AISessionCard::setSavesNotes(bool savesNotes)
{
    if (_actions.savesNotes == savesNotes)
        return;
    _actions.savesNotes = savesNotes;
    if (_session)
        _syncActionRow();
}

void AISessionCard::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Binding goes first because _syncHeader() looks at _guidanceService to decide about the tip.
    // Colours and texts are looked up through the card itself and can turn out differently once it
    // stands in its window, so both are applied again.
    _bindGuidance();
    _applyStyle();
    _sync();
}

void AISessionCard::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The widgets hold translated texts and finished colours, so after either kind of change they
    // have to be given new ones.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange
        || event->type() == QEvent::LanguageChange) {
        _applyStyle();
        _sync();
    }
}

void AISessionCard::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    // A narrow card is drawn without frame or shadow, and so is a card whose session is gone.
    if (_actions.narrow || !_session)
        return;
    const ReaderChromeStyle::Colors colors = ReaderChromeStyle::of(this);
    const bool expanded = _session->isExpanded();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The frame stays inside the widget to leave room for its shadow: 2 pixels on either side, 1
    // above and 3 below, where the shadow falls. A card of 300 by 100 gets a box of 296 by 96.
    const QRectF box = QRectF(rect()).adjusted(2, 1, -2, -3);
    // Elevation 2 when open, 0.5 when closed.
    ReaderChromeStyle::paintShadow(painter, box, 12, QColor(0, 0, 0, expanded ? 40 : 16), expanded ? 4 : 1.5,
                                   QPointF(0, expanded ? 1.5 : 0.5));
    painter.setBrush(colors.surfaceContainerLow);
    painter.setPen(expanded ? QPen(SchemeColors::withOpacity(colors.scheme.primary, 0.4), 1.5)
                            : QPen(SchemeColors::withOpacity(colors.scheme.onSurface, 0.10), 1.0));
    painter.drawRoundedRect(box, 12, 12);
}

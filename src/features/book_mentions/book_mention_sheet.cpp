/*
 * Drives the modal dialog for one tapped book title. The constructor builds the widgets once,
 * attaches to the window's generation cache and draws a loading state; the stored row is read one
 * event-loop turn later. After that, database reads, cache notifications and failed requests write
 * the state fields and then call _refresh, which derives visibility, texts and position from them.
 * A recommendation request hands its stream to the cache, so partial and final text comes back
 * through the notifier, not through the request. The widgets have to exist before _refresh runs,
 * and the sheet may be gone whenever a coroutine or callback resumes.
 */
#include "features/book_mentions/book_mention_sheet.h"

#include "core/database/app_database.h"
#include "core/theme/app_theme.h"
#include "core/theme/themed_style.h"
#include "core/utils/log_categories.h"
#include "l10n/app_localizations.h"
#include "services/ai_answer_utils.h"
#include "services/ai_stream.h"
#include "services/reader_ai_prompt_templates.h"
#include "shared/markdown/app_streamdown.h"
#include "shared/widgets/linkable_text.h"
#include "shared/widgets/material_glyphs.h"
#include "shared/widgets/progress_spinner.h"
#include "shared/widgets/scheme_colors.h"
#include "features/book_mentions/book_mention_actions_row.h"
#include "features/book_mentions/book_mention_generation_cache.h"
#include "features/settings/settings_screen.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// The three colours stand for a score above zero, below zero and exactly zero;
// _renderRecommendation picks one.
const QColor kMentionRecommendColor(0x4C, 0xAF, 0x50);
const QColor kMentionOpposeColor(0xF4, 0x43, 0x36);
const QColor kMentionNeutralColor(0x9E, 0x9E, 0x9E);

// Formats a colour for a style sheet with the alpha as a fraction from 0 to 1: the green above at
// 0.1 becomes "rgba(76, 175, 80, 0.1)". The colour's own alpha is ignored.
QString mentionSheetRgba(const QColor &color, qreal alpha)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(alpha);
}

// The rule is bound to the object name because QLabel derives from QFrame: a bare QFrame rule
// would also draw a border around labels inside the box.
QString mentionTintedBox(const QString &objectName, const QColor &color, qreal fill, qreal border, int radius)
{
    return QStringLiteral("QFrame#%1 { background: %2; border: 1px solid %3; border-radius: %4px; }")
        .arg(objectName, mentionSheetRgba(color, fill), mentionSheetRgba(color, border))
        .arg(radius);
}

} // namespace

// The key is computed from the member _title, since the title parameter has been moved from by
// then. This relies on _title being declared before _titleKey in the class. A title "  My Book "
// gives the key "my book", while _title keeps its spelling for display.
BookMentionSheet::BookMentionSheet(BookMentionServices services, std::optional<QString> bookUuid,
                                   QString contextText, QString title, QWidget *parent)
    : QDialog(parent)
    , _services(std::move(services))
    , _bookUuid(std::move(bookUuid))
    , _contextText(std::move(contextText))
    , _title(std::move(title))
    , _titleKey(_title.trimmed().toLower())
{
    setObjectName(QStringLiteral("bookMentionSheet"));
    setWindowModality(Qt::WindowModal);
    // The sheet is deleted once it is closed, so it has to live on the heap, and whatever outlasts
    // it (coroutines, callbacks) must hold it through a QPointer.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(_title);
    // A window of its own: it takes the theme of the window it covers.
    AppTheme::apply(this, AppTheme::of(parent));
    // Read once for the sheet's lifetime, so the row, the cache state and the saved answer all
    // belong to the same user, even if the sign-in changes while the sheet is open.
    _userId = _services.userId();
    _languageCode = _services.uiLanguageCode ? _services.uiLanguageCode() : QStringLiteral("en");
    _build();
    // Again now that the children exist: the palette set before them does
    // not reach widgets polished under the window's style sheet.
    AppTheme::apply(this, AppTheme::of(parent));
    // The cache state is copied before the first _refresh. As _loading is still true, that refresh
    // shows just the title and the loading spinner; the remaining parts appear when loadStatus
    // ends.
    _followGeneration();
    _refresh();
    // The row is read in the next turn so that the sheet shows at once.
    QTimer::singleShot(0, this, [this] { loadStatus(); });
}

BookMentionSheet::~BookMentionSheet()
{
    // The handler calls _refresh, which uses members of this class. QObject's own destructor would
    // drop the connection only after those members are destroyed, so it is cut here. The QPointer
    // is null if the notifier was deleted first.
    if (_notifier)
        _notifier->disconnect(this);
}

// Runs once, from the constructor. The order of the layout calls is the order on screen from top
// to bottom. Later changes only show, hide or refill these widgets; the verdict buttons alone are
// replaced. The Qt parents own the widgets, so the member pointers are plain.
void BookMentionSheet::_build()
{
    // May be null, so each text below carries an English fallback.
    const AppLocalizations *texts = AppLocalizations::of(parentWidget());
    // Taken once: the glyph pixmaps made from these values keep them. _refresh looks the primary
    // colour up again for the icon of the "Worthy to read?" button.
    const SchemeColors colors = SchemeColors::of(this);
    auto *layout = new QVBoxLayout(this);
    // The left and right margins add up to the 40 that _elideTitle and _fitAnswer subtract from
    // the sheet's width. Change them together.
    layout->setContentsMargins(20, 4, 20, 20);
    layout->setSpacing(12);

    auto *handle = new QFrame(this);
    handle->setObjectName(QStringLiteral("bookMentionDragHandle"));
    handle->setFixedSize(32, 4);
    ThemedStyle::set(handle, QStringLiteral("QFrame#bookMentionDragHandle { background: {onSurfaceVariant/0.4};"
                                            " border-radius: 2px; }"));
    layout->addWidget(handle, 0, Qt::AlignHCenter);
    layout->addSpacing(8);

    // 1. Title and the "This book" badge.
    auto *header = new QHBoxLayout;
    // This gap is the 8 that _elideTitle reserves next to the badge.
    header->setSpacing(8);
    _titleLabel = new QLabel(this);
    _titleLabel->setObjectName(QStringLiteral("bookMentionTitle"));
    // The label gets its text from _elideTitle, which may cut it short, so the tooltip holds the
    // full title.
    _titleLabel->setToolTip(_title);
    QFont titleFont = _titleLabel->font();
    titleFont.setPixelSize(18);
    titleFont.setWeight(QFont::DemiBold);
    _titleLabel->setFont(titleFont);
    ThemedStyle::set(_titleLabel, QStringLiteral("QLabel { color: {onSurface}; }"));
    header->addWidget(_titleLabel);
    _selfBadge = new QLabel(texts ? texts->mentionThisBook() : QStringLiteral("This book"), this);
    _selfBadge->setObjectName(QStringLiteral("bookMentionSelfBadge"));
    QFont badgeFont = _selfBadge->font();
    badgeFont.setPixelSize(9);
    _selfBadge->setFont(badgeFont);
    ThemedStyle::set(_selfBadge, QStringLiteral("QLabel#bookMentionSelfBadge { background: {primary/0.15};"
                                                " color: {primary}; border-radius: 4px; padding: 2px 6px; }"));
    header->addWidget(_selfBadge, 0, Qt::AlignVCenter);
    header->addStretch(1);
    layout->addLayout(header);

    // 2. The verdict buttons, rebuilt when the status or the link changes.
    _actionsLine = new QWidget(this);
    auto *actions = new QHBoxLayout(_actionsLine);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(6);
    auto *bookIcon = new QLabel(_actionsLine);
    bookIcon->setPixmap(MaterialGlyphs::pixmap(MaterialGlyphs::MenuBook, 18, colors.onSurfaceVariant));
    // The icon takes index 0 and the stretch comes after it. _rebuildActionsRow inserts the
    // buttons at index 1, between the two, and depends on this order.
    actions->addWidget(bookIcon);
    actions->addStretch(1);
    layout->addWidget(_actionsLine);

    _loadingSpinner = new ProgressSpinner(24, colors.primary, this);
    layout->addWidget(_loadingSpinner, 0, Qt::AlignHCenter);

    // 3. "Worthy to read?" while there is no recommendation.
    _worthyLine = new QWidget(this);
    auto *worthyRow = new QHBoxLayout(_worthyLine);
    worthyRow->setContentsMargins(0, 0, 0, 0);
    worthyRow->setSpacing(8);
    _worthy = new QPushButton(texts ? texts->aiWorthyToRead() : QStringLiteral("Worthy to read?"), _worthyLine);
    _worthy->setObjectName(QStringLiteral("bookMentionWorthy"));
    _worthy->setIcon(MaterialGlyphs::icon(MaterialGlyphs::AutoStories, 18, colors.primary));
    ThemedStyle::set(_worthy, QStringLiteral("QPushButton#bookMentionWorthy { color: {primary};"
                                             " border: 1px solid {outlineVariant}; border-radius: 18px;"
                                             " padding: 7px 16px; background: transparent; }"
                                             "QPushButton#bookMentionWorthy:disabled { color: {onSurface/0.38}; }"));
    // A QCoro task starts running when it is called and carries on when the returned Task is
    // dropped, so the lambda may discard it. The coroutine itself watches for the sheet's
    // deletion.
    connect(_worthy, &QPushButton::clicked, this, [this] { requestRecommendation(); });
    worthyRow->addWidget(_worthy);
    _worthySpinner = new ProgressSpinner(16, colors.primary, _worthyLine);
    worthyRow->addWidget(_worthySpinner);
    auto *customize = new QToolButton(_worthyLine);
    customize->setObjectName(QStringLiteral("bookMentionCustomize"));
    customize->setAutoRaise(true);
    customize->setToolTip(texts ? texts->aiCustomizeCriteria() : QStringLiteral("Customize criteria"));
    customize->setIcon(MaterialGlyphs::icon(MaterialGlyphs::Tune, 18, colors.onSurfaceVariant));
    connect(customize, &QToolButton::clicked, this, &BookMentionSheet::customizeCriteria);
    worthyRow->addWidget(customize);
    worthyRow->addStretch(1);
    layout->addWidget(_worthyLine);

    // 4a. The sign-in bubble.
    _signInBubble = new QFrame(this);
    _signInBubble->setObjectName(QStringLiteral("bookMentionSignIn"));
    ThemedStyle::set(_signInBubble, QStringLiteral("QFrame#bookMentionSignIn { background: {primary/0.15};"
                                                   " border: 1px solid {primary/0.3}; border-radius: 12px; }"));
    auto *bubble = new QVBoxLayout(_signInBubble);
    bubble->setContentsMargins(14, 12, 14, 12);
    bubble->setSpacing(10);
    auto *bubbleText = new QHBoxLayout;
    bubbleText->setSpacing(10);
    auto *bulb = new QLabel(_signInBubble);
    bulb->setPixmap(MaterialGlyphs::pixmap(MaterialGlyphs::Lightbulb, 18, colors.primary));
    bubbleText->addWidget(bulb, 0, Qt::AlignTop);
    // Shown instead of the plain error label when needsSignIn recognises the error.
    const QString signInTitle = texts ? texts->aiSignInRequiredTitle() : QStringLiteral("Sign in to use the free AI");
    const QString signInBody = texts ? texts->aiSignInRequiredBody()
                                     : QStringLiteral("The free AI is available to signed-in users. Sign in, or "
                                                      "configure your own AI provider in AI Settings.");
    auto *message = new LinkableText(QStringLiteral("**") + signInTitle + QStringLiteral("**\n\n") + signInBody,
                                     _signInBubble);
    message->setObjectName(QStringLiteral("bookMentionSignInText"));
    LinkableText::Style style;
    style.font = message->font();
    style.font.setPixelSize(12);
    style.color = colors.onSurface;
    message->setStyle(style);
    connect(message, &LinkableText::settingsRequested, this, [this] { openAiSettings(); });
    bubbleText->addWidget(message, 1);
    bubble->addLayout(bubbleText);
    auto *bubbleButtons = new QHBoxLayout;
    bubbleButtons->setSpacing(8);
    auto *signInButton = new QPushButton(texts ? texts->signIn() : QStringLiteral("Sign In"), _signInBubble);
    signInButton->setObjectName(QStringLiteral("bookMentionSignInButton"));
    ThemedStyle::set(signInButton, QStringLiteral("QPushButton { background: {primary}; color: {onPrimary};"
                                                  " border: none; border-radius: 16px; padding: 6px 16px; }"));
    connect(signInButton, &QPushButton::clicked, this, &BookMentionSheet::signIn);
    bubbleButtons->addWidget(signInButton);
    auto *settingsButton =
        new QPushButton(texts ? texts->openAiSettings() : QStringLiteral("Open AI Settings"), _signInBubble);
    settingsButton->setObjectName(QStringLiteral("bookMentionOpenAiSettings"));
    ThemedStyle::set(settingsButton, QStringLiteral("QPushButton { background: transparent; color: {primary};"
                                                    " border: 1px solid {outlineVariant}; border-radius: 16px;"
                                                    " padding: 6px 16px; }"));
    connect(settingsButton, &QPushButton::clicked, this, &BookMentionSheet::openAiSettings);
    bubbleButtons->addWidget(settingsButton);
    bubbleButtons->addStretch(1);
    bubble->addLayout(bubbleButtons);
    layout->addWidget(_signInBubble);

    // 4b. Any other error.
    _errorLabel = new QLabel(this);
    _errorLabel->setObjectName(QStringLiteral("bookMentionError"));
    _errorLabel->setWordWrap(true);
    _errorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ThemedStyle::set(_errorLabel, QStringLiteral("QLabel { color: {error}; }"));
    layout->addWidget(_errorLabel);

    // 4c. The recommendation: relation pill, its buttons and the answer.
    _recommendationBox = new QFrame(this);
    _recommendationBox->setObjectName(QStringLiteral("bookMentionRecommendation"));
    auto *box = new QVBoxLayout(_recommendationBox);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(8);
    auto *pillRow = new QHBoxLayout;
    pillRow->setSpacing(4);
    _pill = new QFrame(_recommendationBox);
    _pill->setObjectName(QStringLiteral("bookMentionRelation"));
    // Green, red and grey say what the relation is, in every theme.
    _pill->setProperty("themeFixedColours", true);
    auto *pill = new QHBoxLayout(_pill);
    pill->setContentsMargins(10, 4, 12, 4);
    pill->setSpacing(6);
    _pillIcon = new QLabel(_pill);
    pill->addWidget(_pillIcon);
    _pillText = new QLabel(_pill);
    _pillText->setObjectName(QStringLiteral("bookMentionRelationText"));
    QFont pillFont = _pillText->font();
    pillFont.setPixelSize(13);
    pillFont.setWeight(QFont::DemiBold);
    _pillText->setFont(pillFont);
    pill->addWidget(_pillText);
    pillRow->addWidget(_pill);
    _regenerate = new QToolButton(_recommendationBox);
    _regenerate->setObjectName(QStringLiteral("bookMentionRegenerate"));
    _regenerate->setAutoRaise(true);
    _regenerate->setText(QString(QChar(0x21BB)));
    _regenerate->setToolTip(texts ? texts->aiRegenerate() : QStringLiteral("Regenerate"));
    QFont regenerateFont = _regenerate->font();
    regenerateFont.setPixelSize(18);
    _regenerate->setFont(regenerateFont);
    ThemedStyle::set(_regenerate, QStringLiteral("QToolButton { color: {onSurfaceVariant}; }"
                                                 " QToolButton:disabled { color: {onSurface/0.38}; }"));
    connect(_regenerate, &QToolButton::clicked, this, [this] { requestRecommendation(); });
    pillRow->addWidget(_regenerate);
    // _worthyLine, with its own criteria button, is hidden while an answer is shown without an
    // error, so the answer box needs a second one.
    auto *customizeToo = new QToolButton(_recommendationBox);
    customizeToo->setObjectName(QStringLiteral("bookMentionCustomizeAnswer"));
    customizeToo->setAutoRaise(true);
    customizeToo->setToolTip(customize->toolTip());
    customizeToo->setIcon(customize->icon());
    connect(customizeToo, &QToolButton::clicked, this, &BookMentionSheet::customizeCriteria);
    pillRow->addWidget(customizeToo);
    pillRow->addStretch(1);
    box->addLayout(pillRow);
    // The answer grows with its text up to kAnswerMaxHeight, then scrolls.
    _answerScroll = new QScrollArea(_recommendationBox);
    _answerScroll->setObjectName(QStringLiteral("bookMentionAnswerScroll"));
    _answerScroll->setFrameShape(QFrame::NoFrame);
    _answerScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The answer always gets the viewport's width and wraps to it. With the horizontal bar off,
    // only the height is left to manage, which _fitAnswer does.
    _answerScroll->setWidgetResizable(true);
    _answerScroll->viewport()->setAutoFillBackground(false);
    // Created without a parent because setWidget below makes the scroll area its owner.
    _answer = new AppStreamdown(QString());
    _answer->setObjectName(QStringLiteral("bookMentionAnswer"));
    QPalette answerPalette = _answer->palette();
    answerPalette.setColor(QPalette::WindowText, colors.onSurface);
    answerPalette.setColor(QPalette::Text, colors.onSurface);
    _answer->setPalette(answerPalette);
    QFont answerFont = _answer->font();
    answerFont.setPixelSize(13);
    _answer->setFont(answerFont);
    _answerScroll->setWidget(_answer);
    // setWidget turns filling on; the sheet's own colour shows through.
    _answer->setAutoFillBackground(false);
    // Catches height changes that happen outside _renderRecommendation, which fits the area itself
    // only when the text has changed.
    connect(_answer, &StreamdownView::contentHeightChanged, this, [this] { _fitAnswer(); });
    box->addWidget(_answerScroll);
    layout->addWidget(_recommendationBox);
    // Takes up spare height, so the content stays at the top when the sheet is taller than it
    // needs.
    layout->addStretch(1);
}

// Without a cache the sheet still shows the stored recommendation, but requestRecommendation ends
// in an error.
void BookMentionSheet::_followGeneration()
{
    BookMentionGenerationCache *cache = _services.generationCache;
    if (!cache)
        return;
    // The notifier is asked for by user and title key, the same pair that stateOf, isGenerating
    // and start get. A different key here would leave the sheet deaf to its own request.
    _notifier = cache->notifierFor(_userId, _titleKey);
    connect(_notifier.data(), &BookMentionGenerationNotifier::changed, this, [this] {
        _copyGenerationState();
        _refresh();
    });
    // A generation may have started, or even finished, before this sheet opened, so the current
    // state is read now and not only at the next change.
    _copyGenerationState();
}

// When the cache has a state it replaces flag, text and error together. When it has none the
// fields stay as they are, which keeps the stored text from loadStatus or the error of a request
// that never reached the cache.
void BookMentionSheet::_copyGenerationState()
{
    if (!_services.generationCache)
        return;
    const std::optional<BookMentionGenerationState> state = _services.generationCache->stateOf(_userId, _titleKey);
    if (!state)
        return;
    _generating = state->isGenerating;
    _recommendation = state->text;
    _error = state->error;
}

// Although a coroutine, it awaits nothing and so runs to its end inside the call; that is why it
// uses members without a QPointer guard. Adding a co_await would make one necessary. It also runs
// again after each change made through the verdict buttons.
QCoro::Task<> BookMentionSheet::loadStatus()
{
    std::optional<MentionedBook> row;
    std::optional<Book> book;
    // Without a database the fields keep their defaults, status "active" and no link, and the
    // controls still appear.
    if (!_services.database) {
        _loading = false;
        _refresh();
        co_return;
    }
    // Both reads fill locals first. If either throws, the fields keep their previous values and
    // only the loading state ends, so a failed reload does not wipe what is on screen.
    try {
        // Reads all of the user's rows and takes the first with this key. The list is a temporary
        // of the loop, so the match can be moved out.
        for (MentionedBook &candidate : _services.database->getMentionedBooks(_userId)) {
            if (candidate.titleKey == _titleKey) {
                row = std::move(candidate);
                break;
            }
        }
        if (_bookUuid)
            book = _services.database->getBookByUuid(*_bookUuid, _userId);
    } catch (const std::exception &e) {
        qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to load mentioned book status: ")
                + QString::fromUtf8(e.what());
        _loading = false;
        _refresh();
        co_return;
    }
    // A title without a row counts as "active" with no linked book.
    _status = row ? row->status : QStringLiteral("active");
    _linkedBookUuid = row ? row->linkedBookUuid : std::nullopt;
    _currentBookTitle = book ? std::optional<QString>(book->title) : std::nullopt;
    // A cache state outranks the stored text. If the user presses a verdict button during
    // streaming, this method runs again, and without the check the older stored answer would
    // replace the text streamed so far.
    const bool cacheHasState =
        _services.generationCache && _services.generationCache->stateOf(_userId, _titleKey).has_value();
    if (!cacheHasState)
        _recommendation = row ? row->recommendationText : std::nullopt;
    _loading = false;
    _refresh();
}

// False until loadStatus has found the open book, and for good when the sheet was opened without a
// book uuid.
bool BookMentionSheet::isSelf() const
{
    return _currentBookTitle && _title.toLower() == _currentBookTitle->trimmed().toLower();
}

// The comparison is made after aiErrorText has mapped the error, so the mapping has to yield
// exactly this code for the sign-in bubble to show. Other errors go to the error label with the
// mapped text.
bool BookMentionSheet::needsSignIn() const
{
    if (!_error)
        return false;
    const QString text = _services.aiErrorText ? _services.aiErrorText(*_error) : *_error;
    return text == QLatin1String("not_authenticated");
}

// Prepares the prompt, opens the stream and passes it to the cache. It never sets _recommendation:
// text arrives through the notifier. Only failures before the handover are handled at the end
// here.
QCoro::Task<> BookMentionSheet::requestRecommendation()
{
    BookMentionGenerationCache *cache = _services.generationCache;
    if (cache && cache->isGenerating(_userId, _titleKey))
        co_return;
    // Set and drawn before the first await. _refresh disables both request buttons through
    // _generating, which holds off a second press while the prompts load. Clearing the error also
    // brings an earlier answer back into view until the cache supplies new text.
    _generating = true;
    _error.reset();
    _refresh();
    // The await below can outlast the sheet. These copies live in the coroutine's frame, so they
    // remain valid afterwards, and the callbacks capture them instead of members.
    QPointer<BookMentionSheet> self(this);
    const QString userId = _userId;
    const QString titleKey = _titleKey;
    const QString title = _title;
    const QString languageCode = _languageCode;
    const BookMentionServices services = _services;
    QString failure;
    try {
        // Thrown, not returned, so that a missing cache takes the same path to the error display
        // as the other failures.
        if (!cache)
            throw std::runtime_error("No AI service is available.");
        QList<AIPromptTemplate> prompts;
        if (services.loadPrompts) {
            QCoro::Task<QList<AIPromptTemplate>> loading = services.loadPrompts(true);
            prompts = co_await std::move(loading);
        }
        // The sheet may have been closed during the await. Nothing suspends between this check and
        // the reading of _contextText below, so one check is enough; a new await in between would
        // need another.
        if (!self)
            co_return;
        std::optional<AIPromptTemplate> chosen;
        for (const AIPromptTemplate &prompt : std::as_const(prompts)) {
            if (prompt.id == recommendationTemplateId) {
                chosen = prompt;
                break;
            }
        }
        // A loaded template with this id takes precedence. With none, or when no loader is set,
        // the built-in default is used.
        const AIPromptTemplate promptTemplate =
            chosen ? *chosen : ReaderAIPromptTemplates::defaultPromptById(recommendationTemplateId);
        const QString prompt = ReaderAIPromptTemplates::composePrompt(_contextText, languageCode, promptTemplate,
                                                                      title, services.generalSettings);
        std::unique_ptr<AiStream> stream =
            services.startAiStream ? services.startAiStream(prompt, languageCode) : nullptr;
        if (!stream)
            throw std::runtime_error("No AI service is available.");
        QPointer<BookMentionGenerationCache> guardedCache(cache);
        // The cache is the connection's context, not the sheet, so queue messages keep arriving
        // there after the sheet has closed. It is connected before start so that early status
        // signals are not missed. With 3 ahead the text is "Waiting in queue: 3 people ahead...";
        // with 0 it is "Connecting to AI...".
        connect(stream.get(), &AiStream::status, cache, [guardedCache, userId, titleKey](int ahead) {
            if (guardedCache)
                guardedCache->setQueueMessage(userId, titleKey,
                                              ahead > 0
                                                  ? QStringLiteral("Waiting in queue: %1 people ahead...").arg(ahead)
                                                  : QStringLiteral("Connecting to AI..."));
        });
        // The answer is stored by the cache's completion, which runs even
        // after this sheet closed.
        QPointer<AppDatabase> database(services.database);
        // The completion captures values and a guarded database pointer, never the sheet. The
        // release() call gives up this coroutine's ownership, so the stream is not deleted when
        // the unique_ptr goes out of scope.
        cache->start(
            [database, userId, titleKey, title](const QString &text) {
                if (!database)
                    return;
                // This can run long after the enclosing try block has been left, so it has to
                // catch its own exceptions. A failed save is only logged.
                try {
                    database->saveMentionedBookRecommendation(userId, titleKey, title, text);
                } catch (const std::exception &e) {
                    qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to save book recommendation: ")
                            + QString::fromUtf8(e.what());
                }
            },
            stream.release(), titleKey, userId);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    // A null failure means that start was reached; from then on progress and errors come through
    // the notifier.
    if (!self || failure.isNull())
        co_return;
    // This error is known to this sheet alone, not to the cache, so a sheet opened later for the
    // same title does not show it. An earlier answer stays in _recommendation but is hidden while
    // the error is set.
    _error = failure;
    _generating = false;
    _refresh();
}

// Passes the same id by which requestRecommendation picks its template, while openAiSettings
// passes none. Does nothing when no settings opener is provided.
void BookMentionSheet::customizeCriteria()
{
    if (_services.openSettings)
        _services.openSettings(this, SettingsScreen::ai, recommendationTemplateId);
}

// Leaves _error alone, so the bubble stays until a new request or a cache change replaces it. The
// "Worthy to read?" button is visible during an error and serves as the retry.
void BookMentionSheet::signIn()
{
    if (_services.showLoginPopup)
        _services.showLoginPopup(QStringLiteral("Please sign in to use AI features."));
}

void BookMentionSheet::openAiSettings()
{
    if (_services.openSettings)
        _services.openSettings(this, SettingsScreen::ai, std::nullopt);
}

// Replaces the verdict buttons only when something they depend on has changed. _refresh runs on
// every cache notification, so without the check a streaming answer would keep recreating them
// under the user's pointer.
void BookMentionSheet::_rebuildActionsRow()
{
    // Holds the inputs that can change during the sheet's life; title and key are fixed. A fresh
    // title that is not the open book gives "0|active|-", where "-" stands for no linked book.
    const QString signature = QStringLiteral("%1|%2|%3")
                                  .arg(isSelf() ? 1 : 0)
                                  .arg(_status, _linkedBookUuid.value_or(QStringLiteral("-")));
    if (_actionsRow && signature == _actionsRowSignature)
        return;
    _actionsRowSignature = signature;
    if (_actionsRow) {
        // The old row may be the one whose press brought us here.
        _actionsRow->hide();
        _actionsRow->deleteLater();
    }
    BookMentionActionsRow::Inputs inputs;
    inputs.displayTitle = _title;
    inputs.titleKey = _titleKey;
    inputs.isSelf = isSelf();
    inputs.isFavored = _status == BookMentionActionsRow::favored;
    inputs.isIgnored = _status == BookMentionActionsRow::dismissed;
    inputs.linkedBookUuid = _linkedBookUuid;
    if (_bookUuid)
        inputs.foundIn.insert(*_bookUuid);
    // The row may report a change after an action that outlived the sheet, so the callback checks
    // the pointer before it reloads.
    QPointer<BookMentionSheet> self(this);
    inputs.onChanged = [self] {
        if (self)
            self->loadStatus();
    };
    _actionsRow = new BookMentionActionsRow(_services, std::move(inputs), _actionsLine);
    // The cast holds because _build gives _actionsLine a QHBoxLayout.
    auto *line = static_cast<QHBoxLayout *>(_actionsLine->layout());
    line->insertWidget(1, _actionsRow);
}

// Derives the whole display from the state fields and can be called at any time after _build. With
// text and no error the answer box shows; with an error the request button and a message show
// instead, even if text exists; with neither, just the request button. The badge is set before
// _elideTitle, which reserves room for it, and _place comes last because it measures the result.
void BookMentionSheet::_refresh()
{
    const bool self = isSelf();
    _selfBadge->setVisible(self);
    _elideTitle();
    _loadingSpinner->setVisible(_loading);
    _actionsLine->setVisible(!_loading);
    if (!_loading)
        _rebuildActionsRow();

    // Empty text counts as no recommendation, so a generation that has not produced text yet shows
    // the request button with its spinner and not an empty box.
    const bool hasRecommendation = _recommendation && !_recommendation->isEmpty();
    const bool signInError = needsSignIn();
    // Without a recommendation, and after a failure, the button starts
    // (again) a request.
    _worthyLine->setVisible(!_loading && (!hasRecommendation || _error.has_value()));
    _worthy->setEnabled(!_generating);
    _worthy->setIcon(_generating ? QIcon() : MaterialGlyphs::icon(MaterialGlyphs::AutoStories, 18,
                                                                   SchemeColors::of(this).primary));
    _worthySpinner->setVisible(_generating);

    _signInBubble->setVisible(!_loading && signInError);
    const bool otherError = _error.has_value() && !signInError;
    _errorLabel->setVisible(!_loading && otherError);
    if (otherError)
        _errorLabel->setText(_services.aiErrorText ? _services.aiErrorText(*_error) : *_error);
    _recommendationBox->setVisible(!_loading && !_error && hasRecommendation);
    // isVisibleTo, unlike isVisible, is also true while the sheet itself is not shown yet, so the
    // answer is filled in before the first showing.
    if (_recommendationBox->isVisibleTo(this))
        _renderRecommendation();
    _regenerate->setEnabled(!_generating);
    _place();
}

// Called on each refresh and resize while the box is shown, so the text is parsed anew each time
// but the answer view is touched only when its text differs.
void BookMentionSheet::_renderRecommendation()
{
    const ParsedBookRecommendation parsed = parseBookRecommendation(_recommendation.value_or(QString()));
    const AppLocalizations *texts = AppLocalizations::of(parentWidget());
    // The answer may have no score, for example while its text is still incomplete; the pill is
    // hidden then and keeps its last colour.
    _pill->setVisible(parsed.score.has_value());
    if (parsed.score) {
        const int score = *parsed.score;
        MaterialGlyphs::Glyph glyph = MaterialGlyphs::ShortText;
        QString label;
        // The plus sign is added by hand while a minus comes with the number: 2 gives "Recommend
        // (+2)", -1 gives "Oppose (-1)" and 0 gives "Neutral" without a number.
        if (score > 0) {
            _pillColor = kMentionRecommendColor;
            glyph = MaterialGlyphs::CheckCircle;
            label = (texts ? texts->mentionRecommend() : QStringLiteral("Recommend")) + QStringLiteral(" (+%1)").arg(score);
        } else if (score < 0) {
            _pillColor = kMentionOpposeColor;
            glyph = MaterialGlyphs::ErrorOutline;
            label = (texts ? texts->mentionOppose() : QStringLiteral("Oppose")) + QStringLiteral(" (%1)").arg(score);
        } else {
            _pillColor = kMentionNeutralColor;
            label = texts ? texts->mentionNeutral() : QStringLiteral("Neutral");
        }
        _pill->setStyleSheet(mentionTintedBox(QStringLiteral("bookMentionRelation"), _pillColor, 0.1, 0.3, 20));
        _pillIcon->setPixmap(MaterialGlyphs::pixmap(glyph, 16, _pillColor));
        _pillText->setText(label);
        _pillText->setStyleSheet(QStringLiteral("color: %1;").arg(_pillColor.name()));
    }
    const QString cleaned = sanitizeAiResponse(parsed.text);
    // Text that is empty after cleaning shows as dots, so the box does not collapse.
    const QString shown = cleaned.isEmpty() ? QStringLiteral("...") : cleaned;
    if (_answer->data() != shown) {
        QScrollBar *bar = _answerScroll->verticalScrollBar();
        // Measured before the new text raises the maximum. With a maximum of 400, a value of 398
        // counts as the end and the view follows the stream; at 397 the user has scrolled up and
        // is left there. Without scrolling the maximum is 0, which counts as the end.
        const bool atEnd = bar->value() >= bar->maximum() - 2;
        _answer->setData(shown);
        _answer->flush();
        // The height has to be fitted before the bar is moved, since the bar's maximum depends on
        // it.
        _fitAnswer();
        if (atEnd)
            bar->setValue(bar->maximum());
    }
}

void BookMentionSheet::_fitAnswer()
{
    // Falls back to the sheet's width less its margins while the box has no width of its own.
    const int boxWidth = _recommendationBox->width() > 0 ? _recommendationBox->width() : width() - 40;
    // The width is at least 200 before 4 is taken off: a box of 150 is measured at 196, one of 600
    // at 596.
    const int contentHeight = _answer->heightForWidth(std::max(200, boxWidth) - 4) + 4;
    // A content height of 204 gives an area of 204 without a bar; 304 is cut to kAnswerMaxHeight,
    // 260, and the bar may appear.
    _answerScroll->setFixedHeight(std::min(contentHeight, kAnswerMaxHeight));
    _answerScroll->setVerticalScrollBarPolicy(contentHeight > kAnswerMaxHeight ? Qt::ScrollBarAsNeeded
                                                                               : Qt::ScrollBarAlwaysOff);
}

// Works from _title and not from the label's text, so a wider sheet brings cut letters back. At a
// width of 400 with a badge 60 wide, the title gets 400 - 40 - 60 - 8 = 292. The room never goes
// below 40.
void BookMentionSheet::_elideTitle()
{
    int room = width() - 40;
    if (_selfBadge->isVisibleTo(this))
        room -= _selfBadge->sizeHint().width() + 8;
    _titleLabel->setText(_titleLabel->fontMetrics().elidedText(_title, Qt::ElideRight, std::max(room, 40)));
}

void BookMentionSheet::_place()
{
    // Calls made before the first showing are dropped; showEvent makes up for them.
    if (!isVisible())
        return;
    // Bottom of the window it belongs to, full width.
    if (QWidget *owner = parentWidget() ? parentWidget()->window() : nullptr) {
        const QRect frame = owner->geometry();
        // Brings the layout up to date with widgets just shown or hidden, so that the size hints
        // below are current.
        layout()->activate();
        const int height = std::min(std::max(sizeHint().height(), minimumSizeHint().height()), frame.height());
        // QRect::bottom() is top + height - 1, hence the + 1. For a window at top 100 and 800
        // high, bottom is 899; a sheet 300 high starts at 600 and ends on the same last row.
        setGeometry(frame.left(), frame.bottom() - height + 1, frame.width(), height);
    }
}

// Inside the show event isVisible() is already true, so _place takes effect here for the first
// time.
void BookMentionSheet::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    _place();
}

// Also reached through _place's setGeometry. It must not call _refresh or _place in turn, or
// resizing could feed itself.
void BookMentionSheet::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    _elideTitle();
    if (_recommendationBox->isVisibleTo(this))
        _renderRecommendation();
}

// The parent is the top-level window of the context, not the context widget, since the sheet's
// modality, theme and position all follow its parent. A null context gives a sheet without a
// parent, which _place leaves where it is.
BookMentionSheet *showBookMentionSheet(QWidget *context, BookMentionServices services,
                                       const std::optional<QString> &bookUuid, const QString &contextText,
                                       const QString &title)
{
    auto *sheet = new BookMentionSheet(std::move(services), bookUuid, contextText, title,
                                       context ? context->window() : nullptr);
    // open() shows the sheet without a nested event loop, so the caller goes on at once. The
    // returned pointer dangles after closing; keep it in a QPointer if it is needed for longer.
    sheet->open();
    return sheet;
}

// Looks the services up from the context widget; the other overload lets the caller supply them.
BookMentionSheet *showBookMentionSheet(QWidget *context, const std::optional<QString> &bookUuid,
                                       const QString &contextText, const QString &title)
{
    return showBookMentionSheet(context, BookMentionServices::of(context), bookUuid, contextText, title);
}

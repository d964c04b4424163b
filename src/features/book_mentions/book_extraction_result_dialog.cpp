/*
 * Shows the book titles mentioned in a book, or the occurrences of a single title, and can run an
 * AI analysis of a title on a second page. Both constructors build the widgets through _init() and
 * queue load(), which reads statuses and then shows stored results or scans chapters. Members such
 * as _occurrences, _scanning, _loaded, _error and _analysisKey hold the state; code changes them
 * first and then calls _refreshChrome(), _rebuildList() or _refreshAnalysis() to redraw from them.
 * The slow work runs in coroutines, which check a QPointer to the dialog after a co_await before
 * they touch members again. Closing sets _disposed, which stops scans even while the object still
 * exists.
 */
#include "features/book_mentions/book_extraction_result_dialog.h"

#include "core/database/app_database.h"
#include "core/theme/app_theme.h"
#include "core/theme/themed_style.h"
#include "core/utils/log_categories.h"
#include "services/ai_answer_utils.h"
#include "services/ai_stream.h"
#include "services/reader_ai_prompt_templates.h"
#include "features/book_mentions/book_mention_actions_row.h"
#include "features/book_mentions/book_mention_association.h"
#include "features/book_mentions/book_mention_context_loader.h"
#include "features/book_mentions/book_mention_occurrence_tile.h"
#include "features/book_mentions/book_mention_sheet.h"
#include "features/book_mentions/book_resource_scanner.h"
#include "shared/markdown/app_streamdown.h"
#include "features/settings/settings_screen.h"
#include "shared/widgets/material_glyphs.h"
#include "shared/widgets/progress_spinner.h"
#include "shared/widgets/scheme_colors.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>

#include <algorithm>
#include <QVBoxLayout>

#include <exception>
#include <vector>

namespace {

const QColor kExtractionRecommendColor(0x4C, 0xAF, 0x50);
const QColor kExtractionOpposeColor(0xF4, 0x43, 0x36);
const QColor kExtractionNeutralColor(0x9E, 0x9E, 0x9E);

// Takes the window colour's lightness, which runs from 0 to 255, and calls the lower half dark.
bool extractionIsDark(const QWidget *widget)
{
    return widget->palette().color(QPalette::Window).lightness() < 128;
}

// Pale red on a dark window and deep red on a light one. The colour is worked out at the time of
// the call, so a label that has it keeps it.
QColor extractionErrorColor(const QWidget *widget)
{
    return extractionIsDark(widget) ? QColor(0xF2, 0xB8, 0xB5) : QColor(0xB3, 0x26, 0x1E);
}

QString extractionRgba(const QColor &color, qreal alpha)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(alpha);
}

// The variant for a computed colour, such as a verdict or an error, set through the palette. A
// pixelSize of 0 keeps the size the label already has.
QLabel *extractionLabel(const QString &text, const QColor &color, QWidget *parent, int pixelSize = 0,
                        bool bold = false)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    QFont font = label->font();
    if (pixelSize > 0)
        font.setPixelSize(pixelSize);
    font.setBold(bold);
    label->setFont(font);
    return label;
}

// A label in a text colour of the theme (a role name such as "onSurface"):
// it follows the window to a new theme, where a copied colour would stay.
QLabel *extractionLabel(const QString &text, const char *role, QWidget *parent, int pixelSize = 0,
                        bool bold = false)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    // Only the role name is filled in here, giving for example "{onSurface}"; ThemedStyle puts the
    // colour in its place.
    ThemedStyle::set(label, QStringLiteral("QLabel { color: {%1}; }").arg(QLatin1String(role)));
    QFont font = label->font();
    if (pixelSize > 0)
        font.setPixelSize(pixelSize);
    font.setBold(bold);
    label->setFont(font);
    return label;
}

// Chooses by the sign of the score. A score of 0 and no score at all both count as neutral.
QColor extractionRelationColor(const std::optional<int> &score)
{
    if (score && *score > 0)
        return kExtractionRecommendColor;
    if (score && *score < 0)
        return kExtractionOpposeColor;
    return kExtractionNeutralColor;
}

// Splits the scores in the same way as extractionRelationColor(), so icon and colour agree.
MaterialGlyphs::Glyph extractionRelationGlyph(const std::optional<int> &score)
{
    if (score && *score > 0)
        return MaterialGlyphs::CheckCircle;
    if (score && *score < 0)
        return MaterialGlyphs::ErrorOutline;
    return MaterialGlyphs::ShortText;
}

} // namespace

BookExtractionResultDialog::BookExtractionResultDialog(BookResourceDialogServices services, Book book,
                                                       bool runScanOnOpen, QWidget *parent)
    : QDialog(parent)
    , _services(std::move(services))
    , _book(std::move(book))
    , _runScanOnOpen(runScanOnOpen)
{
    _init();
    // Shown first, filled a turn later.
    QTimer::singleShot(0, this, [this] { load(); });
}

BookExtractionResultDialog::BookExtractionResultDialog(BookResourceDialogServices services, QString mentionTitle,
                                                       QList<BookMentionOccurrence> occurrences, QWidget *parent)
    : QDialog(parent)
    , _services(std::move(services))
    , _mentionTitle(std::move(mentionTitle))
{
    // This form has no _book, so scan() and findBook() return at once and load() just refreshes
    // the statuses. _init() draws a spinner first, as _loaded is still false; the list is drawn
    // again once the occurrences are in.
    _init();
    _occurrences = std::move(occurrences);
    _loaded = true;
    // Every title starts unfolded here, while the book form starts with all of them folded.
    for (const BookMentionGroup &group : BookMentionGroup::group(_occurrences))
        _expanded.insert(group.key);
    _rebuildList();
    QTimer::singleShot(0, this, [this] { load(); });
}

BookExtractionResultDialog::~BookExtractionResultDialog()
{
    // Entries are QPointers, so a stream that has already been deleted reads as null and is
    // skipped. The rest are told to stop before the base class deletes them as children.
    for (const QPointer<AiStream> &stream : std::as_const(_streams))
        if (stream)
            stream->cancel();
}

void BookExtractionResultDialog::done(int result)
{
    // Set before the base class hides the dialog and emits its signals, so code that runs from
    // those already sees it. The object can live on after closing, and this flag is what tells the
    // coroutines and the scanner's shouldContinue to stop.
    _disposed = true;
    QDialog::done(result);
}

// Builds both pages for both constructors. It runs before any occurrences are set, so it must not
// count on them.
void BookExtractionResultDialog::_init()
{
    setObjectName(QStringLiteral("bookExtractionResultDialog"));
    setModal(true);
    AppTheme::apply(this, AppTheme::of(parentWidget()));
    _contexts = new BookMentionContextLoader(_services.mentionService, this);
    // Contexts arrive one by one; the list is redrawn once per turn.
    connect(_contexts, &BookMentionContextLoader::resolved, this, [this] {
        // A dynamic property serves as the flag: if ten contexts resolve in one turn, the first
        // queues a redraw and the other nine return here.
        if (property("rebuildQueued").toBool())
            return;
        setProperty("rebuildQueued", true);
        QTimer::singleShot(0, this, [this] {
            // Cleared before the redraw, since building the rows can start further loads; a
            // context that resolves during the redraw then queues a new one.
            setProperty("rebuildQueued", false);
            _rebuildList();
        });
    });

    // Takes the screen the parent is on, then the primary one; with no screen at all the width
    // below is worked out from 1024.
    QScreen *screen = parentWidget() && parentWidget()->screen() ? parentWidget()->screen()
                                                                 : QGuiApplication::primaryScreen();
    const int screenWidth = screen ? screen->availableGeometry().width() : 1024;
    // Leaves 64 pixels of the screen free and stays at or below kMaxWidth, but does not go under
    // 240: a screen 280 wide would give 216 and ends at 240.
    const int width = std::max(240, std::min(screenWidth - 64, kMaxWidth));
    setFixedWidth(width);
    resize(width, 600);

    const SchemeColors colors = SchemeColors::of(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 12);
    layout->setSpacing(6);
    _title = extractionLabel(QString(), "onSurface", this, 18, true);
    _title->setObjectName(QStringLiteral("extractionTitle"));
    layout->addWidget(_title);
    // Empty when the dialog is about a single title; _refreshChrome() then hides it.
    _subtitle = extractionLabel(_book ? _book->title : QString(), "onSurfaceVariant", this, 13);
    _subtitle->setObjectName(QStringLiteral("extractionSubtitle"));
    layout->addWidget(_subtitle);

    _pages = new QStackedWidget(this);
    _pages->setObjectName(QStringLiteral("extractionPages"));
    // Page 0: the list.
    _listScroll = new QScrollArea(_pages);
    _listScroll->setObjectName(QStringLiteral("extractionList"));
    _listScroll->setFrameShape(QFrame::NoFrame);
    _listScroll->setWidgetResizable(true);
    _listScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *listContent = new QWidget;
    _list = new QVBoxLayout(listContent);
    _list->setContentsMargins(0, 8, 4, 8);
    _list->setSpacing(8);
    _listScroll->setWidget(listContent);
    // setWidget turns filling on; the dialog's own colour shows through.
    listContent->setAutoFillBackground(false);
    _listScroll->viewport()->setAutoFillBackground(false);
    // Added first and so has index 0; _refreshChrome() switches by number and relies on this
    // order.
    _pages->addWidget(_listScroll);

    // Page 1: the AI analysis of one title.
    auto *analysis = new QScrollArea(_pages);
    analysis->setObjectName(QStringLiteral("extractionAnalysis"));
    analysis->setFrameShape(QFrame::NoFrame);
    analysis->setWidgetResizable(true);
    analysis->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *analysisContent = new QWidget;
    auto *analysisLayout = new QVBoxLayout(analysisContent);
    analysisLayout->setContentsMargins(0, 0, 4, 0);
    analysisLayout->setSpacing(10);
    _analysisTitle = extractionLabel(QString(), "onSurface", analysisContent, 17, true);
    _analysisTitle->setObjectName(QStringLiteral("analysisTitle"));
    analysisLayout->addWidget(_analysisTitle);
    // The rounded badge with the verdict. It gets its colours and text in _refreshAnalysis(),
    // which hides it while there is no score.
    _relation = new QFrame(analysisContent);
    _relation->setObjectName(QStringLiteral("analysisRelation"));
    auto *relation = new QHBoxLayout(_relation);
    relation->setContentsMargins(10, 4, 12, 4);
    _relationText = extractionLabel(QString(), "onSurface", _relation, 13, true);
    _relationText->setObjectName(QStringLiteral("analysisRelationText"));
    relation->addWidget(_relationText);
    analysisLayout->addWidget(_relation, 0, Qt::AlignLeft);
    // Carries progress texts such as the queue position. The answer widget below is for real AI
    // text, and _refreshAnalysis() shows one or the other.
    _analysisStatus = extractionLabel(QString(), "onSurfaceVariant", analysisContent, 13);
    _analysisStatus->setObjectName(QStringLiteral("analysisStatus"));
    analysisLayout->addWidget(_analysisStatus);
    _answer = new AppStreamdown(QString(), analysisContent);
    _answer->setObjectName(QStringLiteral("analysisAnswer"));
    QPalette answerPalette = _answer->palette();
    answerPalette.setColor(QPalette::WindowText, colors.onSurface);
    answerPalette.setColor(QPalette::Text, colors.onSurface);
    _answer->setPalette(answerPalette);
    analysisLayout->addWidget(_answer);

    // Takes the place of the plain error line when the failure is a missing sign-in;
    // _refreshAnalysis() decides which of the two is visible.
    _signInBubble = new QFrame(analysisContent);
    _signInBubble->setObjectName(QStringLiteral("analysisSignIn"));
    ThemedStyle::set(_signInBubble, QStringLiteral("QFrame#analysisSignIn { background: {primary/0.15};"
                                                   " border: 1px solid {primary/0.3}; border-radius: 12px; }"));
    auto *bubble = new QVBoxLayout(_signInBubble);
    bubble->setContentsMargins(14, 12, 14, 12);
    auto *bubbleText = extractionLabel(QStringLiteral("Please sign in to use AI features."), "onSurface",
                                       _signInBubble, 13);
    bubble->addWidget(bubbleText);
    auto *bubbleButtons = new QHBoxLayout;
    auto *signIn = new QPushButton(QStringLiteral("Sign In"), _signInBubble);
    signIn->setObjectName(QStringLiteral("analysisSignInButton"));
    connect(signIn, &QPushButton::clicked, this, [this] {
        // The callbacks in the services may be unset. Calling an empty std::function would throw,
        // so the button then does nothing.
        if (_services.mentions.showLoginPopup)
            _services.mentions.showLoginPopup(QStringLiteral("Please sign in to use AI features."));
    });
    bubbleButtons->addWidget(signIn);
    auto *aiSettings = new QPushButton(QStringLiteral("Open AI Settings"), _signInBubble);
    aiSettings->setObjectName(QStringLiteral("analysisOpenAiSettings"));
    connect(aiSettings, &QPushButton::clicked, this, [this] {
        if (_services.mentions.openSettings)
            _services.mentions.openSettings(this, SettingsScreen::ai, std::nullopt);
    });
    bubbleButtons->addWidget(aiSettings);
    bubbleButtons->addStretch(1);
    bubble->addLayout(bubbleButtons);
    analysisLayout->addWidget(_signInBubble);

    _analysisError = extractionLabel(QString(), extractionErrorColor(this), analysisContent, 13);
    _analysisError->setObjectName(QStringLiteral("analysisError"));
    // Lets the user select and copy the message.
    _analysisError->setTextInteractionFlags(Qt::TextSelectableByMouse);
    analysisLayout->addWidget(_analysisError);

    auto *analysisButtons = new QHBoxLayout;
    auto *back = new QPushButton(QStringLiteral("Back to results"), analysisContent);
    back->setObjectName(QStringLiteral("analysisBack"));
    back->setIcon(MaterialGlyphs::icon(MaterialGlyphs::ChevronLeft, 18, colors.primary));
    connect(back, &QPushButton::clicked, this, &BookExtractionResultDialog::backToResults);
    analysisButtons->addWidget(back);
    analysisButtons->addStretch(1);
    _regenerate = new QPushButton(QStringLiteral("Regenerate"), analysisContent);
    _regenerate->setObjectName(QStringLiteral("analysisRegenerate"));
    connect(_regenerate, &QPushButton::clicked, this, [this] {
        // Starts over for the title on display. analyse() takes the key by value, so it keeps its
        // own copy if _analysisKey changes meanwhile.
        if (_analysisKey)
            analyse(*_analysisKey);
    });
    analysisButtons->addWidget(_regenerate);
    analysisLayout->addLayout(analysisButtons);
    analysisLayout->addStretch(1);
    analysis->setWidget(analysisContent);
    analysisContent->setAutoFillBackground(false);
    analysis->viewport()->setAutoFillBackground(false);
    _pages->addWidget(analysis);
    layout->addWidget(_pages, 1);

    auto *buttons = new QDialogButtonBox(this);
    // One button with two captions: _refreshChrome() names it Cancel during a scan. Either way it
    // rejects the dialog, which leads to done() and so also ends a running scan.
    _actionButton = buttons->addButton(QStringLiteral("Close"), QDialogButtonBox::RejectRole);
    _actionButton->setObjectName(QStringLiteral("extractionAction"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // These two come after all widgets are made, because they use the pages, the list and the
    // action button without checking for null.
    _refreshChrome();
    _rebuildList();
    // Again now that the children exist: a palette set before them does not
    // reach widgets polished under the window's style sheet.
    AppTheme::apply(this, AppTheme::of(parentWidget()));
}

QString BookExtractionResultDialog::titleText() const
{
    return _mentionTitle ? QStringLiteral("Book Mention: ") + *_mentionTitle : QStringLiteral("Book Mentions");
}

// Derives title, button caption and current page from _analysisKey and _scanning. It changes no
// state, so it can be called again at will, and it has to be called whenever one of those two
// changes.
void BookExtractionResultDialog::_refreshChrome()
{
    const bool analysing = _analysisKey.has_value();
    _title->setText(titleText());
    _title->setVisible(!analysing);
    _subtitle->setVisible(!analysing && _book.has_value());
    setWindowTitle(titleText());
    _actionButton->setText(_scanning ? QStringLiteral("Cancel") : QStringLiteral("Close"));
    _pages->setCurrentIndex(analysing ? 1 : 0);
}

QList<BookMentionGroup> BookExtractionResultDialog::groups() const
{
    // Hands the statuses to the grouping; the searches for a title by key elsewhere group without
    // them.
    return BookMentionGroup::group(_occurrences, _statusByKey);
}

// Returns a copy, or nothing when no analysis of this title was started in this dialog.
std::optional<BookExtractionResultDialog::Analysis> BookExtractionResultDialog::analysisOf(const QString &key) const
{
    if (!_analyses.contains(key))
        return std::nullopt;
    return _analyses.value(key);
}

// Covers texts read from the database as well as those finished in this dialog, unlike
// analysisOf().
std::optional<QString> BookExtractionResultDialog::storedAnalysisOf(const QString &key) const
{
    if (!_storedAnalysisByKey.contains(key))
        return std::nullopt;
    return _storedAnalysisByKey.value(key);
}

// The plus sign is added by hand and the minus comes with the number: 2 gives "Recommended (+2)"
// and -1 gives "Opposed (-1)". A score of 0 or none gives "Neutral".
QString BookExtractionResultDialog::relationLabelFor(const QString &analysis)
{
    const std::optional<int> score = parseBookRecommendation(analysis).score;
    if (score && *score > 0)
        return QStringLiteral("Recommended (+%1)").arg(*score);
    if (score && *score < 0)
        return QStringLiteral("Opposed (%1)").arg(*score);
    return QStringLiteral("Neutral");
}

bool BookExtractionResultDialog::_isSelf(const QString &groupKey) const
{
    // The book's title goes through the same key function as the mentions, so the two are compared
    // in one form. Without a book the answer is false.
    return _book && BookMentionGroup::groupKeyFor(_book->title) == groupKey;
}

QString BookExtractionResultDialog::_sheetErrorText(const QString &error) const
{
    return _services.mentions.aiErrorText ? _services.mentions.aiErrorText(error) : error;
}

// --- work -------------------------------------------------------------------------------

QCoro::Task<> BookExtractionResultDialog::load()
{
    // The dialog can be deleted while a coroutine waits. The pointer turns null then, and it has
    // to be tested before _disposed, because reading _disposed already needs a living object.
    QPointer<BookExtractionResultDialog> self(this);
    co_await _loadStatuses();
    if (!self || _disposed)
        co_return;
    // A dialog about a single title got its occurrences in the constructor; it is redrawn because
    // the statuses have now arrived.
    if (!_book) {
        _rebuildList();
        co_return;
    }
    if (_runScanOnOpen) {
        co_await scan();
    } else {
        // What is stored shows at once; the chapters without a result follow.
        _loadStored();
        // False means that nothing was scanned, so what is shown already stands. After a scan the
        // stored rows are read again, because the records it returned are not kept.
        const bool scanned = co_await _scanChaptersWithoutResult();
        if (!self || _disposed || !scanned)
            co_return;
        _loadStored();
    }
}

// The reader stores a result only for the chapters it showed: the others
// are scanned now, so that an unread chapter does not count as empty.
QCoro::Task<bool> BookExtractionResultDialog::_scanChaptersWithoutResult()
{
    // Scanning needs a book, a database and the book's file on disk. Without them this returns
    // before _scanning is set, so no flag is left behind.
    AppDatabase *database = _services.mentions.database;
    if (!_book || !database || !QFileInfo(_book->filePath).isFile())
        co_return false; // the list offers Find Book, which downloads first
    QPointer<BookExtractionResultDialog> self(this);
    // Also keeps scan() and findBook() from starting a second run while this one waits.
    _scanning = true;
    _refreshChrome();
    _rebuildList();
    const QString user = _services.mentions.userId();
    // Paths of the chapters that already have a result. If the read fails the set stays short, and
    // the chapters missing from it count as not yet scanned.
    QSet<QString> stored;
    try {
        for (const ChapterResource &row : database->getChapterResources(_book->uuid, user))
            if (row.resourceType == QLatin1String("book_mentions"))
                stored.insert(row.chapterPath);
    } catch (const std::exception &e) {
        qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to read book mentions: ") + QString::fromUtf8(e.what());
    }
    // The opened scanner is kept in the dialog, so a later scan need not open the book again. The
    // local copy of the book lives in the coroutine frame and stays valid through the wait even if
    // _book is replaced.
    if (!_scanner) {
        const Book book = *_book;
        std::unique_ptr<BookResourceScanner> opened = co_await BookResourceScanner::open(book, _services.mentionService);
        if (!self)
            co_return false;
        _scanner = std::move(opened);
    }
    bool missing = false;
    // With no scanner, or after closing, missing stays false and control falls through to the end,
    // where _scanning is cleared.
    if (_scanner && !_disposed) {
        const QStringList paths = _scanner->chapterPaths();
        // One chapter without a result is enough: with chapters a, b and c and results for a and
        // b, this is true. If all three are stored, no scan runs and load() does not read again.
        missing = std::any_of(paths.cbegin(), paths.cend(), [&stored](const QString &p) { return !stored.contains(p); });
    }
    if (missing) {
        // Holds the guarded pointer and not this, so a progress report that comes after the dialog
        // is gone does nothing.
        const BookResourceScanner::ProgressCallback onProgress = [self](int done, int total, int found) {
            if (!self)
                return;
            self->_scanDone = done;
            self->_scanTotal = total;
            self->_scanFound = found;
            self->_rebuildList();
        };
        // Gives the scanner a way to learn that the dialog was closed or deleted.
        const std::function<bool()> shouldContinue = [self] { return self && !self->_disposed; };
        // Unlike scan(), this call also passes the set of stored paths.
        QCoro::Task<QList<BookMentionRecord>> scanning =
            _scanner->extractAllBookMentions(database, onProgress, shouldContinue, user, stored);
        co_await std::move(scanning);
        if (!self)
            co_return false;
    }
    _scanning = false;
    _refreshChrome();
    _rebuildList();
    co_return missing;
}

QCoro::Task<> BookExtractionResultDialog::_loadStatuses()
{
    QPointer<BookExtractionResultDialog> self(this);
    // Copies the callback into the coroutine frame, so it remains valid during the wait even if
    // the dialog and its _services are deleted.
    const std::function<QCoro::Task<>()> pull = _services.pullMentionedBooks;
    QCoro::Task<> pulling = BookResourceDialogServices::pullMentionedBooksLogged(pull);
    co_await std::move(pulling);
    if (!self)
        co_return;
    _readStatuses();
}

// Reads the user's rows into local maps and takes them over at the end. An exception halfway
// leaves the previous statuses in place; it is logged and not shown. It does not redraw, so
// callers follow it with _rebuildList().
void BookExtractionResultDialog::_readStatuses()
{
    AppDatabase *database = _services.mentions.database;
    if (!database)
        return;
    try {
        QHash<QString, QString> statuses;
        QHash<QString, QString> analyses;
        QHash<QString, QString> links;
        for (const MentionedBook &row : database->getMentionedBooks(_services.mentions.userId())) {
            statuses.insert(row.titleKey, row.status);
            // A blank recommendation counts as none, so the title gets no verdict in the list.
            if (row.recommendationText && !row.recommendationText->trimmed().isEmpty())
                analyses.insert(row.titleKey, *row.recommendationText);
            if (row.linkedBookUuid)
                links.insert(row.titleKey, *row.linkedBookUuid);
        }
        // Status and link maps are replaced whole, so a title whose row is gone loses both. The
        // analyses below are merged in instead.
        _statusByKey = statuses;
        _linkedBookByKey = links;
        // Analyses made in this dialog stay until the rows catch up.
        for (auto it = analyses.cbegin(); it != analyses.cend(); ++it)
            _storedAnalysisByKey.insert(it.key(), it.value());
    } catch (const std::exception &e) {
        qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to load mentioned book statuses: ")
                + QString::fromUtf8(e.what());
    }
}

// Fills the list from the database without scanning. It reads _book unchecked, so the caller must
// make sure there is one, as load() does.
void BookExtractionResultDialog::_loadStored()
{
    AppDatabase *database = _services.mentions.database;
    QList<BookMentionOccurrence> occurrences;
    // Taken once, so all occurrences of this pass are given the same moment.
    const QDateTime now = QDateTime::currentDateTime();
    try {
        if (database) {
            for (const ChapterResource &row : database->getChapterResources(_book->uuid, _services.mentions.userId())) {
                // A chapter can have stored resources of other kinds; they are passed over.
                if (row.resourceType != QLatin1String("book_mentions"))
                    continue;
                occurrences << BookMentionOccurrence::fromChapterResource(*_book, row.chapterPath, row.resourceValue,
                                                                          row.updatedAt, now);
            }
        }
    } catch (const std::exception &e) {
        const QString failure = QString::fromUtf8(e.what());
        qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to read book mentions: ") + failure;
        // While _error is set the list shows this text in place of the titles, including any that
        // were read before the failure.
        _error = QStringLiteral("Failed to read book mentions: ") + failure;
    }
    // Has to precede _setOccurrences(), whose redraw would still show the spinner otherwise.
    _loaded = true;
    _setOccurrences(occurrences);
}

void BookExtractionResultDialog::_setOccurrences(QList<BookMentionOccurrence> occurrences)
{
    _occurrences = std::move(occurrences);
    _refreshChrome();
    _rebuildList();
}

QCoro::Task<> BookExtractionResultDialog::scan()
{
    // Makes a second call harmless while a scan is running, after closing, or in a dialog without
    // a book.
    if (!_book || _scanning || _disposed)
        co_return;
    QPointer<BookExtractionResultDialog> self(this);
    _scanning = true;
    _error.reset();
    // A total of 0 is what makes listStatusText() say that the book is being opened, so the
    // counters are reset before the redraw.
    _scanDone = 0;
    _scanTotal = 0;
    _scanFound = 0;
    _refreshChrome();
    _rebuildList();
    if (!_scanner) {
        const Book book = *_book;
        std::unique_ptr<BookResourceScanner> opened = co_await BookResourceScanner::open(book, _services.mentionService);
        if (!self)
            co_return;
        _scanner = std::move(opened);
    }
    // The book could not be opened. _loaded is set as well, so that the list leaves the spinner
    // and shows the message.
    if (!_scanner) {
        _scanning = false;
        _loaded = true;
        _error = BookResourceScanner::unavailableMessage;
        _refreshChrome();
        _rebuildList();
        co_return;
    }
    // Called by the scanner as it goes. Each report redraws the list, which is how the bar and the
    // counters move.
    const BookResourceScanner::ProgressCallback onProgress = [self](int done, int total, int found) {
        if (!self)
            return;
        self->_scanDone = done;
        self->_scanTotal = total;
        self->_scanFound = found;
        self->_rebuildList();
    };
    const std::function<bool()> shouldContinue = [self] { return self && !self->_disposed; };
    // Sets the total before the first report, so the text changes at once from opening to, for
    // example, "Scanning chapter 0 / 12".
    _scanTotal = int(_scanner->chapterPaths().size());
    _rebuildList();
    AppDatabase *database = _services.mentions.database;
    const QString user = _services.mentions.userId();
    const QList<BookMentionRecord> records =
        co_await _scanner->extractAllBookMentions(database, onProgress, shouldContinue, user);
    if (!self)
        co_return;
    // Built from the records the scan returned, not from a fresh read of the database as in
    // _loadStored().
    QList<BookMentionOccurrence> occurrences;
    const QDateTime now = QDateTime::currentDateTime();
    for (const BookMentionRecord &record : records)
        occurrences << BookMentionOccurrence::fromScannedRecord(*_book, record, now);
    // Both flags change before _setOccurrences(), because its redraw chooses between progress,
    // spinner and titles by them.
    _scanning = false;
    _loaded = true;
    _setOccurrences(occurrences);
}

QCoro::Task<> BookExtractionResultDialog::findBook()
{
    if (!_book || _scanning || _disposed)
        co_return;
    QPointer<BookExtractionResultDialog> self(this);
    // Without the file on disk there is nothing to scan, so a download is offered first. If that
    // callback is unset, or the user declines, the dialog stays as it was.
    if (!QFileInfo(_book->filePath).isFile()) {
        if (!_services.confirmAndDownloadBook)
            co_return;
        const Book book = *_book;
        const bool downloaded = co_await _services.confirmAndDownloadBook(this, book);
        if (!self || !downloaded || _disposed)
            co_return;
        // The download may have put the file at a new path.
        if (AppDatabase *database = _services.mentions.database) {
            // A failed read is only logged; the scan then goes on with the path known before.
            try {
                if (std::optional<Book> row = database->getBookByUuid(book.uuid, _services.mentions.userId()))
                    _book = *row;
            } catch (const std::exception &e) {
                qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to read the downloaded book: ")
                        + QString::fromUtf8(e.what());
            }
        }
    }
    // _scanner is still null if the book was never opened, so scan() opens it now from the updated
    // _book.
    co_await scan();
}

// Redraws the whole list, which discards the row that was clicked. For this reason the event
// filter calls it a turn later.
void BookExtractionResultDialog::toggleExpanded(const QString &groupKey)
{
    if (_expanded.contains(groupKey))
        _expanded.remove(groupKey);
    else
        _expanded.insert(groupKey);
    _rebuildList();
}

// Runs one AI analysis in stages: show the page, collect the contexts, compose the prompt, then
// start the stream, whose signals deliver the text. The key is taken by value because a reference
// could dangle over the waits. A key that matches no group changes nothing.
QCoro::Task<> BookExtractionResultDialog::analyse(QString groupKey)
{
    std::optional<BookMentionGroup> found;
    for (const BookMentionGroup &group : BookMentionGroup::group(_occurrences)) {
        if (group.key == groupKey) {
            found = group;
            break;
        }
    }
    if (!found)
        co_return;
    _analysisKey = groupKey;
    _refreshChrome();
    // A title that is still being worked on is just shown again, so leaving the page and coming
    // back does not start a second stream.
    if (_analyses.value(groupKey).generating) {
        _refreshAnalysis();
        co_return;
    }
    QPointer<BookExtractionResultDialog> self(this);
    const BookMentionGroup group = *found;
    // A fresh entry replaces the earlier one, so old text and an old error disappear on
    // Regenerate.
    Analysis started;
    started.loadingContexts = true;
    started.generating = true;
    _analyses.insert(groupKey, started);
    _refreshAnalysis();

    // Every occurrence's context, loaded side by side.
    std::vector<QCoro::Task<std::optional<QString>>> loads;
    // QCoro tasks start when they are called, so all loads are under way before the first wait
    // below.
    for (const BookMentionOccurrence &occurrence : group.occurrences)
        loads.push_back(_contexts->contextFor(occurrence.book, occurrence.chapterPath, occurrence.record));
    QStringList parts;
    // Awaited in list order, so the parts keep the order of the occurrences whichever load
    // finishes first. Missing and blank contexts are left out.
    for (QCoro::Task<std::optional<QString>> &load : loads) {
        const std::optional<QString> context = co_await load;
        if (!self)
            co_return;
        if (context && !context->trimmed().isEmpty())
            parts << context->trimmed();
    }
    const QString contextText = parts.isEmpty() ? QStringLiteral("No context available.") : parts.join(QStringLiteral("\n\n"));

    QString failure;
    std::unique_ptr<AiStream> stream;
    QString prompt;
    // A copy in the coroutine frame, so the callbacks outlive the dialog during the waits below.
    const BookMentionServices services = _services.mentions;
    const QString languageCode = services.uiLanguageCode ? services.uiLanguageCode() : QStringLiteral("en");
    try {
        QList<AIPromptTemplate> prompts;
        if (services.loadPrompts) {
            QCoro::Task<QList<AIPromptTemplate>> loading = services.loadPrompts(true);
            prompts = co_await std::move(loading);
        }
        if (!self)
            co_return;
        std::optional<AIPromptTemplate> chosen;
        // Takes the first loaded template with the recommendation id. If there is none, or prompts
        // cannot be loaded through a callback, the built-in default is used.
        for (const AIPromptTemplate &candidate : std::as_const(prompts)) {
            if (candidate.id == BookMentionSheet::recommendationTemplateId) {
                chosen = candidate;
                break;
            }
        }
        const AIPromptTemplate promptTemplate =
            chosen ? *chosen : ReaderAIPromptTemplates::defaultPromptById(BookMentionSheet::recommendationTemplateId);
        prompt = ReaderAIPromptTemplates::composePrompt(contextText, languageCode, promptTemplate, group.displayTitle,
                                                        services.generalSettings);
        stream = services.startAiStream ? services.startAiStream(prompt, languageCode) : nullptr;
        // Thrown so that a missing service takes the same path as a failed prompt load, and the
        // catch below turns both into an error text.
        if (!stream)
            throw std::runtime_error("No AI service is available.");
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    // Needed again here, since an exception from the prompt load skips the check inside the try
    // block.
    if (!self)
        co_return;
    // Looked up now and not held over the waits, in which analyses of other titles may have
    // changed the container.
    Analysis &analysis = _analyses[groupKey];
    analysis.loadingContexts = false;
    analysis.prompt = prompt;
    // Tests for null and not for empty: an exception with an empty message still makes a non-null
    // string and still counts as a failure.
    if (!failure.isNull()) {
        analysis.generating = false;
        analysis.error = failure;
        _refreshAnalysis();
        co_return;
    }
    // Ownership passes from the unique_ptr to the dialog as Qt parent. _streams merely watches the
    // object, so that the destructor can cancel it.
    AiStream *running = stream.release();
    running->setParent(this);
    _streams.insert(groupKey, running);
    const QString displayTitle = group.displayTitle;
    const std::optional<QString> sideTitle = group.sideTitle;
    connect(running, &AiStream::status, this, [this, groupKey](int ahead) {
        Analysis &a = _analyses[groupKey];
        // Queue news may replace an empty text or earlier queue news, but not part of an answer
        // that has already arrived.
        if (!a.text.isEmpty() && !a.showingQueueText)
            return;
        // With 3 ahead the text gives that number, and at 0 it turns to connecting. It shares the
        // field with the answer, and showingQueueText tells the two apart.
        a.text = ahead > 0 ? QStringLiteral("Waiting in queue: %1 people ahead...").arg(ahead)
                           : QStringLiteral("Connecting to AI...");
        a.showingQueueText = true;
        _refreshAnalysis();
    });
    connect(running, &AiStream::chunk, this, [this, groupKey](const QString &piece) {
        Analysis &a = _analyses[groupKey];
        // The first piece replaces the queue text; the later ones are appended.
        if (a.showingQueueText) {
            a.text = piece;
            a.showingQueueText = false;
        } else {
            a.text += piece;
        }
        _refreshAnalysis();
    });
    connect(running, &AiStream::failed, this, [this, groupKey](const AiError &error) {
        Analysis &a = _analyses[groupKey];
        a.generating = false;
        // Drops only the placeholder. Part of an answer that came before the failure stays visible
        // above the error.
        if (a.showingQueueText) {
            a.text.clear();
            a.showingQueueText = false;
        }
        a.error = error.text;
        _refreshAnalysis();
    });
    connect(running, &AiStream::finished, this, [this, groupKey, displayTitle, sideTitle] {
        Analysis &a = _analyses[groupKey];
        a.generating = false;
        if (a.showingQueueText) {
            a.text.clear();
            a.showingQueueText = false;
        }
        a.text = a.text.trimmed();
        // An empty answer is not stored, so an earlier verdict for this title survives it.
        if (!a.text.isEmpty()) {
            // Put in memory before the database is tried, so the list shows the verdict even if
            // saving fails.
            _storedAnalysisByKey.insert(groupKey, a.text);
            if (AppDatabase *database = _services.mentions.database) {
                try {
                    database->saveMentionedBookRecommendation(_services.mentions.userId(), groupKey, displayTitle,
                                                              a.text, sideTitle);
                } catch (const std::exception &e) {
                    // The analysis is still shown; only its copy is lost.
                    qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to save book recommendation: ")
                            + QString::fromUtf8(e.what());
                }
            }
        }
        _refreshAnalysis();
    });
    _refreshAnalysis();
    // Started last, after all four signals are connected and the page is drawn, so no early signal
    // is missed.
    running->start();
}

void BookExtractionResultDialog::backToResults()
{
    // Only leaves the page. A running stream goes on and fills its entry, while _refreshAnalysis()
    // returns early because no title is selected.
    _analysisKey.reset();
    _refreshChrome();
    _rebuildList();
}

// --- display ------------------------------------------------------------------------------

QString BookExtractionResultDialog::listStatusText() const
{
    if (_scanning) {
        // The scan that follows stored results is a quiet one: no text, and the list shows a
        // spinner.
        if (!_runScanOnOpen)
            return {};
        if (_scanTotal == 0)
            return QStringLiteral("Opening book…");
        // For example "Scanning chapter 3 / 12 · 5 mention(s) found".
        return QStringLiteral("Scanning chapter %1 / %2 · %3 mention(s) found").arg(_scanDone).arg(_scanTotal).arg(_scanFound);
    }
    if (!_loaded)
        return {};
    if (_error)
        return *_error;
    const int count = int(groups().size());
    if (count == 0)
        return QStringLiteral("No book mentions found.");
    return QStringLiteral("%1 book mention(s) found.").arg(count);
}

// Gives the one text that fits the current stage; the order of the tests matters. Loading contexts
// comes first, then text received so far or queue news, then connecting. A failure without text
// gives an empty string, because the error has a widget of its own.
QString BookExtractionResultDialog::analysisAnswerText() const
{
    if (!_analysisKey)
        return {};
    const Analysis a = _analyses.value(*_analysisKey);
    if (a.loadingContexts)
        return QStringLiteral("Loading contexts...");
    if (!a.text.isEmpty())
        return a.text;
    if (a.generating)
        return QStringLiteral("Connecting...");
    if (a.error)
        return {};
    return QStringLiteral("No response");
}

// Redraws the analysis page for the selected title. Stream handlers call it whichever title they
// belong to, so it reads the state of the selected one and not that of the caller.
void BookExtractionResultDialog::_refreshAnalysis()
{
    if (!_analysisKey)
        return;
    const QString key = *_analysisKey;
    // The key stands in as the heading if the title is no longer among the occurrences.
    QString displayTitle = key;
    for (const BookMentionGroup &group : BookMentionGroup::group(_occurrences)) {
        if (group.key == key) {
            displayTitle = group.displayTitle;
            break;
        }
    }
    _analysisTitle->setText(QStringLiteral("AI Analysis: ") + displayTitle);
    const Analysis a = _analyses.value(key);
    const QString shown = analysisAnswerText();
    // True only for text from the AI itself. Queue news sits in the same field and must not be
    // parsed for a verdict or rendered as an answer.
    const bool realText = !a.loadingContexts && !a.text.isEmpty() && !a.showingQueueText;
    // Parsed anew at each refresh, so the badge appears as soon as the text received so far yields
    // a score.
    const ParsedBookRecommendation parsed = parseBookRecommendation(realText ? a.text : QString());
    _relation->setVisible(realText && parsed.score.has_value());
    if (realText && parsed.score) {
        const QColor color = extractionRelationColor(parsed.score);
        _relation->setStyleSheet(QStringLiteral("QFrame#analysisRelation { background: %1; border: 1px solid %2; "
                                                "border-radius: 14px; }")
                                     .arg(extractionRgba(color, 0.1), extractionRgba(color, 0.3)));
        _relationText->setText(relationLabelFor(a.text));
        QPalette palette = _relationText->palette();
        palette.setColor(QPalette::WindowText, color);
        _relationText->setPalette(palette);
    }
    _analysisStatus->setVisible(!realText && !shown.isEmpty());
    _analysisStatus->setText(realText ? QString() : shown);
    _answer->setVisible(realText);
    if (realText) {
        const QString cleaned = sanitizeAiResponse(parsed.text);
        // Compared first, so a refresh that leaves the text alone does not make the widget render
        // it again.
        if (_answer->data() != cleaned) {
            _answer->setData(cleaned);
            _answer->flush();
        }
    }
    // Tests the error after aiErrorText has mapped it, not the raw one. The sign-in bubble and the
    // error line exclude each other.
    const bool signIn = a.error && _sheetErrorText(*a.error) == QLatin1String("not_authenticated");
    _signInBubble->setVisible(signIn);
    _analysisError->setVisible(a.error.has_value() && !signIn);
    if (a.error && !signIn)
        _analysisError->setText(_sheetErrorText(*a.error));
    _regenerate->setEnabled(!a.generating);
    emit stateChanged();
}

void BookExtractionResultDialog::_rebuildList()
{
    // Throws away all list widgets and builds new ones from the state. They are deleted later
    // rather than at once, so one that is still handling an event stays alive until the event loop
    // is back; hiding it takes it off the screen now.
    while (QLayoutItem *item = _list->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    // The old button has just been queued for deletion, and only the branch for an empty list
    // makes a new one.
    _findBook = nullptr;
    QWidget *content = _listScroll->widget();
    const SchemeColors colors = SchemeColors::of(this);
    const QString status = listStatusText();
    // The branches go from most to least temporary: visible scan, quiet scan or first load, error,
    // titles. An error is therefore not shown while a scan runs.
    if (_scanning && _runScanOnOpen) {
        auto *bar = new QProgressBar(content);
        bar->setObjectName(QStringLiteral("scanProgress"));
        bar->setTextVisible(false);
        bar->setFixedHeight(4);
        // A range of 0 to 0 makes QProgressBar show a busy animation, which suits the time before
        // the chapter count is known.
        bar->setRange(0, _scanTotal);
        bar->setValue(_scanTotal > 0 ? _scanDone : 0);
        _list->addWidget(bar);
        QLabel *label = extractionLabel(status, "onSurfaceVariant", content, 13);
        label->setObjectName(QStringLiteral("listStatus"));
        _list->addWidget(label);
    } else if (_scanning || !_loaded) {
        auto *spinner = new ProgressSpinner(28, colors.primary, content);
        spinner->setObjectName(QStringLiteral("listSpinner"));
        _list->addWidget(spinner, 0, Qt::AlignHCenter);
    } else if (_error) {
        QLabel *label = extractionLabel(status, extractionErrorColor(this), content, 13);
        label->setObjectName(QStringLiteral("listStatus"));
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        _list->addWidget(label);
    } else {
        const QList<BookMentionGroup> listed = groups();
        if (listed.isEmpty()) {
            QLabel *label = extractionLabel(status, "onSurfaceVariant", content, 13);
            label->setObjectName(QStringLiteral("listStatus"));
            label->setAlignment(Qt::AlignCenter);
            _list->addWidget(label);
            // Offered only when the dialog opened without scanning; if it scanned on opening, the
            // empty result is already the answer.
            if (_book && !_runScanOnOpen) {
                _findBook = new QPushButton(QStringLiteral("Find Book"), content);
                _findBook->setObjectName(QStringLiteral("findBook"));
                _findBook->setIcon(MaterialGlyphs::icon(MaterialGlyphs::MenuBook, 18, colors.primary));
                QPointer<BookExtractionResultDialog> self(this);
                connect(_findBook, &QPushButton::clicked, this, [self] {
                    if (self)
                        self->findBook();
                });
                _list->addWidget(_findBook, 0, Qt::AlignHCenter);
            }
        } else {
            QLabel *label = extractionLabel(status, "onSurface", content, 14, true);
            label->setObjectName(QStringLiteral("listStatus"));
            _list->addWidget(label);
            for (const BookMentionGroup &group : listed)
                _list->addWidget(_buildGroupRow(group));
        }
    }
    _list->addStretch(1);
    // Widgets added to a parent that is already visible do not appear by themselves, so they are
    // shown here. The stretch has no widget, hence the test.
    for (int i = 0; i < _list->count(); ++i)
        if (QWidget *widget = _list->itemAt(i)->widget())
            widget->show();
    emit stateChanged();
}

// Builds the frame for one title: a header that folds and unfolds it, a line with the stored
// verdict and the action buttons, and the occurrences if the title is unfolded. The frame has no
// parent yet and gets one when it is added to the list.
QWidget *BookExtractionResultDialog::_buildGroupRow(const BookMentionGroup &group)
{
    const SchemeColors colors = SchemeColors::of(this);
    auto *row = new QFrame;
    row->setObjectName(QStringLiteral("mentionGroup"));
    row->setProperty("groupKey", group.key);
    ThemedStyle::set(row, QStringLiteral("QFrame#mentionGroup { border: 1px solid {outlineVariant}; border-radius: 10px; }"));
    auto *layout = new QVBoxLayout(row);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(6);

    // A title without a database row counts as active.
    const QString status = _statusByKey.value(group.key, BookMentionActionsRow::active);
    const bool favored = status == BookMentionActionsRow::favored;
    auto *header = new QWidget(row);
    header->setObjectName(QStringLiteral("mentionGroupHeader"));
    // The event filter reads the title's key from the header, so the property goes here as well as
    // on the row.
    header->setProperty("groupKey", group.key);
    header->setCursor(Qt::PointingHandCursor);
    header->installEventFilter(this);
    auto *line = new QHBoxLayout(header);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    auto *icon = new QLabel(header);
    icon->setObjectName(QStringLiteral("mentionStatusIcon"));
    icon->setPixmap(favored ? MaterialGlyphs::pixmap(MaterialGlyphs::Star, 18, QColor(0xFF, 0xA0, 0x00))
                            : MaterialGlyphs::pixmap(MaterialGlyphs::MenuBook, 18, colors.onSurfaceVariant));
    line->addWidget(icon, 0, Qt::AlignTop);
    QString shownTitle = group.displayTitle;
    // A title "A" with the side title "B" is shown as "A: B".
    if (group.sideTitle)
        shownTitle += QStringLiteral(": ") + *group.sideTitle;
    QLabel *title = extractionLabel(shownTitle, "onSurface", header, 14, true);
    title->setObjectName(QStringLiteral("mentionGroupTitle"));
    // Lets a click on the title reach the header, whose events are the ones filtered.
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    line->addWidget(title, 1);
    const bool self = _isSelf(group.key);
    if (self) {
        auto *badge = new QLabel(QStringLiteral("This book"), header);
        badge->setObjectName(QStringLiteral("mentionGroupSelf"));
        ThemedStyle::set(badge, QStringLiteral("QLabel#mentionGroupSelf { background: {primary/0.15}; color: {primary};"
                                               " border-radius: 4px; padding: 1px 6px; font-size: 10px; }"));
        line->addWidget(badge, 0, Qt::AlignVCenter);
    }
    QLabel *count = extractionLabel(countLabel(group.count()), "onSurfaceVariant", header, 12);
    count->setObjectName(QStringLiteral("mentionGroupCount"));
    count->setWordWrap(false);
    line->addWidget(count, 0, Qt::AlignVCenter);
    auto *chevron = new QLabel(header);
    chevron->setPixmap(MaterialGlyphs::pixmap(_expanded.contains(group.key) ? MaterialGlyphs::ExpandLess
                                                                            : MaterialGlyphs::ExpandMore,
                                              18, colors.onSurfaceVariant));
    line->addWidget(chevron, 0, Qt::AlignVCenter);
    layout->addWidget(header);

    auto *second = new QHBoxLayout;
    second->setSpacing(6);
    const std::optional<QString> stored = storedAnalysisOf(group.key);
    if (stored) {
        // Icon, colour and label all come from the same stored text, so they cannot disagree.
        const std::optional<int> score = parseBookRecommendation(*stored).score;
        const QColor color = extractionRelationColor(score);
        auto *pill = new QLabel(row);
        pill->setObjectName(QStringLiteral("mentionGroupAnalysisIcon"));
        pill->setPixmap(MaterialGlyphs::pixmap(extractionRelationGlyph(score), 14, color));
        second->addWidget(pill);
        QLabel *label = extractionLabel(relationLabelFor(*stored), color, row, 12, true);
        label->setObjectName(QStringLiteral("mentionGroupAnalysis"));
        label->setWordWrap(false);
        second->addWidget(label);
    }
    second->addStretch(1);
    BookMentionActionsRow::Inputs inputs;
    inputs.displayTitle = group.displayTitle;
    inputs.titleKey = group.key;
    inputs.sideTitle = group.sideTitle;
    inputs.isSelf = self;
    inputs.isFavored = favored;
    inputs.isIgnored = status == BookMentionActionsRow::dismissed;
    inputs.linkedBookUuid = _linkedBookByKey.contains(group.key) ? std::optional<QString>(_linkedBookByKey.value(group.key))
                                                                 : std::nullopt;
    // Gathers the books the title was found in and adds the dialog's own book if there is one; as
    // a set it takes a repeated uuid once.
    inputs.foundIn = booksOfOccurrences(group.occurrences);
    if (_book)
        inputs.foundIn.insert(_book->uuid);
    inputs.showAiButton = true;
    inputs.aiAnalysisExists = stored.has_value();
    QPointer<BookExtractionResultDialog> guard(this);
    inputs.onChanged = [guard] {
        if (!guard)
            return;
        // Put off by a turn, because the redraw discards the actions row this callback is called
        // from. The pointer is tested again inside, next to the use.
        QTimer::singleShot(0, guard.data(), [guard] {
            if (!guard)
                return;
            // Statuses first, then the redraw, so the new rows are drawn with the changed status.
            guard->_readStatuses();
            guard->_rebuildList();
        });
    };
    // group is a reference to the caller's list, which is gone by the time the button is pressed,
    // so the callback holds its own copy of the key.
    const QString key = group.key;
    inputs.onAiAnalysis = [guard, key] {
        if (guard)
            guard->analyse(key);
    };
    auto *actions = new BookMentionActionsRow(_services.mentions, std::move(inputs), row);
    second->addWidget(actions);
    layout->addLayout(second);

    if (_expanded.contains(group.key)) {
        for (const BookMentionOccurrence &occurrence : group.occurrences)
            layout->addWidget(_buildOccurrence(occurrence));
    }
    return row;
}

QWidget *BookExtractionResultDialog::_buildOccurrence(const BookMentionOccurrence &occurrence)
{
    const SchemeColors colors = SchemeColors::of(this);
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("mentionOccurrence"));
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(24, 2, 0, 2);
    layout->setSpacing(2);
    // The chapter as the book's contents name it, known once the loader
    // opened the book; the book title alone until then, and the file name
    // when the book cannot be opened here.
    const bool resolved = _contexts->hasResolved(occurrence.book, occurrence.chapterPath, occurrence.record);
    std::optional<QString> chapter = _contexts->chapterTitleFor(occurrence.book, occurrence.chapterPath);
    if (!chapter && resolved)
        chapter = QFileInfo(occurrence.chapterPath).completeBaseName();
    const QString heading = BookMentionOccurrenceTile::headingFor(occurrence, chapter);
    QLabel *head = extractionLabel(heading, "onSurfaceVariant", box, 11, true);
    head->setObjectName(QStringLiteral("occurrenceHeading"));
    layout->addWidget(head);
    // Starts the load and shows a spinner. The returned task is dropped on purpose: the loader's
    // resolved signal triggers the redraw that replaces this box.
    if (!resolved) {
        auto *spinner = new ProgressSpinner(14, colors.primary, box);
        spinner->setObjectName(QStringLiteral("occurrenceSpinner"));
        layout->addWidget(spinner);
        // The loader shares a load already running for this occurrence.
        _contexts->contextFor(occurrence.book, occurrence.chapterPath, occurrence.record);
        return box;
    }
    const std::optional<QString> context =
        _contexts->peekContextFor(occurrence.book, occurrence.chapterPath, occurrence.record);
    if (!context) {
        QLabel *none = extractionLabel(QStringLiteral("Context unavailable"), "onSurfaceVariant", box, 12);
        none->setObjectName(QStringLiteral("occurrenceContext"));
        QFont italic = none->font();
        italic.setItalic(true);
        none->setFont(italic);
        layout->addWidget(none);
        return box;
    }
    const BookMentionContextLoader::MarkedContext marked = BookMentionContextLoader::splitTarget(*context);
    // The text comes from a book and goes into a rich text label, so it is escaped first; an angle
    // bracket in it then shows as itself. Line breaks are converted after the escaping, or the
    // inserted tags would be escaped too.
    auto html = [](const QString &text) { return text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>")); };
    const QString rich = html(marked.before)
        + QStringLiteral("<b style=\"color:%1\">").arg(colors.primary.name()) + html(marked.target)
        + QStringLiteral("</b>") + html(marked.after);
    auto *scroll = new QScrollArea(box);
    scroll->setObjectName(QStringLiteral("occurrenceContextScroll"));
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ThemedStyle::set(scroll, QStringLiteral("QScrollArea#occurrenceContextScroll { background: {onSurface/0.05};"
                                            " border: none; border-radius: 6px; }"));
    // Made without a parent because setWidget() below takes ownership of it.
    QLabel *text = extractionLabel(QString(), "onSurface", nullptr, 12);
    text->setObjectName(QStringLiteral("occurrenceContext"));
    text->setTextFormat(Qt::RichText);
    text->setText(rich);
    text->setContentsMargins(8, 6, 8, 6);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setAutoFillBackground(false);
    scroll->setWidget(text);
    // Turned off again after setWidget(), which switches filling on, so that the rounded tint of
    // the scroll area stays visible.
    text->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    // The room the row leaves: dialog margins, row frame and the indent.
    const int room = std::max(160, width() - 40 - 24 - 24 - 8);
    const int wanted = text->heightForWidth(room) + 12;
    // The bar may appear only when the text is taller than the cap; shorter text gets its full
    // height and no bar that would narrow it.
    scroll->setVerticalScrollBarPolicy(wanted > kContextMaxHeight ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    // Keeps the box between 28 and kContextMaxHeight: a wanted height of 20 becomes 28.
    scroll->setFixedHeight(std::min(std::max(wanted, 28), kContextMaxHeight));
    layout->addWidget(scroll);
    return box;
}

bool BookExtractionResultDialog::eventFilter(QObject *watched, QEvent *event)
{
    // Sees the headers on which _buildGroupRow() installed it. The object name tells them apart,
    // and the event type makes the cast below valid.
    if (event->type() == QEvent::MouseButtonRelease && watched->objectName() == QLatin1String("mentionGroupHeader")) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton) {
            const QString key = watched->property("groupKey").toString();
            // The fold happens a turn later, because its redraw discards the very header whose
            // event is being handled. The key is copied, so the timer does not need that widget.
            QTimer::singleShot(0, this, [this, key] { toggleExpanded(key); });
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

/*
 * Builds one book's page in code and keeps its cover and labels in step with the database once the
 * page has come to rest. The constructor fills the widgets from the book it is given; slideIn()
 * then brings the page into place and ends in _onTransitionComplete(), which starts _watch(). From
 * there a streamed row passes two comparisons and a zero-delay timer before it reaches
 * _setCurrentBook(), where the shown book changes and listeners are told. The summary widgets
 * share the body with the panel, and _panel decides which of them show.
 */
#include "features/book_library/presentation/book_detail_screen.h"

#include "services/window_services.h"
#include "core/database/app_database.h"
#include "core/utils/log_categories.h"
#include "features/auth/login_popup_overlay.h"
#include "features/book_library/presentation/widgets/book_cover.h"
#include "features/books/book_service.h"
#include "platform/secure_storage.h"
#include "l10n/app_localizations.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <exception>

// The book is copied into _book before it is moved into _currentBook. That rests on _book being
// declared first in the class, as members initialise in declaration order; with the two swapped,
// _book would copy a moved-from value.
BookDetailScreen::BookDetailScreen(WindowServices &context, Book book, QWidget *parent)
    : QWidget(parent)
    , _context(context)
    , _book(book)
    , _currentBook(std::move(book))
{
    setObjectName(QStringLiteral("BookDetailScreen"));
    setAutoFillBackground(true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("bookDetailAppBar"));
    bar->setFixedHeight(56);
    auto *barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(4, 0, 16, 0);
    _back = new QToolButton(bar);
    _back->setObjectName(QStringLiteral("bookDetailBackButton"));
    _back->setAutoRaise(true);
    _back->setFixedSize(48, 48);
    _back->setText(QStringLiteral("←"));
    QFont arrow = _back->font();
    arrow.setPixelSize(22);
    _back->setFont(arrow);
    connect(_back, &QToolButton::clicked, this, &BookDetailScreen::backRequested);
    barRow->addWidget(_back);
    _title = new QLabel(bar);
    _title->setObjectName(QStringLiteral("bookDetailTitle"));
    QFont titleFont = _title->font();
    titleFont.setPixelSize(20);
    titleFont.setWeight(QFont::Medium);
    _title->setFont(titleFont);
    barRow->addWidget(_title, 1);
    column->addWidget(bar);

    auto *body = new QWidget(this);
    _body = new QVBoxLayout(body);
    _body->setContentsMargins(24, 16, 24, 24);
    _body->setSpacing(12);
    _summaryCover = new BookCover(context, body);
    _summaryCover->setObjectName(QStringLiteral("bookDetailCover"));
    _summaryCover->setFixedSize(140, 200);
    _summaryCover->setFit(CoverFit::cover);
    _body->addWidget(_summaryCover, 0, Qt::AlignHCenter);
    _summaryTitle = new QLabel(body);
    _summaryTitle->setObjectName(QStringLiteral("bookDetailSummaryTitle"));
    _summaryTitle->setAlignment(Qt::AlignHCenter);
    _summaryTitle->setWordWrap(true);
    QFont summaryFont = _summaryTitle->font();
    summaryFont.setPixelSize(18);
    summaryFont.setBold(true);
    _summaryTitle->setFont(summaryFont);
    _body->addWidget(_summaryTitle);
    _summaryAuthor = new QLabel(body);
    _summaryAuthor->setObjectName(QStringLiteral("bookDetailSummaryAuthor"));
    _summaryAuthor->setAlignment(Qt::AlignHCenter);
    _summaryAuthor->setWordWrap(true);
    _body->addWidget(_summaryAuthor);
    _body->addStretch(1);
    column->addWidget(body, 1);

    // The sign-in pop-up covers the page as it covers the library.
    if (AuthService *auth = context.authService()) {
        // Made after the bar and the body, so it stacks above both. The lambda holds the context
        // by reference, as _context does, so the window services must outlive the page.
        _loginPopup = new LoginPopupOverlay(
            auth, [&context] { return context.makeLoginCredentialStorage(); }, &context.preferences(), this);
    }
    // Passes _currentBook to itself: the comparison finds no change, so the widgets are filled
    // without emitting currentBookChanged.
    _setCurrentBook(_currentBook);
    _retranslate();
}

BookDetailScreen::~BookDetailScreen() = default;

// The page takes the panel over by parenting it into the body. Null takes the present panel away
// and brings the summary back.
void BookDetailScreen::setPanel(QWidget *panel)
{
    // Without this return, setting the same panel again would schedule the panel in use for
    // deletion.
    if (panel == _panel)
        return;
    // Deletion waits for the event loop, so a panel may be replaced from one of its own signal
    // handlers.
    if (_panel)
        _panel->deleteLater();
    _panel = panel;
    const bool summary = panel == nullptr;
    _summaryCover->setVisible(summary);
    _summaryTitle->setVisible(summary);
    _summaryAuthor->setVisible(summary);
    if (panel) {
        panel->setParent(_body->parentWidget());
        _body->insertWidget(0, panel, 1);
        panel->show();
    }
}

void BookDetailScreen::slideIn(bool animated)
{
    if (_transitionComplete)
        return;
    if (!animated || !parentWidget()) {
        _onTransitionComplete();
        return;
    }
    auto *slide = new QVariantAnimation(this);
    slide->setDuration(kSlideMs);
    slide->setStartValue(1.0);
    slide->setEndValue(0.0);
    slide->setEasingCurve(QEasingCurve::OutCubic);
    // The value is a share of the present width, so a resize during the slide is followed: at
    // width 400, a value of 0.5 puts the page at x = 200.
    connect(slide, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { move(int(value.toReal() * width()), y()); });
    connect(slide, &QVariantAnimation::finished, this, [this] {
        move(0, y());
        _onTransitionComplete();
    });
    // The animation deletes itself when it stops; _slide is a QPointer and turns null with it.
    _slide = slide;
    move(width(), y());
    slide->start(QAbstractAnimation::DeleteWhenStopped);
}

void BookDetailScreen::_onTransitionComplete()
{
    // The flag lets the signal and the watch happen once, however often the end of the slide is
    // reported.
    if (_transitionComplete)
        return;
    _transitionComplete = true;
    emit transitionCompleted();
    _watch();
}

void BookDetailScreen::_watch()
{
    AppDatabase *db = _context.database();
    BookService *books = _context.bookService();
    // Without a database or a book service the page goes on showing the book it was opened with,
    // as it does when watching throws.
    if (!db || !books)
        return;
    try {
        _stream = db->watchBook(_book.uuid, books->currentUserId());
    } catch (const std::exception &e) {
        qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to watch the book: ") + QString::fromUtf8(e.what());
        return;
    }
    QPointer<BookDetailScreen> self(this);
    _stream->listen(this, [self](const std::optional<Book> &row) {
        if (!self || !row || *row == self->_currentBook)
            return;
        // Copied because the row reference need not last until the timer fires.
        const Book next = *row;
        // After the frame, as the stream's answer may arrive inside a write.
        QTimer::singleShot(0, self, [self, next] {
            // Compared again, since several rows can queue up before the timer runs; a second
            // equal one is dropped here.
            if (self && !(next == self->_currentBook))
                self->_setCurrentBook(next);
        });
    });
}

void BookDetailScreen::_setCurrentBook(const Book &book)
{
    // Must be worked out before the assignment below, which would make both sides equal.
    const bool changed = !(book == _currentBook);
    _currentBook = book;
    _title->setText(book.title);
    _summaryCover->setBook(book);
    _summaryTitle->setText(book.title);
    _summaryAuthor->setText(book.author.value_or(QString()));
    _summaryAuthor->setVisible(!_panel && book.author && !book.author->isEmpty());
    if (changed)
        emit currentBookChanged(book);
}

void BookDetailScreen::_retranslate()
{
    const AppLocalizations *texts = AppLocalizations::of(this);
    _back->setToolTip(texts ? texts->back() : QStringLiteral("Back"));
}

void BookDetailScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange)
        _retranslate();
}

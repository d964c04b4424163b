#include "features/book_library/presentation/book_manage_screen.h"

#include "app/app_shell.h"
#include "app/window_context.h"
#include "core/database/app_database.h"
#include "core/utils/log_categories.h"
#include "features/book_library/presentation/handle_open_book.h"
#include "features/book_library/services/book_service.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/copyable_snack_bar.h"

#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QVBoxLayout>

#include <exception>

BookManageScreen::BookManageScreen(WindowContext &context, QWidget *parent)
    : QWidget(parent)
    , _context(context)
    , _heading(new QLabel(this))
    , _empty(new QLabel(this))
    , _list(new QListWidget(this))
{
    setObjectName(QStringLiteral("BookManageScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 24, 32, 24);
    layout->setSpacing(12);
    QFont headingFont = _heading->font();
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.8);
    headingFont.setBold(true);
    _heading->setFont(headingFont);
    layout->addWidget(_heading);
    _empty->setAlignment(Qt::AlignCenter);
    _empty->setText(QStringLiteral("—"));
    layout->addWidget(_empty, 1);
    _list->setFrameShape(QFrame::NoFrame);
    _list->setAlternatingRowColors(true);
    layout->addWidget(_list, 1);
    connect(_list, &QListWidget::itemActivated, this, &BookManageScreen::_open);
    if (BookService *books = context.bookService())
        connect(books, &BookService::changed, this, &BookManageScreen::refresh);
    refresh();
    _retranslate();
}

void BookManageScreen::_retranslate()
{
    const AppLocalizations *texts = AppLocalizations::of(this);
    _heading->setText(texts ? texts->libraryTab() : QStringLiteral("Library"));
}

void BookManageScreen::refresh()
{
    _retranslate();
    _list->clear();
    AppDatabase *db = _context.database();
    BookService *books = _context.bookService();
    if (!db || !books)
        return;
    try {
        const auto rows = db->select(db->books(), Where::eq(QStringLiteral("user_id"), books->currentUserId()),
                                     QStringLiteral("created_at DESC, id DESC"));
        for (const Book &book : rows) {
            QString text = book.title + QStringLiteral("  ·  ") + book.format.toUpper();
            if (book.author)
                text += QStringLiteral("  ·  ") + *book.author;
            if (books->getSyncState(book.uuid) == QLatin1String("opening"))
                text += QStringLiteral("  …");
            auto *item = new QListWidgetItem(text, _list);
            item->setData(Qt::UserRole, book.uuid);
        }
    } catch (const std::exception &e) {
        qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to load the library: ") + QString::fromUtf8(e.what());
    }
    _empty->setVisible(_list->count() == 0);
    _list->setVisible(_list->count() > 0);
}

void BookManageScreen::_open(QListWidgetItem *item)
{
    AppDatabase *db = _context.database();
    if (!item || !db || !_context.bookService() || !_context.authService())
        return;
    const QString uuid = item->data(Qt::UserRole).toString();
    std::optional<Book> book;
    try {
        book = db->selectSingleOrNull(db->books(), Where::eq(QStringLiteral("uuid"), uuid));
    } catch (const std::exception &e) {
        qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to open book: ") + QString::fromUtf8(e.what());
    }
    if (!book)
        return;
    [](QPointer<BookManageScreen> self, Book book, WindowContext *context) -> QCoro::Task<> {
        QString failure;
        try {
            co_await handleOpenBook(self, book, *context->authService(), *context->bookService());
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
        if (!failure.isNull() && self)
            CopyableSnackBar::show(self, failure);
    }(QPointer<BookManageScreen>(this), *book, &_context);
}

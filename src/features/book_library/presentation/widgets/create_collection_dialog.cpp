/*
 * Lets the user name a new collection and tick its books, then hands both to a save function given
 * by the caller. Ticks flow one way: each change of a row's check box updates _chosen, and submit
 * reads only _chosen and the name. The search hides rows but leaves their ticks alone. submit is a
 * coroutine that keeps the dialog open on failure and accepts it on success;
 * showCreateCollectionDialog connects it to the book service and waits until it closes.
 */
#include "features/book_library/presentation/widgets/create_collection_dialog.h"

#include "core/theme/app_theme.h"
#include "core/database/database_error.h"
#include "core/theme/themed_style.h"
#include "core/utils/log_categories.h"
#include "features/books/book_service.h"
#include "core/utils/signal_waiter.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/write_failure_notice.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace {

// Each row carries its book's uuid, since titles may repeat and cannot identify a book.
constexpr int kUuidRole = Qt::UserRole + 1;

// Draws a magnifier, a ring with a handle, on a transparent 40 px square. The colour is baked into
// the pixmap, so a later theme change does not recolour the icon.
QIcon searchIcon(const QColor &color)
{
    QPixmap pixmap(40, 40);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 3.5, Qt::SolidLine, Qt::RoundCap));
    p.drawEllipse(QRectF(8, 8, 18, 18));
    p.drawLine(QPointF(24, 24), QPointF(33, 33));
    return QIcon(pixmap);
}

} // namespace

CreateCollectionDialog::CreateCollectionDialog(std::vector<Book> books, Save save, QWidget *parent)
    : QDialog(parent)
    , _books(std::move(books))
    , _save(std::move(save))
{
    setObjectName(QStringLiteral("createCollectionDialog"));
    setModal(true);
    const AppLocalizations *texts = AppLocalizations::of(parent);
    const ColorScheme scheme = AppTheme::of(parent ? parent : this).colorScheme;
    // Import placeholders, running or failed, are no books to collect.
    std::erase_if(_books, [](const Book &book) { return book.importStatus.has_value(); });
    // Books with the same title keep the caller's order. The comparison is by character code, so
    // "Zoo" comes before "apple".
    std::stable_sort(_books.begin(), _books.end(), [](const Book &a, const Book &b) { return a.title < b.title; });
    setWindowTitle(texts ? texts->createCollection() : QStringLiteral("Create Collection"));

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    auto *title = new QLabel(windowTitle(), this);
    QFont titleFont = title->font();
    titleFont.setPixelSize(20);
    title->setFont(titleFont);
    column->addWidget(title);

    // The content: 360 × 440.
    auto *content = new QWidget(this);
    content->setFixedSize(kWidth, kHeight);
    auto *body = new QVBoxLayout(content);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(8);
    // The fields' background is named: with a border of its own a field is
    // filled from the application's palette, white in a dark window. Their
    // text colour is not: a rule's colour makes the placeholder that colour
    // at half strength (red on black in true dark, under 3:1), while the
    // theme's palette gives the text and a placeholder that reads.
    const QString outlined = QStringLiteral("QLineEdit { border: 1px solid {outline}; border-radius: 8px; padding: 8px 10px;"
                                            " background: transparent; }"
                                            "QLineEdit:focus { border: 2px solid {primary}; }");
    _name = new QLineEdit(content);
    _name->setObjectName(QStringLiteral("collectionNameField"));
    _name->setPlaceholderText(texts ? texts->collectionName() : QStringLiteral("Collection Name"));
    ThemedStyle::set(_name, outlined);
    body->addWidget(_name);
    auto *hint = new QLabel(texts ? texts->selectBooksForNewCollection()
                                  : QStringLiteral("Select at least one book to add to this collection"),
                            content);
    hint->setWordWrap(true);
    body->addWidget(hint);
    _search = new QLineEdit(content);
    _search->setObjectName(QStringLiteral("collectionSearchField"));
    _search->setPlaceholderText(texts ? texts->searchBooksHint() : QStringLiteral("Search book title or author..."));
    _search->addAction(searchIcon(scheme.onSurfaceVariant), QLineEdit::LeadingPosition);
    ThemedStyle::set(_search, outlined);
    body->addWidget(_search);

    _list = new QListWidget(content);
    _list->setObjectName(QStringLiteral("collectionBookList"));
    _list->setTextElideMode(Qt::ElideRight);
    _list->setFrameShape(QFrame::NoFrame);
    _list->setStyleSheet(QStringLiteral("QListWidget::item { padding: 4px 2px; }"));
    for (const Book &book : _books) {
        const QString author = book.author.value_or(QString()).trimmed();
        // The author goes on a second line, and a blank one adds no empty line. Passing _list as
        // the parent also appends the item.
        auto *item = new QListWidgetItem(author.isEmpty() ? book.title : book.title + QLatin1Char('\n') + author, _list);
        item->setData(kUuidRole, book.uuid);
        item->setToolTip(book.title);
        // Without the selectable flag a row can be ticked but not highlighted.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    // The one place where _chosen changes, whether the tick came from the box, a click on the name
    // or setChosen. It is connected after the rows are filled, so their initial state does not run
    // it.
    connect(_list, &QListWidget::itemChanged, this, [this](QListWidgetItem *item) {
        const QString uuid = item->data(kUuidRole).toString();
        if (item->checkState() == Qt::Checked)
            _chosen.insert(uuid);
        else
            _chosen.remove(uuid);
        _toggledSincePress = true;
    });
    // A click on the name ticks the row too. A click on the box itself has
    // been toggled by the view before `itemClicked`, and toggling it again
    // would undo it.
    connect(_list, &QListWidget::itemPressed, this, [this] { _toggledSincePress = false; });
    connect(_list, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        // A press clears the flag. On the box, the view's own toggle sets it again before this
        // handler, which then does nothing; on the name it is still false, so the row is toggled
        // here. That toggle sets the flag through itemChanged, hence the reset at the end.
        const bool toggled = _toggledSincePress;
        if (!toggled)
            item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
        _toggledSincePress = false;
    });
    body->addWidget(_list, 1);
    // Shares the list's stretch and shows only when no row is visible, so it takes the list's
    // place without moving the rest.
    _noBooks = new QLabel(texts ? texts->noBooksFound() : QStringLiteral("No books found"), content);
    _noBooks->setObjectName(QStringLiteral("noBooksFound"));
    _noBooks->setAlignment(Qt::AlignCenter);
    ThemedStyle::set(_noBooks, QStringLiteral("color: {onSurface/0.6};"));
    body->addWidget(_noBooks, 1);
    _errorLabel = new QLabel(content);
    _errorLabel->setObjectName(QStringLiteral("collectionError"));
    _errorLabel->setWordWrap(true);
    ThemedStyle::set(_errorLabel, QStringLiteral("color: {error}; font-size: 12px;"));
    _errorLabel->hide();
    body->addWidget(_errorLabel);
    column->addWidget(content);

    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    _cancel = new QPushButton(texts ? texts->cancel() : QStringLiteral("Cancel"), this);
    _cancel->setObjectName(QStringLiteral("cancel"));
    _cancel->setFlat(true);
    _create = new QPushButton(texts ? texts->createCollection() : QStringLiteral("Create Collection"), this);
    _create->setObjectName(QStringLiteral("create"));
    ThemedStyle::set(_create, QStringLiteral("QPushButton { background: {primary}; color: {onPrimary}; border: none;"
                                             " border-radius: 18px; padding: 8px 20px; }"));
    actions->addWidget(_cancel);
    actions->addWidget(_create);
    column->addLayout(actions);
    connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The returned task is dropped; the coroutine has already started and runs on by itself.
    connect(_create, &QPushButton::clicked, this, [this] { submit(); });
    connect(_search, &QLineEdit::textChanged, this, &CreateCollectionDialog::_applyQuery);
    // Run once by hand, so that a dialog without books starts with the message instead of an empty
    // list.
    _applyQuery();
    // A window of its own inherits no theme. Applied once the dialog is
    // built, the opener's palette reaches everything in it.
    if (parent)
        AppTheme::apply(this, AppTheme::of(parent));
}

bool CreateCollectionDialog::matches(const Book &book, const QString &query)
{
    // An empty query matches every book; otherwise a part of the title or author is enough, so
    // "oo" finds "Zoo".
    if (query.isEmpty())
        return true;
    return book.title.contains(query, Qt::CaseInsensitive)
           || book.author.value_or(QString()).contains(query, Qt::CaseInsensitive);
}

QStringList CreateCollectionDialog::visibleUuids() const
{
    // Reads the rows' hidden flags rather than running the query again, so it reports what the
    // last _applyQuery left, in list order.
    QStringList uuids;
    for (int row = 0; row < _list->count(); ++row) {
        if (!_list->item(row)->isHidden())
            uuids.append(_list->item(row)->data(kUuidRole).toString());
    }
    return uuids;
}

// Goes through the check box, so that the itemChanged handler updates _chosen and the two cannot
// drift apart. It also reaches rows hidden by the search; an unknown uuid changes nothing.
void CreateCollectionDialog::setChosen(const QString &uuid, bool chosen)
{
    for (int row = 0; row < _list->count(); ++row) {
        QListWidgetItem *item = _list->item(row);
        if (item->data(kUuidRole).toString() == uuid)
            item->setCheckState(chosen ? Qt::Checked : Qt::Unchecked);
    }
}

void CreateCollectionDialog::_applyQuery()
{
    // The text is used as typed, so a trailing space has to match too.
    const QString query = _search->text();
    int shown = 0;
    for (int row = 0; row < _list->count(); ++row) {
        const bool visible = matches(_books[size_t(row)], query);
        _list->item(row)->setHidden(!visible);
        shown += visible ? 1 : 0;
    }
    _list->setVisible(shown > 0);
    _noBooks->setVisible(shown == 0);
}

// Sets the stored error and the label together; an empty optional hides the label, which then
// takes no room.
void CreateCollectionDialog::_setError(const std::optional<QString> &error)
{
    _error = error;
    _errorLabel->setText(error.value_or(QString()));
    _errorLabel->setVisible(error.has_value());
}

// Checks the name first and the chosen books second, and shows only the first problem found.
// Nothing is saved until both pass.
QCoro::Task<> CreateCollectionDialog::submit()
{
    if (_saving)
        co_return;
    // The dialog can be destroyed while the save is awaited, so this pointer is tested before any
    // member is touched again.
    QPointer<CreateCollectionDialog> self(this);
    const AppLocalizations *texts = AppLocalizations::of(this);
    const QString name = _name->text().trimmed();
    if (name.isEmpty()) {
        _setError(texts ? texts->collectionName() : QStringLiteral("Collection Name"));
        co_return;
    }
    if (_chosen.isEmpty()) {
        _setError(texts ? texts->noBooksSelectedForCollection() : QStringLiteral("Select at least one book"));
        co_return;
    }
    // The chosen books in list order.
    QStringList uuids;
    // Ticked books hidden by the current search are included, as only _chosen is asked.
    for (const Book &book : _books) {
        if (_chosen.contains(book.uuid))
            uuids.append(book.uuid);
    }
    // Set before the coroutine can suspend, so a second click on the button during the save
    // returns at once.
    _saving = true;
    std::optional<WriteFailure> failure;
    try {
        co_await _save(uuids, name);
    } catch (const std::exception &e) {
        qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to create collection: ") + QString::fromUtf8(e.what());
        // Only recorded here; showing it needs the dialog, which is first checked to be alive
        // below.
        failure = DatabaseError::writeFailureOf(e);
    }
    if (!self)
        co_return;
    // Reset on both outcomes, so that the button works again after a failed save.
    _saving = false;
    if (failure) {
        // The dialog stays with the name and the chosen books, to save again
        // once the disk can be written; the technical text is in the log.
        const AppLocalizations &l10n = AppLocalizations::ofOrEnglish(this);
        _setError(WriteFailureNotice::text(l10n.saveFailedCollection(), *failure, l10n));
        co_return;
    }
    // Emits finished, which wakes showCreateCollectionDialog.
    accept();
}

namespace {

// Built outside the coroutine: GCC 12 loses captures of lambda temporaries
// inside a coroutine body.
CreateCollectionDialog *makeCreateCollectionDialog(QWidget *context, BookService &bookService,
                                                   const std::vector<Book> &books)
{
    // The save runs later, on a click, when the service may be gone; the pointer is then null and
    // no call is made on it.
    QPointer<BookService> service(&bookService);
    return new CreateCollectionDialog(
        books,
        [service](QStringList uuids, QString name) -> QCoro::Task<> {
            if (!service)
                co_return;
            co_await service->updateBooksCollection(uuids, name);
        },
        context ? context->window() : nullptr);
}

} // namespace

// Completes when the dialog closes, whether by saving or cancelling, and does not tell which. The
// service reference is used only before the first suspension; after that the dialog's save
// function holds its own guarded pointer.
QCoro::Task<> showCreateCollectionDialog(QWidget *context, BookService &bookService, std::vector<Book> books)
{
    // The dialog is a child of the context's window and may be deleted with it during the wait, so
    // the pointer is tested again before deleteLater.
    QPointer<CreateCollectionDialog> dialog = makeCreateCollectionDialog(context, bookService, books);
    // Shows the dialog without blocking; the wait is left to the coroutine below, and the event
    // loop keeps running.
    dialog->open();
    co_await SignalWaiter<QDialog, int>{dialog.data(), &QDialog::finished};
    if (dialog)
        dialog->deleteLater();
}

/*
 * Runs the batch actions on a set of selected books: putting them in a collection, or deleting
 * their local files after a confirmation. The static helpers work out the selection, the
 * local-only test and the collection names from plain book lists, with no access to the database.
 * The two public coroutines read the current user's books, open a dialog over the host widget's
 * window, suspend until the user decides, then send the writes through the book service. Objects
 * can be destroyed during any of these waits, so the code tests its guarded pointers again after
 * resuming, before it uses members. The assign dialog hands its result over through a shared
 * choice record plus the assignDecided signal: the record is filled first, then the signal wakes
 * the coroutine.
 */
#include "features/book_library/presentation/library_batch_actions.h"

#include "core/database/app_database.h"
#include "core/database/database_error.h"
#include "core/theme/app_theme.h"
#include "core/theme/themed_style.h"
#include "core/utils/log_categories.h"
#include "features/book_library/presentation/widgets/library_icons.h"
#include "features/books/book_service.h"
#include "core/utils/signal_waiter.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/copyable_snack_bar.h"
#include "shared/widgets/write_failure_notice.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <memory>

namespace {

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    return line;
}

// What the assign dialog's user did last.
struct AssignChoice
{
    // Tells a real decision from none at all, which collection alone cannot do, since an empty
    // collection is itself a valid choice. It goes back to false after a failed write.
    bool chosen = false;
    // Set once the dialog has finished and not reset afterwards; the waiting loop gives up on it
    // even when chosen is also true.
    bool closed = false;
    std::optional<QString> collection; // none clears
};

} // namespace

// The host is the widget whose window carries the dialogs and messages; it is separate from the
// parent, which owns this object.
LibraryBatchActions::LibraryBatchActions(AppDatabase &database, BookService &bookService, QWidget *host,
                                         QObject *parent)
    : QObject(parent)
    , _database(database)
    , _books(&bookService)
    , _host(host)
{
}

// Compares counts only, so it relies on the selection holding nothing but uuids from the ordered
// list: 3 books and 3 selected ids give true. An empty list is not "all selected", even though
// both counts are 0.
bool LibraryBatchActions::allSelected(const std::vector<Book> &ordered, const QSet<QString> &selected)
{
    return !ordered.empty() && qsizetype(ordered.size()) == selected.size();
}

// Returns a new set and leaves the one passed in alone. A partial selection grows to the full one:
// with 2 of 5 selected the result holds all 5, and with 5 of 5 it is empty.
QSet<QString> LibraryBatchActions::toggleSelectAll(const std::vector<Book> &ordered, const QSet<QString> &selected)
{
    QSet<QString> next;
    if (allSelected(ordered, selected))
        return next;
    for (const Book &book : ordered)
        next.insert(book.uuid);
    return next;
}

// Both signs of a cloud copy must be absent. A book not marked synced but carrying a cloud id does
// not count as local-only; a missing id and an empty one are treated alike. The delete action
// depends on this to choose between removing the book and removing just its file.
bool LibraryBatchActions::isLocalOnly(const Book &book)
{
    return !book.isSynced && book.cloudId.value_or(QString()).isEmpty();
}

// Books without a collection add nothing, and a repeated name is kept once. Matching and sorting
// are case-sensitive, so "Novels" and "novels" are two entries and "Zoo" comes before "art".
QStringList LibraryBatchActions::existingCollections(const std::vector<Book> &books)
{
    QStringList names;
    for (const Book &book : books) {
        const QString name = book.collection.value_or(QString());
        if (!name.isEmpty() && !names.contains(name))
            names.append(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Gives an empty list when the book service is gone. The database read can throw; both callers
// catch that and handle it in their own way.
std::vector<Book> LibraryBatchActions::_currentUserBooks() const
{
    return _books ? _database.getAllBooks(_books->currentUserId()) : std::vector<Book>();
}

// Returns true once the collection has been written, and false when the user leaves the dialog or
// an object it needs goes away. The selection is taken by value because the coroutine outlives the
// call expression: a reference could dangle after the first suspension.
QCoro::Task<bool> LibraryBatchActions::showAssignCollectionDialog(QSet<QString> selected)
{
    QPointer<LibraryBatchActions> self(this);
    QStringList collections;
    try {
        collections = existingCollections(_currentUserBooks());
    } catch (const std::exception &e) {
        // The dialog still offers a new name; saving it says why it cannot.
        qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to read the collections: ") + QString::fromUtf8(e.what());
    }
    if (!_host)
        co_return false;
    // May be null, hence the English fallback beside each text below.
    const AppLocalizations *texts = AppLocalizations::of(_host);
    const ColorScheme scheme = AppTheme::of(_host).colorScheme;

    // Parented to the host's window, so it can be deleted along with that window while the
    // coroutine is suspended; the guarded pointer turns null then.
    QPointer<QDialog> dialog = new QDialog(_host->window());
    _assignDialog = dialog;
    dialog->setObjectName(QStringLiteral("assignCollectionDialog"));
    dialog->setModal(true);
    dialog->setWindowTitle(texts ? texts->assignToCollection() : QStringLiteral("Assign to Collection"));
    // Shared between the coroutine and the dialog's handlers. The handlers live until the dialog
    // is really deleted, which happens after the coroutine has returned, so a local variable would
    // be gone too early.
    auto choice = std::make_shared<AssignChoice>();
    auto *column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 20, 24, 16);
    auto *title = new QLabel(dialog->windowTitle(), dialog);
    QFont titleFont = title->font();
    titleFont.setPixelSize(20);
    title->setFont(titleFont);
    column->addWidget(title);
    auto *content = new QWidget(dialog);
    content->setFixedWidth(320);
    auto *body = new QVBoxLayout(content);
    body->setContentsMargins(0, 8, 0, 8);
    if (collections.isEmpty()) {
        auto *none = new QLabel(texts ? texts->noCollectionsYet() : QStringLiteral("No collections yet"), content);
        none->setObjectName(QStringLiteral("noCollectionsYet"));
        none->setAlignment(Qt::AlignCenter);
        QFont italic = none->font();
        italic.setItalic(true);
        none->setFont(italic);
        ThemedStyle::set(none, QStringLiteral("color: {onSurface/0.6};"));
        body->addWidget(none);
    } else {
        auto *list = new QListWidget(content);
        list->setObjectName(QStringLiteral("collectionList"));
        list->setFrameShape(QFrame::NoFrame);
        for (const QString &name : collections)
            new QListWidgetItem(LibraryIcons::icon(LibraryIcons::folder, scheme.onSurfaceVariant), name, list);
        // 36 pixels a row plus 8, capped at 240: 3 names give 116, while 7 would need 260 and get
        // 240, so the list scrolls.
        list->setFixedHeight(std::min(240, int(collections.size()) * 36 + 8));
        // One click on a name decides at once; there is no separate OK button. The choice is
        // filled before the signal, as the coroutine may resume inside the emit and read it.
        QObject::connect(list, &QListWidget::itemClicked, dialog, [self, choice](QListWidgetItem *item) {
            *choice = AssignChoice{true, false, item->text()};
            if (self)
                emit self->assignDecided();
        });
        body->addWidget(list);
    }
    body->addWidget(divider(content));
    auto *clear = new QPushButton(texts ? texts->clearCollection() : QStringLiteral("Clear Collection"), content);
    clear->setObjectName(QStringLiteral("clearCollection"));
    clear->setFlat(true);
    clear->setStyleSheet(QStringLiteral("QPushButton { color: #B71C1C; text-align: left; padding: 8px; }"));
    // An empty collection with chosen set to true means "take the books out of their collection",
    // which is passed on to the service as it is.
    QObject::connect(clear, &QPushButton::clicked, dialog, [self, choice] {
        *choice = AssignChoice{true, false, std::nullopt};
        if (self)
            emit self->assignDecided();
    });
    body->addWidget(clear);
    body->addWidget(divider(content));
    auto *newButton = new QPushButton(texts ? texts->newCollection() : QStringLiteral("New Collection"), content);
    newButton->setObjectName(QStringLiteral("newCollection"));
    newButton->setFlat(true);
    newButton->setIcon(LibraryIcons::icon(LibraryIcons::add, scheme.primary));
    ThemedStyle::set(newButton, QStringLiteral("QPushButton { color: {primary}; text-align: left; padding: 8px; }"));
    body->addWidget(newButton);
    auto *nameRow = new QWidget(content);
    nameRow->setObjectName(QStringLiteral("newCollectionRow"));
    auto *nameLayout = new QHBoxLayout(nameRow);
    nameLayout->setContentsMargins(0, 0, 0, 0);
    auto *name = new QLineEdit(nameRow);
    name->setObjectName(QStringLiteral("collectionNameField"));
    name->setPlaceholderText(texts ? texts->collectionName() : QStringLiteral("Collection Name"));
    ThemedStyle::set(name, QStringLiteral("QLineEdit { border: 1px solid {outline}; border-radius: 8px; padding: 8px 10px; }"));
    auto *confirm = new QToolButton(nameRow);
    confirm->setObjectName(QStringLiteral("confirmNewCollection"));
    confirm->setAutoRaise(true);
    confirm->setIcon(LibraryIcons::icon(LibraryIcons::included, scheme.primary));
    auto *cancelName = new QToolButton(nameRow);
    cancelName->setObjectName(QStringLiteral("cancelNewCollection"));
    cancelName->setAutoRaise(true);
    cancelName->setIcon(LibraryIcons::icon(LibraryIcons::close, scheme.onSurfaceVariant));
    nameLayout->addWidget(name, 1);
    nameLayout->addWidget(confirm);
    nameLayout->addWidget(cancelName);
    nameRow->hide();
    body->addWidget(nameRow);
    // The button and the name row take turns: one is hidden while the other shows. Cancelling the
    // name also clears the text, so reopening the row starts blank.
    QObject::connect(newButton, &QPushButton::clicked, dialog, [newButton, nameRow, name] {
        newButton->hide();
        nameRow->show();
        name->setFocus();
    });
    QObject::connect(cancelName, &QToolButton::clicked, dialog, [newButton, nameRow, name] {
        name->clear();
        nameRow->hide();
        newButton->show();
    });
    // A blank name is ignored and the row stays open. Surrounding spaces are dropped, so "  Poetry
    // " is saved as "Poetry" and joins a collection of that name if there is one.
    const auto confirmName = [self, choice, name] {
        const QString trimmed = name->text().trimmed();
        if (trimmed.isEmpty())
            return;
        *choice = AssignChoice{true, false, trimmed};
        if (self)
            emit self->assignDecided();
    };
    QObject::connect(confirm, &QToolButton::clicked, dialog, confirmName);
    QObject::connect(name, &QLineEdit::returnPressed, dialog, confirmName);
    auto *error = new QLabel(content);
    error->setObjectName(QStringLiteral("assignCollectionError"));
    error->setWordWrap(true);
    ThemedStyle::set(error, QStringLiteral("color: {error}; font-size: 12px;"));
    error->hide();
    body->addWidget(error);
    column->addWidget(content);
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *cancel = buttons->addButton(texts ? texts->cancel() : QStringLiteral("Cancel"),
                                             QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancel"));
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    column->addWidget(buttons);
    // Covers each way the dialog can end, Cancel and Escape included, so that the loop below is
    // woken and does not wait for a choice that can no longer come.
    QObject::connect(dialog, &QDialog::finished, this, [self, choice] {
        choice->closed = true;
        if (self)
            emit self->assignDecided();
    });

    // Returns immediately, unlike exec(), so no nested event loop runs; the waiting is done by the
    // coroutine below.
    dialog->open();
    const QStringList uuids(selected.begin(), selected.end());
    // The write runs while the dialog is open: one that fails leaves it
    // open with the name typed, to try again once the disk can be written.
    for (;;) {
        co_await SignalWaiter<LibraryBatchActions>{this, &LibraryBatchActions::assignDecided};
        // The order matters: self is tested first because _books is a member and must not be read
        // once this object is gone.
        if (!self || !dialog || choice->closed || !choice->chosen || !_books) {
            if (dialog)
                dialog->deleteLater();
            co_return false;
        }
        // Holds the reason beyond the catch block, so the checks for a vanished object or dialog
        // come before anything is shown.
        std::optional<WriteFailure> failure;
        try {
            co_await _books->updateBooksCollection(uuids, choice->collection);
        } catch (const std::exception &e) {
            qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to assign collection: ")
                                                  + QString::fromUtf8(e.what());
            failure = DatabaseError::writeFailureOf(e);
        }
        // The write was another suspension, so both pointers are tested again. A false returned
        // here says nothing about whether the write went through.
        if (!self || !dialog)
            co_return false;
        if (!failure) {
            dialog->accept();
            dialog->deleteLater();
            co_return true;
        }
        // Looked up afresh, since time has passed since the texts were first fetched.
        const AppLocalizations &l10n = AppLocalizations::ofOrEnglish(dialog);
        error->setText(WriteFailureNotice::text(l10n.saveFailedCollection(), *failure, l10n));
        error->show();
        // Clears the handled decision before the next wait; the error stays visible and the typed
        // name is left in its field for another try.
        choice->chosen = false;
    }
}

// The two counts decide which detail lines appear, and their sum goes into the question and the
// button: 2 local-only and 3 synced books ask about 5. After the wait it touches no member, just
// the dialog and the result code, so it can finish even if this object has been destroyed
// meanwhile.
QCoro::Task<bool> LibraryBatchActions::_confirmDelete(int localOnly, int synced)
{
    const AppLocalizations *texts = AppLocalizations::of(_host);
    const int total = localOnly + synced;
    QPointer<QDialog> dialog = new QDialog(_host->window());
    dialog->setObjectName(QStringLiteral("confirmDeleteDialog"));
    dialog->setModal(true);
    dialog->setWindowTitle(texts ? texts->confirmDelete() : QStringLiteral("Delete Local Files"));
    auto *column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 20, 24, 16);
    auto *title = new QLabel(dialog->windowTitle(), dialog);
    QFont titleFont = title->font();
    titleFont.setPixelSize(20);
    title->setFont(titleFont);
    column->addWidget(title);
    QString text = (texts ? texts->confirmDeleteMessage(total)
                          : QStringLiteral("Are you sure you want to delete the selected %1 books?").arg(total))
                   + QStringLiteral("\n\n");
    if (localOnly > 0)
        text += texts ? texts->deleteLocalOnlyDetails(localOnly)
                      : QStringLiteral("• %1 local-only books will be permanently deleted\n").arg(localOnly);
    if (synced > 0)
        text += texts ? texts->deleteSyncedDetails(synced)
                      : QStringLiteral("• %1 synced books will free up local storage (can be re-downloaded from the "
                                       "cloud)")
                            .arg(synced);
    // Trimming removes the line break that the fallback local-only line ends with when no synced
    // line follows it.
    auto *message = new QLabel(text.trimmed(), dialog);
    message->setObjectName(QStringLiteral("description"));
    message->setWordWrap(true);
    message->setMinimumWidth(380);
    column->addWidget(message);
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *cancel = buttons->addButton(texts ? texts->cancel() : QStringLiteral("Cancel"),
                                             QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancel"));
    QPushButton *remove = buttons->addButton(texts ? texts->deleteCount(total)
                                                   : QStringLiteral("Delete %1 books").arg(total),
                                             QDialogButtonBox::AcceptRole);
    remove->setObjectName(QStringLiteral("delete"));
    ThemedStyle::set(remove, QStringLiteral("QPushButton { color: {error}; font-weight: 600; }"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    column->addWidget(buttons);
    dialog->open();
    // The wait yields the dialog's result code. Cancel and Escape both reject, so anything but the
    // delete button counts as a refusal.
    const int result = co_await SignalWaiter<QDialog, int>{dialog.data(), &QDialog::finished};
    if (dialog)
        dialog->deleteLater();
    co_return result == QDialog::Accepted;
}

// Returns false when nothing was attempted or the work was cut short, and true once each confirmed
// book has been tried, even if some of them failed.
QCoro::Task<bool> LibraryBatchActions::deleteSelectedLocalFiles(QSet<QString> selected)
{
    QPointer<LibraryBatchActions> self(this);
    const AppLocalizations *texts = AppLocalizations::of(_host);
    // Picked from a fresh read of the library, so selected ids that no longer belong to one of the
    // user's books drop out here.
    std::vector<Book> chosen;
    try {
        for (const Book &book : _currentUserBooks()) {
            if (selected.contains(book.uuid))
                chosen.push_back(book);
        }
    } catch (const std::exception &e) {
        // A library that cannot be read (a damaged file) cannot delete either.
        qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to read the selected books: ") + QString::fromUtf8(e.what());
        if (_host)
            WriteFailureNotice::show(_host, QString(), e);
        co_return false;
    }
    if (!_host)
        co_return false;
    if (chosen.empty()) {
        CopyableSnackBar::show(_host, texts ? texts->noBooksSelected() : QStringLiteral("No books selected"),
                               std::nullopt, false);
        co_return false;
    }
    // Local-only books are taken whether or not their file exists. Other books are taken only if
    // the file is on disk, and the rest are left out without a message. Of 5 chosen, with 2
    // local-only, 2 synced with a file and 1 synced without, the dialog speaks of 4.
    std::vector<Book> localOnly;
    std::vector<Book> withCloudCopy;
    for (const Book &book : chosen) {
        if (isLocalOnly(book))
            localOnly.push_back(book);
        else if (!book.filePath.isEmpty() && QFileInfo(book.filePath).isFile())
            withCloudCopy.push_back(book);
    }
    if (localOnly.empty() && withCloudCopy.empty()) {
        CopyableSnackBar::show(_host,
                               texts ? texts->noDeletableContent()
                                     : QStringLiteral("Selected books have no local files that can be deleted."),
                               std::nullopt, false);
        co_return false;
    }
    const bool confirmed = co_await _confirmDelete(int(localOnly.size()), int(withCloudCopy.size()));
    if (!self || !confirmed || !_books)
        co_return false;
    // Local-only books go entirely; the others keep their cloud copy.
    std::vector<std::pair<Book, bool>> work;
    // The flag picks the call in the loop below: true goes to deleteBook, false to
    // deleteLocalFile.
    for (const Book &book : localOnly)
        work.emplace_back(book, true);
    for (const Book &book : withCloudCopy)
        work.emplace_back(book, false);
    int processed = 0;
    QStringList notWritten;
    std::optional<WriteFailure> writeFailure;
    // One book at a time, and a failure does not stop those after it. The list lives in the
    // coroutine's frame, so the references into it stay valid across the waits.
    for (const std::pair<Book, bool> &item : work) {
        const Book &book = item.first;
        const bool whole = item.second;
        QString failure;
        try {
            if (whole)
                co_await _books->deleteBook(book);
            else
                co_await _books->deleteLocalFile(book);
        } catch (const std::exception &e) {
            // Any exception makes this string non-null, even one with an empty text, which is why
            // success is tested with isNull and not isEmpty.
            failure = QString::fromUtf8(e.what());
            // Write failures are gathered for the final notice: all the titles, but just the first
            // cause. Other errors are logged and lower the processed count.
            if (DatabaseError::isWriteFailure(e)) {
                notWritten << book.title;
                if (!writeFailure)
                    writeFailure = DatabaseError::writeFailureOf(e);
            }
        }
        // Stops between books when an object is gone; deletions already done are not undone.
        if (!self || !_books)
            co_return false;
        if (failure.isNull())
            ++processed;
        else
            qCWarning(lcLibrary).noquote() << (whole ? QStringLiteral("Failed to delete book ")
                                                     : QStringLiteral("Failed to delete local file for "))
                                                      + book.title + QStringLiteral(": ") + failure;
    }
    // A write failure takes the place of the count. If 1 of 4 books could not be written, the
    // notice names that book; if it failed for another reason, the message says 3 were processed.
    if (_host && writeFailure) {
        // Which books are still there, and why.
        const AppLocalizations &l10n = AppLocalizations::ofOrEnglish(_host);
        WriteFailureNotice::show(_host, l10n.deleteFailedBook(notWritten.join(QStringLiteral(", "))), *writeFailure);
    } else if (_host) {
        CopyableSnackBar::show(_host, texts ? texts->processedBooks(processed)
                                            : QStringLiteral("Processed %1 books").arg(processed),
                               std::nullopt, false);
    }
    co_return true;
}

/*
 * Builds a modal search-and-pick window and wraps it in a coroutine that yields the picked book.
 * The constructor wires the widgets, and each text change runs _refilter(), which copies the
 * matches from _books into _shown and rebuilds the list from them. List rows and _shown share
 * their indexes, so choose() can turn a clicked row straight into a book. pick() owns the run from
 * outside: it opens the dialog, suspends until finished, and hands back what choose() stored, or
 * nothing after a cancel.
 */
#include "features/book_mentions/book_picker_dialog.h"

#include "core/theme/app_theme.h"
#include "l10n/app_localizations.h"
#include "core/utils/signal_waiter.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

BookPickerDialog::BookPickerDialog(std::vector<Book> books, QWidget *parent)
    : QDialog(parent), _books(std::move(books))
{
    const AppLocalizations *texts = AppLocalizations::of(parent);
    setObjectName(QStringLiteral("bookPickerDialog"));
    setModal(true);
    const QString title = texts ? texts->bookConnectionsAssociatePick() : QStringLiteral("Associate book in library");
    setWindowTitle(title);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(12);
    auto *heading = new QLabel(title, this);
    QFont headingFont = heading->font();
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.25);
    heading->setFont(headingFont);
    layout->addWidget(heading);

    _search = new QLineEdit(this);
    _search->setObjectName(QStringLiteral("bookPickerSearch"));
    _search->setPlaceholderText(texts ? texts->bookConnectionsPickerSearchHint()
                                      : QStringLiteral("Search by title or author"));
    _search->setClearButtonEnabled(true);
    layout->addWidget(_search);

    _list = new QListWidget(this);
    _list->setObjectName(QStringLiteral("bookPickerList"));
    _list->setFixedSize(420, 420);
    _list->setWordWrap(true);
    _list->setSpacing(2);
    layout->addWidget(_list);
    _empty = new QLabel(texts ? texts->noBooksFound() : QStringLiteral("No books found"), this);
    _empty->setObjectName(QStringLiteral("bookPickerEmpty"));
    _empty->setAlignment(Qt::AlignCenter);
    // The label has the list's exact size, so swapping one for the other leaves the dialog's
    // layout unchanged.
    _empty->setFixedSize(420, 420);
    layout->addWidget(_empty);

    auto *buttons = new QDialogButtonBox(this);
    QPushButton *cancel = buttons->addButton(texts ? texts->cancel() : QStringLiteral("Cancel"),
                                             QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("bookPickerCancel"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    connect(_search, &QLineEdit::textChanged, this, [this] { _refilter(); });
    // Clicks and activation, such as the Enter key, lead to the same place, so keyboard users can
    // pick a book too.
    connect(_list, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) { choose(_list->row(item)); });
    connect(_list, &QListWidget::itemActivated, this, [this](QListWidgetItem *item) { choose(_list->row(item)); });
    _refilter();
    // A window of its own: it takes the theme of the window it covers, set
    // once its children exist so that the palette reaches them.
    AppTheme::apply(this, AppTheme::of(parent));
}

std::vector<Book> BookPickerDialog::filter(const std::vector<Book> &books, const QString &query)
{
    // A query of "  Dune " becomes "dune". Blank input trims to nothing and returns the whole
    // library below.
    const QString needle = query.trimmed().toLower();
    if (needle.isEmpty())
        return books;
    std::vector<Book> out;
    for (const Book &book : books) {
        // A missing author counts as empty text, which cannot contain the non-empty needle, so
        // such a book is matched by its title alone.
        if (book.title.toLower().contains(needle) || book.author.value_or(QString()).toLower().contains(needle))
            out.push_back(book);
    }
    return out;
}

void BookPickerDialog::_refilter()
{
    // _shown is replaced together with the rows and in the same order, because choose() uses the
    // list's row number as an index into it.
    _shown = filter(_books, _search->text());
    _list->clear();
    for (const Book &book : _shown) {
        const QString author = book.author.value_or(QString()).trimmed();
        // The item is made without a parent; addItem() hands it to the list, which deletes it on
        // the next clear().
        auto *item = new QListWidgetItem(author.isEmpty() ? book.title : book.title + QLatin1Char('\n') + author);
        item->setToolTip(book.title);
        _list->addItem(item);
    }
    _list->setVisible(!_shown.empty());
    _empty->setVisible(_shown.empty());
}

QStringList BookPickerDialog::listedTitles() const
{
    QStringList titles;
    for (const Book &book : _shown)
        titles << book.title;
    return titles;
}

void BookPickerDialog::choose(int row)
{
    if (row < 0 || row >= int(_shown.size()))
        return;
    // The book must be stored before accept(), which emits finished while it runs; pick() reads
    // chosen() in that signal.
    _chosen = _shown[size_t(row)];
    accept();
}

QCoro::Task<std::optional<Book>> BookPickerDialog::pick(QWidget *context, std::vector<Book> books)
{
    if (!context)
        co_return std::nullopt;
    QPointer<BookPickerDialog> dialog = new BookPickerDialog(std::move(books), context->window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    // This lives in the coroutine frame, which stays alive while suspended, so the lambda may fill
    // it by reference. The lambda is connected ahead of the wait below, and Qt runs slots in
    // connection order, so the value is there when the coroutine resumes.
    std::optional<Book> chosen;
    // The choice is read before the dialog goes (finished fires before the
    // deferred delete).
    QObject::connect(dialog.data(), &QDialog::finished, dialog.data(),
                     [&chosen, guard = dialog] { chosen = guard ? guard->chosen() : std::nullopt; });
    co_await SignalWaiter<QDialog, int>{dialog.data(), &QDialog::finished};
    co_return chosen;
}

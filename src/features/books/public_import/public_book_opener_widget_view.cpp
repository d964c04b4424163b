/*
 * Shows the course of a book opening in Qt widgets: a progress dialog over the screen's window,
 * snack bars for messages and failures, and the reader inside that window. Callers own the
 * returned dialog handle, and dropping it closes the dialog and schedules its deletion. Each
 * method tests the screen pointer first, so without a screen the messages are dropped and the
 * progress dialog merely has no parent.
 */
#include "features/books/public_import/public_book_opener_widget_view.h"

#include "features/books/open_in_window_reader.h"
#include "features/books/public_import/public_book_import_dialog.h"
#include "features/books/book_service.h"
#include "shared/widgets/copyable_snack_bar.h"

namespace {

class PublicBookOpenerWidgetDialog final : public PublicBookOpenerView::Dialog
{
public:
    explicit PublicBookOpenerWidgetDialog(PublicBookImportDialog *dialog)
        : _dialog(dialog)
    {
    }
    ~PublicBookOpenerWidgetDialog() override
    {
        close();
        // Possibly still inside its own close button's handler.
        if (_dialog)
            _dialog->deleteLater();
    }
    // A dialog already hidden or destroyed is left alone, which makes repeated calls harmless.
    void close() override
    {
        if (_dialog && _dialog->isVisible())
            _dialog->finish();
    }

private:
    // Turns null when the dialog is destroyed elsewhere, so the destructor doesn't delete it
    // twice.
    QPointer<PublicBookImportDialog> _dialog;
};

} // namespace

PublicBookOpenerWidgetView::PublicBookOpenerWidgetView(QWidget *screen, BookService *books)
    : _screen(screen)
    , _books(books)
{
}

std::unique_ptr<PublicBookOpenerView::Dialog> PublicBookOpenerWidgetView::showImportDialog(
    const QString &title, const QString &author, PublicBookImportProgressHolder *progress,
    std::function<void()> onCancel)
{
    QWidget *parent = _screen ? _screen->window() : nullptr;
    auto *dialog = new PublicBookImportDialog(title, author, progress, std::move(onCancel), parent);
    // Returns at once, so the opening goes on while the dialog is up.
    dialog->open();
    return std::make_unique<PublicBookOpenerWidgetDialog>(dialog);
}

void PublicBookOpenerWidgetView::showMessage(const QString &message)
{
    if (_screen)
        CopyableSnackBar::show(_screen, message);
}

void PublicBookOpenerWidgetView::showWriteFailure(const QString &title, const WriteFailure &failure)
{
    if (!_screen)
        return;
    const AppLocalizations &l10n = AppLocalizations::ofOrEnglish(_screen);
    CopyableSnackBar::showFailureUntilDismissed(
        _screen, WriteFailureNotice::text(l10n.importFailedBook(title), failure, l10n), failure.detail);
}

void PublicBookOpenerWidgetView::showAccountServiceUnreachable(const QString &details)
{
    if (_screen)
        CopyableSnackBar::showFailure(_screen, AppLocalizations::ofOrEnglish(_screen).readingNeedsAccountService(),
                                      details);
}

bool PublicBookOpenerWidgetView::isShown() const
{
    // A screen hidden through its parent also counts as not shown.
    return _screen && _screen->isVisible();
}

void PublicBookOpenerWidgetView::openInWindowReader(const Book &book)
{
    // Without the leading :: the name would find this method itself, which takes only the book.
    if (_screen && _books)
        ::openInWindowReader(_screen, book, *_books);
}

void PublicBookOpenerWidgetView::openingsChanged()
{
    if (_screen)
        _screen->update();
}

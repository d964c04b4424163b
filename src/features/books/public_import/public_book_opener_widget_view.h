#pragma once

#include "features/books/public_import/public_book_opener_view.h"

#include <QPointer>
#include <QWidget>

class BookService;

// The openings of a catalogue screen: PublicBookImportDialog over the
// screen's window, messages through CopyableSnackBar, and the in-window
// reader route of the library.
class PublicBookOpenerWidgetView final : public PublicBookOpenerView
{
public:
    PublicBookOpenerWidgetView(QWidget *screen, BookService *books);

    std::unique_ptr<Dialog> showImportDialog(const QString &title, const QString &author,
                                             PublicBookImportProgressHolder *progress,
                                             std::function<void()> onCancel) override;
    void showMessage(const QString &message) override;
    void showWriteFailure(const QString &title, const WriteFailure &failure) override;
    void showAccountServiceUnreachable(const QString &details) override;
    bool isShown() const override;
    void openInWindowReader(const Book &book) override;
    void openingsChanged() override;

private:
    QPointer<QWidget> _screen;
    QPointer<BookService> _books;
};

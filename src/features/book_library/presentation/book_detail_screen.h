#pragma once

#include "core/database/tables/book.h"
#include "core/database/watched_query.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class BookCover;
class LoginPopupOverlay;
class QLabel;
class QToolButton;
class QVariantAnimation;
class QVBoxLayout;
class WindowServices;

// The compact layout's full-screen page of one book: an app bar titled with
// the book's title (and a back button that leaves the page), and the book's
// panel below it, with the sign-in pop-up over both when the account asks
// for it.
//
// Until the page has slid in, the body shows the book the page was opened
// with; from then on it follows AppDatabase::watchBook for that uuid and the
// book service's user, and a streamed row that differs from the current one
// replaces it in a later turn (currentBookChanged). A row that disappears
// leaves the last one shown.
//
// The panel: whatever setPanel() puts in (the metadata panel follows
// currentBookChanged); until then the page shows the book's cover, title
// and author.
class BookDetailScreen : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kSlideMs = 250;

    BookDetailScreen(WindowServices &context, Book book, QWidget *parent = nullptr);
    ~BookDetailScreen() override;

    const Book &book() const { return _book; }
    const Book &currentBook() const { return _currentBook; }
    bool isTransitionComplete() const { return _transitionComplete; }
    // Slides the page in from the right edge of its place; the transition
    // counts as complete when the slide ends (at once without animation).
    void slideIn(bool animated = true);

    QLabel *titleLabel() const { return _title; }
    QToolButton *backButton() const { return _back; }
    LoginPopupOverlay *loginPopup() const { return _loginPopup; }
    // Replaces the page's own summary with a panel of the book.
    void setPanel(QWidget *panel);
    QWidget *panel() const { return _panel; }

signals:
    void currentBookChanged(const Book &book);
    void transitionCompleted();
    // The back button was pressed; the page's owner removes it.
    void backRequested();

protected:
    void changeEvent(QEvent *event) override;

private:
    void _onTransitionComplete();
    void _watch();
    void _setCurrentBook(const Book &book);
    void _retranslate();

    WindowServices &_context;
    Book _book;
    Book _currentBook;
    bool _transitionComplete = false;
    std::unique_ptr<WatchedQuery<std::optional<Book>>> _stream;
    QLabel *_title = nullptr;
    QToolButton *_back = nullptr;
    QVBoxLayout *_body = nullptr;
    QWidget *_panel = nullptr;
    BookCover *_summaryCover = nullptr;
    QLabel *_summaryTitle = nullptr;
    QLabel *_summaryAuthor = nullptr;
    LoginPopupOverlay *_loginPopup = nullptr;
    QPointer<QVariantAnimation> _slide;
};

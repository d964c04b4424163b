#pragma once

#include "core/database/tables/book.h"
#include "features/book_library/presentation/book_detail_screen.h"
#include "features/book_library/presentation/widgets/library_chat_page.h"

#include <QObject>
#include <QPoint>
#include <QPointer>

#include <optional>

class BookManageScreen;
class LibraryDrawer;
class QToolButton;
class QWidget;
class WindowServices;

// What the library screen adds in compact windows (checkIsMobile): the side
// drawer with the current tab's sidebar, the floating AI button of the
// Annotations tab, the full-screen chat page and the book's detail page.
//
// The drawer exists for the Library, Annotations and Corpus tabs and for
// the Explore tab while a catalogue page is open; it opens through
// openDrawer() (the top bar's menu button) or a drag from the left edge,
// and closes when the window is no longer compact. Pages (chat, book
// detail) go onto the window's page stack, or cover the window when there
// is none; their close or back removes them.
class BookManageCompactLayout : public QObject
{
    Q_OBJECT
public:
    // A drag that starts this close to the left edge opens the drawer.
    static constexpr int kEdgeDragWidth = 20;
    static constexpr int kEdgeDragDistance = 40;

    BookManageCompactLayout(WindowServices &context, BookManageScreen &screen);
    ~BookManageCompactLayout() override;

    LibraryDrawer *drawer() const { return _drawer; }
    bool hasDrawer() const;
    void openDrawer();
    void closeDrawer();

    // The annotations view says whether the chat is offered.
    void setChatAvailable(bool available);
    bool isChatAvailable() const { return _chatAvailable; }
    QToolButton *aiButton() const { return _aiButton; }
    LibraryChatPage *openChatPage();
    LibraryChatPage *chatPage() const { return _chatPage; }

    BookDetailScreen *openBookDetail(const Book &book);
    BookDetailScreen *detailScreen() const { return _detailScreen; }

    // The screen's tab, layout, select mode or sign-in pop-up changed.
    void update();
    void retranslate();

signals:
    void bookDetailScreenOpened(BookDetailScreen *screen);
    // The drawer has put a borrowed sidebar back in its place.
    void drawerContentReturned();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *_drawerContent();
    void _push(QWidget *page, bool slideIn);
    void _remove(QWidget *page);

    WindowServices &_context;
    BookManageScreen &_screen;
    LibraryDrawer *_drawer;
    QToolButton *_aiButton;
    QWidget *_exploreDrawerContent = nullptr;
    bool _chatAvailable = false;
    QPointer<LibraryChatPage> _chatPage;
    QPointer<BookDetailScreen> _detailScreen;
    std::optional<QPoint> _edgePress;
};

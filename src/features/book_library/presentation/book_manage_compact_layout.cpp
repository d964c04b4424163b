/*
 * Gives the library screen its narrow-window parts: a drawer that borrows the current tab's
 * sidebar, a floating AI button and pages laid over the screen. The state stays with the screen:
 * hasDrawer() and update() read its tab, layout and select mode, so update() has to run after one
 * of these changes. An application-wide event filter turns an edge drag into openDrawer() and
 * Escape into closeDrawer().
 */
#include "features/book_library/presentation/book_manage_compact_layout.h"

#include "services/window_navigator.h"
#include "services/window_services.h"
#include "core/theme/app_theme.h"
#include "features/auth/auth_service.h"
#include "features/book_library/presentation/book_detail_screen.h"
#include "features/book_library/presentation/book_manage_screen.h"
#include "features/book_library/presentation/widgets/aozora_sidebar_placeholder.h"
#include "features/book_library/presentation/widgets/ai_chat_panel_services.h"
#include "features/book_library/presentation/widgets/library_chat_page.h"
#include "features/book_library/presentation/widgets/library_drawer.h"
#include "l10n/app_localizations.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QToolButton>

BookManageCompactLayout::BookManageCompactLayout(WindowServices &context, BookManageScreen &screen)
    : QObject(&screen)
    , _context(context)
    , _screen(screen)
{
    _drawer = new LibraryDrawer(&screen);
    _aiButton = new QToolButton(&screen);
    _aiButton->setObjectName(QStringLiteral("aiAssistantButton"));
    _aiButton->setFixedSize(56, 56);
    _aiButton->setText(QStringLiteral("AI"));
    QFont font = _aiButton->font();
    font.setPixelSize(16);
    font.setBold(true);
    _aiButton->setFont(font);
    _aiButton->hide();
    connect(_aiButton, &QToolButton::clicked, this, [this] { openChatPage(); });
    connect(_drawer, &LibraryDrawer::contentReturned, this, &BookManageCompactLayout::drawerContentReturned);
    // Installed on the application because a drag from the edge begins on whatever child widget
    // lies there, not on the screen itself.
    qApp->installEventFilter(this);
    retranslate();
}

BookManageCompactLayout::~BookManageCompactLayout()
{
    qApp->removeEventFilter(this);
}

// --- drawer ---------------------------------------------------------------------

bool BookManageCompactLayout::hasDrawer() const
{
    if (!_screen.isCompact())
        return false;
    return _screen.currentTab() != BookManageScreen::exploreTab || _screen.openCatalogue().has_value();
}

QWidget *BookManageCompactLayout::_drawerContent()
{
    if (_screen.currentTab() != BookManageScreen::exploreTab)
        return _screen.sidebarOf(_screen.currentTab());
    // The catalogue pages show their own filters above the list here.
    if (!_exploreDrawerContent) {
        _exploreDrawerContent = new AozoraSidebarPlaceholder(&_screen);
        // Hidden at once, since a child of the screen would otherwise appear with it outside the
        // drawer.
        _exploreDrawerContent->hide();
    }
    return _exploreDrawerContent;
}

void BookManageCompactLayout::openDrawer()
{
    if (!hasDrawer() || _drawer->isOpen())
        return;
    // A tab without a sidebar gives null, and the drawer then stays closed.
    if (QWidget *content = _drawerContent())
        _drawer->open(content);
}

void BookManageCompactLayout::closeDrawer()
{
    _drawer->close();
}

// --- floating button and pages --------------------------------------------------------

void BookManageCompactLayout::setChatAvailable(bool available)
{
    if (available == _chatAvailable)
        return;
    _chatAvailable = available;
    update();
}

void BookManageCompactLayout::update()
{
    // Switching tabs, closing a catalogue or widening the window can take the drawer's reason away
    // while it is open.
    if (!hasDrawer())
        _drawer->close();
    AuthService *auth = _context.authService();
    const bool popup = auth && auth->showLoginPopup();
    const bool ai = _screen.isCompact() && _screen.currentTab() == BookManageScreen::annotationsTab
                    && _chatAvailable && !_screen.selectMode() && !popup;
    _aiButton->setVisible(ai);
    if (ai) {
        // The button sits 16 pixels from the right edge and from the navigation bar. In a 400 by
        // 800 screen with a 60 pixel bar, bottom is 740 and the 56 pixel button goes to (328,
        // 668).
        const int bottom = _screen.height() - _screen.navigationBarHeight();
        _aiButton->move(_screen.width() - 16 - _aiButton->width(), bottom - 16 - _aiButton->height());
        _aiButton->raise();
    }
    // Raised after the button, which would otherwise be painted over the open drawer.
    if (_drawer->isVisible())
        _drawer->raise();
}

void BookManageCompactLayout::retranslate()
{
    const AppLocalizations *texts = AppLocalizations::of(&_screen);
    _aiButton->setToolTip(texts ? texts->aiAssistant() : QStringLiteral("AI Assistant"));
    const ColorScheme scheme = AppTheme::of(&_screen).colorScheme;
    _aiButton->setStyleSheet(QStringLiteral("QToolButton { border-radius: 16px; background: %1; color: %2; border: none; }")
                                 .arg(scheme.primaryContainer.name(), scheme.onPrimaryContainer.name()));
}

LibraryChatPage *BookManageCompactLayout::openChatPage()
{
    // A second request answers the page already open. The QPointer clears itself when that page is
    // deleted, so the next request makes a new one.
    if (_chatPage)
        return _chatPage;
    auto *page = new LibraryChatPage(AIChatPanelServices::of(_context));
    _chatPage = page;
    connect(page, &LibraryChatPage::closeRequested, this, [this, page] { _remove(page); });
    _push(page, false);
    return page;
}

BookDetailScreen *BookManageCompactLayout::openBookDetail(const Book &book)
{
    // Unlike the chat page, an open detail page is replaced, because it was made for another book.
    if (_detailScreen)
        _remove(_detailScreen);
    auto *page = new BookDetailScreen(_context, book);
    _detailScreen = page;
    connect(page, &BookDetailScreen::backRequested, this, [this, page] { _remove(page); });
    _push(page, true);
    // Emitted between pushing the page and sliding it in, so that a listener can fill the page
    // before it moves into view.
    emit bookDetailScreenOpened(page);
    page->slideIn(true);
    return page;
}

// A page goes onto the window's stack; without one it covers the window.
void BookManageCompactLayout::_push(QWidget *page, bool)
{
    if (WindowNavigator *shell = WindowNavigator::of(&_screen)) {
        shell->push(page);
        return;
    }
    QWidget *window = _screen.window();
    page->setParent(window);
    page->setGeometry(window->rect());
    page->show();
    page->raise();
}

// Takes a page away by one of two routes: popped when it is the stack's current page, otherwise
// hidden and deleted later. Deletion waits for the event loop because the call comes from the
// page's own signal.
void BookManageCompactLayout::_remove(QWidget *page)
{
    if (!page)
        return;
    WindowNavigator *shell = WindowNavigator::of(&_screen);
    if (shell && shell->currentPage() == page) {
        shell->pop();
        return;
    }
    page->hide();
    page->deleteLater();
}

// A drag from the left edge of a compact window opens the drawer.
bool BookManageCompactLayout::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    // Escape is consumed while the drawer is open, so that the same key press does not also act on
    // a widget below.
    if (type == QEvent::KeyPress && _drawer->isOpen() && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape
        && watched->isWidgetType() && static_cast<QWidget *>(watched)->window() == _screen.window()) {
        closeDrawer();
        return true;
    }
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease)
        return false;
    if (!watched->isWidgetType() || static_cast<QWidget *>(watched)->window() != _screen.window()
        || !_screen.isVisible())
        return false;
    auto *mouse = static_cast<QMouseEvent *>(event);
    // The watched widget may be a child at some depth, so the position is converted from global to
    // screen coordinates.
    const QPoint at = _screen.mapFromGlobal(mouse->globalPosition().toPoint());
    if (type == QEvent::MouseButtonPress) {
        _edgePress.reset();
        // The press is remembered when it falls on x 0 to 19. Pressed at x 5, the drawer opens
        // once the pointer reaches x 45, 40 pixels further.
        if (hasDrawer() && !_drawer->isOpen() && mouse->button() == Qt::LeftButton && at.x() >= 0
            && at.x() < kEdgeDragWidth && _screen.rect().contains(at))
            _edgePress = at;
    } else if (type == QEvent::MouseMove) {
        if (_edgePress && at.x() - _edgePress->x() >= kEdgeDragDistance) {
            // Forgotten before opening, so that further moves of the same drag do not ask again.
            _edgePress.reset();
            openDrawer();
        }
    } else {
        _edgePress.reset();
    }
    // Mouse events are watched, not taken: the widget under the pointer still receives them.
    return false;
}

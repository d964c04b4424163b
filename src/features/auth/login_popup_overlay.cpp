#include "features/auth/login_popup_overlay.h"

#include "features/auth/auth_service.h"
#include "features/auth/login_screen.h"
#include "platform/secure_storage.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>

LoginPopupOverlay::LoginPopupOverlay(AuthService *auth, CredentialStorageFactory credentialStorage,
                                     PreferencesStore *preferences, QWidget *parent)
    : QWidget(parent)
    , _auth(auth)
    , _credentialStorage(std::move(credentialStorage))
    , _preferences(preferences)
{
    setObjectName(QStringLiteral("loginPopupOverlay"));
    setAttribute(Qt::WA_NoSystemBackground);
    hide();
    if (parent) {
        parent->installEventFilter(this);
        setGeometry(parent->rect());
    }
    if (_auth)
        connect(_auth, &AuthService::changed, this, &LoginPopupOverlay::_sync);
    _sync();
}

void LoginPopupOverlay::_sync()
{
    const bool wanted = _auth && _auth->showLoginPopup();
    if (wanted && !_screen) {
        std::unique_ptr<SecureStorage> storage = _credentialStorage ? _credentialStorage() : nullptr;
        _screen = new LoginScreen(_auth, std::move(storage), _preferences, this);
        _screen->show();
        // Messages and mode switches change the form's height.
        if (auto *scroll = _screen->findChild<QScrollArea *>(); scroll && scroll->widget())
            scroll->widget()->installEventFilter(this);
        if (parentWidget())
            setGeometry(parentWidget()->rect());
        QWidget *focus = window()->focusWidget();
        _focusBefore = focus && !isAncestorOf(focus) ? focus : nullptr;
        show();
        raise();
        _place();
        // The keyboard is the pop-up's while it is up: its Escape must not
        // reach a menu or sheet underneath.
        _screen->setFocus();
    } else if (!wanted && _screen) {
        hide();
        _screen->deleteLater();
        _screen = nullptr;
        if (_focusBefore && _focusBefore->isVisible())
            _focusBefore->setFocus();
        _focusBefore = nullptr;
    }
}

void LoginPopupOverlay::_place()
{
    if (!_screen)
        return;
    // Compact: a narrow window, or one taller than wide.
    const QSize area = size();
    const bool compact = area.width() < 600 || area.width() < area.height();
    const QMargins margins = compact ? QMargins(16, 16, 16, 16) : QMargins(40, 24, 40, 24);
    const QRect free = rect().marginsRemoved(margins);
    const int width = std::min(free.width(), _screen->maximumWidth());
    // As tall as the form wants at that width; the card scrolls only when
    // the window is shorter than that.
    int wanted = _screen->sizeHint().height();
    if (auto *scroll = _screen->findChild<QScrollArea *>()) {
        if (QWidget *content = scroll->widget()) {
            const int inner = width - 2 * scroll->frameWidth();
            wanted = (content->hasHeightForWidth() ? content->heightForWidth(inner) : content->sizeHint().height())
                     + 2 * scroll->frameWidth();
        }
    }
    const int height = std::min({free.height(), _screen->maximumHeight(), wanted});
    _screen->setGeometry(QRect(free.x() + (free.width() - width) / 2, free.y() + (free.height() - height) / 2,
                               std::max(width, 0), std::max(height, 0)));
}

bool LoginPopupOverlay::event(QEvent *event)
{
    // Keys typed in the card come up here before they reach the window,
    // where a menu under the pop-up listens for Escape: the topmost pop-up
    // closes, and only it. ShortcutOverride keeps an Escape shortcut of the
    // window from taking the key first.
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) && _screen) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
            if (event->type() == QEvent::KeyPress && _auth)
                _auth->setShowLoginPopup(false);
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

bool LoginPopupOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    else if (event->type() == QEvent::LayoutRequest && watched != parentWidget())
        QTimer::singleShot(0, this, &LoginPopupOverlay::_place);
    return QWidget::eventFilter(watched, event);
}

void LoginPopupOverlay::mousePressEvent(QMouseEvent *event)
{
    // Only the barrier closes: presses the card's own widgets leave
    // unhandled bubble up to here and must not.
    const bool onCard = _screen && _screen->geometry().contains(event->position().toPoint());
    if (_auth && !onCard && event->button() == Qt::LeftButton)
        _auth->setShowLoginPopup(false);
    event->accept();
}

void LoginPopupOverlay::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 128));
}

void LoginPopupOverlay::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _place();
}

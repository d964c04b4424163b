/*
 * Builds a frameless modal dialog once in the constructor and afterwards refreshes only what
 * changes: _update() rewrites the e-mail, the inbox icon and the unread count when the account or
 * inbox service signals a change. The quota card looks after its own refreshes. Both buttons are
 * wired straight to the dialog's signals, so whoever shows the dialog decides what happens next,
 * including whether it closes. Texts and colours are looked up through the parent where there is
 * one, and paintEvent() draws the rounded card that serves as the window's background.
 */
#include "features/book_library/presentation/widgets/account_profile_dialog.h"

#include "core/theme/app_theme.h"
#include "features/auth/auth_service.h"
#include "features/book_library/presentation/widgets/account_energy_bar.h"
#include "features/notifications/message_inbox_service.h"
#include "features/notifications/unread_badge.h"
#include "l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// A tray with a letter: the inbox glyph.
QIcon inboxIcon(const QColor &color)
{
    // Twice the 24 pixels at which the inbox button shows its icon, so the glyph keeps its detail
    // on high-density screens.
    QPixmap pixmap(48, 48);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawRoundedRect(QRectF(6, 8, 36, 32), 4, 4);
    QPainterPath tray;
    tray.moveTo(6, 28);
    tray.lineTo(16, 28);
    tray.lineTo(19, 33);
    tray.lineTo(29, 33);
    tray.lineTo(32, 28);
    tray.lineTo(42, 28);
    p.drawPath(tray);
    return QIcon(pixmap);
}

// An arrow leaving a door: the sign-out glyph.
QIcon logoutIcon(const QColor &color)
{
    QPixmap pixmap(36, 36);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 3.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({QPointF(16, 6), QPointF(6, 6), QPointF(6, 30), QPointF(16, 30)}));
    p.drawLine(QPointF(14, 18), QPointF(31, 18));
    p.drawPolyline(QPolygonF({QPointF(25, 12), QPointF(31, 18), QPointF(25, 24)}));
    return QIcon(pixmap);
}

} // namespace

AccountProfileDialog::AccountProfileDialog(AuthService *auth, BookService *books, MessageInboxService *inbox,
                                           QWidget *parent)
    : QDialog(parent)
    , _auth(auth)
    , _inbox(inbox)
{
    setObjectName(QStringLiteral("AccountProfileDialog"));
    setModal(true);
    setWindowFlag(Qt::FramelessWindowHint);
    // Leaves the corners outside the rounded card see-through. In return Qt paints no window
    // background, so paintEvent() has to draw all of it.
    setAttribute(Qt::WA_TranslucentBackground);
    // Equal bounds fix the width at 360 pixels while the height still follows the content.
    setMaximumWidth(maxWidth);
    setMinimumWidth(maxWidth);
    const AppLocalizations *texts = AppLocalizations::of(parent ? parent : this);
    setWindowTitle(texts ? texts->profile() : QStringLiteral("Profile"));

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(0);
    auto *head = new QHBoxLayout();
    auto *who = new QVBoxLayout();
    who->setSpacing(4);
    auto *signedIn = new QLabel(texts ? texts->signedInAs() : QStringLiteral("Signed in as"), this);
    signedIn->setStyleSheet(QStringLiteral("color: #9E9E9E;"));
    who->addWidget(signedIn);
    _email = new QLabel(this);
    _email->setObjectName(QStringLiteral("profileEmail"));
    QFont emailFont = _email->font();
    emailFont.setPixelSize(16);
    emailFont.setBold(true);
    _email->setFont(emailFont);
    // Ignored keeps a long address from widening the dialog; _update() shortens the text to fit.
    _email->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    who->addWidget(_email);
    head->addLayout(who, 1);
    // Handed to the badge below, and the badge is what goes into the layout; the button itself is
    // not added there.
    _inboxButton = new QToolButton;
    _inboxButton->setObjectName(QStringLiteral("inboxButton"));
    _inboxButton->setAutoRaise(true);
    _inboxButton->setFixedSize(40, 40);
    _inboxButton->setIconSize(QSize(24, 24));
    _inboxButton->setToolTip(texts ? texts->inbox() : QStringLiteral("Inbox"));
    _inboxBadge = new UnreadBadge(_inboxButton, 0, 14, std::nullopt, std::nullopt, this);
    head->addWidget(_inboxBadge, 0, Qt::AlignTop);
    column->addLayout(head);
    column->addSpacing(12);
    _energyBar = new AccountEnergyBar(books, auth, this);
    column->addWidget(_energyBar);
    column->addSpacing(12);
    _signOut = new QPushButton(texts ? texts->signOut() : QStringLiteral("Sign Out"), this);
    _signOut->setObjectName(QStringLiteral("signOutButton"));
    _signOut->setIcon(logoutIcon(QColor(0xD3, 0x2F, 0x2F)));
    _signOut->setIconSize(QSize(18, 18));
    _signOut->setCursor(Qt::PointingHandCursor);
    // Red 50 background, red 700 text.
    _signOut->setStyleSheet(QStringLiteral("QPushButton { background: #FFEBEE; color: #D32F2F; border: none; "
                                           "border-radius: 12px; padding: 12px 16px; font-weight: 600; }"
                                           "QPushButton:hover { background: #FFCDD2; }"));
    column->addWidget(_signOut);

    connect(_inboxButton, &QToolButton::clicked, this, &AccountProfileDialog::inboxRequested);
    connect(_signOut, &QPushButton::clicked, this, &AccountProfileDialog::signOutRequested);
    // Both services are optional: a missing one is not connected, and _update() shows the unknown
    // user or an unread count of 0 in its place.
    if (_inbox)
        connect(_inbox, &MessageInboxService::changed, this, &AccountProfileDialog::_update);
    if (_auth)
        connect(_auth, &AuthService::changed, this, &AccountProfileDialog::_update);
    // Must come after the widgets are built, because _update() writes to the label, the button and
    // the badge without null checks.
    _update();
    // A window of its own inherits no theme. Applied once the dialog is
    // built, the opener's palette reaches everything in it.
    if (parent)
        AppTheme::apply(this, AppTheme::of(parent));
}

void AccountProfileDialog::_update()
{
    const AppLocalizations *texts = AppLocalizations::of(parentWidget() ? parentWidget() : this);
    const std::optional<QString> email = _auth ? _auth->email() : std::nullopt;
    // No address and an empty one are treated alike.
    const QString shown = email && !email->isEmpty() ? *email : (texts ? texts->unknownUser() : QStringLiteral("Unknown User"));
    // Shortened to 360 − 48 − 56 = 256 pixels, where 48 matches the two side margins of 24. The
    // measuring uses the label's own font, which the constructor has set before the first call.
    // The tooltip keeps the full address.
    _email->setText(_email->fontMetrics().elidedText(shown, Qt::ElideRight, maxWidth - 48 - 56));
    _email->setToolTip(shown);
    const ColorScheme scheme = AppTheme::of(parentWidget() ? parentWidget() : this).colorScheme;
    _inboxButton->setIcon(inboxIcon(scheme.onSurfaceVariant));
    _inboxBadge->setCount(_inbox ? _inbox->unreadCount() : 0);
}

void AccountProfileDialog::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme scheme = AppTheme::of(parentWidget() ? parentWidget() : this).colorScheme;
    QPainterPath card;
    // Inset by half a pixel so that the outline, one pixel wide, runs through pixel centres: it is
    // neither cut off at the window's edge nor blurred across two pixels.
    card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
    p.fillPath(card, scheme.surfaceContainerHigh);
    p.setPen(QPen(scheme.outlineVariant, 1));
    p.drawPath(card);
}

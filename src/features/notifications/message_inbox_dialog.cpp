#include "features/notifications/message_inbox_dialog.h"

#include "core/theme/app_theme.h"
#include "core/utils/svg_icon.h"
#include "features/notifications/notification_icons.h"
#include "l10n/app_localizations.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <qcoro/qcorosignal.h>

namespace {

QLabel *textLabel(const QString &text, int pixelSize, bool bold, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont font = label->font();
    if (pixelSize > 0)
        font.setPixelSize(pixelSize);
    font.setBold(bold);
    label->setFont(font);
    return label;
}

void setTextColor(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

QFrame *divider(QWidget *parent, const QColor &color)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setProperty("themeRole", QStringLiteral("divider"));
    QPalette palette = line->palette();
    palette.setColor(QPalette::WindowText, color);
    line->setPalette(palette);
    return line;
}

} // namespace

MessageInboxDialog::MessageInboxDialog(const QList<PublicMessage> &messages, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("messageInboxDialog"));
    setModal(true);
    // The card paints its own rounded corners.
    setAttribute(Qt::WA_TranslucentBackground);
    const AppThemeData theme = AppTheme::of(parent ? parent : this);
    const ColorScheme &scheme = theme.colorScheme;
    _surface = scheme.surfaceContainerHigh.isValid() ? scheme.surfaceContainerHigh : scheme.surface;
    const AppLocalizations *texts = AppLocalizations::of(parent ? parent : this);
    const QString inboxText = texts ? texts->inbox() : QStringLiteral("Inbox");
    const QString emptyText = texts ? texts->noMessagesYet() : QStringLiteral("No messages yet");
    setWindowTitle(inboxText);
    setMaximumSize(maxWidth, maxHeight);
    setMinimumWidth(maxWidth);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(0);

    auto *header = new QHBoxLayout();
    header->setSpacing(0);
    auto *icon = new QLabel(this);
    icon->setPixmap(svgIconPixmap(NotificationIcons::inbox, 24, scheme.primary, devicePixelRatioF()));
    header->addWidget(icon);
    header->addSpacing(8);
    auto *title = textLabel(inboxText, 18, true, this);
    title->setObjectName(QStringLiteral("title"));
    title->setWordWrap(false);
    setTextColor(title, scheme.onSurface);
    header->addWidget(title);
    header->addStretch(1);
    auto *closeButton = new QToolButton(this);
    closeButton->setObjectName(QStringLiteral("close"));
    closeButton->setAutoRaise(true);
    closeButton->setIcon(QIcon(svgIconPixmap(NotificationIcons::close, 20, scheme.onSurfaceVariant, devicePixelRatioF())));
    closeButton->setIconSize(QSize(20, 20));
    closeButton->setToolTip(texts ? texts->close() : QStringLiteral("Close"));
    connect(closeButton, &QToolButton::clicked, this, &QDialog::reject);
    header->addWidget(closeButton);
    layout->addLayout(header);
    layout->addSpacing(8);
    layout->addWidget(divider(this, theme.dividerColor));

    if (messages.isEmpty()) {
        layout->addSpacing(32);
        auto *empty = textLabel(emptyText, 0, false, this);
        empty->setObjectName(QStringLiteral("empty"));
        empty->setAlignment(Qt::AlignHCenter);
        setTextColor(empty, QColor(Qt::gray));
        layout->addWidget(empty);
        layout->addSpacing(32);
    } else {
        const int innerWidth = maxWidth - 2 * padding;
        auto *list = new QWidget();
        auto *listLayout = new QVBoxLayout(list);
        listLayout->setContentsMargins(0, 12, 8, 0);
        listLayout->setSpacing(0);
        for (qsizetype i = 0; i < messages.size(); ++i) {
            if (i > 0) {
                // A divider of height 24, the line in its middle.
                listLayout->addSpacing(11);
                listLayout->addWidget(divider(list, theme.dividerColor));
                listLayout->addSpacing(11);
            }
            auto *itemTitle = textLabel(messages[i].title, 15, true, list);
            itemTitle->setObjectName(QStringLiteral("messageTitle"));
            setTextColor(itemTitle, scheme.onSurface);
            listLayout->addWidget(itemTitle);
            listLayout->addSpacing(4);
            auto *date = textLabel(_formatDateTime(messages[i].createdAt), 11, false, list);
            date->setObjectName(QStringLiteral("messageDate"));
            setTextColor(date, scheme.onSurfaceVariant);
            listLayout->addWidget(date);
            listLayout->addSpacing(8);
            auto *content = textLabel(messages[i].content, 0, false, list);
            content->setObjectName(QStringLiteral("messageContent"));
            setTextColor(content, scheme.onSurface);
            listLayout->addWidget(content);
        }

        auto *scroll = new QScrollArea(this);
        scroll->setObjectName(QStringLiteral("messageList"));
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setWidgetResizable(true);
        scroll->setWidget(list);
        scroll->viewport()->setAutoFillBackground(false);
        list->setAutoFillBackground(false);
        // As tall as the list needs, up to what the dialog leaves for it.
        const int headerHeight = layout->sizeHint().height();
        const int available = maxHeight - headerHeight - padding;
        const int needed = listLayout->totalHeightForWidth(innerWidth);
        scroll->setFixedHeight(qMax(0, qMin(needed, available)));
        layout->addWidget(scroll);
    }
    // A window of its own inherits no theme (the list's scroll bar and the
    // close button kept the light palette). Applied once the dialog is built,
    // the opener's palette reaches everything in it.
    if (parent)
        AppTheme::apply(this, theme);
    adjustSize();
}

void MessageInboxDialog::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
    painter.fillPath(card, _surface);
}

QString MessageInboxDialog::_formatDateTime(const QDateTime &time)
{
    const QDate date = time.date();
    const QTime clock = time.time();
    auto two = [](int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); };
    return QStringLiteral("%1-%2-%3 %4:%5")
        .arg(date.year())
        .arg(two(date.month()), two(date.day()), two(clock.hour()), two(clock.minute()));
}

QCoro::Task<> MessageInboxDialog::show(QWidget *parent, QList<PublicMessage> messages)
{
    QPointer<MessageInboxDialog> dialog = new MessageInboxDialog(messages, parent);
    dialog->open();
    co_await qCoro(dialog.data(), &QDialog::finished);
    if (dialog)
        dialog->deleteLater();
}

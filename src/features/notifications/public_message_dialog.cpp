#include "features/notifications/public_message_dialog.h"

#include "core/theme/app_theme.h"
#include "core/utils/svg_icon.h"
#include "l10n/app_localizations.h"
#include "features/notifications/notification_icons.h"

#include <QDialogButtonBox>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>

#include <qcoro/qcorosignal.h>

namespace {

// Texts of the dialog that the app's catalogues do not carry yet.
struct AnnouncementTexts
{
    static QString announcement() { return QStringLiteral("Announcement"); }
};

QLabel *publicMessageTextLabel(const QString &text, int pixelSize, bool bold, QWidget *parent)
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

} // namespace

PublicMessageDialog::PublicMessageDialog(const QList<PublicMessage> &messages, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    constexpr int columnWidth = 420;
    setObjectName(QStringLiteral("publicMessageDialog"));
    setWindowTitle(AnnouncementTexts::announcement());
    setModal(true);
    const AppThemeData theme = AppTheme::of(parent ? parent : this);
    const AppLocalizations *texts = AppLocalizations::of(parent ? parent : this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(16);

    auto *icon = new QLabel(this);
    icon->setPixmap(svgIconPixmap(NotificationIcons::announcement, 24, theme.colorScheme.primary, devicePixelRatioF()));
    icon->setAlignment(Qt::AlignHCenter);
    layout->addWidget(icon);

    auto *title = publicMessageTextLabel(AnnouncementTexts::announcement(), 22, false, this);
    title->setObjectName(QStringLiteral("title"));
    title->setAlignment(Qt::AlignHCenter);
    layout->addWidget(title);

    auto *column = new QWidget();
    auto *columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(0);
    for (qsizetype i = 0; i < messages.size(); ++i) {
        if (i > 0) {
            // A divider of height 32: the line in the middle of the gap.
            columnLayout->addSpacing(15);
            auto *line = new QFrame(column);
            line->setFrameShape(QFrame::HLine);
            line->setFrameShadow(QFrame::Plain);
            line->setProperty("themeRole", QStringLiteral("divider"));
            QPalette linePalette = line->palette();
            linePalette.setColor(QPalette::WindowText, theme.dividerColor);
            line->setPalette(linePalette);
            columnLayout->addWidget(line);
            columnLayout->addSpacing(15);
        }
        auto *messageTitle = publicMessageTextLabel(messages[i].title, 16, true, column);
        messageTitle->setObjectName(QStringLiteral("messageTitle"));
        columnLayout->addWidget(messageTitle);
        columnLayout->addSpacing(8);
        auto *content = publicMessageTextLabel(messages[i].content, 0, false, column);
        content->setObjectName(QStringLiteral("messageContent"));
        columnLayout->addWidget(content);
    }

    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->setWidget(column);
    // A column 420 wide; as tall as it needs up to a screenful, then scrolls.
    const int contentHeight = columnLayout->totalHeightForWidth(columnWidth);
    const QRect screen = parent && parent->screen() ? parent->screen()->availableGeometry() : QRect(0, 0, 1024, 768);
    const int maxHeight = qMax(160, screen.height() - 260);
    const bool scrolls = contentHeight > maxHeight;
    scroll->setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    scroll->setFixedWidth(columnWidth + (scrolls ? scroll->verticalScrollBar()->sizeHint().width() : 0));
    scroll->setFixedHeight(qMin(contentHeight, maxHeight));
    layout->addWidget(scroll);

    auto *buttons = new QDialogButtonBox(this);
    QPushButton *ok = buttons->addButton(texts ? texts->ok() : QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("ok"));
    ok->setFlat(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
    // A window of its own inherits no theme. Applied once the dialog is
    // built, the opener's palette reaches everything in it.
    if (parent)
        AppTheme::apply(this, theme);
}

void PublicMessageDialog::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

QCoro::Task<> PublicMessageDialog::show(QWidget *parent, QList<PublicMessage> messages)
{
    if (messages.isEmpty())
        co_return;
    QPointer<PublicMessageDialog> dialog = new PublicMessageDialog(messages, parent);
    dialog->open();
    co_await qCoro(dialog.data(), &QDialog::finished);
    if (dialog)
        dialog->deleteLater();
}

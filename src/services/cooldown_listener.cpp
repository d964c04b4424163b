/*
 * Turns an event held by the notifier into a modal dialog over the wrapped content. A change of
 * the notifier's value queues the dialog for a later turn of the event loop, where it is built
 * with the event's message and, if the end still lies ahead, the time left. Closing it clears
 * _dialogOpen and then acknowledges the event. An event that arrives while a dialog is open is not
 * queued for later.
 */
#include "services/cooldown_listener.h"

#include "core/network/cooldown_notifier.h"
#include "core/theme/app_theme.h"
#include "core/utils/clock.h"
#include "core/utils/svg_icon.h"
#include "l10n/app_localizations.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// A timer face: the notice is about time running out.
const QByteArray timerIconSvg = QByteArrayLiteral(
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">)"
    R"(<path d="M9 1.5h6v2H9z" fill="%1"/>)"
    R"(<circle cx="12" cy="13.5" r="8" fill="none" stroke="%1" stroke-width="2"/>)"
    R"(<path d="M12 8.5v5.5l3.5 2" fill="none" stroke="%1" stroke-width="2" stroke-linecap="round"/>)"
    R"(<path d="M18.2 4.8l1.8 1.8" stroke="%1" stroke-width="2" stroke-linecap="round"/></svg>)");

const QColor noticeOrange = QColor::fromRgb(255, 152, 0);

// Texts of the notice that the app's catalogues do not carry yet.
struct CooldownTexts
{
    static QString dailyLimitReached() { return QStringLiteral("Daily limit reached"); }
    static QString operationsUnlock(const QString &when) { return QStringLiteral("Operations unlock %1.").arg(when); }
    static QString stillReadLibrary()
    {
        return QStringLiteral("You can still read your library and manage your account.");
    }
};

QString okText(const QWidget *widget)
{
    const AppLocalizations *texts = AppLocalizations::of(widget);
    return texts ? texts->ok() : QStringLiteral("OK");
}

} // namespace

CooldownListener::CooldownListener(CooldownNotifier &notifier, const Clock &clock, QWidget *child, QWidget *parent)
    : QWidget(parent)
    , _notifier(notifier)
    , _clock(clock)
    , _child(child)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The layout reparents the child to this listener, which from then on deletes it with itself.
    if (child)
        layout->addWidget(child);
    connect(&_notifier, &CooldownNotifier::valueChanged, this, &CooldownListener::_onCooldown);
}

void CooldownListener::_onCooldown()
{
    const std::optional<CooldownEvent> event = _notifier.value();
    if (!event || _dialogOpen)
        return;
    // Opened after the current turn of the event loop, never inside the
    // notifier's emission.
    const CooldownEvent shown = *event;
    // The lambda holds its own copy, since the notifier's value may have changed by the time it
    // runs; passing this as context drops the call when the listener is destroyed first.
    QTimer::singleShot(0, this, [this, shown] { _showDialog(shown); });
}

void CooldownListener::_showDialog(const CooldownEvent &event)
{
    // Two changes within one turn both pass the check in _onCooldown, because the flag is set only
    // below; the first queued call wins and the second ends here.
    if (_dialogOpen)
        return;
    _dialogOpen = true;
    const std::optional<QString> until = _formatUntil(event.until, _clock.now());

    const AppThemeData theme = AppTheme::of(this);
    auto *dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    dialog->setWindowTitle(CooldownTexts::dailyLimitReached());
    dialog->setObjectName(QStringLiteral("cooldownDialog"));
    dialog->setMinimumWidth(320);
    dialog->setMaximumWidth(480);

    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(16);

    auto *icon = new QLabel(dialog);
    icon->setPixmap(svgIconPixmap(timerIconSvg, 32, noticeOrange, dialog->devicePixelRatioF()));
    icon->setAlignment(Qt::AlignHCenter);
    layout->addWidget(icon);

    auto *title = new QLabel(CooldownTexts::dailyLimitReached(), dialog);
    title->setObjectName(QStringLiteral("title"));
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.5);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignHCenter);
    layout->addWidget(title);

    auto *content = new QVBoxLayout();
    content->setSpacing(0);
    auto *message = new QLabel(event.message, dialog);
    message->setObjectName(QStringLiteral("message"));
    message->setWordWrap(true);
    content->addWidget(message);

    QFont smallFont = message->font();
    smallFont.setPointSizeF(smallFont.pointSizeF() * 0.9);
    QPalette smallPalette = message->palette();
    smallPalette.setColor(QPalette::WindowText, theme.colorScheme.onSurfaceVariant);
    // The content layout has no spacing of its own, so each small line brings its 12 pixels above
    // it, and a missing unlock time leaves no gap.
    auto addSmall = [&](const QString &text, const QString &name) {
        content->addSpacing(12);
        auto *label = new QLabel(text, dialog);
        label->setObjectName(name);
        label->setWordWrap(true);
        label->setFont(smallFont);
        label->setPalette(smallPalette);
        content->addWidget(label);
    };
    if (until)
        addSmall(CooldownTexts::operationsUnlock(*until), QStringLiteral("until"));
    addSmall(CooldownTexts::stillReadLibrary(), QStringLiteral("stillRead"));
    layout->addLayout(content);

    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *ok = buttons->addButton(okText(this), QDialogButtonBox::AcceptRole);
    ok->setFlat(true);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    layout->addWidget(buttons);

    // finished comes for the button, Escape and the window's close button alike. The flag is
    // cleared first, so an event reported from within acknowledge can queue a new dialog.
    connect(dialog, &QDialog::finished, this, [this] {
        _dialogOpen = false;
        _notifier.acknowledge();
    });
    _dialog = dialog;
    // open returns at once instead of blocking; WA_DeleteOnClose deletes the dialog after it
    // closes, and the QPointer _dialog then turns null.
    dialog->open();
}

// Whole units are cut, not rounded: 7,559,000 ms is 7559 s, so 2 hours and 125 minutes, and 125 %
// 60 gives "in about 2h 5m".
std::optional<QString> CooldownListener::_formatUntil(const std::optional<QDateTime> &until, const QDateTime &now)
{
    if (!until)
        return std::nullopt;
    const qint64 ms = now.msecsTo(*until);
    // A time equal to now passes and, like anything under a minute, reads "in about 0m".
    if (ms < 0)
        return std::nullopt;
    const qint64 seconds = ms / 1000;
    const qint64 hours = seconds / 3600;
    const qint64 totalMinutes = seconds / 60;
    if (hours > 0)
        return QStringLiteral("in about %1h %2m").arg(hours).arg(totalMinutes % 60);
    return QStringLiteral("in about %1m").arg(totalMinutes);
}

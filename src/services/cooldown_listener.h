#pragma once

#include "core/network/cooldown_event.h"

#include <QDateTime>
#include <QPointer>
#include <QWidget>

#include <optional>

class Clock;
class CooldownNotifier;
#include <QDialog>

// Wraps the main window's content and shows each cooldown notice as a
// dialog. At most one dialog is open; closing it acknowledges the notice.
//
//   no event -> event reported -> dialog shown (_dialogOpen)
//            -> dialog closed -> acknowledged (value none) -> no event
class CooldownListener : public QWidget
{
    Q_OBJECT
public:
    // The child is shown unchanged; without one the listener is an empty box.
    CooldownListener(CooldownNotifier &notifier, const Clock &clock, QWidget *child = nullptr,
                     QWidget *parent = nullptr);

    QWidget *child() const { return _child; }
    // The notice dialog while it is open (tests and screenshots).
    QDialog *dialog() const { return _dialog; }
    bool dialogOpen() const { return _dialogOpen; }

    // "in about 2h 5m", "in about 45m"; none for no time or a time past.
    static std::optional<QString> _formatUntil(const std::optional<QDateTime> &until, const QDateTime &now);

private:
    void _onCooldown();
    void _showDialog(const CooldownEvent &event);

    CooldownNotifier &_notifier;
    const Clock &_clock;
    QPointer<QWidget> _child;
    QPointer<QDialog> _dialog;
    bool _dialogOpen = false;
};

#pragma once

#include "core/network/cooldown_event.h"

#include <QObject>

#include <optional>

class Clock;

// The window's current cooldown notice. Reports closer than 5 s to the last
// accepted one are dropped, so a burst of locked answers shows one notice.
// The window counts from the last accepted report, not from acknowledge().
class CooldownNotifier : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 minReportIntervalMs = 5000;

    explicit CooldownNotifier(const Clock &clock, QObject *parent = nullptr);

    const std::optional<CooldownEvent> &value() const { return _value; }

    void report(const CooldownEvent &event);
    // The notice was seen: clears the current event.
    void acknowledge();

signals:
    void valueChanged();

private:
    void _setValue(std::optional<CooldownEvent> value);

    const Clock &_clock;
    std::optional<CooldownEvent> _value;
    std::optional<QDateTime> _lastReportAt;
};

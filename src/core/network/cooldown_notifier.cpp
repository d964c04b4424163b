/*
 * Holds one cooldown notice, throttles incoming reports and signals only real changes.
 */
#include "core/network/cooldown_notifier.h"

#include "core/utils/clock.h"

CooldownNotifier::CooldownNotifier(const Clock &clock, QObject *parent)
    : QObject(parent)
    , _clock(clock)
{
}

void CooldownNotifier::report(const CooldownEvent &event)
{
    const QDateTime now = _clock.now();
    // After a report accepted at 0 ms, one at 4999 ms is dropped and one at 5000 ms passes.
    if (_lastReportAt && _lastReportAt->msecsTo(now) < minReportIntervalMs)
        return;
    _lastReportAt = now;
    _setValue(event);
}

void CooldownNotifier::acknowledge()
{
    _setValue(std::nullopt);
}

void CooldownNotifier::_setValue(std::optional<CooldownEvent> value)
{
    // Acknowledging when no notice is set emits nothing.
    if (_value == value)
        return;
    _value = std::move(value);
    emit valueChanged();
}

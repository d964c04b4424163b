#pragma once

#include <QDateTime>

// The time source of services that schedule or stamp things, so that tests can
// move time by hand. The system clock is the default everywhere.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0; // UTC
};

class SystemClock final : public Clock
{
public:
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
};

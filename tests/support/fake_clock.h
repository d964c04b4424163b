#pragma once

#include "core/utils/clock.h"

#include <QTimeZone>

// A clock that stands still until a test moves it.
class FakeClock final : public Clock
{
public:
    explicit FakeClock(QDateTime start = QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC))
        : _now(start.toUTC())
    {
    }

    QDateTime now() const override { return _now; }
    void set(const QDateTime &time) { _now = time.toUTC(); }
    void advanceSeconds(qint64 seconds) { _now = _now.addSecs(seconds); }
    void advanceMs(qint64 ms) { _now = _now.addMSecs(ms); }

private:
    QDateTime _now;
};

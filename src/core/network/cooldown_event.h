#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// A back-end notice that resource operations are locked for a while.
struct CooldownEvent
{
    QString message;
    // When operations unlock again (local time), when the back end said.
    std::optional<QDateTime> until;

    bool operator==(const CooldownEvent &) const = default;
};

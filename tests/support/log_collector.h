#pragma once

#include <QStringList>

// Collects the log lines written while it lives (one collector at a time).
class LogCollector
{
public:
    LogCollector();
    ~LogCollector();
    QStringList lines() const;
    // Whether some line contains text.
    bool contains(const QString &text) const;
};

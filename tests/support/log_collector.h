#pragma once

#include <QStringList>
#include <QtGlobal>

// Collects the log lines written while it lives (one collector at a time).
class LogCollector
{
public:
    LogCollector();
    ~LogCollector();
    QStringList lines() const;
    // The lines written at type (QtWarningMsg, ...).
    QStringList lines(QtMsgType type) const;
    // Whether some line contains text.
    bool contains(const QString &text) const;
};

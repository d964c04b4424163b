#pragma once

#include <QByteArray>
#include <QFile>
#include <QStringList>
#include <QtGlobal>

#include "support/temp_documents.h"

// Collects the log lines written while it lives (one collector at a time).
class LogCollector
{
public:
    LogCollector();
    ~LogCollector();
    QStringList lines() const;
};

inline QByteArray readFixtureBytes(const QString &relative)
{
    QFile file(fixturePath(relative));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Every fixture EPUB (relative to the fixtures folder).
QStringList fixtureEpubs();

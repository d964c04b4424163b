#pragma once

#include <QByteArray>
#include <QFile>
#include <QStringList>
#include <QtGlobal>

#include "support/log_collector.h"
#include "support/temp_documents.h"

inline QByteArray readFixtureBytes(const QString &relative)
{
    QFile file(fixturePath(relative));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Every fixture EPUB (relative to the fixtures folder).
QStringList fixtureEpubs();

#pragma once

#include <QString>
#include <QStringList>

// Runs a program to its end; its CPU time (user + system) in seconds, or a
// negative value when it could not run or failed. Benchmarks that compare
// with a reference program time it this way (the machine may be shared).
double runTimed(const QString &program, const QStringList &arguments);

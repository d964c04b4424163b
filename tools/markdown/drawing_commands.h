#pragma once

#include <QStringList>

// The subcommands of quorvel-markdown that draw: `math` (a formula to PNG)
// and `highlight` (code spans, optionally drawn to PNG). They need a
// QGuiApplication; each answers the exit status.
int runMathCommand(QStringList args);
int runHighlightCommand(QStringList args);

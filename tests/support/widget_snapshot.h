#pragma once

#include <QString>

class QWidget;

// Saves widget->grab() as "<name>.png" in $QUORVEL_SNAPSHOT_DIR (or
// "test-snapshots" in the working folder) so a person can look at a screen.
// Answers the file's path, empty on failure.
QString saveWidgetSnapshot(QWidget *widget, const QString &name);

#pragma once

#include <QStringList>

// quorvel-pdftool select: what the reader publishes for a double click on a
// character (or a finished drag between two characters) of a page, as JSON.
namespace SelectCommand {

// args: the words after "select". Needs a QApplication.
int run(const QStringList &args);

} // namespace SelectCommand

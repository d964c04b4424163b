#pragma once

#include <QStringList>

// quorvel-pdftool view: the page viewer alone in a window, with highlights
// and look-up marks painted over the pages. With --shot it waits until the
// pages on screen are rendered and decorated, writes the PNG and exits.
namespace ViewCommand {

// args: the words after "view". Needs a QApplication.
int run(const QStringList &args);

} // namespace ViewCommand

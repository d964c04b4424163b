/*
 * Sets up a titled 1280 x 800 window with an empty central widget.
 */
#include "shell/main_window.h"


MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Quorvel Reader"));
    resize(1280, 800);
    setCentralWidget(new QWidget(this));
}

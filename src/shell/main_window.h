#pragma once

#include <QMainWindow>

// The host's main window. It carries the title and hosts the root of the
// main window's context.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
};

#pragma once

#include "app/app_shell.h"

#include <optional>

class MyAppHome;

// The root of the main window: the app shell around the library home.
class MyApp : public AppShell
{
    Q_OBJECT
public:
    MyApp(WindowContext &context, std::optional<QString> initialFilePath, QWidget *parent = nullptr);

    MyAppHome *home() const { return _home; }

private:
    MyAppHome *_home;
};

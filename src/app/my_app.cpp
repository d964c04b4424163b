#include "app/my_app.h"

#include "app/my_app_home.h"

MyApp::MyApp(WindowContext &context, std::optional<QString> initialFilePath, QWidget *parent)
    : AppShell(context, QStringLiteral("Quorvel Reader"), parent)
    , _home(new MyAppHome(context, std::move(initialFilePath)))
{
    setObjectName(QStringLiteral("MyApp"));
    setHome(_home);
}

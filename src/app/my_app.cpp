#include "app/my_app.h"

#include "app/my_app_home.h"
#include "app/window_context.h"
#include "services/cooldown_listener.h"

MyApp::MyApp(WindowContext &context, std::optional<QString> initialFilePath, QWidget *parent)
    : AppShell(context, QStringLiteral("Quorvel Reader"), parent)
    , _home(new MyAppHome(context, std::move(initialFilePath)))
{
    setObjectName(QStringLiteral("MyApp"));
    // Cooldown notices of the back end show over the main window only.
    setHome(new CooldownListener(context.cooldownNotifier(), context.clock(), _home));
}

#pragma once

#include "app/app_shell.h"

#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <stdexcept>

// The root of a reader window: the app shell around one book's screen,
// chosen by the window arguments. It answers the host's "windowWillClose"
// by stopping read-aloud before the window goes.
class LoginPopupOverlay;

class SubWindowApp : public AppShell
{
    Q_OBJECT
public:
    SubWindowApp(WindowContext &context, QVariantMap arguments, QWidget *parent = nullptr);
    ~SubWindowApp() override;

    QVariantMap arguments() const { return _arguments; }
    // The sign-in pop-up over the window, bound to its AuthService (none
    // without one).
    LoginPopupOverlay *loginPopup() const { return _loginPopup; }

    // The screen for the arguments; raises std::invalid_argument when
    // "bookUuid", "filePath" or "format" is missing or not a string (or
    // "filePath" for a "file_loader").
    QWidget *_buildHome();

    static QString titleFor(const QVariantMap &arguments);

    // Opens the settings screen over this window (Ctrl+,); one at a time.
    QCoro::Task<> openSettings(int initialTabIndex = 0);

private:
    QString _requiredString(const char *key) const;

    QVariantMap _arguments;
    bool _settingsOpen = false;
    LoginPopupOverlay *_loginPopup = nullptr; // a child of this window
};

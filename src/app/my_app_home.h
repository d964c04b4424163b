#pragma once

#include "core/database/tables/book.h"

#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class BookManageScreen;
class DropZone;
class LoginPopupOverlay;
class QToolButton;
class WindowContext;

// The main window's home: the library screen, and the files the operating
// system asks the program to open. Those arrive through the "quorvel/file_open"
// channel (the ones from before the window was ready as the answer to
// "getInitialFiles", later ones as "openFile") and wait in the open queue;
// they are imported and opened one at a time, in arrival order.
class MyAppHome : public QWidget
{
    Q_OBJECT
public:
    MyAppHome(WindowContext &context, std::optional<QString> initialFilePath, QWidget *parent = nullptr);
    ~MyAppHome() override;

    QStringList openQueue() const { return _openQueue; }
    bool isDraining() const { return _draining; }
    BookManageScreen *libraryScreen() const { return _library; }
    DropZone *dropZone() const { return _dropZone; }
    LoginPopupOverlay *loginPopup() const { return _loginPopup; }
    // The library top bar's buttons.
    QToolButton *settingsButton() const;
    QToolButton *profileButton() const;

    // The profile button's press (the library top bar's): a signed-out user
    // gets the sign-in pop-up, a signed-in one the account dialog.
    QCoro::Task<> handleProfileClick();

    // Opens the settings screen (dialog or full page) at a tab; one at a
    // time. Completes when it closes.
    QCoro::Task<> openSettings(int initialTabIndex = 0);

    QCoro::Task<> _checkInitialFile();
    void _openDirectFile(const QString &path);
    QCoro::Task<> _drainOpenQueue();
    QCoro::Task<> _importAndOpen(const QString &path);
    QCoro::Task<> _maybeAutoCloudSync(const Book &book);

signals:
    void importStarted(const QString &path);
    void importFinished(const QString &path);

private:
    // Asks whether new books go to the cloud automatically; true for yes.
    QCoro::Task<bool> _askAutoCloudSync();


    WindowContext &_context;
    std::optional<QString> _initialFilePath;
    QStringList _openQueue;
    bool _draining = false;
    BookManageScreen *_library;
    DropZone *_dropZone = nullptr;
    LoginPopupOverlay *_loginPopup = nullptr;
    bool _settingsOpen = false;
};

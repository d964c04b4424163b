#pragma once

#include "services/library_index_install_progress.h"

#include <QWidget>

#include <optional>

class LibraryInstallProgress;
class QPushButton;
class QToolButton;

// The actions of a catalogue tile: Open and an uninstall button when the
// catalogue is installed, Install with the download's size when it is not,
// and the progress in their place while it installs.
class LibraryCollectionActions : public QWidget
{
    Q_OBJECT
public:
    struct State
    {
        bool checked = false;
        bool available = true;
        bool installed = false;
        bool installing = false;
        bool comingSoon = false;
        // Another catalogue installs: this one's Install and uninstall wait.
        bool otherInstalling = false;
        QString sizeLabel;
        std::optional<LibraryIndexInstallProgress> progress;

        bool operator==(const State &) const = default;
    };

    explicit LibraryCollectionActions(QWidget *parent = nullptr);

    void setState(const State &state);
    State state() const { return _state; }

    QPushButton *installButton() const { return _install; }
    QPushButton *openButton() const { return _open; }
    QToolButton *uninstallButton() const { return _uninstall; }
    LibraryInstallProgress *progress() const { return _progress; }

signals:
    void installRequested();
    void openRequested();
    void uninstallRequested();

protected:
    void changeEvent(QEvent *event) override;

private:
    void _refresh();
    void _applyColors();

    State _state;
    QWidget *_buttons = nullptr;
    QPushButton *_install;
    QPushButton *_open;
    QToolButton *_uninstall;
    LibraryInstallProgress *_progress;
};

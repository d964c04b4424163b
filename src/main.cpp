#include "shell/main_window.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // No organisation name: data lives in ~/.local/share/quorvel, preferences in ~/.config/quorvel.
    QApplication::setApplicationName(QStringLiteral("quorvel"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quorvel Reader"));
    QApplication::setApplicationVersion(QStringLiteral(QUORVEL_VERSION));

    MainWindow window;
    window.show();
    return QApplication::exec();
}

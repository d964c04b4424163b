#include "shell/app_delegate.h"
#include "shell/single_instance_guard.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>

#include <malloc.h>

int main(int argc, char *argv[])
{
    // glibc gives each thread that meets a busy heap an arena of its own
    // and rarely hands their freed pages back: the pool's parses of a large
    // book left the process about 80 MB above its heap. Two arenas keep
    // most of the parallelism.
    mallopt(M_ARENA_MAX, 2);
    QApplication app(argc, argv);
    // No organisation name: data lives in ~/.local/share/quorvel, preferences in ~/.config/quorvel.
    QApplication::setApplicationName(QStringLiteral("quorvel"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quorvel Reader"));
    QApplication::setApplicationVersion(QStringLiteral(QUORVEL_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("quorvel"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Quorvel Reader"));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption standalone(QStringLiteral("standalone-reader"),
                                        QStringLiteral("Open one book in a window of its own (reader window arguments)."),
                                        QStringLiteral("json"));
    parser.addOption(standalone);
    parser.addPositionalArgument(QStringLiteral("files"), QStringLiteral("Books to open."), QStringLiteral("[files...]"));
    parser.process(app);

    if (parser.isSet(standalone)) {
        AppDelegate delegate;
        delegate.startStandaloneReader(parser.value(standalone));
        return QApplication::exec();
    }

    QStringList paths;
    for (const QString &argument : parser.positionalArguments())
        paths.append(QFileInfo(argument).absoluteFilePath());

    SingleInstanceGuard guard;
    if (guard.handOver(paths))
        return 0;
    const bool listening = guard.listen();

    AppDelegate delegate;
    for (const QString &path : paths)
        delegate.deliverOpenedFile(path);
    if (listening) {
        QObject::connect(&guard, &SingleInstanceGuard::filesReceived, &delegate, [&delegate](const QStringList &files) {
            delegate.applicationShouldHandleReopen();
            for (const QString &path : files)
                delegate.deliverOpenedFile(path);
        });
    }
    delegate.start();
    return QApplication::exec();
}

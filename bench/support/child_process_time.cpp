/*
 * Spawns the program directly, without a shell, waits for it and turns the usage the kernel
 * reports for it into seconds.
 */
#include "support/child_process_time.h"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

double runTimed(const QString &program, const QStringList &arguments)
{
    // Must stay unchanged once argv is filled, since argv holds pointers into these strings up to
    // the null that ends it.
    std::vector<std::string> owned{program.toStdString()};
    for (const QString &argument : arguments)
        owned.push_back(argument.toStdString());
    std::vector<char *> argv;
    for (std::string &argument : owned)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

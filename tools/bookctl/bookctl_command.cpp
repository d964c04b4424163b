#include "bookctl/bookctl_command.h"

#include <iostream>

namespace bookctl {

void printJson(const nlohmann::ordered_json &value)
{
    std::cout << value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
}

int fail(const QString &text)
{
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["error"] = text.toStdString();
    printJson(out);
    return 1;
}

QString takeOption(QStringList &args, const QString &name, const QString &fallback)
{
    const int at = args.indexOf(name);
    if (at < 0 || at + 1 >= args.size())
        return fallback;
    const QString value = args.at(at + 1);
    args.remove(at, 2);
    return value;
}

bool takeFlag(QStringList &args, const QString &name)
{
    const int at = args.indexOf(name);
    if (at < 0)
        return false;
    args.removeAt(at);
    return true;
}

} // namespace bookctl

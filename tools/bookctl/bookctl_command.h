#pragma once
// quorvel-bookctl: one command of the tool. Each command lives in its own
// file in this folder and is listed in the table of quorvel_bookctl.cpp.
//
// A command gets the words after its name and prints its own JSON. The exit
// code is the command's: 0 done, 1 the work failed (after printing
// {"error": "..."}), 2 the words were wrong.

#include <QStringList>

#include <nlohmann/json.hpp>

struct BookctlCommand {
    const char *name;
    const char *usage; // one line, without the program name
    int (*run)(const QStringList &args);
};

namespace bookctl {

// Prints one JSON value on its own line on standard output.
void printJson(const nlohmann::ordered_json &value);

// Prints {"error": text} and answers 1.
int fail(const QString &text);

// Takes "--name VALUE" out of args; answers VALUE or fallback when absent.
QString takeOption(QStringList &args, const QString &name, const QString &fallback = {});

// Takes a bare "--name" flag out of args; answers whether it was there.
bool takeFlag(QStringList &args, const QString &name);

} // namespace bookctl

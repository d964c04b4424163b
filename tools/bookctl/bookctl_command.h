#pragma once
// quorvel-bookctl: one command of the tool. Each command lives in its own
// file in this folder and is listed in the table of quorvel_bookctl.cpp.
//
// A command gets the words after its name and prints its own JSON. The exit
// code is the command's: 0 done, 1 the work failed (after printing
// {"error": "..."}), 2 the words were wrong (the tool then prints the
// command's usage line on standard error).
//
// Options come before a "--"; the words after it are operands even when they
// start with "-" (a file named "-x.epub").

#include <QStringList>

#include <nlohmann/json.hpp>

#include <exception>
#include <optional>

struct BookctlCommand {
    const char *name;
    const char *usage; // one line, without the program name
    int (*run)(const QStringList &args);
};

namespace bookctl {

// Prints one JSON value on its own line on standard output.
void printJson(const nlohmann::ordered_json &value);

// What a command tells of a failure: the message of its answer and, for a
// library file that is damaged, the plain sentence the program's windows
// show, with SQLite's text only on a "details: " line of standard error
// printed after the answer.
struct Failure
{
    Failure() = default;
    // A failure told as it stands.
    Failure(const QString &text)
        : message(text)
    {
    }
    QString message;
    QString details;
    bool isNull() const { return message.isNull(); }
};

// A write that did not succeed (DatabaseError::isWriteFailure: the library
// file, or a file of the library), told as the app tells it: "<what> <why
// in plain words>" ("The disk is full. ..."), then the technical text on a
// second line. None for any other failure, which keeps its own text.
std::optional<QString> writeFailureText(const std::exception &error, const QString &what = {});
// The same for a file the command writes itself (path and QFile's error).
QString fileWriteFailureText(const QString &path, const QString &errorString);

// The failure of a caught error: a damaged library file as above; a
// library being repaired, whose repair was cut short, open elsewhere or
// that cannot be locked by its plain sentence once, with a details line
// only where the error says more (which files changed, why the lock could
// not be taken); any other write that did not succeed as
// writeFailureText(error, what) tells it; any other error as its own text
// after prefix.
Failure failureOf(const std::exception &error, const QString &what = {}, const QString &prefix = {});
// The details line, after an answer that told failure (none without
// details).
void printDetails(const Failure &failure);

// What a command says when the library file is not there: that a repair
// of it was cut short and waits to be finished, where that is why, else
// that there is none at file.
Failure noLibraryAt(const QString &file);

// Prints {"error": message}, then the details line, and answers 1.
int fail(const Failure &failure);

// Takes "--name VALUE" out of args; answers VALUE or fallback when absent.
QString takeOption(QStringList &args, const QString &name, const QString &fallback = {});

// Takes a bare "--name" flag out of args; answers whether it was there.
bool takeFlag(QStringList &args, const QString &name);

// Whether the words ask for the usage ("--help" or "-h" before any "--").
bool asksForHelp(const QStringList &args);

// Run once the command has taken its options: drops the "--" and answers
// true when the words left are all operands. A word before the "--" that
// starts with "-" is an option the command does not know, or one given
// without its value: it is named on standard error and the answer is false.
bool onlyOperandsLeft(QStringList &args);

} // namespace bookctl

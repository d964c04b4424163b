#include "bookctl/bookctl_command.h"

#include "common/library_failure.h"
#include "core/database/database_error.h"
#include "core/database/library_repair.h"
#include "core/utils/write_failure.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/write_failure_notice.h"

#include <iostream>

namespace bookctl {

void printJson(const nlohmann::ordered_json &value)
{
    std::cout << value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
}

void printDetails(const Failure &failure)
{
    if (!failure.details.isEmpty())
        std::cerr << "details: " << failure.details.simplified().toStdString() << std::endl;
}

int fail(const Failure &failure)
{
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["error"] = failure.message.toStdString();
    printJson(out);
    printDetails(failure);
    return 1;
}

Failure noLibraryAt(const QString &file)
{
    if (LibraryRepair::isRepairPending(file))
        return failureOf(LibraryRepair::pendingRepairError(file));
    return Failure(QStringLiteral("No library database at %1").arg(file));
}

namespace {

// The library's states (being repaired, a repair cut short, open
// elsewhere) are told by a sentence of our own; their detail is the same
// sentence again.
bool detailAddsTo(const WriteFailure &failure)
{
    using Reason = WriteFailure::Reason;
    if (failure.detail.isEmpty())
        return false;
    return failure.reason != Reason::libraryRepairing && failure.reason != Reason::libraryRepairCutShort
           && failure.reason != Reason::libraryInUse;
}

// Whether the failure is one of the library's states, told with its
// details on a line of their own.
bool isLibraryState(const WriteFailure &failure)
{
    using Reason = WriteFailure::Reason;
    switch (failure.reason) {
    case Reason::libraryRepairing:
    case Reason::libraryRepairCutShort:
    case Reason::libraryRepairFilesChanged:
    case Reason::libraryInUse:
    case Reason::libraryNotLockable:
        return true;
    default:
        return false;
    }
}

QString plainThenTechnical(const QString &what, const WriteFailure &failure)
{
    const QString plain = WriteFailureNotice::text(what, failure, AppLocalizations::english());
    return detailAddsTo(failure) ? plain + QLatin1Char('\n') + failure.detail : plain;
}

} // namespace

std::optional<QString> writeFailureText(const std::exception &error, const QString &what)
{
    if (!DatabaseError::isWriteFailure(error))
        return std::nullopt;
    return plainThenTechnical(what, DatabaseError::writeFailureOf(error));
}

QString fileWriteFailureText(const QString &path, const QString &errorString)
{
    const QString what = QStringLiteral("%1 could not be written.").arg(path);
    return plainThenTechnical(what, WriteFailure::fromFileError(path, errorString));
}

Failure failureOf(const std::exception &error, const QString &what, const QString &prefix)
{
    // A damaged file is told as the windows tell it, whatever the command
    // was writing: the user's next step is the same.
    if (const std::optional<QString> damaged = tools::damagedLibraryText(error)) {
        Failure failure;
        failure.message = *damaged;
        failure.details = static_cast<const DatabaseError &>(error).message();
        return failure;
    }
    if (DatabaseError::isWriteFailure(error)) {
        const WriteFailure written = DatabaseError::writeFailureOf(error);
        if (isLibraryState(written)) {
            Failure failure(WriteFailureNotice::text(what, written, AppLocalizations::english()));
            if (detailAddsTo(written))
                failure.details = written.detail;
            return failure;
        }
    }
    if (const std::optional<QString> written = writeFailureText(error, what))
        return Failure(*written);
    return Failure(prefix + QString::fromUtf8(error.what()));
}

namespace {

const QString kEndOfOptions = QStringLiteral("--");

// Where the options end: the index of the first "--", or the word count.
qsizetype optionsEnd(const QStringList &args)
{
    const qsizetype end = args.indexOf(kEndOfOptions);
    return end < 0 ? args.size() : end;
}

// The index of the word among the options, or -1.
qsizetype optionIndex(const QStringList &args, const QString &name)
{
    const qsizetype at = args.indexOf(name);
    return at >= 0 && at < optionsEnd(args) ? at : -1;
}

} // namespace

QString takeOption(QStringList &args, const QString &name, const QString &fallback)
{
    const qsizetype at = optionIndex(args, name);
    if (at < 0 || at + 1 >= optionsEnd(args))
        return fallback;
    const QString value = args.at(at + 1);
    args.remove(at, 2);
    return value;
}

bool takeFlag(QStringList &args, const QString &name)
{
    const qsizetype at = optionIndex(args, name);
    if (at < 0)
        return false;
    args.removeAt(at);
    return true;
}

bool asksForHelp(const QStringList &args)
{
    return optionIndex(args, QStringLiteral("--help")) >= 0 || optionIndex(args, QStringLiteral("-h")) >= 0;
}

bool onlyOperandsLeft(QStringList &args)
{
    const qsizetype end = optionsEnd(args);
    for (qsizetype i = 0; i < end; ++i) {
        // A lone "-" is an ordinary operand.
        if (args.at(i).size() > 1 && args.at(i).startsWith(QLatin1Char('-'))) {
            std::cerr << "quorvel-bookctl: unknown option or option without its value: " << args.at(i).toStdString()
                      << "\n";
            return false;
        }
    }
    if (end < args.size())
        args.removeAt(end);
    return true;
}

} // namespace bookctl

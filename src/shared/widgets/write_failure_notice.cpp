/*
 * Turns a classified write failure into a localized sentence and shows it in a snack bar. The
 * overload for exceptions first converts the error into a WriteFailure and then takes the same
 * path as the other: reasonText() picks the sentence, text() puts the caller's sentence before it,
 * and the technical detail travels separately to the snack bar.
 */
#include "shared/widgets/write_failure_notice.h"

#include "core/database/database_error.h"
#include "core/database/library_lock.h"
#include "core/database/library_repair.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/copyable_snack_bar.h"

#include <QDir>
#include <QFileInfo>

namespace {

// The place as the user knows it: behind a symbolic link (a data folder
// linked onto another disk, a tool's --documents) is the folder they chose.
QString shownPath(const QString &path)
{
    // canonicalFilePath() is empty for a path that does not exist, for example a file that was
    // never created; the path is then shown as given.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return QDir::toNativeSeparators(canonical.isEmpty() ? path : canonical);
}

} // namespace

QString WriteFailureNotice::reasonText(const WriteFailure &failure, const AppLocalizations &l10n)
{
    switch (failure.reason) {
    case WriteFailure::Reason::diskFull:
        return l10n.writeFailureDiskFull();
    case WriteFailure::Reason::notWritable: {
        QString folder = WriteFailure::existingFolderOf(failure.path);
        // The message names a folder that exists, because that is where the user can change
        // permissions; the failed path itself stands in when none is found.
        if (folder.isEmpty())
            folder = failure.path;
        return l10n.writeFailureNotWritable(shownPath(folder));
    }
    case WriteFailure::Reason::damaged:
        return l10n.writeFailureDamaged(shownPath(failure.path));
    case WriteFailure::Reason::libraryRepairing:
        return l10n.writeFailureLibraryRepairing(shownPath(failure.path));
    case WriteFailure::Reason::libraryRepairCutShort:
        return l10n.writeFailureLibraryRepairCutShort(shownPath(failure.path));
    case WriteFailure::Reason::libraryRepairFilesChanged:
        return l10n.writeFailureLibraryRepairFilesChanged(shownPath(failure.path),
                                                          shownPath(LibraryRepair::journalPathFor(failure.path)));
    case WriteFailure::Reason::libraryInUse:
        return l10n.writeFailureLibraryInUse(shownPath(failure.path));
    case WriteFailure::Reason::libraryNotLockable:
        return l10n.writeFailureLibraryNotLockable(shownPath(failure.path),
                                                   shownPath(LibraryLock::lockPathFor(failure.path)));
    // Leaves the switch for the general sentence below, which also covers any value without a
    // case.
    case WriteFailure::Reason::other:
        break;
    }
    return l10n.writeFailureOther();
}

QString WriteFailureNotice::text(const QString &what, const WriteFailure &failure, const AppLocalizations &l10n)
{
    const QString reason = reasonText(failure, l10n);
    // An empty what gives the reason alone, without a leading space.
    return what.isEmpty() ? reason : what + QLatin1Char(' ') + reason;
}

CopyableSnackBar *WriteFailureNotice::show(QWidget *context, const QString &what, const WriteFailure &failure)
{
    // The language and the snack bar both depend on the context, so without one nothing is shown
    // and the caller gets null.
    if (!context)
        return nullptr;
    const AppLocalizations &l10n = AppLocalizations::ofOrEnglish(context);
    return CopyableSnackBar::showFailure(context, text(what, failure, l10n), failure.detail);
}

CopyableSnackBar *WriteFailureNotice::show(QWidget *context, const QString &what, const std::exception &error,
                                           const QString &path)
{
    return show(context, what, DatabaseError::writeFailureOf(error, path));
}

#include "shared/widgets/restore_failure_notice.h"

#include "core/database/database_error.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/copyable_snack_bar.h"
#include "shared/widgets/write_failure_notice.h"

QString RestoreFailureNotice::text(const QString &title, const std::exception &error, const AppLocalizations &l10n)
{
    QString out = l10n.libraryCopyRestoreFailed(title);
    // A write the disk refused says why; an original that could not be read
    // or converted has no reason the user could act on beyond the details.
    if (DatabaseError::isWriteFailure(error))
        out += QLatin1Char(' ') + WriteFailureNotice::reasonText(DatabaseError::writeFailureOf(error), l10n);
    return out + QLatin1Char(' ') + l10n.libraryCopyRestoreKeptAll();
}

CopyableSnackBar *RestoreFailureNotice::show(QWidget *context, const QString &title, const std::exception &error)
{
    if (!context)
        return nullptr;
    return CopyableSnackBar::showFailure(context, text(title, error, AppLocalizations::ofOrEnglish(context)),
                                         QString::fromUtf8(error.what()));
}

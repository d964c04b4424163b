/*
 * Shows a failed save as a snack bar, unless a visible one already carries the very same text.
 */
#include "shared/widgets/setting_save_failure.h"

#include "l10n/app_localizations.h"
#include "shared/widgets/copyable_snack_bar.h"
#include "shared/widgets/write_failure_notice.h"

CopyableSnackBar *SettingSaveFailure::tell(QWidget *where, const WriteFailure &failure)
{
    if (!where)
        return nullptr;
    const AppLocalizations &l10n = AppLocalizations::ofOrEnglish(where);
    const QString what = l10n.saveFailedSetting();
    CopyableSnackBar *current = CopyableSnackBar::current(where);
    // The whole sentence is compared, reason included, so a failure with another reason is still
    // shown anew.
    if (current && current->isVisible() && current->message() == WriteFailureNotice::text(what, failure, l10n))
        return current;
    return WriteFailureNotice::show(where, what, failure);
}

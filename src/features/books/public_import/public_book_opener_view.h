#pragma once

#include "core/database/tables/book.h"
#include "core/utils/write_failure.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/write_failure_notice.h"

#include <QString>

#include <functional>
#include <memory>

class PublicBookImportProgressHolder;

// What an opening of a public catalogue's work shows: its progress dialog,
// its messages and the reader inside the screen's window. The catalogue
// screens show widgets; the command-line tool and tests record them.
class PublicBookOpenerView
{
public:
    // The shown progress dialog; close() may be called more than once, also
    // from inside its cancel callback.
    class Dialog
    {
    public:
        virtual ~Dialog() = default;
        virtual void close() = 0;
    };

    virtual ~PublicBookOpenerView() = default;

    // The dialog follows progress until it is closed; onCancel is its close
    // button.
    virtual std::unique_ptr<Dialog> showImportDialog(const QString &title, const QString &author,
                                                     PublicBookImportProgressHolder *progress,
                                                     std::function<void()> onCancel) = 0;
    virtual void showMessage(const QString &message) = 0;
    // A work that could not be stored (a full disk, say): "<title> could not
    // be imported." and why, in plain words.
    virtual void showWriteFailure(const QString &title, const WriteFailure &failure)
    {
        const AppLocalizations &l10n = AppLocalizations::english();
        showMessage(WriteFailureNotice::text(l10n.importFailedBook(title), failure, l10n));
    }
    // Reading needs the account service and it cannot be reached: that in
    // plain words, with the technical text (details) behind a details
    // control.
    virtual void showAccountServiceUnreachable(const QString &details)
    {
        Q_UNUSED(details);
        showMessage(AppLocalizations::english().readingNeedsAccountService());
    }
    // Whether the screen that started the opening is still shown.
    virtual bool isShown() const = 0;
    // The reader route inside the screen's own window, when no reader window
    // could be made.
    virtual void openInWindowReader(const Book &book) = 0;
    // The set of works being opened changed (busy tiles).
    virtual void openingsChanged() {}
};

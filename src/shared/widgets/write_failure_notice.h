#pragma once

#include "core/utils/write_failure.h"

#include <QString>

#include <exception>

class AppLocalizations;
class CopyableSnackBar;
class QWidget;

// How a write that did not succeed is told to the user: a sentence of what
// could not be done, which the caller gives ("Your note could not be
// saved."), then one of why, in plain words (the disk is full, the folder
// cannot be written, the library file is damaged). The technical text stays
// behind the snack bar's Details control and in the log; no SQL is ever the
// message.
class WriteFailureNotice
{
public:
    // The sentence of why.
    static QString reasonText(const WriteFailure &failure, const AppLocalizations &l10n);
    // what, then the sentence of why.
    static QString text(const QString &what, const WriteFailure &failure, const AppLocalizations &l10n);

    // Shows text() in the window of context as a failure snack bar.
    static CopyableSnackBar *show(QWidget *context, const QString &what, const WriteFailure &failure);
    // The same for a caught error (a DatabaseError classifies itself; any
    // other error probes path's volume).
    static CopyableSnackBar *show(QWidget *context, const QString &what, const std::exception &error,
                                  const QString &path = {});
};

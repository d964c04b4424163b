#pragma once

#include <QString>

#include <exception>

class AppLocalizations;
class CopyableSnackBar;
class QWidget;

// How a library copy of a book that could not be written again from its
// original file is told: what did not happen, why where it was the disk
// (full, not writable), and that nothing was lost, since the copy is only
// replaced whole and the book's row and notes are not touched. The
// technical line goes behind Details.
class RestoreFailureNotice
{
public:
    static QString text(const QString &title, const std::exception &error, const AppLocalizations &l10n);
    static CopyableSnackBar *show(QWidget *context, const QString &title, const std::exception &error);
};

#pragma once

// How the tools tell a library file that is damaged: the sentence the
// program's windows show (in English), with SQLite's text kept for a
// "details: " line after it.

#include "core/database/database_error.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/write_failure_notice.h"

#include <QFileInfo>
#include <QString>

#include <exception>
#include <optional>

namespace tools {

// The same for what a window found when it started. The file is named by
// its real path: a tool may reach it through a link of its data home.
inline QString damagedLibraryText(WriteFailure failure)
{
    const QString real = QFileInfo(failure.path).canonicalFilePath();
    if (!real.isEmpty())
        failure.path = real;
    return WriteFailureNotice::reasonText(failure, AppLocalizations::english());
}

// The plain sentence for an error met on a damaged library file; none for
// any other error.
inline std::optional<QString> damagedLibraryText(const std::exception &error)
{
    const auto *database = dynamic_cast<const DatabaseError *>(&error);
    if (!database || !database->isDamage())
        return std::nullopt;
    return damagedLibraryText(database->writeFailure());
}

} // namespace tools

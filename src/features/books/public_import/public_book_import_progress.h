#pragma once

#include <QString>

#include <optional>

// One step of opening a public catalogue's work as its dialog shows it:
// progress 0..1, or none for an indeterminate bar.
struct PublicBookImportProgress
{
    std::optional<double> progress;
    QString message;
    QString detail;

    bool operator==(const PublicBookImportProgress &) const = default;
};

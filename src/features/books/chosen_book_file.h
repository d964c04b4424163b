#pragma once

#include <QString>

// A book file the user chose (or the system handed over): its name, its
// path (empty when the platform gave none) and its length in bytes.
struct ChosenBookFile
{
    QString name;
    QString path;
    qint64 size = 0;

    bool operator==(const ChosenBookFile &) const = default;
};

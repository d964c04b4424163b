#pragma once

#include <QByteArray>
#include <QString>

#include <utility>
#include <vector>

// Builds a small ZIP archive in memory for tests (entries deflated unless
// stored is asked for, in the given order).
class ZipBuilder
{
public:
    ZipBuilder &add(const QString &name, const QByteArray &bytes, bool stored = false);
    ZipBuilder &addDirectory(const QString &name);
    // An entry whose UNIX attributes mark it as a symbolic link to target.
    ZipBuilder &addSymlink(const QString &name, const QByteArray &target);
    QByteArray build() const;

private:
    struct Entry
    {
        QString name;
        QByteArray bytes;
        bool stored = false;
        bool directory = false;
        bool symlink = false;
    };
    std::vector<Entry> _entries;
};

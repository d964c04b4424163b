#pragma once

#include "epub/archive_resource_manager.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// An archive entry the sanitiser added under the path a book's document
// writes, holding a copy of the entry that path means.
struct EpubAlias
{
    QString from; // the path as written (joined to the referring document's folder)
    QString to;   // the archive entry it copies

    bool operator==(const EpubAlias &) const = default;
};

struct EpubSanitizeResult
{
    // The sanitised EPUB, or the input bytes when the archive could not be
    // decoded or written or is over the limits.
    QByteArray bytes;
    // A package document or contents file changed, or an alias was added.
    bool changed = false;
    // The archive is over ArchiveLimits; bytes is the input, and the book
    // should be refused rather than stored.
    bool overLimits = false;
    // Entries of the written archive (0 when the input came back unchanged).
    int entries = 0;
    // Package documents and contents files whose bytes changed, in archive order.
    QStringList rewritten;
    QList<EpubAlias> aliases;
};

// The path rule of the sanitiser and the cover search: "\" becomes "/",
// repeated "/", "." segments and ".." steps are resolved as a POSIX path
// (leading ".." stay), a trailing "/" goes, leading "/" and "./" go, and an
// empty path is ".". Letter case stays; callers compare in lower case.
QString normalizePath(const QString &path);

// Repairs two faults of EPUB files that break resource lookup: a "%" in the
// package document or NCX that starts no escape ("%25" is written instead),
// and references written differently from their archive path (backslashes,
// ".." steps, doubled or leading slashes), for which a copy of the target is
// added under the written path. Entries keep their order; unchanged entries
// are copied as stored. Never fails: the input comes back when the archive
// cannot be decoded or written, with one log line. Pure; runs on a worker.
EpubSanitizeResult sanitizeEpubBytes(const QByteArray &bytes, const ArchiveLimits &limits = ArchiveLimits());

#pragma once

#include <QString>
#include <QTemporaryFile>

#include <memory>

// The temporary files a download is written to before it is checked and
// renamed into place: ".<destination name>.<kind>.XXXXXX" beside the
// destination (kind "download" for the bytes as received, "part" for what is
// made from them), so that the rename stays on one file system.
//
// A temporary is locked (flock) while its creator has it open. One left by
// a process that was killed is unlocked and is removed by removeStale(); one
// that another window or process is still writing is left alone.
class DownloadTemporaries
{
public:
    DownloadTemporaries() = delete;

    // Creates, opens and locks a temporary for destination; raises
    // std::runtime_error ("Cannot create a temporary file in …") when it
    // cannot.
    static std::unique_ptr<QTemporaryFile> create(const QString &destination, const QString &kind);
    // Removes the unlocked temporaries of any destination in folder; answers
    // how many went.
    static int removeStale(const QString &folder);
    // Whether a file name is one of these temporaries.
    static bool isTemporaryName(const QString &fileName);
};

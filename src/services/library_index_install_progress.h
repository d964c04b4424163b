#pragma once

#include <QtGlobal>

// One step of a catalogue installation as the installation page shows it.
// totalBytes is 0 while the download's length is unknown; isProcessing turns
// true once the download is complete (unpacking, checking and opening).
struct LibraryIndexInstallProgress
{
    qint64 receivedBytes = 0;
    qint64 totalBytes = 0;
    double progress = 0.0; // 0..1 of the whole installation
    bool isProcessing = false;

    bool operator==(const LibraryIndexInstallProgress &) const = default;
};

#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

// Helpers shared by the fuzz targets that drive the reader's own code.

// Starts an offscreen QGuiApplication once (layout needs fonts); call from
// LLVMFuzzerInitialize.
void startOffscreenApplication(int *argc, char ***argv);

inline QByteArray fuzzBytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
}

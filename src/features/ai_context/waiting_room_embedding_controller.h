#pragma once

#include <QString>

// Shared by the embedding screens: how byte amounts of stored vectors and
// model downloads are written.
class WaitingRoomEmbeddingController
{
public:
    WaitingRoomEmbeddingController() = delete;

    // "<n> B" below 1024, else kilobytes with one decimal and " KB" below
    // 1024 KB, else megabytes with two decimals and " MB".
    static QString formatBytes(qint64 bytes);
};

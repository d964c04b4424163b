#pragma once

#include <QByteArray>
#include <QImage>

// A decoded book picture: its first frame, and the bytes that decoded (the
// caller's bytes, or their PNG re-encoding when only the fallback codec could
// read them). Callers display `bytes`, so they never have to redo the
// fallback.
struct EpubDecodedImage
{
    QImage image;
    QByteArray bytes;

    bool operator==(const EpubDecodedImage &other) const
    {
        return image == other.image && bytes == other.bytes;
    }
};

#pragma once

#include "mobi/epub_builder.h"

#include <QByteArray>
#include <QString>

#include <optional>

// What a conversion made, for callers that report it (the command-line
// tool); the import needs only the bytes.
struct MobiConversionResult
{
    QByteArray epub;
    QString title;
    std::optional<QString> author;
    _EpubBuilder::Summary summary;
};

// Turns a MOBI or AZW file into an EPUB 2 book that is then imported like
// any other EPUB. Bytes in, bytes out: no files, no shared state, so the
// import runs it on a worker thread.
class MobiToEpubConverter
{
public:
    // The EPUB bytes; `fallbackTitle` names the book when its header has no
    // full name (the import passes one made from the file name). Throws
    // MobiConversionException with the message to show.
    static QByteArray convert(const QByteArray &bytes, const QString &fallbackTitle);
    static MobiConversionResult convertWithResult(const QByteArray &bytes, const QString &fallbackTitle);
};

#pragma once

#include "epub/archive_resource_manager.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

class PdfEngine;
class PdfEngineBinding;
class ZipArchiveReader;

// Catalogue fields read from an EPUB's package document by text patterns.
struct EpubMetadata
{
    std::optional<QString> title;
    std::optional<QString> author;
    std::optional<QString> language;
    std::optional<QString> description;
    std::optional<QString> publisher;
    std::optional<QString> publishDate;
    // The archive is over ArchiveLimits (the fields are then absent).
    bool overLimits = false;

    bool isEmpty() const { return !title && !author && !language && !description && !publisher && !publishDate; }
    bool operator==(const EpubMetadata &) const = default;
};

// The cover image chosen in an EPUB archive.
struct EpubCover
{
    std::optional<QByteArray> bytes; // the entry's content, not yet decoded
    QString entry;                   // its archive name
    bool overLimits = false;
};

// File entries keyed by normalizePath(name) in lower case, in archive order;
// a later duplicate replaces the entry and keeps the first position.
struct EpubPathMap
{
    QStringList keys;
    QHash<QString, qint64> entryIndex; // key -> ZipArchiveReader entry index

    static EpubPathMap build(const ZipArchiveReader &archive);
};

// Title, author, language (refined for Chinese), description, publisher and
// date from the package document named by META-INF/container.xml; entities
// stay as written. Any failure gives the empty metadata, logged. Pure.
EpubMetadata extractEpubMetadataFallback(const QByteArray &bytes, const ArchiveLimits &limits = ArchiveLimits());

// "zh-Hant" / "zh-Hans" for the Chinese tags that name a script or region;
// a bare "zh", "chinese" or no language is decided by the script of the
// book's text; any other language comes back as given.
std::optional<QString> _refineChineseLanguage(const std::optional<QString> &language, ZipArchiveReader &archive);

// The book's HTML documents in archive order, tags replaced by a space,
// until the sample holds 20,000 characters (the last document is kept whole).
QString _sampleEpubText(ZipArchiveReader &archive);

// The cover image's bytes, first hit wins: an image named "cover", the image
// the package document declares, a JPEG whose path contains "cover", any
// image whose path contains "cover", the first image. Reads no image content
// before the choice. Any failure gives no cover, logged. Pure.
EpubCover extractEpubCoverBytes(const QByteArray &bytes, const ArchiveLimits &limits = ArchiveLimits());

// The archive path of the cover image the package document declares (EPUB 3
// "cover-image" item, else the EPUB 2 cover meta), as written; absent when none.
std::optional<QString> _findCoverHrefInOpf(ZipArchiveReader &archive, const EpubPathMap &paths);

// Width of a PDF cover in pixels, and the cap on its height.
inline constexpr int kPdfCoverWidth = 400;
inline constexpr int kPdfCoverMaxHeight = 4000;

// Renders the page 400 pixels wide onto white on a worker (the engine must
// stay open and unused until the task ends) and encodes it as PNG on a
// one-shot worker. Absent when the page has no positive size or does not render.
QCoro::Task<std::optional<QByteArray>> _renderPdfCoverPngBytes(PdfEngine &engine, int pageIndex);

// A PNG of width × height pixels given as bytes in blue, green, red, alpha
// order; empty when the sizes do not fit the bytes.
QByteArray _encodeBgraPixelsAsPng(int width, int height, const QByteArray &bgra);

// Writes the book's cover as "cover.png" in the book file's folder (an EPUB's
// cover image re-encoded, a PDF's first page) and answers its path; absent
// when there is no cover or on failure (logged). Arguments are taken by
// value: pass named locals (see "Coroutines with GCC 12").
QCoro::Task<std::optional<QString>> _extractAndSaveCover(QByteArray bytes, QString filePath, QString format,
                                                         PdfEngineBinding *engineBinding = nullptr);

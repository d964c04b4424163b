#pragma once

#include "mobi/mobi_file.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <ctime>
#include <optional>

// Builds the EPUB 2 book (OPF 2.0 package, NCX contents) of a converted
// MOBI book from its raw text bytes, text encoding and images.
//
// The text is cut into one XHTML chapter per page-break section. Sections
// are found on the raw bytes, viewed one character per byte, because the
// book's own links (filepos) count bytes; each section is then decoded and
// parsed on its own, images are pointed at files of the EPUB, links lose
// their filepos, and the body is written as XHTML. When the book's guide
// names a contents page, its links (nested by blockquote depth) become the
// NCX tree; otherwise every chapter is one navigation point.
//
// A pure function of its inputs; runs on the import's worker.
class _EpubBuilder
{
public:
    struct _Chapter
    {
        QString xhtml;
        std::optional<QString> title; // the first heading's text
    };

    struct _TocNode
    {
        QString title;
        int chapter = 0; // 1-based
        QList<_TocNode> children;

        bool operator==(const _TocNode &other) const;
    };

    // The byte range of the text that produced a chapter.
    struct ChapterRange
    {
        qint64 start = 0;
        qint64 end = 0;
        int chapter = 0;
    };

    // A link of the book's contents page.
    struct ContentsEntry
    {
        QString label;
        qint64 filepos = 0;
        int depth = 0; // blockquote ancestors
    };

    // One file of the archive, in archive order.
    struct ArchiveEntry
    {
        QString name;
        QByteArray bytes;
        bool stored = false; // else deflated
    };

    // What build() made, beside the archive's bytes.
    struct Summary
    {
        int chapters = 0;
        int images = 0;
        int tocEntries = 0; // navigation points of toc.ncx
        QString language;   // as written in dc:language
    };

    QString title;
    std::optional<QString> author;
    std::optional<QString> description;
    std::optional<QString> publisher;
    std::optional<QString> date;
    std::optional<QString> language;
    std::optional<int> coverImageIndex;

    // The EPUB bytes. Throws MobiConversionException ("The MOBI file contains
    // no readable text." or "Failed to assemble the EPUB archive.").
    QByteArray build(const QByteArray &rawText, int encoding, const MobiImageMap &images,
                     Summary *summary = nullptr) const;
    // The archive's entries in order, before they are zipped.
    QList<ArchiveEntry> buildEntries(const QByteArray &rawText, int encoding, const MobiImageMap &images,
                                     Summary *summary = nullptr) const;

    // The same for every converted book.
    static constexpr const char *kIdentifier = "urn:quorvel:mobi-converted";
    // Every entry carries this time (1980-01-02), so that one MOBI file always
    // converts to the same bytes.
    static constexpr std::time_t kEntryTime = 315619200;
    // Contents nested deeper are kept at this depth: a hostile book cannot
    // build a tree too deep to write or free.
    static constexpr int kMaxTocDepth = 64;

    // Steps, usable on their own.
    static std::optional<qint64> _findContentsPosition(const QString &text);
    // Byte ranges between page-break tags ("<mbp:pagebreak ...>", also as
    // end tag), the tags left out; empty ranges included.
    static QList<QPair<qint64, qint64>> _findSections(QByteArrayView raw);
    static std::optional<int> _chapterForFilepos(const QList<ChapterRange> &ranges, qint64 filepos);
    struct PlacedEntry
    {
        QString label;
        int chapter = 0;
        int depth = 0;
    };
    static QList<_TocNode> _buildTocTree(const QList<PlacedEntry> &entries);
    static QString _imageFileName(int number, const QString &extension);

private:
    QString _chapterDocument(const QString &innerMarkup) const;
    QString _contentOpf(int chapterCount, const MobiImageMap &images) const;
    QString _tocNcx(const QList<_Chapter> &chapters, const QList<_TocNode> &tree, int *points) const;
    static QString _containerXml();
};
